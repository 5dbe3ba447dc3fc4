// The play list's arrays and its random play order, without the window.

#include "app/player/player.h"

#include <QRandomGenerator>

QVector<QString> PlayListFiles(1);
QVector<qint16> PlayOrder(1);
bool LoopPlay = false;
bool RandomPlay = true;
qint16 PlayListCount = 0;
qint16 PlayListIndex = 0;
QString PlayListFile;

qint16 CurrentPlayPosition() {
    return PlayListIndex >= 1 && PlayListIndex <= PlayListCount ? PlayListIndex : qint16(1);
}

qint16 EntryAtPosition(qint16 position) {
    if (!RandomPlay) return position;
    return position >= 1 && position <= PlayListCount ? PlayOrder.value(position) : qint16(0);
}

bool AppendPlayListEntry(const QString& track) {
    if (PlayListCount >= kMaxPlayListEntries) return false;
    const qint16 n = static_cast<qint16>(PlayListCount + 1);
    PlayListCount = n;
    PlayListFiles.resize(n + 1);
    PlayOrder.resize(n + 1);
    if (n < 3) {
        PlayOrder[n] = n;
    } else {
        // A random slot below the new last one, other than the current slot; its entry moves
        // to the last slot. For n >= 3 such a slot always exists.
        int r = 0;
        do {
            r = QRandomGenerator::global()->bounded(1, n + 1);
        } while (r == n || r == PlayListIndex);
        PlayOrder[n] = PlayOrder[r];
        PlayOrder[r] = n;
    }
    PlayListFiles[n] = track;
    return true;
}

namespace {

// The first slot from 1 to `last` holding `value`; 0 when none does.
int SlotHolding(qint16 value, int last) {
    for (int j = 1; j <= last && j < PlayOrder.size(); ++j)
        if (PlayOrder[j] == value) return j;
    return 0;
}

}  // namespace

void RemovePlayListEntry(qint16 d) {
    const qint16 m = PlayListCount;
    if (d < 1 || d > m) return;
    QVector<qint16>& P = PlayOrder;
    // The current position, read now: the caller may have moved it to the next entry.
    int k = CurrentPlayPosition();
    for (int i = d + 1; i <= m; ++i) PlayListFiles[i - 1] = PlayListFiles[i];
    // Value m leaves slots 1 .. m - 1; the other values stay, so a slot holding e > d now
    // names the entry that followed entry e.
    if (!RandomPlay) {
        if (k > d) --k;
        if (const int j = SlotHolding(m, m)) P[j] = P[m];
    } else if (P[k] != m) {
        if (const int j = SlotHolding(m, m)) {
            P[j] = P[m];
            if (k == m) k = j;
        }
        if (d < P[k]) {
            if (const int slot = SlotHolding(static_cast<qint16>(P[k] - 1), m - 1)) k = slot;
        }
    } else {
        if (k != m) P[k] = P[m];
        const int slot = SlotHolding(static_cast<qint16>(m - 1), m);
        k = slot != 0 ? slot : m + 1;
    }
    PlayListCount = static_cast<qint16>(m - 1);
    PlayListIndex = static_cast<qint16>(k);
}
