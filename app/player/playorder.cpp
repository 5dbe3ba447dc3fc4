// The play list's arrays and its random play order, without the window.

#include "app/player/player.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>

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
    PlayListEntriesChanged();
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
    PlayListEntriesChanged();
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

namespace {

// The index of FirstPlayListEntryOf: each path's first entry and how many entries hold it, and
// what the entries were when it was made (a list whose storage, size or count differs, or that
// was marked changed, is indexed again).
struct PlayListIndexOfPaths {
    QHash<QString, qint16> first;
    QHash<QString, qint16> entries;
    const QString* data = nullptr;
    qsizetype size = -1;
    qint16 count = -1;
    bool changed = true;

    void Note() {
        data = PlayListFiles.constData();
        size = PlayListFiles.size();
        count = PlayListCount;
        changed = false;
    }
};

PlayListIndexOfPaths& PathIndex() {
    static PlayListIndexOfPaths index;
    return index;
}

qint16 LastEntry() { return static_cast<qint16>(std::min<qsizetype>(PlayListCount, PlayListFiles.size() - 1)); }

// The index, made again when the entries changed since it was made.
PlayListIndexOfPaths& CurrentPathIndex() {
    PlayListIndexOfPaths& index = PathIndex();
    if (!index.changed && index.data == PlayListFiles.constData() && index.size == PlayListFiles.size() &&
        index.count == PlayListCount)
        return index;
    index.first.clear();
    index.entries.clear();
    // From the last entry down, so that each path ends at its first entry.
    for (qint16 i = LastEntry(); i >= 1; --i) {
        index.first.insert(PlayListFiles.at(i), i);
        ++index.entries[PlayListFiles.at(i)];
    }
    index.Note();
    return index;
}

}  // namespace

void PlayListEntriesChanged() { PathIndex().changed = true; }

int RenamePlayListEntries(const QHash<QString, QString>& moved) {
    if (moved.isEmpty()) return 0;
    int changed = 0;
    for (qint16 i = 1, last = LastEntry(); i <= last; ++i) {
        const auto it = moved.constFind(PlayListFiles.at(i));
        if (it == moved.constEnd() || it.value() == it.key()) continue;
        PlayListFiles[i] = it.value();
        ++changed;
    }
    if (changed > 0) PlayListEntriesChanged();
    return changed;
}

qint16 FirstPlayListEntryOf(const QString& path) {
    if (LastEntry() < 1) return 0;
    return CurrentPathIndex().first.value(path, 0);
}

bool RenameFirstPlayListEntry(const QString& oldPath, const QString& newPath) {
    if (LastEntry() < 1) return false;
    PlayListIndexOfPaths& index = CurrentPathIndex();
    const qint16 i = index.first.value(oldPath, 0);
    if (i == 0) return false;
    if (oldPath == newPath) return true;
    PlayListFiles[i] = newPath;
    // The old path's first entry is now its next one, if another entry holds it.
    if (--index.entries[oldPath] == 0) {
        index.entries.remove(oldPath);
        index.first.remove(oldPath);
    } else {
        qint16 next = 0;
        for (int j = i + 1; j <= LastEntry() && next == 0; ++j)
            if (PlayListFiles.at(j) == oldPath) next = static_cast<qint16>(j);
        index.first.insert(oldPath, next);
    }
    ++index.entries[newPath];
    if (const qint16 j = index.first.value(newPath, 0); j == 0 || i < j) index.first.insert(newPath, i);
    index.Note();  // the write may have given the list storage of its own
    return true;
}
