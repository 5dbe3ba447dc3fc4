// The note key's making under a kill before each of its file calls and a power cut at each of its
// flushes: the next start has a whole key, with no second name and no work file left beside it.
// And the same of the library's history of commands, made and moved on by a command's first
// note: whatever a kill or a cut leaves, the next command seals its notes with no message, and
// the counter in force is the one before or the one after, never none.

#include "platform/fs/fs.h"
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
#include <functional>
#include <memory>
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

// What a run in a process of its own sends back to the test through a pipe: every byte, and
// then the pipe's end, read to its end and closed.
bool SendAll(int fd, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (w <= 0) return false;
        done += w;
    }
    return true;
}
QByteArray ReceiveAll(int fd) {
    QByteArray in;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) in.append(buffer, n);
    ::close(fd);
    return in;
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
        ::_exit(SendAll(pipes[1], out) ? 0 : 1);
    }
    ::close(pipes[1]);
    const QByteArray in = ReceiveAll(pipes[0]);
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

// ----- The library's history of commands

struct HistoryRun {
    QString record = testsupport::NewScratchFolder("history") + "/Trackfile001.tri";
    QByteArray binding;
    QString history;
    QByteArray before;       // the history before the command (empty: none yet)
    QByteArray beforeSeal;   // a note the command before sealed (when there was one)

    explicit HistoryRun(bool made) {
        EXPECT_TRUE(WriteAll(record, {}));
        binding = fs::NoteBinding("moves", record);
        history = fs::NoteHistoryPath(record);
        fs::SealNote(kBinding, "the key");  // the key is there already: only the history is written
        if (made) {
            {
                fs::DurabilityBatch command;
                beforeSeal = fs::SealNote(binding, "before");
            }
            before = ReadAll(history);
            EXPECT_EQ(before.size(), 128);
        }
    }
    // The history as the command found it.
    void Restore() const {
        QFile::remove(history);
        if (!before.isEmpty()) {
            EXPECT_TRUE(WriteAll(history, before));
            EXPECT_EQ(::chmod(Native(history).constData(), 0600), 0);
        }
    }
    // The next command, in a process of its own, after what a fault left: its note is sealed and
    // holds, with no message; the note of the command before holds exactly when the counter was
    // not moved on. "" when all holds.
    QString JudgeNextCommand() const {
        struct stat st {};
        if (::lstat(Native(history).constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 077)))
            return QStringLiteral("the history is not the user's alone with one name");
        const int result = testsupport::RunInChild(
            [&] {
                int notices = 0;
                fs::SetNoteKeyNoticeHandler([&](const QString&) { ++notices; });
                QByteArray seal;
                {
                    fs::DurabilityBatch command;
                    seal = fs::SealNote(binding, "next");
                }
                if (seal.size() != 32 || !fs::NoteSealHolds(binding, "next", seal)) return 1;
                if (!beforeSeal.isEmpty() && fs::NoteSealHolds(binding, "before", beforeSeal)) return 2;
                if (ReadAll(history).size() != 128) return 3;
                return notices == 0 ? 0 : 4;
            },
            0, 20);
        switch (result) {
            case 0: return QString();
            case 1: return QStringLiteral("the next command's note could not be sealed");
            case 2: return QStringLiteral("the command before's note still holds after the next command");
            case 3: return QStringLiteral("the history is not whole after the next command");
            case 4: return QStringLiteral("a box was shown");
            default: return QStringLiteral("the next command ended with %1").arg(result);
        }
    }
};

// ----- Kills

// A run under kills: what it finds before each run, the run (true when it did its work), and
// what the next start or command finds after a kill ("" when all holds).
struct KillRun {
    std::function<void()> prepare;
    std::function<bool()> run;
    std::function<QString()> judge;
};

