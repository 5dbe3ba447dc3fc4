#pragma once
// The track-record file and the free-ID file of a library.
//
// Track-record file: records one after another from offset 0, no file header. A record is the
// key "TRCK" + the track ID as six digits, a 4-byte big-endian size (text bytes + 1), the
// record text in UTF-8 and one 0 byte. A free slot keeps its key and has size 1. The record
// text is the 13 catalogue fields joined with "|" (Artist, Album, Track, Title, Time, Year,
// Genre, VA, Folder, Filename, "TRACK n", Last Changed, Filelength).
//
// Free-ID file: the free track IDs as 4-byte little-endian signed integers from offset 0.
//
// The four record writers are the only code that changes one record in place. They never
// delete the record file: the new content is written beside it and renamed over it (an append
// writes at the end and cuts a failed write off again; a single replacement goes to the change
// journal beside it, see ReplaceTrackRecord). An append is refused while the file
// ends in a cut record (see TrackRecordReader): the library load mends such a file first. They refuse any file that is not a
// regular file, empty or holding this program's records, so a library file naming some other
// file cannot make them overwrite it.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// Number of fields of a track record and their positions.
constexpr int kTrackRecordFields = 13;
enum TrackField : int {
    FieldArtist = 0, FieldAlbum, FieldTrack, FieldTitle, FieldTime, FieldYear, FieldGenre, FieldVA,
    FieldFolder, FieldFilename, FieldId, FieldLastChanged, FieldFilelength,
};
// The column headers of the library list, in field order.
QStringList TrackFieldHeaders();

// Size of the fixed record header (key and size).
constexpr int kTrackRecordHeaderSize = 14;
// The highest track ID: the six digits of a record key.
constexpr int kMaxTrackId = 999999;

// "TRCK" followed by the last six digits of id + 1000000 (ID 7 -> "TRCK000007").
QByteArray TrackRecordKey(qint32 id);
// The track ID of a key, or -1 when the 10 bytes are not "TRCK" and six digits.
qint32 TrackRecordKeyId(QByteArrayView key);
// "TRACK " followed by the ID (the "ID" field and the text Get_ID returns).
QString TrackIdText(qint32 id);
// The number after the first six characters of an "ID" field ("TRACK 12" -> 12); 0 when none.
qint32 TrackIdFromText(QStringView idField);

// A field text made safe for the record: "|" (the field separator) becomes the broken bar
// "¦", and CR, LF and NUL become blanks, so the record keeps its 13 fields and its end.
QString CleanTrackField(const QString& text);
// Appends the field to `out`, cleaned as CleanTrackField cleans it.
void AppendCleanTrackField(QString* out, QStringView field);
// The record text of 13 fields (missing fields are empty), each cleaned first.
QString JoinTrackRecord(const QStringList& fields);

// One complete record (header, text, terminator). False when the text is too long for the
// size field (more than 65534 UTF-8 bytes).
bool BuildTrackRecordBytes(qint32 id, const QString& text, QByteArray* out);
// As BuildTrackRecordBytes, appending the record to `out` (left as it was on failure).
bool AppendTrackRecordBytes(qint32 id, QStringView text, QByteArray* out);
// Makes room for `bytes` in `out` ahead of building a large file in memory.
void ReserveRecordBuffer(QByteArray* out, qsizetype bytes);
// Asks the whole pages of the `bytes` at `data` (a buffer about to be filled) in large pages,
// made present in one call, when they are more than a megabyte: filled page by page, each
// first touch would stop the program once.
void PrepareLargeBuffer(char* data, qsizetype bytes);
// As AppendTrackRecordBytes(id, JoinTrackRecord(fields)) for the 13 `fields`, each cleaned and
// encoded straight into `out`, with no texts made in between.
bool AppendTrackRecordFromFields(qint32 id, const QStringView* fields, QByteArray* out);

