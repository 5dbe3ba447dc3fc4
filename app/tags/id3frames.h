#pragma once
// The frame walker: the one walk over a file's ID3v2 tag that every reader of the program and
// the writers use, for tags of version 2.2, 2.3 and 2.4, unsynchronised or not.
//
// The tag's bytes are read as the walk needs them: all of them when the pictures are read,
// else up to each frame's end with the pictures' bodies passed over, and the frame headers
// that the v2.4 size check looks at ahead of the walk come from the file. Unsynchronisation
// is undone (the whole tag of a v2.2 or v2.3 tag, each frame of a v2.4 tag), an extended
// header is stepped over (a set flag with frames right after the tag header counts as none),
// and each frame is given with its ID in the four-letter form (v2.2 IDs mapped: TT2 -> TIT2,
// PIC -> APIC, TCP -> TCMP, ..., also where a v2.3 or v2.4 tag holds them padded by a zero) and
// its body laid out as ID3v2.3 lays it out: the extra bytes that v2.3/v2.4 frame flags add are
// removed and a v2.2 picture carries a MIME type instead of its three-letter image format.
// Texts keep their encoding byte: v2.4 bodies may hold encodings 2 (UTF-16BE) and 3 (UTF-8)
// and several values separated by zeros; the body readers (ReadTextFrame and the others taking
// an Id3v2Frame) decode them.
//
// A frame compressed with zlib (v2.3 or v2.4) is given inflated, as far as its stream goes
// whatever size the frame states for it. All compressed frames of one tag, those in chapters
// included, inflate to at most kMaxInflatedTotal together: a tag beyond that is refused whole
// (OverInflated; no frame of it is given). Frames of size 0 hold nothing and are not given (as
// TagLib and mutagen drop them); a walk gives at most 50,000 frames, those of chapters
// (EmbeddedFrames) counted in, and says when it stopped there (Truncated).
//
// The walk is bounded by the tag and the file: sizes are never trusted beyond the bytes read,
// and every step moves forward. It steps over every frame by its size: a frame whose ID is
// four printable characters (three in v2.2), or begins with "T" or "W", is given, listed or
// not; one with any other ID is stepped over without being given. Only padding (an ID of zero
// bytes) and a frame that does not fit end the walk. v2.4 frame sizes are syncsafe, or plain
// numbers where only that reading walks the tag cleanly to its padding or end.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <deque>
#include <vector>

namespace tagio {
class ReadFile;
}

struct Id3v2Frame {
    QByteArray Id;          // four characters (an unmapped v2.2 ID keeps its three)
    QByteArrayView Body;    // the body in ID3v2.3 layout (see above)
    QByteArrayView Stored;  // v2.3 tags: the frame's header and body as stored (without the
                            // tag's unsynchronisation), for a writer that keeps it byte for byte
    quint8 StatusFlags = 0;  // the first flag byte as stored (v2.3 and v2.4 layouts differ)
    QByteArrayView Compressed;  // a compressed frame (v2.3 or v2.4): its zlib stream as stored,
                                // for a writer that keeps it compressed
    bool Readable = true;   // false for an encrypted frame, or a compressed one whose bytes
                            // are no zlib stream
    int Version = 3;        // the tag's major version: 2, 3 or 4
};

// The most bytes that all compressed frames of one tag inflate to together.
constexpr qint64 kMaxInflatedTotal = 64 * 1024 * 1024;
// How deep chapters may nest (as TagLib reads them): a writer converting a deeper tag does not
// write it.
constexpr int kMaxChapterDepth = 64;

class Id3v2Frames {
public:
    Id3v2Frames() = default;
    Id3v2Frames(const Id3v2Frames&) = delete;
    Id3v2Frames& operator=(const Id3v2Frames&) = delete;

