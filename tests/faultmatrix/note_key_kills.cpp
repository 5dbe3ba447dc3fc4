/*
 * These functions kill the making of a note key at its file calls and flushes on a mounted
 * filesystem image, then judge what a power cut would leave. SealInChild forks, arms the fault
 * layer and the flush kill in the child, seals one note there, and sends its counts back through a
 * pipe. CutAtEveryPoint first runs the making once unkilled to count its points. Then, for each
 * chosen point, it mounts a fresh copy, kills the child at that point, flushes as another program,
 * copies the image as the cut, mounts that copy and runs `judge`.
 */
#include "tests/faultmatrix/note_key_kills.h"

#include "platform/fs/notes.h"
#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/faultmatrix/flush_kill.h"
#include "tests/support/loop_mount.h"

#include <QFile>
#include <QVector>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace notekeykills {

// Buffered output is flushed before the fork so the child does not write it a second time.
// alarm(60) ends a hung child, which the parent then sees as a signal other than SIGKILL, giving
// -2. A killed child writes nothing to the pipe, so the read fails and the counts stay 0. Exit
// status 0 needs both the 32-byte seal and a full write of the counts.
Run SealInChild(const QString& recordFile, int call, int flush) {
    Run run;
    int pipes[2];
    if (::pipe(pipes) != 0) return run;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        ::close(pipes[0]);
        ::alarm(60);
        faultcalls::Calls().killAt = call;
        faultcalls::Arm();
        flushkill::Arm(flush);
        const bool sealed = fs::SealNote(fs::NoteBinding("moves", recordFile), "entry").size() == 32;
        const int counts[2] = {faultcalls::Calls().fileCalls, flushkill::Flushes()};
        flushkill::Disarm();
        faultcalls::Disarm();
        ::_exit(::write(pipes[1], counts, sizeof counts) == sizeof counts && sealed ? 0 : 1);
    }
    ::close(pipes[1]);
    int counts[2] = {0, 0};
    const bool read = ::read(pipes[0], counts, sizeof counts) == ssize_t(sizeof counts);
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (read) {
        run.fileCalls = counts[0];
        run.flushes = counts[1];
    }
    // A kill by SIGKILL gives -SIGKILL, any other signal gives -2, and a normal exit gives its
    // status.
    if (WIFSIGNALED(status)) run.ended = WTERMSIG(status) == SIGKILL ? -SIGKILL : -2;
    else if (WIFEXITED(status)) run.ended = WEXITSTATUS(status);
    return run;
}

QString Point::Said() const {
    return call ? QStringLiteral("kill before file call %1").arg(call) : QStringLiteral("kill before flush %1").arg(flush);
}

// File-call points come first, then flush points. For example, 3 calls and 2 flushes give (1,0),
// (2,0), (3,0), (0,1), (0,2).
QVector<Point> Points(int fileCalls, int flushes) {
    QVector<Point> points;
    for (int k = 1; k <= fileCalls; ++k) points.append({k, 0});
    for (int f = 1; f <= flushes; ++f) points.append({0, f});
    return points;
}

QStringList CutAtEveryPoint(const testsupport::ImageKind& kind, const QString& pristine, const QString& images,
                            const QString& folder, const QString& recordFile, const std::function<QStringList()>& judge,
                            QString* said) {
    const QString work = images + QStringLiteral("/key-work.img");
    const QString cut = images + QStringLiteral("/key-cut.img");
    // A fresh copy of `image` mounted on `folder`: what stops that, or "".
    const auto mount = [&](const QString& from, const QString& image) {
        if (!from.isEmpty() && !testsupport::SparseCopy(from, image)) return QStringLiteral("%1 cannot be copied").arg(from);
        return testsupport::MountImage(kind, image, folder);
    };
    if (const QString refused = mount(pristine, work); !refused.isEmpty()) return {refused};
    // With both points 0 the child is never killed, so this run counts every file call and flush
    // the making takes.
    const Run counted = SealInChild(recordFile, 0, 0);
    testsupport::UnmountImage(folder);
    if (counted.ended != 0) return {QStringLiteral("the key was not made (%1)").arg(counted.ended)};
    if (counted.flushes == 0) return {QStringLiteral("the key's making flushed nothing")};
    const QVector<Point> points = Points(counted.fileCalls, counted.flushes);
    QStringList failures;
    // The indices are 1-based, hence at(i - 1) below.
    const QVector<int> run = testsupport::ImageCutPoints(int(points.size()), 0);
    for (const int i : run) {
        const Point& p = points.at(i - 1);
        const QString at = p.Said() + QStringLiteral(" (%1 file calls, %2 flushes)").arg(counted.fileCalls).arg(counted.flushes);
        // Every point starts from a fresh copy of the pristine image, so one kill's leftovers
        // never carry into the next point.
        if (const QString refused = mount(pristine, work); !refused.isEmpty()) return failures << at + QStringLiteral(": ") + refused;
        const int ended = SealInChild(recordFile, p.call, p.flush).ended;
        if (ended != -SIGKILL) failures << at + QStringLiteral(": the making was not killed (%1)").arg(ended);
        // The copy is taken while the work image is still mounted, after another program's flush,
        // and stands for what the disk holds when the power goes. A failure returns at once with
        // the failures gathered so far.
        const bool flushed = testsupport::AnotherProgramsFlush(folder);
        const bool copied = testsupport::SparseCopy(work, cut);
        testsupport::UnmountImage(folder);
        if (!flushed || !copied) return failures << at + QStringLiteral(": another program's flush or the cut's copy failed");
        if (const QString refused = mount(QString(), cut); !refused.isEmpty()) return failures << at + QStringLiteral(", cut: ") + refused;
        for (const QString& problem : judge()) failures << at + QStringLiteral(", cut: ") + problem;
        testsupport::UnmountImage(folder);
        QFile::remove(cut);
    }
    QFile::remove(work);
    // `said` is set only when every chosen point has run.
    if (said)
        *said = QStringLiteral("%1 of %2 kill points (%3 file calls, %4 flushes), each cut after another program's flush")
                    .arg(run.size())
                    .arg(points.size())
                    .arg(counted.fileCalls)
                    .arg(counted.flushes);
    return failures;
}

}  // namespace notekeykills
