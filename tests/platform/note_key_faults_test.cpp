// The note key's making under a kill before each of its file calls and a power cut at each of its
// flushes: the next start has a whole key, with no second name and no work file left beside it.

#include "platform/fs/notes.h"
#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/support/support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QDataStream>
#include <QStandardPaths>
#include <QVector>

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using faultcalls::Calls;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString KeyFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/OrvoTunarium";
}

QStringList Names() {
    return QDir(KeyFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

const QByteArray kBinding = fs::NoteBinding("moves", "/library/Library.tri");

// What a kill or a cut left, judged as it stands: no key, or a whole key of the user's alone.
QString JudgeLeft() {
    struct stat st {};
    const QString key = KeyFolder() + "/notes.key";
    if (::lstat(Native(key).constData(), &st) != 0) return QString();
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 077) != 0)
        return QStringLiteral("the key is there but not the user's alone with one name");
    return st.st_size == 32 ? QString() : QStringLiteral("the key holds %1 bytes").arg(st.st_size);
}

// The next start, in a process of its own: the key seals and checks a note, no name but the
// key's is left in its folder, and a key that was whole is the one used. "" when all holds.
QString JudgeNextStart() {
    const QString key = KeyFolder() + "/notes.key";
    const QByteArray before = ReadAll(key);
    const QString left = JudgeLeft();
    if (!left.isEmpty()) return left;
    const int result = testsupport::RunInChild(
        [&] {
            int notices = 0;
            fs::SetNoteKeyNoticeHandler([&](const QString&) { ++notices; });
            const QByteArray seal = fs::SealNote(kBinding, "entry");
            if (seal.size() != 32 || !fs::NoteSealHolds(kBinding, "entry", seal)) return 1;
            if (Names() != QStringList{"notes.key"}) return 2;
            if (before.size() == 32 && ReadAll(key) != before) return 3;
            return notices == 0 ? 0 : 4;
        },
        0, 20);
    switch (result) {
        case 0: return QString();
        case 1: return QStringLiteral("no note could be sealed");
        case 2: return QStringLiteral("names left: ") + Names().join(' ');
        case 3: return QStringLiteral("the whole key was replaced");
        case 4: return QStringLiteral("a box was shown");
        default: return QStringLiteral("the start ended with %1").arg(result);
    }
}

// A fresh data folder for the key (its parent stays).
void Wipe() {
    QDir(KeyFolder()).removeRecursively();
}