    // Reads the tag at the start of the file. True when the file starts with an ID3v2 tag of
    // version 2, 3 or 4 (its frames may still be none). Also fills Id3v2Header.
    // With `pictures` false the pictures' frames (APIC, v2.2 PIC) are walked over without being
    // read: they are listed unreadable, with empty bodies. A reader that needs no picture reads
    // a few kilobytes of a tag whose cover takes megabytes.
    bool Read(const QString& path, bool pictures = true);
    bool ReadFrom(tagio::ReadFile& file, bool pictures = true);

    int Version() const { return version_; }  // 0 without a tag
    // The first file position after the tag (its footer included); 1 without a tag.
    qint64 TagEnd() const { return tagEnd_; }
    // The frames in their order, up to the one that ended the walk.
    const std::vector<Id3v2Frame>& Frames() const { return frames_; }
    // True when the tag holds more frames than a walk gives (at the top or in its chapters): a
    // writer that kept only those given would lose the rest.
    bool Truncated() const { return truncated_; }
    // True when the tag's compressed frames (those in its chapters included) inflate to more
    // than kMaxInflatedTotal: the tag is refused, its frames not read, and a writer leaves the
    // file as it is. Also set when EmbeddedFrames finds more (in a compressed chapter).
    bool OverInflated() const { return overInflated_; }

    // The frames embedded in a frame of this tag (the sub-frames of CHAP and CTOC), from byte
    // `from` of its body on, laid out as the walk lays out the tag's frames. Valid as long as
    // this object.
    std::vector<Id3v2Frame> EmbeddedFrames(const Id3v2Frame& parent, qsizetype from) const;

private:
    struct TagBytes;
    void Clear();
    QByteArrayView Own(QByteArray bytes) const;
    // The steps of ReadFrom after the tag's bytes are set up: the extended header passed over
    // (its end in `*pos`; false where the tag has no frames to read); the reading of v2.4 frame
    // sizes chosen; the frames walked from `pos`; the tag refused whole when its compressed
    // frames, those in chapters included, inflate beyond the bound.
    bool PassExtendedHeader(TagBytes& bytes, qint64* pos);
    void ChooseV24Sizes(TagBytes& bytes, qint64 pos);
    bool ChooseUnsynchronisedSizes(TagBytes& bytes, quint8 flags, qint64* pos);
    void WalkFrames(TagBytes& bytes, qint64 pos, quint8 flags, bool pictures);
    void RefuseIfOverInflated();
    // Reads a frame header: its body size, and (for a frame with a body) its ID, empty where the
    // bytes are no frame ID; false at padding.
    static bool ParseHeader(const char* p, int version, bool plainSizes, Id3v2Frame* f, quint32* size);
    // Sets the frame's body (and the stored bytes of a v2.3 frame) from its header and body
    // as stored. A compressed body inflates to at most `room` bytes, added to `*used`; with
    // `countOnly` it is only counted (the frame is then unreadable). False when it inflates
    // beyond `room` (OverInflated set).
    bool SetBody(Id3v2Frame* f, QByteArrayView stored, bool tagUnsynchronised, qint64* used, qint64 room,
                 bool countOnly) const;
    // Counts what the compressed frames in a chapter (CHAP, CTOC) inflate to, those of chapters
    // in it included, into counted_.
    void CountChapters(const Id3v2Frame& parent, int depth) const;

    int version_ = 0;
    qint64 tagEnd_ = 1;
    bool plainSizes_ = false;        // a v2.4 tag whose frame sizes are plain numbers
    bool storedSizes_ = false;       // an unsynchronised v2.2 or v2.3 tag whose frame sizes count
                                     // the bytes as stored (each frame resynchronised on its own)
    mutable bool truncated_ = false;
    mutable size_t embedded_ = 0;    // frames given by EmbeddedFrames so far
    mutable bool overInflated_ = false;
    qint64 inflated_ = 0;                  // what the tag's own compressed frames inflated to
    mutable qint64 counted_ = 0;           // what those in chapters inflate to, counted
    mutable qint64 embeddedInflated_ = 0;  // what EmbeddedFrames inflated
    QByteArray data_;                // the tag's bytes after its header
    mutable std::deque<QByteArray> owned_;  // bodies the walk rebuilt (per-frame resynchronised, v2.2 pictures)
    std::vector<Id3v2Frame> frames_;
};


