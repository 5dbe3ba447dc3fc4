#pragma once
// The library load's reading of the record file: its bytes held in pages of their own while the
// walk reads them, the check of what they say before the walk, and each record's text packed
// into a row's cells.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace libraryload {

// Turns a record text into a row's cells in place: the "|" separators are dropped and the
// artist, album and title lose their surrounding blanks; ends[j] is where cell j ends. Returns
// the number of fields of the record (more than 13 when it has more; only 13 are packed).
int PackRecordFields(QString& text, quint32* ends);

// PackRecordFields straight from the record's bytes where they are all ASCII (as good as every
// record): the separators and the blanks around the artist, album and title are left out as
// the bytes are widened, into a string of just the row's size. False, with nothing built, where
// a byte is not ASCII or the record has more than 13 fields (PackRecordFields then does it).
bool PackAsciiRecord(QByteArrayView bytes, QString* text, quint32* ends, int* fields);

// The bytes of the record file, read whole. They are held in pages of their own, given back to
// the system when the walk is done: a buffer of this size taken from the heap could keep the
// heap grown under the rows built after it. The pages are not cleared by the program: the read
// fills them (a fresh mapping reads as zeros anyway), and clearing them cost more than the
// read; a large buffer's pages are made present before the read (in large pages where the
// system has them), where the read's first touch of each page cost a fault each.
class RecordBytes {
public:
    RecordBytes() = default;
    RecordBytes(const RecordBytes&) = delete;
    RecordBytes& operator=(const RecordBytes&) = delete;
    ~RecordBytes() { Release(); }

    // Reads the rest of the open file, to its end also when it grew meanwhile.
    void Read(QFile& f);
    // Holds `bytes` in place of what was read.
    void Hold(QByteArray bytes);
    QByteArrayView View() const { return QByteArrayView(data_, size_); }
    // Counts the reads and holds: bytes looked at under one count are the same bytes.
    quint64 Generation() const { return generation_; }
    qint64 Size() const { return size_; }
    void Release();
    // Gives the pages before `offset` back to the system in whole large pages (2 MB, at their
    // boundaries): a walk that has passed them reads them no more, so the rows it builds take
    // their place instead of coming on top of the whole file's bytes. Their bytes must not be
    // read again (they read as zeros). Each release makes every processor that ran one of the
    // program's threads drop its cached view of the memory, and a release inside a large page
    // splits it first: a file of 2 MB or less gives nothing back before its walk ends.
    void ReleaseBefore(qint64 offset);
    static constexpr qint64 kLargePage = qint64(2) << 20;

private:
    // Room for `size` bytes.
    void Allocate(qint64 size);
    // Reads up to `size` bytes into new room; returns how many were read.
    qint64 ReadInto(QFile& f, qint64 size);

    char* data_ = nullptr;
    qint64 size_ = 0;
    qint64 mapped_ = 0;
    qint64 released_ = 0;  // the pages before this offset were given back
    quint64 generation_ = 0;
    QByteArray heap_;  // where the system had no pages to map
};

// What the record file's bytes say before the load reads them.
struct RecordFileState {
    // The bytes cannot be what this program wrote for the library (see CheckRecordFile).
    bool damaged = false;
    // How many bytes at the end are a torn addition: zeros, and nothing else, from the end of
    // the last whole record to the end of the file.
    qint64 tornTail = 0;
    // Every record is whole: the file needs no mending from its bytes after the walk.
    bool whole = true;
};

// One walk over the record file's bytes `data` of a library of `trackCount` tracks.
//
// A torn addition: a power cut leaves zeros after the last whole record of records added in
// place whose new length reached the disk before their bytes did (ext4 commits a file's size
// with any other flush). The records before it are whole; the tail is cut off and the counts
// put right. A record cut short, or text among zeros, is no torn addition.
//
// Damaged: two or more records fewer (whole, or cut by a kill) than the library file counts,
// or a stretch of zero bytes where a record should be. Both are what a power cut leaves of a
// file whose data had not reached the disk (an empty file, a file of zeros, a short one);
// opened, it would show an empty or short library, and the next write would make that its
// content. One record fewer is what a kill leaves between taking a track's record out and
// writing the new count (Remove and Erase count after each track): that library opens. A torn
// addition may have held as many records as fit in it; a file of nothing but zeros is damaged.
RecordFileState CheckRecordFile(QByteArrayView data, qint32 trackCount);

}  // namespace libraryload
