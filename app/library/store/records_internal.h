#pragma once
// What the files of the track-record set share among themselves; the rest of the program uses
// records.h. record_format.cpp holds the record bytes and their walk, record_journal.cpp the
// change journal and the index of the record file's IDs, record_batch.cpp the record batch,
// record_writers.cpp the writers that change the record file, trackids.cpp the free-ID file and
// the IDs handed out. Each function is described where it is defined.

#include "app/library/store/records.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace trackrecords {

constexpr int kWriteAttempts = 5;
constexpr qint64 kMaxRecordTextBytes = 65534;  // the size field's two high bytes stay 0
constexpr qint64 kSmallestRecordBytes = kTrackRecordHeaderSize + 1;  // a free slot: header and terminator

// A file and the length up to which this program last saw it whole (see LastWhole and
// LastFreeIdFile).
struct KnownWhole {
    QString path;
    qint64 size = -1;
};

// record_format.cpp
QByteArrayView Slice(QByteArrayView view, qint64 pos, qint64 n = -1);
quint32 HeaderSize(QByteArrayView header);
bool ReadRecordFile(const QString& path, QByteArray* data, qint64 from = 0);
bool WholeRecordAt(QByteArrayView data, qint64 pos);

// The change journal beside the record file (see records.h): "TRJ1"; with its first entry the
// identity of the record file it changes (its size, 8 bytes, and the CRC-32 of its content, 4
// bytes, little-endian; records appended behind that content since leave it the same file);
// then the entries: a 4-byte little-endian length, the CRC-32 of the payload and the payload,
// one whole record.
constexpr char kJournalMagic[] = "TRJ1";
constexpr qint64 kJournalMagicSize = 4;
constexpr qint64 kJournalIdentitySize = 12;
constexpr qint64 kJournalEntryHeader = 8;
// The high bit of an entry header's length marks a group of entries (see JournalEntries).
constexpr quint32 kJournalGroupMark = 0x80000000u;

// The IDs with a whole record in a record file, as far as it has been read.
struct RecordIdIndex {
    QSet<qint32> ids;
    qint64 size = -1;     // the bytes read
    quint64 inode = 0;    // of the file read
    qint64 mtimeNs = -1;  // its modification time then (a same-sized rewrite in place changes it)
    quint32 crc = 0;      // CRC-32 of the bytes read
    bool whole = false;   // the bytes read are whole records
};

// The journal as this program last read or wrote it, for the record file `recordPath`.
struct RecordJournal {
    QString recordPath;
    qint64 size = 0;                        // the bytes of the file that hold whole entries
    bool exists = false;
    QByteArray identity;                    // StatIdentity of the record file, when `records` is not empty
    QHash<qint32, QByteArray> records;      // the newest record of each ID, whole record bytes
    RecordIdIndex index;  // of the record file
};

enum class JournalWrite { Written, Failed, Unusable };

// record_journal.cpp
QByteArray StatIdentity(const QString& recordPath);
qint64 JournalReadBound(qint64 recordFileSize);
RecordJournal& JournalOfRecordFile();
QByteArray WithJournal(const QByteArray& data, const QHash<qint32, QByteArray>& records);
void EmptyJournal(RecordJournal& journal);
bool StaleJournalEmptied(RecordJournal& journal);
bool IndexJournalRecordFile(RecordJournal& journal);
void IndexRecordContent(const QString& path, QByteArrayView data, RecordIdIndex& index);
qint64 JournalFoldBound(const RecordJournal& journal);
bool JournalOverBound(const RecordJournal& journal);
JournalWrite AppendToJournal(RecordJournal& journal, const std::vector<std::pair<qint32, QByteArray>>& records, bool flushNow);

// record_batch.cpp
void WritePendingOf(qint32 id);

// record_writers.cpp
void Yield();
void ReleaseKeptAppendFile();
bool RewriteTrackRecordFile(const std::function<bool(const QByteArray& data, QByteArray* out, bool* whole)>& rebuild);

}  // namespace trackrecords
