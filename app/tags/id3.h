#pragma once
// The ID3 side of the tag engine: the ID3v1.1 record, the ID3v2 header and frame records,
// the three tag sets the windows fill and the writers consume, the readers and writers of
// the ID3v1.1 and ID3v2 tags, the synced-lyrics reader and the tag-free audio copy. The readers
// read ID3v2.2, 2.3 and 2.4 tags through the frame walker of id3frames.h; the writers write
// ID3v2.3.
//
// File positions are 1-based throughout. In memory tag texts are QString. On disk an ID3v2.3
// text is ISO-8859-1 (encoding 0, one byte per character) or, when Latin-1 cannot hold it,
// UTF-16 with a byte-order mark (encoding 1); the ID3v1.1 record holds ISO-8859-1 only. Every reader and writer opens the file itself and
// closes it before it returns; none of them raises.

#include "app/tags/id3frames.h"
#include "platform/fs/fs.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

// ---------------------------------------------------------------------------------------------
// Records

// The text with every character that Latin-1 cannot hold replaced by "?".
QString Latin1Only(const QString& text);

// A text field of fixed width: a shorter text is padded with blanks, a longer one is cut. It
// holds Latin-1 only (as the record on disk does): other characters become "?".
template <int Width>
class FixedText {
public:
    FixedText() { Assign(QString()); }
    FixedText(const QString& text) { Assign(text); }  // NOLINT: assignment reads naturally
    FixedText& operator=(const QString& text) {
        Assign(text);
        return *this;
    }
    operator QString() const { return text_; }
    const QString& Text() const { return text_; }
    static constexpr int kWidth = Width;
    // The bytes as stored on disk (ISO-8859-1, exactly Width bytes).
    QByteArray Bytes() const { return text_.toLatin1(); }
    // Takes Width bytes exactly as stored (zero and blank padding kept).
    void SetBytes(const char* bytes) { text_ = QString::fromLatin1(bytes, Width); }

private:
    void Assign(const QString& text) {
        text_ = Latin1Only(text.left(2 * Width)).left(Width);
        if (text_.size() < Width) text_ += QString(Width - text_.size(), QLatin1Char(' '));
    }
    QString text_;
};

// The ID3v1.1 block (the last 128 bytes of a file) without its "TAG" marker. An ID3v1.0 block
// (its byte 125 not zero) has no track number: its comment takes 30 characters.
struct Id3v1RecordType {
    FixedText<30> Title;
    FixedText<30> Artist;
    FixedText<30> Album;
    FixedText<4> Year;
    // 28 characters in an ID3v1.1 block; the last two are written (as an ID3v1.0 block) only
    // where the track is 0 and they hold a text.
    FixedText<30> Comment;
    quint8 ZeroByte = 0;  // 0 when a track number follows; the engine neither clears nor sets it
    quint8 Track = 0;     // 0 for an ID3v1.0 block
    // Index into GenreNames; 148 "Unknown" and 149 "User Defined" are stored as 255 (no genre),
    // which reads as 148.
    quint8 Genre = 0;
};

// The first 24 bytes of a file as read for the ID3v2 test (the extended-header fields as v2.3
// lays them out).
struct Id3v2HeaderType {
    QByteArray Identifier;  // 3 bytes, "ID3"
    quint8 MajorVersion = 0;
    quint8 Revision = 0;
    quint8 Flags = 0;       // 0x40 extended header, 0x80 unsynchronisation
    QByteArray Size;        // 4 syncsafe bytes
    QByteArray ExtendedSize;
    QByteArray ExtendedFlags;  // 2 bytes; 0x80 in the first = CRC present
    QByteArray PaddingSize;
    QByteArray Crc;

    quint32 TagSize() const;         // the syncsafe size: tag bytes after the 10-byte header
    qint64 TagEnd() const;           // first position after the tag (size + 11, + 10 for a v2.4 footer)
    qint64 FirstFramePosition() const;  // 11, 21 with an extended header, 25 with its CRC
};