TEST(NoteKeyFaults, AKillBeforeAnyCallOfTheKeysMakingLeavesNoKeyOrAWholeOneThatTheNextStartTakes) {
    // The making's calls, counted once in a process of its own (this one keeps no key in memory).
    Wipe();
    int calls = 0;
    {
        int pipes[2];
        ASSERT_EQ(::pipe(pipes), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            faultcalls::Arm();
            const bool sealed = fs::SealNote(kBinding, "entry").size() == 32;
            const int n = sealed ? Calls().fileCalls : -1;
            faultcalls::Disarm();
            ::_exit(::write(pipes[1], &n, sizeof n) == sizeof n ? 0 : 1);
        }
        ::close(pipes[1]);
        ASSERT_EQ(::read(pipes[0], &calls, sizeof calls), ssize_t(sizeof calls));
        ::close(pipes[0]);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_GT(calls, 3) << "the key's making made fewer file calls than it writes, flushes and names";
    QStringList failures;
    for (int k = 1; k <= calls; ++k) {
        Wipe();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Calls().killAt = k;
            faultcalls::Arm();
            fs::SealNote(kBinding, "entry");
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
            failures << QStringLiteral("kill at call %1: the run was not killed").arg(k);
            continue;
        }
        if (const QString failure = JudgeNextStart(); !failure.isEmpty())
            failures << QStringLiteral("kill at call %1 of %2: %3").arg(k).arg(calls).arg(failure);
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

// What a power cut at a flush leaves of the key's folder: each file's data as last flushed (none
// for a file never flushed), under the names the folder had at its last flush, or under its
// names as they are (a journal that committed them meanwhile).
struct Picture {
    QHash<QString, QByteArray> files;  // name -> bytes on the disk
};

QHash<QString, ino_t> NamesNow() {
    QHash<QString, ino_t> names;
    for (const QString& name : Names()) {
        struct stat st {};
        if (::lstat(Native(KeyFolder() + "/" + name).constData(), &st) == 0 && S_ISREG(st.st_mode)) names.insert(name, st.st_ino);
    }
    return names;
}

TEST(NoteKeyFaults, APowerCutAtAnyFlushOfTheKeysMakingLeavesNoKeyOrAWholeOneThatTheNextStartTakes) {
    Wipe();
    ASSERT_TRUE(QDir().mkpath(KeyFolder()));
    ASSERT_EQ(::chmod(Native(KeyFolder()).constData(), 0700), 0);
    struct stat folder {};
    ASSERT_EQ(::stat(Native(KeyFolder()).constData(), &folder), 0);
    QVector<Picture> cuts;
    std::fflush(nullptr);
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The run, in a process of its own; its pictures go back through the pipe.
        QHash<ino_t, QByteArray> onDisk;
        QHash<QString, ino_t> flushedNames;
        QVector<Picture> taken;
        Calls().beforeFlushReturns = [&](int fd, bool) {
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0) {
                if (S_ISREG(st.st_mode)) {
                    // Read through a descriptor of its own: the flushed one may be open for writing only.
                    onDisk.insert(st.st_ino, ReadAll(QStringLiteral("/proc/self/fd/%1").arg(fd)));
                } else if (S_ISDIR(st.st_mode) && st.st_ino == folder.st_ino) {
                    flushedNames = NamesNow();
                }
            }
            for (const QHash<QString, ino_t>& names : {flushedNames, NamesNow()}) {
                Picture p;
                for (auto it = names.cbegin(); it != names.cend(); ++it) p.files.insert(it.key(), onDisk.value(it.value()));
                taken.append(p);
            }
        };
        faultcalls::Arm();
        const bool sealed = fs::SealNote(kBinding, "entry").size() == 32;
        faultcalls::Disarm();
        QByteArray out;
        QDataStream stream(&out, QIODevice::WriteOnly);
        stream << qint32(sealed ? taken.size() : -1);
        for (const Picture& p : taken) stream << p.files;
        qint64 done = 0;
        while (done < out.size()) {
            const ssize_t w = ::write(pipes[1], out.constData() + done, size_t(out.size() - done));
            if (w <= 0) ::_exit(1);
            done += w;
        }
        ::_exit(0);
    }
    ::close(pipes[1]);
    QByteArray in;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipes[0], buffer, sizeof buffer)) > 0;) in.append(buffer, n);
    ::close(pipes[0]);
    ::waitpid(pid, nullptr, 0);
    QDataStream stream(in);
    qint32 count = 0;
    stream >> count;
    ASSERT_GT(count, 0) << "the key was not made, or its making flushed nothing";
    for (qint32 i = 0; i < count; ++i) {
        Picture p;
        stream >> p.files;
        cuts.append(p);
    }
    QStringList failures;
    for (qsizetype k = 0; k < cuts.size(); ++k) {
        Wipe();
        ASSERT_TRUE(QDir().mkpath(KeyFolder()));
        ASSERT_EQ(::chmod(Native(KeyFolder()).constData(), 0700), 0);
        for (auto it = cuts[k].files.cbegin(); it != cuts[k].files.cend(); ++it) {
            const QString path = KeyFolder() + "/" + it.key();
            ASSERT_TRUE(WriteAll(path, it.value()));
            ASSERT_EQ(::chmod(Native(path).constData(), 0600), 0);
        }
        if (const QString failure = JudgeNextStart(); !failure.isEmpty())
            failures << QStringLiteral("cut at flush %1 (%2 names) of %3: %4")
                            .arg(k / 2 + 1)
                            .arg(k % 2 ? "as they are" : "as last flushed")
                            .arg(cuts.size() / 2)
                            .arg(failure);
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

}  // namespace