// The most records a track-record file may hold: ten times the track IDs a library has. A file
// of more is none of this program's and is not read.
constexpr qint64 kMostTrackRecords = 10000000;
// The most bytes of holes (ranges that hold no data and read as zeros) a track-record file may
// hold: far more than the appends of one second that a power cut can leave as zeros behind its
// records, and little memory. A file of more is not read.
constexpr qint64 kMostRecordFileHoleBytes = qint64(16) << 20;
// Why `path` is not read as a track-record file: "" when it is one, a regular file that is empty
// or begins with a record key (or, when it is shorter than a key, with the start of one), of at
// most kMostRecordFileHoleBytes of holes and kMostTrackRecords records; else the reason as a
// sentence (what stands at its name, that it is no record file or too large, or the system's
// reason). Its open never waits: a FIFO, a device, a socket or a folder is refused at once.
QString TrackRecordFileProblem(const QString& path);
// True when TrackRecordFileProblem finds nothing.
bool IsTrackRecordFile(const QString& path);
// Opens the track-record file `path` to read it, as TrackRecordFileProblem judges it (no
// holes or records beyond the bounds are read first: the records are counted only in a file
// that could hold more than kMostTrackRecords). Returns the descriptor (close-on-exec, reads
// that wait for the disk) and the file's length in `size`, or -1 with the reason in `why` (when
// given).
int OpenTrackRecordFile(const QString& path, qint64* size, QString* why = nullptr);
// True when `path` is a regular file of at most `maxEntries` 4-byte entries (kMaxTrackId when
// -1) whose whole entries each lie between 0 and kMaxTrackId; a partial entry at the end is a
// stale tail and allowed. Only a file of that size is read.
bool IsFreeIdFile(const QString& path, qint64 maxEntries = -1);
// The free-ID file of a library of `idCount` slots, as the library load takes it: a regular
// file of at most `idCount` entries. A longer file is not this library's.
bool IsFreeIdFileOfLibrary(const QString& path, qint32 idCount);

// The record writers on TrackRecordFile (see the file comment). True when the file was
// changed as asked. A key that is not in the file gives False at once and leaves the file
// byte-for-byte as it was; a failing write is tried 5 times with a yield between tries.
bool ReplaceTrackRecord(qint32 id, const QString& text);
// A single change (ReplaceTrackRecord), and a batch's changes (TrackRecordBatch), do not rewrite
// the record file: they are appended to the change journal beside it (TrackRecordJournalPath)
// and flushed. The journal is "TRJ1", then,
// written with its first entry, the identity of the record file's content it changes (its size,
// 8 bytes, and the CRC-32 of its bytes, 4 bytes, little-endian), then entries of a 4-byte little-endian
// length, the CRC-32 of the payload and the payload (one whole record). An entry cut short or
// failing its checksum ends it (a write a crash cut); a journal of a record file that has been
// replaced since holds nothing. A record file that begins with the content the journal names is
// that file with records appended behind it (an append leaves every byte before it as it was):
// the journal still holds for it. Its newest record of an ID stands for that ID's record in the
// record file: every whole rewrite of the record file (the writers below, a batch larger than
// the journal may hold, the sort, the library load and close) puts the journal's records in
// first and empties it afterwards, and so does ReplaceTrackRecord once the journal holds more
// than an eighth of the record file's size: a change, and an append, cost the same whatever the
// library's size.
QString TrackRecordJournalPath(const QString& recordFile);
// Puts the journal's records into the record file (one rewrite) and empties the journal. True
// when the journal held nothing or its records are in the record file now. `readAgain` reads
// the journal from the disk first (as the library load does: a run that was killed left it).
// `folded` tells whether the record file changed.
bool FoldTrackRecordJournal(bool readAgain = false, bool* folded = nullptr);
// `data`, the record file's bytes as read, with the records that its journal holds (as the last
// FoldTrackRecordJournal read it) in place: what the library holds while the journal could not
// be put into the file.
QByteArray TrackRecordsWithJournal(const QByteArray& data);
// The records of the record file `recordFile` as the library holds them: its content with the
// records of its journal in place. False when the record file cannot be read.
bool ReadTrackRecords(const QString& recordFile, QByteArray* data);
// True when `path` is a regular file that is empty or begins with the journal's "TRJ1".
bool IsTrackRecordJournal(const QString& path);
// Why the file at the journal's name of `recordFile` is not used as its journal: "" when it is
// the journal or nothing is there; otherwise the file is left as it is (never read whole, cut or
// replaced) and the changes go into the record file itself. A file that is no journal (a
// user's file, a link, a folder) is not the program's; a journal larger than this program ever
// lets it grow (its fold point and one batch more) is not read.
QString UnusableTrackRecordJournal(const QString& recordFile);
// Rewrites the record file once with the records of `texts` (by track ID) replaced; every other
// record stays byte for byte. False when the file could not be read or written (it is then
// unchanged) or names none of them. `notReplaced` receives the IDs whose records were not
// replaced (none in the file, or a text too long for a record): theirs stay as they were.
bool ReplaceTrackRecords(const QHash<qint32, QString>& texts, QSet<qint32>* notReplaced = nullptr);
// The sort's renumbering: the record file becomes `records` (whole records of IDs 1..n built
// from the rows, which hold every change of the change journal already) and the free-ID file
// empty. The free-ID file is emptied first and its content put back should the record file not
// take the new one; neither is ever deleted, and only files of their kind are written. With
// `maybeSame` (the rows had the IDs of their places already) files that hold this already are
// not written. Tried up to five times; `beforeAttempt(n)` runs before each attempt (the window
// yields). True when the record file holds `records`: `flushError` then says why it may not be on
// the disk ("" when it is). False when the files stay as they were.
bool ReplaceTrackRecordsRenumbered(const QByteArray& records, bool maybeSame,
                                   const std::function<void(int attempt)>& beforeAttempt, QString* flushError);