// One 10-byte frame header; the readers read into it and the writers build in it.
struct Id3v2FrameHeaderType {
    QByteArray Id;      // 4 characters
    QByteArray Size;    // 4 bytes, big-endian
    QByteArray Flags;   // 2 bytes; read and ignored, written as 00 00

    quint32 BodySize() const;   // the size bytes as an unsigned big-endian number
    QString FrameId() const { return QString::fromLatin1(Id); }
};

// ---------------------------------------------------------------------------------------------
// Tag sets

struct EditorTagSetType {
    QString Artist;      // TPE1
    QString Album;       // TALB
    QString Track;       // TRCK
    QString Year;        // TYER
    QString Title;       // TIT2
    QString Band;        // TPE2 ("Various Artists" marks a VA track; "Yes"/"No" after a mode-1 read)
    QString TimeText;    // length as FormatDuration text; not written
    QString LengthMs;    // TLEN
    QString Genre;       // TCON
    QString OriginalCoverFile;
    QString CoverFile;   // APIC: the picture to embed
    QString FrameCount;  // TFRM
    QString Comment;     // COMM
    // The comment as read (kept until the next COMM frame is read).
    QString CommentLanguage;
    QString CommentText;
    QString CommentDescription;
};

struct QuickTagSetType {
    QString Artist;
    QString Title;
    QString Album;
    QString Track;
    QString Year;
    QString Genre;
    QString VariousArtists;  // "Yes" or empty
    QString Comment;
    // The comment as a mode-2 read found it: the quick writer keeps its language and
    // descriptor while Comment is unchanged.
    QString CommentLanguage;
    QString CommentDescription;
    QString CommentText;
    QString OriginalCoverFile;
    QString CoverFile;
    QString FrameCount;
    QString LengthMs;
    QString TimeText;
};

struct FileNameTagSetType {
    QString Artist;
    QString Album;
    QString Title;
    QString Track;
    QString Year;
    QString Band;
    QString Genre;
    QString Comment;
    QString CommentText;
    QString CommentLanguage;
    QString CommentDescription;
    QString LengthMs;
    QString TimeText;
    QString FrameCount;
    // 0 empty, 1 DataFolder + "FT_Cover.jpg" (cover found in the tag), 2 the picture chosen.
    std::array<QString, 3> CoverFiles;
    qint16 CoverSlot = 0;  // 0 no cover, 1 keep the tag's cover, 2 embed CoverFiles[2]
};

extern Id3v1RecordType Id3v1Record;          // the shared ID3v1.1 record
extern Id3v2HeaderType Id3v2Header;          // the first 24 bytes of the last file tested
extern Id3v2FrameHeaderType Id3v2FrameHeader;  // the shared frame header
extern EditorTagSetType EditorTagSet;
extern QuickTagSetType QuickTagSet;
extern FileNameTagSetType FileNameTagSet;
extern bool NewCoverFlag;              // set by the callers of WriteId3v2Tag just before the call
// Which frames the ID3v2.3 writers write or keep (0 Artist ... 13 Synced Lyrics); on when not 0.
extern std::array<bool, 14> TagSelection;

// The comment a read gives a tag set whose comment consists of blanks only.
extern const QString DefaultTagComment;

// The genre name that a TCON text stands for: plain text unchanged, "(n)" the genre n,
// "(RX)" Remix, "(CR)" Cover, anything else in brackets "Unknown".
QString GenreFromTcon(const QString& tcon);

// What the main window's ID3v2 panel shows after a mode-0 read; the panel copies it into its
// controls (Tag2_Text_*, Tag2_Combo_*). BuildMpegInfoText reads TimeText from here.
struct Tag2PanelFields {
    QString Artist, Album, Track, Year, Title;
    int VaIndex = 0;           // Tag2_Combo_VA: 0 No, 1 Yes
    QString TimeText;          // Tag2_Text_Time
    QString GenreText;         // Tag2_Text_Genre
    bool GenreTextEnabled = false;
    int GenreIndex = 148;      // Tag2_Combo_Genre
    QString Comment;           // Tag2_Text_Comment
};
extern Tag2PanelFields Tag2Panel;

