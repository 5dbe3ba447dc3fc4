// TrackRecordBatch: the record changes of a command that changes many rows, held and written
// together.

#include "app/library/store/records_internal.h"

#include "app/library/global.h"
#include "platform/fs/fs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

using namespace trackrecords;

namespace {

// The changes a TrackRecordBatch holds (see records.h).
struct PendingRecords {
    int depth = 0;
    QString path;                   // the record file they are for
    QHash<qint32, QString> texts;   // by track ID
    QElapsedTimer sinceWrite;       // since the batch began or last wrote
    int writes = 0;
    int failures = 0;
    QPointer<QTimer> timer;  // writes what is held while the command waits (owned by the application)
};
PendingRecords& Pending() {
    static PendingRecords pending;
    return pending;
}

// The records of `texts` of IDs the record file holds, built, in the order of their IDs (a text
// too long for a record, or of an ID without one, is left out).
std::vector<std::pair<qint32, QByteArray>> BuiltRecords(const RecordJournal& journal, const QHash<qint32, QString>& texts) {
    std::vector<std::pair<qint32, QByteArray>> records;
    records.reserve(static_cast<size_t>(texts.size()));
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        QByteArray record;
        if (journal.index.ids.contains(it.key()) && BuildTrackRecordBytes(it.key(), it.value(), &record))
            records.emplace_back(it.key(), std::move(record));
    }
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return records;
}

// Writes the records of a batch (see TrackRecordBatch): appended to the journal in one write and
// flushed at once, or, when the journal would then hold more than its bound, put into the record
// file with the journal's records in one rewrite (a batch larger than the bound is never appended
// and then folded: it is written once). False when nothing could be written.
bool WriteBatchRecords(const QHash<qint32, QString>& texts) {
    if (texts.isEmpty()) return true;
    RecordJournal& journal = JournalOfRecordFile();
    if (!IndexJournalRecordFile(journal)) return ReplaceTrackRecords(texts);
    const std::vector<std::pair<qint32, QByteArray>> records = BuiltRecords(journal, texts);
    if (records.empty()) return false;
    qint64 adding = journal.records.isEmpty() ? kJournalIdentitySize : 0;
    for (const auto& one : records) adding += kJournalEntryHeader + one.second.size();
    if (records.size() > 1) adding += kJournalEntryHeader;  // the group's header (JournalEntries)
    if (journal.size - kJournalMagicSize + adding > JournalFoldBound(journal)) return ReplaceTrackRecords(texts);
    switch (AppendToJournal(journal, records, true)) {
        case JournalWrite::Written: return true;
        case JournalWrite::Failed: return false;
        case JournalWrite::Unusable: break;
    }
    return ReplaceTrackRecords(texts);
}

}  // namespace

namespace trackrecords {

// Before an immediate change of `id`: what a batch holds for it is written first, so that the
// changes reach the file in the order they were made.
void WritePendingOf(qint32 id) {
    if (Pending().texts.contains(id)) TrackRecordBatch::WriteNow();
}

}  // namespace trackrecords

TrackRecordBatch::TrackRecordBatch() {
    PendingRecords& p = Pending();
    if (p.depth++ > 0) return;
    p.path = TrackRecordFile;
    p.texts.clear();
    p.sinceWrite.start();
}

TrackRecordBatch::~TrackRecordBatch() {
    PendingRecords& p = Pending();
    if (p.depth == 1) WriteNow();
    --p.depth;
    if (p.depth == 0 && p.timer) p.timer->stop();
    // The record file held open for the batch's appends is let go with it, and ID_COUNT
    // counts the slots taken.
    if (p.depth == 0) {
        ReleaseKeptAppendFile();
        ReleaseIdCountAhead();
    }
}

bool TrackRecordBatch::Active() { return Pending().depth > 0; }

int TrackRecordBatch::Writes() { return Pending().writes; }

int TrackRecordBatch::Failures() { return Pending().failures; }

bool TrackRecordBatch::WriteNow() {
    PendingRecords& p = Pending();
    if (p.timer) p.timer->stop();
    p.sinceWrite.start();
    if (p.texts.isEmpty()) return true;
    // The tracks these records describe are on the disk (data, then names, then folders)
    // before the records that describe them. A track whose copy could not take its name there
    // has its held record given back its old text (RestoreHeldTrackRecord) before it is taken.
    fs::DurabilityBatch::FlushNow();
    const QHash<qint32, QString> texts = std::exchange(p.texts, {});
    const QString current = TrackRecordFile;
    TrackRecordFile = p.path;
    const bool written = WriteBatchRecords(texts);
    TrackRecordFile = current;
    ++p.writes;
    if (!written) ++p.failures;
    return written;
}

bool QueueTrackRecord(qint32 id, const QString& text) {
    PendingRecords& p = Pending();
    if (p.depth == 0 || p.path != TrackRecordFile) return ReplaceTrackRecord(id, text);
    QByteArray record;
    if (!BuildTrackRecordBytes(id, text, &record)) return false;
    RecordJournal& journal = JournalOfRecordFile();
    if (!IndexJournalRecordFile(journal) || !journal.index.ids.contains(id)) return false;
    p.texts.insert(id, text);
    // A record batch writes at least as often as the durability batches flush (once a second).
    const qint64 interval = fs::DurabilityBatch::SyncInterval();
    if (p.sinceWrite.elapsed() >= interval) return TrackRecordBatch::WriteNow();
    // A command that waits in the event loop (a message box) has what it holds written too.
    if (!p.timer && QCoreApplication::instance()) {
        p.timer = new QTimer(QCoreApplication::instance());
        p.timer->setSingleShot(true);
        QObject::connect(p.timer, &QTimer::timeout, [] { TrackRecordBatch::WriteNow(); });
    }
    if (p.timer && !p.timer->isActive()) p.timer->start(static_cast<int>(interval));
    return true;
}

bool ReplaceTrackRecordsTogether(const QHash<qint32, QString>& texts) {
    // What a running batch holds goes first, under the IDs it was made for.
    if (!TrackRecordBatch::WriteNow()) return false;
    if (texts.isEmpty()) return true;
    RecordJournal& journal = JournalOfRecordFile();
    const bool indexed = IndexJournalRecordFile(journal);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        QByteArray record;
        if ((indexed && !journal.index.ids.contains(it.key())) || !BuildTrackRecordBytes(it.key(), it.value(), &record))
            return false;
    }
    // The tracks these records describe are on the disk before the records.
    fs::DurabilityBatch::FlushNow();
    return WriteBatchRecords(texts);
}

bool RestoreHeldTrackRecord(qint32 id, const QString& text) {
    PendingRecords& p = Pending();
    if (p.depth == 0 || !p.texts.contains(id)) return false;
    p.texts.insert(id, text);
    return true;
}
