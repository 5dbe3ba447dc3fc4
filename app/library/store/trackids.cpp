// The track IDs: the IDs handed out for new tracks and given back, and the free-ID file that lists
// the free slots.

#include "app/library/global.h"
#include "app/library/store/records_internal.h"
#include "platform/fs/fs.h"
#include "platform/fs/transaction_calls.h"
#include "platform/ini/ini.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

using namespace trackrecords;

namespace {

// The IDs a record batch has had ID_COUNT raised for ahead of them (see CoverIdInIdCount): the
// more new slots a command takes, the further ahead, so that it writes the library file a few
// times however many tracks it adds.
struct IdCountAhead {
    qint32 reach = 0;     // how far ahead the last raise went
    bool raised = false;  // ID_COUNT was raised ahead in the running record batch
};
IdCountAhead& Ahead() {
    static IdCountAhead ahead;
    return ahead;
}
constexpr qint32 kFirstReach = 1024;
constexpr qint32 kFurthestReach = 4096;

// ID_COUNT as the library file holds it now ("" when it holds none).
QString StoredIdCountText() {
    return ini::Read(LibraryFile, kLibrarySection, QStringLiteral("ID_COUNT"), QString(), kLibraryValueBuffer);
}

// ID_COUNT as the library file holds it now (0 when it holds no number).
qint32 StoredIdCount() { return StoredIdCountText().toInt(); }

// The one write of ID_COUNT. As any value of the library file it is written at once, or with the
// running durability batch's next flush (its data before its name); with `now` its new content
// takes the file's name at once and the folder is flushed, for records appended at once that it
// must cover whatever ends the program. A value the file holds already is not written again.
bool StoreIdCount(qint32 count, bool now) {
    const QString value = QString::number(count);
    if (StoredIdCountText() == value) return true;
    if (!now) return ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ID_COUNT"), value);
    return ini::WriteNow(LibraryFile, kLibrarySection, QStringLiteral("ID_COUNT"), value) && fs::SyncFolderOf(LibraryFile);
}

// A new slot: IdCount + 1, recorded in ID_COUNT first. 0 when it cannot be recorded.
qint32 NewSlot() {
    if (IdCount >= kMaxTrackId) return 0;
    const qint32 next = IdCount + 1;
    if (!CoverIdInIdCount(next)) return 0;
    IdCount = next;
    return next;
}

}  // namespace

bool CoverIdInIdCount(qint32 id) {
    // Outside a record batch the record is written with its flush at once: ID_COUNT is written
    // as it is (at once, or with the running durability batch's next flush, before the record's).
    if (!TrackRecordBatch::Active()) return WriteIdCount(id);
    // Inside one, the records of new slots are appended as they come (a killed command leaves
    // them in the record file) while the batch's other writes wait for its flush: ID_COUNT is
    // raised, ahead of the slots the command may take next, in the library file itself before
    // the first record that needs it, and flushed with its folder, so that no record on the disk
    // ever holds an ID above it, whatever ends the program. The batch puts it back to the slots
    // taken when it ends (ReleaseIdCountAhead).
    if (StoredIdCount() >= id) return true;
    IdCountAhead& ahead = Ahead();
    ahead.reach = std::clamp(ahead.reach * 2, kFirstReach, kFurthestReach);
    const qint32 count = std::min(kMaxTrackId, id - 1 + ahead.reach);
    if (StoreIdCount(count, true)) {
        ahead.raised = true;
        return true;
    }
    // A disk that takes no flush now: ID_COUNT is written as outside a batch, and the batch's
    // flush, failing as well, has the command say that not everything reached the disk.
    ahead.raised = true;
    return WriteIdCount(id);
}

bool WriteIdCount(qint32 count) { return StoreIdCount(count, false); }

void ReleaseIdCountAhead() {
    IdCountAhead& ahead = Ahead();
    const bool raised = std::exchange(ahead, IdCountAhead()).raised;
    if (!raised || LibraryFile.isEmpty() || StoredIdCount() <= IdCount) return;
    WriteIdCount(IdCount);
}

QString Get_ID() {
    if (LibraryFile.isEmpty()) return QString();
    if (FreeIdCount <= 0) {
        const qint32 id = NewSlot();
        return id > 0 ? TrackIdText(id) : QString();
    }
    // The lowest entry is handed out and the last one takes its place: the other entries keep no
    // particular order, and the free-ID file changes by one entry however many are listed.
    const int n = FreeIdCount;
    if (FreeIds.size() <= n) FreeIds.resize(n + 1);  // entries the file did not hold read as 0
    const qint32* const entries = FreeIds.constData();
    int lowest = n;
    for (int k = n - 1; k >= 1; --k)
        if (entries[k] < entries[lowest]) lowest = k;
    if (!TakeFreeIdEntry(FreeIdFile, FreeIds, n, lowest)) return QString();
    qint32 id = FreeIds.at(lowest);
    FreeIds[lowest] = FreeIds.at(n);
    FreeIds.resize(n);
    FreeIdCount = n - 1;
    // An entry of 0 is no slot: a new one is made in its place.
    if (id <= 0) id = NewSlot();
    return id > 0 ? TrackIdText(id) : QString();
}

void GiveBackTrackId(qint32 id, bool newSlot) {
    if (newSlot) {
        if (id == IdCount) {
            IdCount = id - 1;
            WriteIdCount(IdCount);
        }
        return;
    }
    if (FreeIds.isEmpty()) FreeIds.append(0);
    ++FreeIdCount;
    FreeIds.resize(FreeIdCount + 1);
    FreeIds[FreeIdCount] = id;
    AddFreeIdEntry(FreeIdFile, FreeIds, FreeIdCount);
}