// The bytes of a CHAP or CTOC body before its embedded frames: the element ID; CHAP: four
// 4-byte times and offsets; CTOC: flags, the entry count and the child element IDs. -1 when
// the body is shorter.
qsizetype ChapterHeadSize(const Id3v2Frame& f);

// The bytes an ID3v2 tag takes at the start of a file (its header, its frames and a v2.4
// footer) from the file's first `got` bytes (up to 10; those missing read as zeros); 0 when they
// start no tag. A header of a version the walker does not read (IsKnownId3v2Header) takes the
// size it declares (a size with a high bit set read as a plain number): the audio is searched
// for after it. (Where the audio search starts: AudioStartOf.)
qint64 Id3v2TagBytes(const char* head, qint64 got);

// The bytes with unsynchronisation undone: every FF 00 stands for FF.
QByteArray Resynchronised(QByteArrayView bytes);

// Body readers on a frame of the walk. Each returns what its file-position counterpart of
// id3.h returns (and stores the same fields); an unreadable frame gives the failure result.
//
// The text of a text frame: several values (separated by zeros, each UTF-16 value led by its
// own byte-order mark; one without takes the order of the value before, else little-endian)
// joined with "/"; a TDRC date as the year of its first value (the first four characters); a
// genre number "17" alone (in any version) as "(17)", among several values as its name; a genre
// of several ("(17)(0)", "(4)Eurodisco", in one value or several) as their names joined with
// "/"; "((" in front of a genre text as one bracket. An empty frame gives an empty text, so that
// no writer writes a value where the file had none.
QString ReadTextFrame(const Id3v2Frame& frame);
// True for a text frame whose body, or a comment whose text, is longer than the readers show
// (32 KB): it reads as empty, and the writers keep it as it was stored (in its v2.3 form) unless
// the field it stands for is written.
bool IsBeyondShownLength(const Id3v2Frame& frame);
// The album artist of a TPE2 frame: its text as ReadTextFrame reads it.
QString ReadAlbumArtistFrame(const Id3v2Frame& frame);
QString ReadCommentFrame(const Id3v2Frame& frame);
QString ReadFileNameCommentFrame(const Id3v2Frame& frame);
bool ExtractCoverPicture(const Id3v2Frame& frame, const QString& pictureFile);
// Writes the first picture of the file's ID3v2 tag that ExtractCoverPicture takes to `target`;
// true when one was written. The target is not deleted first.
bool ExtractFrontCover(const QString& path, const QString& target);
bool ReadSyltFrame(const Id3v2Frame& frame);

// The language and content descriptor of a COMM frame; false when its body holds none.
bool CommentKeyOf(const Id3v2Frame& frame, QString* language, QString* description);
// The comment the program shows and edits among the frames: the first COMM with an empty
// descriptor whose text is not blank (blanks only, or nothing), else the first COMM with an
// empty descriptor, else the first COMM; -1 when there is none. The other COMM frames
// (iTunNORM, iTunSMPB, the comments in other languages) are left to the writers to keep.
qsizetype ShownCommentIndex(const std::vector<Id3v2Frame>& frames);
// The comment a file's ID3v2 tag shows (ShownCommentIndex), as ReadCommentFrame reads it;
// false when the tag has none.
struct CommentAsRead {
    QString language, description, text;
};
bool ReadShownComment(const QString& path, CommentAsRead* comment);

// True for the v2.4 frames of a date (recording, release, original release): their text reads
// as the year, the first four characters of their first value.
inline bool IsDateFrame(const QByteArray& id) { return id == "TDRC" || id == "TDRL" || id == "TDOR"; }
// The frame the year is read from: the first TYER or TDRC with a year, else (v2.4) the first
// TDRL, else the first TDOR; -1 when none holds one. The writers write that year as TYER.
qsizetype YearFrameIndex(const std::vector<Id3v2Frame>& frames);
