#include "app/library/global.h"
#include "app/library/records.h"
#include "platform/ini/ini.h"

#include <utility>

namespace {

// A new slot: IdCount + 1, recorded in ID_COUNT first. 0 when it cannot be recorded.
qint32 NewSlot() {
    if (IdCount >= kMaxTrackId) return 0;
    const qint32 next = IdCount + 1;
    if (!ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ID_COUNT"), QString::number(next)))
        return 0;
    IdCount = next;
    return next;
}

}  // namespace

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
            ini::Write(LibraryFile, kLibrarySection, QStringLiteral("ID_COUNT"), QString::number(IdCount));
        }
        return;
    }
    if (FreeIds.isEmpty()) FreeIds.append(0);
    ++FreeIdCount;
    FreeIds.resize(FreeIdCount + 1);
    FreeIds[FreeIdCount] = id;
    AddFreeIdEntry(FreeIdFile, FreeIds, FreeIdCount);
}