namespace {

// The free-ID file as this program last wrote it (its path and length): an addition to a file
// still of that length need not read it again to know it is a free-ID file.
KnownWhole& LastFreeIdFile() {
    static KnownWhole known;
    return known;
}

}  // namespace

namespace {

// The first `count` entries of the free-ID file `path` (fewer when it ends before them), read
// without waiting for anything but a regular file; the file's length in `size`. False when it
// cannot be read.
bool ReadFreeIdBytes(const QString& path, qint64 count, QByteArray* data, qint64* size) {
    const int fd = fs::OpenRegularFile(path, O_RDONLY, size);
    if (fd < 0) return false;
    data->resize(std::min(*size, std::max<qint64>(count, 0) * 4));
    const qint64 got = fs::ReadAt(fd, data->data(), data->size(), 0);
    ::close(fd);
    if (got < 0) return false;
    data->truncate(got);
    return true;
}

}  // namespace

bool IsFreeIdFile(const QString& path, qint64 maxEntries) {
    if (path.isEmpty()) return false;
    if (maxEntries < 0) maxEntries = kMaxTrackId;
    // Sized first: a longer file is no free-ID file and is not read at all.
    QByteArray data;
    qint64 size = 0;
    if (!ReadFreeIdBytes(path, maxEntries, &data, &size) || size > maxEntries * 4 || data.size() != size) return false;
    for (qsizetype pos = 0; pos + 4 <= data.size(); pos += 4) {
        const qint32 v = qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(data.constData()) + pos);
        if (v < 0 || v > kMaxTrackId) return false;
    }
    return true;
}

bool ReadFreeIdEntries(const QString& path, int count, QVector<qint32>* entries) {
    QByteArray data;
    qint64 size = 0;
    if (!ReadFreeIdBytes(path, count, &data, &size)) return false;
    entries->clear();
    for (qsizetype pos = 0; pos + 4 <= data.size(); pos += 4)
        entries->append(qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(data.constData()) + pos));
    return true;
}

QByteArray FreeIdBytes(const QVector<qint32>& ids, int count) {
    QByteArray out;
    out.reserve(count * 4);
    for (int i = 1; i <= count && i < ids.size(); ++i) {
        uchar b[4];
        qToLittleEndian<qint32>(ids.at(i), b);
        out.append(reinterpret_cast<const char*>(b), 4);
    }
    return out;
}

bool WriteFreeIdFile(const QString& path, const QVector<qint32>& ids, int count) {
    if (!IsFreeIdFile(path)) return false;
    const QByteArray bytes = FreeIdBytes(ids, count);
    if (!fs::ReplaceFileWithData(path, bytes)) return false;
    LastFreeIdFile() = {path, bytes.size()};
    return true;
}

bool AddFreeIdEntry(const QString& path, const QVector<qint32>& ids, int count) {
    if (count < 1 || count >= ids.size()) return WriteFreeIdFile(path, ids, count);
    // Appended only to a file that holds the entries before it, whole: a file of another length
    // (a stale partial entry at its end, a file changed from outside) is written whole.
    const qint64 before = static_cast<qint64>(count - 1) * 4;
    const QFileInfo info(path);
    KnownWhole& known = LastFreeIdFile();
    const bool checked = known.path == path && known.size == before;
    if (!info.isFile() || info.size() != before || (!checked && !IsFreeIdFile(path))) return WriteFreeIdFile(path, ids, count);
    uchar entry[4];
    qToLittleEndian<qint32>(ids.at(count), entry);
    if (!fs::AppendToFile(path, QByteArray(reinterpret_cast<const char*>(entry), 4))) return WriteFreeIdFile(path, ids, count);
    known = {path, before + 4};
    return true;
}

bool TakeFreeIdEntry(const QString& path, const QVector<qint32>& entries, int count, int taken) {
    if (count < 1 || count >= entries.size() || taken < 1 || taken > count) return false;
    // The list as it is to be: the last entry in the taken one's place, one entry fewer.
    const auto whole = [&] {
        QVector<qint32> after = entries.first(count + 1);  // entry 0 and entries 1..count
        after[taken] = entries.at(count);
        return WriteFreeIdFile(path, after, count - 1);
    };
    const qint64 size = static_cast<qint64>(count) * 4;
    const QFileInfo info(path);
    const KnownWhole& known = LastFreeIdFile();
    const bool checked = known.path == path && known.size == size;
    if (!info.isFile() || info.isSymLink() || info.size() != size || (!checked && !IsFreeIdFile(path))) return whole();
    // Opened without waiting or following a link: only the regular file looked at is written.
    const int fd = fs::OpenRegularFile(path, O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return whole();
    // One entry changes (none when the last one was taken), and the file is cut after the entry
    // before the last.
    bool ok = true;
    if (taken < count) {
        uchar entry[4];
        qToLittleEndian<qint32>(entries.at(count), entry);
        ok = ::pwrite(fd, entry, sizeof entry, static_cast<off_t>(taken - 1) * 4) == sizeof entry;
    }
    ok = ok && ::ftruncate(fd, size - 4) == 0 && fs::SyncAddedInPlace(fd, path);
    ::close(fd);
    // A file the changes did not all reach is written whole.
    if (!ok) return whole();
    LastFreeIdFile() = {path, size - 4};
    return true;
}

bool IsFreeIdFileOfLibrary(const QString& path, qint32 idCount) {
    const QFileInfo info(path);
    return info.isFile() && info.size() <= static_cast<qint64>(idCount) * 4;
}
