#pragma once
// The note key made in a process of its own (a fork of this one) that ends at the entry of its
// n-th file call (faultmatrix_calls.cpp) or of its n-th flush (flush_kill.cpp): what a kill
// while the first note of a user is sealed leaves. The key lies in the data folder that
// XDG_DATA_HOME names; this process never reads it itself.

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace testsupport {
struct ImageKind;
}

namespace notekeykills {

struct Run {
    int ended = -2;      // the child's exit status (0: it ran through and sealed a note), or -SIGKILL
    int fileCalls = 0;   // the file calls and flushes it made (when it ran through)
    int flushes = 0;
};

// Seals a note bound to `recordFile` (the key made first when there is none), killed before file
// call `call` or flush `flush` (0: never).
Run SealInChild(const QString& recordFile, int call, int flush);

// The kill points of a making that made `fileCalls` file calls and `flushes` flushes: each as a
// (call, flush) pair, one of them 0.
struct Point {
    int call = 0;
    int flush = 0;
    QString Said() const;
};
QVector<Point> Points(int fileCalls, int flushes);

// The key's making on a real filesystem: on a fresh copy of the image `pristine` of `kind`,
// mounted on `folder`, the making is counted once, then killed before each of its calls in turn
// (testsupport::ImageCutPoints of them), then another program flushes a file of its own there,
// then the power goes: a copy of the image is mounted on `folder` in its place, and `judge` says
// what is wrong there. Returns every failure, named by its point; `said` gets a line on the
// points run. Scratch images are made in `images`; nothing is left mounted.
QStringList CutAtEveryPoint(const testsupport::ImageKind& kind, const QString& pristine, const QString& images,
                            const QString& folder, const QString& recordFile, const std::function<QStringList()>& judge,
                            QString* said);

}  // namespace notekeykills