// Procedures of the main window that the engine calls; the window sets them (default: nothing).
// Load_Tag_Cover shows DataFolder + "Cover.jpg" (or the default picture) as the panel's cover.
extern std::function<void()> Load_Tag_Cover;
// Called at the end of a mode-0 read so that the panel shows Tag2Panel.
extern std::function<void()> Show_Tag2_Panel;

// ---------------------------------------------------------------------------------------------
// ID3v2 reading: ReadId3v2Tag reads tags of every version through the frame walker; the body
// readers of single frames are those of id3frames.h.

// Mode 0 EditorTagSet (cover to Cover.jpg), 1 EditorTagSet texts for the library record,
// 2 QuickTagSet (cover to QCover.jpg); any other mode walks the frames and keeps nothing.
void ReadId3v2Tag(const QString& path, int mode);
// As ReadId3v2Tag, from the file opened from `path` as `file` (a command that checked the file
// with IsTrackFileOpen reads its tag on the same open).
void ReadId3v2TagFrom(tagio::ReadFile& file, const QString& path, int mode);

// A track's file left open after a read of its tag, with the tag as walked, kept while the
// track is written: the tag writer's first pass over that path (the check whether its write
// would change anything, or the rebuild) takes the walked tag instead of opening and walking
// the file again, and GetTrackSeconds of that path reads the open file. Either takes it only
// while the path still names the file that was opened, unchanged since (the same file, size
// and time of change); else they read the path as they do without one. One is kept at a time
// (a second one hides the first while it lives).
class KeptTrackRead {
public:
    // How the readers of the path take the read. Checked: only while the path still names the
    // file opened, unchanged (see Of). Whole: for a holder that reads the track whole while the
    // read lives and writes nothing to it (the library refresh taking a file in): the file's
    // status (TrackFileTexts), its tag and its length are taken from the open file without a
    // look at the path, so that what is read and the time and size kept with it are of one
    // file, whatever happens to the path meanwhile.
    enum class Share { Checked, Whole };
    // Opens the file (IsOpen tells whether it could be).
    explicit KeptTrackRead(const QString& path, Share share = Share::Checked);
    ~KeptTrackRead();
    KeptTrackRead(const KeptTrackRead&) = delete;
    KeptTrackRead& operator=(const KeptTrackRead&) = delete;

    bool IsOpen() const;
    tagio::ReadFile& File() { return *file_; }
    // The open file's descriptor (-1 when it could not be opened).
    int Handle() const;
    // Reads the tag as ReadId3v2TagFrom does, keeping the walk for the writer when it read the
    // pictures too (the writer keeps them).
    void ReadTag(int mode);