// The file calls `r` makes, counted once in a process of its own (this one then keeps no key
// or history in memory); -1 when the run did not do its work.
int CountFileCalls(const KillRun& r) {
    r.prepare();
    int pipes[2];
    if (::pipe(pipes) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        faultcalls::Arm();
        const bool done = r.run();
        const int n = done ? Calls().fileCalls : -1;
        faultcalls::Disarm();
        ::_exit(::write(pipes[1], &n, sizeof n) == sizeof n ? 0 : 1);
    }
    ::close(pipes[1]);
    int calls = -1;
    if (::read(pipes[0], &calls, sizeof calls) != ssize_t(sizeof calls)) calls = -1;
    ::close(pipes[0]);
    ::waitpid(pid, nullptr, 0);
    return calls;
}

TEST(NoteKeyFaults, AKillBeforeAnyCallOfTheKeysMakingOrTheHistorysWriteLeavesWhatTheNextStartUses) {
    struct Case {
        const char* what;
        int fewestCalls;  // what the run must at least make: its writes, flushes and names
        std::function<KillRun()> begin;
    };
    const auto history = [](bool made) {
        auto run = std::make_shared<HistoryRun>(made);
        return KillRun{[run] { run->Restore(); },
                       [run] {
                           fs::DurabilityBatch batch;
                           return fs::SealNote(run->binding, "entry").size() == 32;
                       },
                       [run] { return run->JudgeNextCommand(); }};
    };
    // The key's case first: its wipe of the key's folder takes every history with it.
    const Case cases[] = {
        {"the key's making: no key or a whole one, which the next start takes", 4,
         [] { return KillRun{Wipe, [] { return fs::SealNote(kBinding, "entry").size() == 32; }, JudgeNextStart}; }},
        {"the history's making: one the next command uses", 2, [&] { return history(false); }},
        {"the history's counter moved on: one the next command uses", 1, [&] { return history(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KillRun r = c.begin();
        const int calls = CountFileCalls(r);
        ASSERT_GE(calls, c.fewestCalls) << "the run made fewer file calls than it writes, flushes and names";
        QStringList failures;
        for (int k = 1; k <= calls; ++k) {
            r.prepare();
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                Calls().killAt = k;
                faultcalls::Arm();
                r.run();
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
                failures << QStringLiteral("kill at call %1: the run was not killed").arg(k);
                continue;
            }
            if (const QString failure = r.judge(); !failure.isEmpty())
                failures << QStringLiteral("kill at call %1 of %2: %3").arg(k).arg(calls).arg(failure);
        }
        EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    }
}

// ----- A power cut in the history's write

TEST(NoteKeyFaults, APowerCutAtAnyFlushOfTheHistorysWriteLeavesOneTheNextCommandUses) {
    for (const bool made : {false, true}) {
        SCOPED_TRACE(made ? "moving the counter on" : "making the history");
        const HistoryRun run(made);
        run.Restore();
        struct stat folder {};
        ASSERT_EQ(::stat(Native(QFileInfo(run.history).path()).constData(), &folder), 0);
        // What the disk holds at each flush: the history and the note the command writes after
        // it, each with its bytes as last flushed (none for a file never flushed), under the names
        // as the folder last flushed them or as they are. Taken in a process of its own, as the
        // fault layer stands in for its calls.
        const QString note = run.record + ".moves";
        const auto namesNow = [&] {
            QHash<QString, ino_t> names;
            for (const QString& name : {run.history, note}) {
                struct stat st {};
                if (::lstat(Native(name).constData(), &st) == 0) names.insert(name, st.st_ino);
            }
            return names;
        };
        ASSERT_TRUE(WriteAll(note, {}));
        const auto pictures = [&]() -> QVector<QHash<QString, QByteArray>> {
            int pipes[2];
            if (::pipe(pipes) != 0) return {};
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                QHash<ino_t, QByteArray> onDisk;
                QHash<QString, ino_t> flushedNames = namesNow();
                for (auto it = flushedNames.cbegin(); it != flushedNames.cend(); ++it) onDisk.insert(it.value(), ReadAll(it.key()));
                QVector<QHash<QString, QByteArray>> taken;
                Calls().beforeFlushReturns = [&](int fd, bool) {
                    struct stat st {};
                    if (fd < 0 || ::fstat(fd, &st) != 0) return;
                    if (S_ISREG(st.st_mode)) onDisk.insert(st.st_ino, ReadAll(QStringLiteral("/proc/self/fd/%1").arg(fd)));
                    else if (S_ISDIR(st.st_mode) && st.st_ino == folder.st_ino) flushedNames = namesNow();
                    for (const QHash<QString, ino_t>& names : {flushedNames, namesNow()}) {
                        QHash<QString, QByteArray> p;
                        for (auto it = names.cbegin(); it != names.cend(); ++it) p.insert(it.key(), onDisk.value(it.value()));
                        taken << p;
                    }
                };
                faultcalls::Arm();
                {
                    fs::DurabilityBatch batch;
                    // The note (emptied by an earlier command: its name is on the disk), written
                    // and flushed once its seal is had.
                    const QByteArray seal = fs::SealNote(run.binding, "entry");
                    const int fd = ::open(Native(note).constData(), O_WRONLY | O_CLOEXEC);
                    if (fd >= 0 && ::pwrite(fd, seal.constData(), size_t(seal.size()), 0) == seal.size()) ::fdatasync(fd);
                    if (fd >= 0) ::close(fd);
                }
                faultcalls::Disarm();
                QByteArray out;
                QDataStream stream(&out, QIODevice::WriteOnly);
                stream << taken;
                ::_exit(SendAll(pipes[1], out) ? 0 : 1);
            }
            ::close(pipes[1]);
            const QByteArray in = ReceiveAll(pipes[0]);
            ::waitpid(pid, nullptr, 0);
            QVector<QHash<QString, QByteArray>> taken;
            QDataStream stream(in);
            stream >> taken;
            return taken;
        }();
        ASSERT_FALSE(pictures.isEmpty()) << "the history's write flushed nothing";
        // A slot torn in its write (the cut between the write and its flush, on a disk that took
        // part of it): each length of the new slot's start over the history before.
        QVector<QHash<QString, QByteArray>> cuts = pictures;
        run.Restore();
        QFile::remove(note);
        {
            fs::DurabilityBatch batch;
            fs::SealNote(run.binding, "entry");
        }
        const QByteArray after = ReadAll(run.history);
        for (const qsizetype torn : {1, 8, 24, 32, 40, 63}) {
            QByteArray bytes = run.before.isEmpty() ? QByteArray(128, '\0') : run.before;
            for (qsizetype i = 0; i < 128; ++i)
                if (after[i] != bytes[i] && torn > 0) {
                    // The slot that changed, its first `torn` bytes written.
                    const qsizetype slot = i / 64 * 64;
                    bytes.replace(slot, torn, after.mid(slot, torn));
                    break;
                }
            cuts << QHash<QString, QByteArray>{{run.history, bytes}};
        }
        QStringList failures;
        for (qsizetype k = 0; k < cuts.size(); ++k) {
            for (const QString& name : {run.history, note}) {
                QFile::remove(name);
                if (!cuts[k].contains(name)) continue;
                ASSERT_TRUE(WriteAll(name, cuts[k].value(name)));
                ASSERT_EQ(::chmod(Native(name).constData(), 0600), 0);
            }
            // A note on the disk is one the load can act on: the history on the disk is the one
            // it was sealed for.
            const QByteArray noted = cuts[k].value(note);
            if (noted.size() == 32 && testsupport::RunInChild([&] { return fs::NoteSealHolds(run.binding, "entry", noted) ? 0 : 1; }, 0, 20) != 0)
                failures << QStringLiteral("cut %1 of %2: a note on the disk that its history does not hold").arg(k + 1).arg(cuts.size());
            // The next command seals its notes, with no message, whatever the cut left.
            if (const QString failure = run.JudgeNextCommand(); !failure.isEmpty())
                failures << QStringLiteral("cut %1 of %2: %3").arg(k + 1).arg(cuts.size()).arg(failure);
        }
        EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    }
}

}  // namespace