bool AppendTrackRecord(qint32 id, const QString& text);
bool ClearTrackRecord(qint32 id);
bool DeleteTrackRecord(qint32 id);
// Record changes of a command that changes many rows, written together. While a
// TrackRecordBatch is alive, QueueTrackRecord holds each new record in memory; what the batch
// holds is written once a second has passed since its last write (also while the command waits
// in the event loop), before any other writer changes a record it holds or the sort rewrites the
// file, and when the batch ends: appended to the change journal in one write and flushed at
// once, or, when the journal would then hold more than an eighth of the record file, put into
// the record file with the journal's records in one rewrite. The data and names that the running
// durability batch holds are flushed before that write, so that a record never describes a file
// that is not on the disk. A crash loses at most the last second's record changes (a cut append
// keeps its whole entries), and a track's cost does not grow with the library. Batches nest; the
// outermost writes. User-interface thread only.
class TrackRecordBatch {
public:
    TrackRecordBatch();
    ~TrackRecordBatch();
    TrackRecordBatch(const TrackRecordBatch&) = delete;
    TrackRecordBatch& operator=(const TrackRecordBatch&) = delete;

    // True while a batch is alive.
    static bool Active();
    // Writes what the running batch holds now. False when the record file could not be written
    // (the records keep their old texts; the batch holds nothing more either way).
    static bool WriteNow();
    // How many times batches have written their records.
    static int Writes();
    // How many of those writes failed (their records kept their old texts).
    static int Failures();
};
// The record of `id` becomes `text`: held by the running TrackRecordBatch, else written at once
// as ReplaceTrackRecord writes it. False at once when the record file holds no record of `id`
// or the text is too long for a record (nothing is held then).
bool QueueTrackRecord(qint32 id, const QString& text);

// Writes the records of `texts` (by track ID) in one step that the load takes whole or not at
// all: one group appended to the change journal, or one rewrite of the record file. What a
// running TrackRecordBatch holds, and the files of the running durability batch, are written
// first. False, with no record of `texts` changed, when one of them cannot be written (no record
// of its ID, a text too long for a record) or the write failed.
bool ReplaceTrackRecordsTogether(const QHash<qint32, QString>& texts);

// What the record file on disk holds as the record of `id`: `text` (Same), another record, none,
// or a file that is no record file (Other), or a record file that cannot be read (Unreadable).
// For a writer whose write failed after the new file may already have taken the old one's name.
enum class StoredTrackRecord { Same, Other, Unreadable };
StoredTrackRecord CompareStoredTrackRecord(qint32 id, const QString& text);

// Walks the records of a track-record file; the loader and the writers use this one walk.
// A whole record has a record key, a size that matches its text and its terminator. A record
// whose text and terminator are whole but whose size field disagrees is taken by its text
// (the size field is damaged). Anything else (a header cut short, a text that runs to the end
// of the data or into the next record's header, bytes that are no record) is a cut record:
// it spans up to the next whole record and holds no usable text.
class TrackRecordReader {
public:
    enum class Shape { Whole, SizeDamaged, Cut };
    struct Record {
        qint64 offset = 0, length = 0;  // the bytes of the record in the data
        QByteArrayView key, text;       // key: 10 bytes, or empty for a cut record without one
        Shape shape = Shape::Whole;
    };