    // The read kept for `path` when the path still names the file it opened, unchanged; else
    // null.
    static KeptTrackRead* Of(const QString& path);
    // The read kept for `path` without a look at the path: for the reader that just opened it.
    static KeptTrackRead* Opened(const QString& path);
    // The kept read of `path` (see Of) with its walked tag (pictures read) for one writer pass:
    // null when there is none or a pass took it already (a pass walks the embedded frames of
    // a tag once).
    static KeptTrackRead* TakeTagOf(const QString& path);
    // The read kept as Share::Whole for `path`, open and read without an error so far; else null.
    static KeptTrackRead* WholeOf(const QString& path);
    const Id3v2Frames& Tag() const { return tag_; }
    // After a writer found (through Of) that the path names this read unchanged, and decided
    // to leave the file as it is: the next Of takes that look at the path as its own, once (the
    // length read right after the decision, on the file the tag was read from).
    void LetCheckStand() { checkStands_ = true; }
    // A look at the path made just now (its lstat, `now`) that finds the path naming this read's
    // file itself (no link), unchanged: the next Of takes it as its own, once. False, and no
    // look stands, otherwise.
    bool TakeLook(const struct stat& now);
    // Whether a look at the path (its lstat, `now`) finds it naming this read's file itself,
    // unchanged since the open; no look is made to stand.
    bool Names(const struct stat& now) const;
    // Whether the path named the file itself (no link at its name) when it was looked at for
    // the open.
    bool OpenedItself() const { return itself_; }
    // For a writer's decision that the write would leave the file as it is: the look at the
    // path taken for the open (the path named the file itself, the file opened is the one
    // looked at) stands for the next Of, once, instead of another look. Only a decision that
    // writes nothing may rest on it: a file replaced or written after the open is then read
    // as it was, which a write a moment later would have met all the same; a holder that is
    // to write looks at the path again (Names) first. False, and no look stands, for a read
    // opened through a link at the name, or that failed.
    bool StandOnOpenLook();
    // For a holder that wrote nothing to the track after a look at the path that stands (TakeLook
    // or LetCheckStand: the path named this read's file itself, unchanged, since the read): from
    // now on the read is shared as Share::Whole, so that the file's status (TrackFileTexts) is
    // the open file's, taken from that look rather than from another one. False, and the read
    // stays as it is, when no look stands.
    bool ShareWholeAfterLook();
    // The open file's status, taken when it was opened.
    const struct stat& Status() const { return opened_; }

private:
    QString path_;
    std::unique_ptr<tagio::ReadFile> file_;
    Id3v2Frames tag_;
    bool tagKept_ = false;
    bool checkStands_ = false;
    bool itself_ = false;  // the open's look found the file itself at the path
    struct stat opened_ {};
    Share share_ = Share::Checked;
    KeptTrackRead* hidden_ = nullptr;
};

// As ReadId3v2Tag in mode 2, and the track's length in seconds as GetTrackSeconds gives it when
// the tag gives no time (QuickTagSet.TimeText empty; -1 otherwise), on one open of the file.
qint32 ReadQuickTrackTag(const QString& path);
// As ReadId3v2Tag in mode 1, and the track's Time field for its library record: the tag's
// length when TLEN gives one, else the length measured from the audio (as GetTrackSeconds,
// in FormatDuration's form), on one open of the file.
QString ReadLibraryTrackTag(const QString& path);

// ---------------------------------------------------------------------------------------------
// ID3v2.3 writing: each builds a complete new file at `target` from `source` (never changed).
// A source that is not a track's file (IsTrackFile) fails like a missing one. The old frames
// of a v2.4 or v2.2 tag that v2.3 can hold are kept in their v2.3 form (texts in the program's
// encoding, TDRC as TYER/TDAT/TIME, TDOR as TORY, TIPL, TMCL and a v2.2 IPL as IPLS, a v2.2
// picture as an APIC, compressed frames inflated; chapters with their embedded frames
// converted, at most 64 levels deep, else the write fails); frames only v2.4 defines, and
// encrypted ones of a v2.4 tag, are dropped. Frames no reader of the program knows are kept as
// TXXX is (switch 12 drops them). Of each kind the writer writes only the frame shown (the
// first with a text) is replaced; a second one stays. A text written as the readers read the
// old frame (a genre as the name its reference stands for) keeps that frame as stored. Of the
// old comments only the one shown (ShownCommentIndex) is replaced, in its language (kept as
// stored when its text is written unchanged); the others stay. A tag of more frames than the
// frame walker gives is not written (Id3v2WriteRefusal says why). An old TPE2 stays unless a TPE2 is written or it reads "Various
// Artists". A tag without a frame is not written: the new file is then the audio alone.