    // Reads from `data`, which must outlive the reader (it is not copied).
    explicit TrackRecordReader(QByteArrayView data) : data_(data) {}
    explicit TrackRecordReader(QByteArray&&) = delete;  // a temporary would be gone at once
    bool AtEnd() const { return pos_ >= data_.size(); }
    qint64 Position() const { return pos_; }
    // Reads the next record; false at the end of the data.
    bool Next(Record* record);
    // The key and text of the next record (a cut one gives an empty text).
    bool Next(QByteArrayView* key, QByteArrayView* text);
    // As Next, for data that a walk by Next found whole (no record cut, every size field
    // right): a record is taken by its size field and terminator, without looking for the
    // first zero in its text. A record whose size field does not lead to a terminator within
    // the data is read by Next.
    bool NextOfWholeData(Record* record);
    // True when a record read so far was not whole.
    bool Damaged() const { return damaged_; }

private:
    QByteArrayView data_;
    qint64 pos_ = 0;
    bool damaged_ = false;
};

// The records of `data` with every whole record kept byte for byte, damaged size fields
// mended and cut records left out.
QByteArray MendedTrackRecords(QByteArrayView data);
// The record file becomes MendedTrackRecords of `data` (what the load read of it), replaced
// safely. False when it could not be written.
bool MendTrackRecordFile(QByteArrayView data);

// Free-ID file helpers.
// The first `count` entries of the file, or fewer when the file ends before them (at most
// `count` * 4 bytes are read). False when the file cannot be read.
bool ReadFreeIdEntries(const QString& path, int count, QVector<qint32>* entries);
// The bytes of entries 1..count of a 1-based list.
QByteArray FreeIdBytes(const QVector<qint32>& ids, int count);
// Replaces the free-ID file with entries 1..count of `ids` (never deleting it first). False
// when the file is not a free-ID file or cannot be written; it is then unchanged.
bool WriteFreeIdFile(const QString& path, const QVector<qint32>& ids, int count);
// The free-ID file after entry `count` of `ids` was added to entries 1..count-1: the entry is
// appended to a file that holds those entries (inside a durability batch flushed with the
// batch's next flush, before anything else), so that freeing a slot costs the same however many
// are free; any other file is replaced whole as WriteFreeIdFile replaces it. (The library load
// checks the free list against the records: an entry a crash left behind or lost is mended.)
bool AddFreeIdEntry(const QString& path, const QVector<qint32>& ids, int count);
// The free-ID file after entry `taken` of entries 1..count of `entries` was handed out: the last
// entry takes its place and the list is one entry shorter. Where the file holds the `count`
// entries whole, that one entry is written in place and the file is cut after entry count-1
// (inside a durability batch flushed with the batch's next flush, before anything else), so that
// taking a free slot costs the same however many are free; any other file is replaced whole as
// WriteFreeIdFile replaces it. False (nothing written) for a `taken` or `count` outside the list.
// (As for an added entry, the library load mends what a crash left in between.)
bool TakeFreeIdEntry(const QString& path, const QVector<qint32>& entries, int count, int taken);

// Hands out the ID for a new track: the lowest free ID, else a new slot (IdCount + 1, written
// to ID_COUNT). Keeps FreeIds, FreeIdCount, the free-ID file, IdCount and ID_COUNT in step.
// Returns "TRACK n", or "" when the ID could not be recorded (no library open, a file that
// cannot be written, no IDs left); nothing has changed then, except that an entry of 0
// (which names no slot) may have been dropped from the free list.
QString Get_ID();
// ID_COUNT made to cover `id` before a record of that ID is appended. Inside a TrackRecordBatch,
// whose appends reach the record file at once, it is raised ahead of `id` (further the more new
// slots the batch takes) in the library file itself, flushed, before the record; the batch ends
// with ID_COUNT put back to IdCount. Elsewhere it becomes `id`. False when it cannot be written.
bool CoverIdInIdCount(qint32 id);
// ID_COUNT in the open library's file becomes `count`: the one writer of the value (the record
// store's; no other code writes it). Written as any value of the library file, at once or with
// the running durability batch's next flush, before any record written after it; a value the
// file holds already is not written again. False when it cannot be written.
bool WriteIdCount(qint32 count);
// The end of a TrackRecordBatch: ID_COUNT raised ahead by CoverIdInIdCount becomes IdCount.
void ReleaseIdCountAhead();
// Gives back an ID that Get_ID handed out for a track that could not be stored: a new slot
// (`newSlot`) is taken off the end again when it is still the last one (ID_COUNT written); a
// reused free slot is listed as free again (the free-ID file rewritten).
void GiveBackTrackId(qint32 id, bool newSlot);

// The record that the running TrackRecordBatch holds for `id` becomes `text` again (its track
// kept its old content: the written copy did not take its name). False, changing nothing, when
// the batch holds no record of `id`.
bool RestoreHeldTrackRecord(qint32 id, const QString& text);