bool WriteId3v2Tag(const QString& source, const QString& target);
bool WriteFileNameId3v2Tag(const QString& source, const QString& target);
bool WriteQuickId3v2Tag(const QString& source, const QString& target);
// Why the last of the three writers refused a track it could read, for the user; empty when it
// did not refuse one.
QString Id3v2WriteRefusal();
// True when `write` (one of the three writers), followed by the ID3v1.1 record when `withTag1`,
// would give the track at `track` byte for byte as it is: such a write is not made. Costs
// reading the track's tags.
bool TagWriteChangesNothing(bool (*write)(const QString&, const QString&), const QString& track, bool withTag1);
// A write of `write` (one of the three writers), followed by the ID3v1.1 record when
// `withTag1`, made in place of the track where the new file would differ from it only inside its
// tag region and ID3v1.1 block (the new tag exactly as large as the bytes before the audio, the
// track ending with a block already): those regions are written into the track under the undo
// journal (fs::WriteInPlace), the rest of the file, the audio, untouched, and the result byte for
// byte the file the writer's copy would give. Inside a durability batch the write waits for the
// batch's flush; the track's readers read it meanwhile.
enum class TagWriteInPlace {
    Unchanged,  // the write would give the track as it is: nothing is written
    Written,    // written in place
    Rebuild,    // not in place (another size, a new picture, no journal): the caller writes a copy
    Failed,     // the journal or the track could not be written: the track is as it was
};
TagWriteInPlace WriteTagInPlace(bool (*write)(const QString&, const QString&), const QString& track, bool withTag1);
// WriteTagInPlace in two steps, so that a caller can act once it is decided that the track's
// bytes change, before they do: the decision reads the track's tags and writes nothing; its
// outcome is Unchanged, Rebuild, or Written for a write in place still to be made, which
// WriteDecidedInPlace then makes (any other decision it returns as it is). A decision is made
// again when the track may have changed since.
struct TagWriteDecision {
    TagWriteInPlace outcome = TagWriteInPlace::Rebuild;
    QString file;                              // the file written in place (the file a link names)
    std::vector<fs::InPlaceRegion> changed;    // the regions the write changes
};
TagWriteDecision DecideTagWrite(bool (*write)(const QString&, const QString&), const QString& track, bool withTag1);
TagWriteInPlace WriteDecidedInPlace(const TagWriteDecision& decision);

// The work file the writers' callers write into: DataFolder + "Temp.mp3".
QString TempTagFile();
// Puts a file built by a writer (default TempTagFile()) in place of the track, keeping the
// track's permissions: the file is flushed to disk and then renamed over the track. Safe
// across filesystems: on any failure the track stays whole. A track at a symbolic link is the
// file the link names (the link stays); a read-only track (IsReadOnlyTrack) is never replaced.
// `atFlush`: `written` lies beside the track and, inside a durability batch, waits for the
// batch's next flush to take the track's place (fs::PlaceWorkFileAtFlush).
bool ReplaceTrackWithWrittenFile(const QString& track, const QString& written = QString(), bool atFlush = false);
// True when the existing track at `path` may not be written by the user (no write permission,
// or a read-only filesystem).
bool IsReadOnlyTrack(const QString& path);
// The same answer for the track as `kept` opened it: asked of the open file and its status,
// without a look-up of the path (the path where the system cannot ask an open file).
bool IsReadOnlyTrack(const KeptTrackRead& kept, const QString& path);

// ---------------------------------------------------------------------------------------------
// ID3v1.1

void ReadId3v1Tag(const QString& path);
// Patches the record into the file (a block that holds it already is left as it is); only a
// track's file (IsTrackFile), else false.
bool WriteId3v1Tag(const QString& path);
// The 125 bytes WriteId3v1Tag writes after a block's "TAG" marker for the shared record, over
// the 128-byte block the file ends with (fields left as read stay as stored), or over none.
QByteArray Id3v1RecordBytes(const QByteArray& block);

// ---------------------------------------------------------------------------------------------
// Audio copy without the ID3v2 tag: the source from its first MPEG audio frame to its end.

bool CopyAudioWithoutId3v2(const QString& source, const QString& target);

// ---------------------------------------------------------------------------------------------
// Synced lyrics (the first SYLT frame), lines 1..LyricCount.

extern QVector<QString> LyricLines;  // index 0 unused
extern QVector<qint32> LyricTimes;   // milliseconds; index 0 unused
extern qint16 LyricCount;
extern qint16 LyricLongestLine;

bool ReadSyncedLyricsFromTag(const QString& path);
