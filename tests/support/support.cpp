/*
 * Shared test plumbing, rooted in a temporary home read from TUNARIUM_TEST_HOME. Numbered scratch
 * folders go beneath it, and each test gets one folder keyed by a gtest listener's count of test
 * starts. HOME and the XDG variables can be pointed at new folders; FreshHome saves them and puts
 * them back. External programs and forked children run with time bounds, sox and lame make sound
 * files, and small helpers cover whole-file I/O, sparse copies, ID3 bytes and socket binding.
 * TreeGivenToUser and UnprivilegedFileAccess change ownership and modes below the home so another
 * user can reach it; their destructors restore the home's mode or the file-system ids.
 */
#include "tests/support/support.h"
#include "tests/support/isolation.h"

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <QCoreApplication>
#include <QDirIterator>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

namespace testsupport {

// Empty when the variable is unset.
QString TempHome() { return qEnvironmentVariable("TUNARIUM_TEST_HOME"); }

TreeGivenToUser::TreeGivenToUser(const QString& dir, unsigned id) {
    // The tree goes to user and group both numbered `id`. If chown fails, nothing is changed and
    // there is nothing to undo.
    if (Run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(id), dir}).exitCode != 0) return;
    const QByteArray home = QFile::encodeName(TempHome());
    struct stat st {};
    if (::stat(home.constData(), &st) != 0) return;
    homeMode_ = st.st_mode & 07777;
    // Only the execute bit for others is added (0700 becomes 0701), so the user can pass through
    // the home. The old mode is restored only when this chmod succeeded.
    homeOpened_ = ::chmod(home.constData(), homeMode_ | S_IXOTH) == 0;
    ok_ = homeOpened_;
}

TreeGivenToUser::~TreeGivenToUser() {
    if (homeOpened_) ::chmod(QFile::encodeName(TempHome()).constData(), homeMode_);
}

QString NewScratchFolder(const QString& hint) {
    static QAtomicInt counter;
    // The counter is shared by every hint, so numbers are unique per process rather than per hint:
    // "lib" might give "<home>/lib-0" and then "test-1".
    const QString path = QStringLiteral("%1/%2-%3").arg(TempHome(), hint).arg(counter.fetchAndAddRelaxed(1));
    QDir().mkpath(path);
    return path;
}

namespace {
// The variables the test main points into the temporary home, and their places below a home.
struct HomeVariable {
    const char* name;
    const char* below;
};
// HOME is `<root>/home`, and the config, data, cache and state folders sit inside it, as the trash
// path below relies on.
constexpr HomeVariable kHomeVariables[] = {
    {"HOME", "/home"},
    {"XDG_CONFIG_HOME", "/home/.config"},
    {"XDG_DATA_HOME", "/home/.local/share"},
    {"XDG_CACHE_HOME", "/home/.cache"},
    {"XDG_STATE_HOME", "/home/.local/state"},
    {"XDG_RUNTIME_DIR", "/runtime"},
    {"XDG_CONFIG_DIRS", "/etc-xdg"},
};
}  // namespace

namespace {
QAtomicInt testStarts;

// Counts the tests as they start, and empties the shared home's desktop trash for each: a test
// that looks for what a command put there must not find what an earlier test put there under
// the same name (the trash then gives the new file another name).
class TestStartCounter : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        testStarts.fetchAndAddRelaxed(1);
        const QString home = TempHome();
        // This path is the shared home's XDG data folder, matching the "/home/.local/share" entry
        // above.
        if (!home.isEmpty()) QDir(home + QStringLiteral("/home/.local/share/Trash")).removeRecursively();
    }
};
}  // namespace

// gtest's listener list takes ownership of the appended listener.
void CountTestStarts() { ::testing::UnitTest::GetInstance()->listeners().Append(new TestStartCounter); }

QString TestFolder() {
    static int folderOf = -1;
    static QString folder;
    const int current = testStarts.loadRelaxed();
    // folderOf starts at -1, so the first call always makes a folder. gtest calls OnTestStart for
    // every repetition, so a repeated test gets a new folder.
    if (current != folderOf || folder.isEmpty()) {
        folder = NewScratchFolder(QStringLiteral("test"));
        folderOf = current;
    }
    return folder;
}

void PointHomeAt(const QString& root) {
    for (const HomeVariable& v : kHomeVariables) {
        const QString path = root + QLatin1String(v.below);
        QDir().mkpath(path);
        qputenv(v.name, QFile::encodeName(path));
    }
    // The runtime folder is limited to its owner, mode 0700, as the XDG runtime folder must be.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

FreshHome::FreshHome() : home_(NewScratchFolder(QStringLiteral("fresh-home"))) {
    for (const HomeVariable& v : kHomeVariables) {
        // Unset variables are remembered apart, so the destructor unsets them instead of leaving
        // them set to "".
        if (qEnvironmentVariableIsSet(v.name)) saved_.append({v.name, qgetenv(v.name)});
        else unset_.append(v.name);
    }
    PointHomeAt(home_);
}

FreshHome::~FreshHome() {
    for (const auto& [name, value] : std::as_const(saved_)) qputenv(name.constData(), value);
    for (const QByteArray& name : std::as_const(unset_)) qunsetenv(name.constData());
    QDir(home_).removeRecursively();
}

ProcessResult Run(const QString& program, const QStringList& args, const QByteArray& input) {
    ProcessResult r;
    QProcess p;
    // Matched by file name, so "/usr/bin/strace" qualifies too. Only strace gets the changed
    // environment; every other program inherits this process's.
    if (QFileInfo(program).fileName() == QLatin1String("strace")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QString::fromLocal8Bit(AsanOptionsForATracedChild()));
        p.setProcessEnvironment(env);
    }
    p.start(program, args);
    // If the program cannot start within 30 s, the result is returned as constructed, with no
    // output.
    if (!p.waitForStarted(30000)) return r;
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(300000);
    // A crash or signal gives -1, so it never reads as a clean exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray AsanOptionsForATracedChild() {
    QByteArray options = qgetenv("ASAN_OPTIONS");
    // "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0", and an unset variable gives
    // "detect_leaks=0".
    if (!options.isEmpty()) options += ':';
    return options + "detect_leaks=0";
}

bool HaveTool(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

bool BindSocketAt(const QString& path) {
    // The address is built as /proc/self/fd/<folder>/<name>, which stays short enough for sun_path
    // even when the real path is long.
    const int folder = ::open(QFile::encodeName(path.section(QLatin1Char('/'), 0, -2)).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                  QFile::encodeName(path.section(QLatin1Char('/'), -1)).constData());
    const bool bound = folder >= 0 && s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Only whether the bind works is reported; the socket file that bind made stays in the folder.
    if (s >= 0) ::close(s);
    if (folder >= 0) ::close(folder);
    return bound;
}

int RunInChild(const std::function<int()>& body, unsigned uid, unsigned seconds) {
    // stdio buffers are flushed before the fork, so their contents are not written twice, once by
    // each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::alarm(seconds);
        // Supplementary groups are dropped and the gid is set before the uid, because after setuid
        // the child can no longer change groups. Exit code 254 means the switch failed.
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(254);
        ::_exit(body() & 0xff);
    }
    int status = 0;
    // waitpid is retried while a signal interrupts it. A child killed by its alarm does not exit
    // normally, so it gives -1.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SparseCopy(const QString& from, const QString& to) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const QByteArray target = QFile::encodeName(to);
    // Unlinking first lets the O_EXCL open below make a new file.
    if (::unlink(target.constData()) != 0 && errno != ENOENT) {
        ::close(in);
        return false;
    }
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct stat st {};
    // Truncating to the full size keeps a trailing hole. Without it a file ending in a hole would
    // come out shorter.
    bool ok = out >= 0 && ::fstat(in, &st) == 0 && ::ftruncate(out, st.st_size) == 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (off_t at = 0; ok && at < st.st_size;) {
        // SEEK_DATA fails once only a hole is left, which ends the loop.
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) break;  // only a hole is left
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        for (off_t p = data; ok && p < hole;) {
            const ssize_t n = ::pread(in, buffer.data(), static_cast<size_t>(std::min<off_t>(hole - p, buffer.size())), p);
            // Each piece is written at its own offset, so the gaps between data regions stay
            // holes. A 100 MiB file with 4 KiB of data copies only those 4 KiB.
            ok = n > 0 && ::pwrite(out, buffer.constData(), static_cast<size_t>(n), p) == n;
            p += n;
        }
        at = hole;
    }
    ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

bool MakeWav(const QString& path, double seconds, int sampleRate, int channels, int bits) {
    // sox reads no input (-n) and synthesises a 440 Hz sine at half volume, without dither (-D).
    const auto r = Run(QStringLiteral("sox"),
                       {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(sampleRate),
                        QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"), QString::number(bits),
                        path, QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                        QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")});
    return r.exitCode == 0 && QFile::exists(path);
}

bool MakeMp3(const QString& path, double seconds, const QStringList& lameArgs, int sampleRate, int channels) {
    const QString wav = path + QStringLiteral(".src.wav");
    if (!MakeWav(wav, seconds, sampleRate, channels)) return false;
    QStringList args{QStringLiteral("--quiet")};
    args << lameArgs << wav << path;
    const auto r = Run(QStringLiteral("lame"), args);
    // The intermediate WAV is removed whether lame succeeded or not.
    QFile::remove(wav);
    return r.exitCode == 0 && QFile::exists(path);
}

QByteArray Id3Syncsafe(quint32 n) {
    QByteArray b(4, '\0');
    // Seven bits per byte, most significant first, with the top bit clear: 257 gives 00 00 02 01.
    // Bits above the 28th are lost.
    for (int i = 0; i < 4; ++i) b[i] = char((n >> (21 - 7 * i)) & 0x7F);
    return b;
}

QByteArray Id3Unsynchronise(const QByteArray& bytes) {
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out.append(bytes[i]);
        // A 0x00 goes after any 0xFF that is last or is followed by 0x00 or a byte of 0xE0 or
        // more: FF E0 becomes FF 00 E0.
        if (quint8(bytes[i]) == 0xFF && (i + 1 == bytes.size() || quint8(bytes[i + 1]) >= 0xE0 || bytes[i + 1] == 0))
            out.append('\0');
    }
    return out;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    // Truncate keeps a shorter write from leaving the old file's tail behind.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

void QuietForkedChild(QWidget* window, unsigned seconds) {
    class NoPainting : public QObject {
    protected:
        bool eventFilter(QObject*, QEvent* e) override {
            // Returning true swallows paint and update events, so the forked child draws nothing.
            return e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest || e->type() == QEvent::UpdateLater;
        }
    };
    ::alarm(seconds);
    if (window) window->hide();
    // Static, so the filter outlives this call for the rest of the process.
    static NoPainting noPainting;
    QCoreApplication::instance()->installEventFilter(&noPainting);
}

quint64 FileInode(const QString& path) {
    struct stat st {};
    // 0 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Once the limit has passed, `done` is checked one last time, so a state reached during
        // the final sleep still counts.
        if (clock.elapsed() >= limitMs) return done();
        QThread::msleep(20);
    }
    return true;
}

ProcessResult Python(const QString& script, const QStringList& args) {
    QStringList all{QStringLiteral("-c"), script};
    all << args;
    // Runs python3 at a fixed path, not a PATH lookup. The extra arguments follow "-c script" as
    // the script's sys.argv[1:].
    return Run(QStringLiteral("/usr/bin/python3"), all);
}

UnprivilegedFileAccess::UnprivilegedFileAccess() {
    // Without root nothing is changed, and the destructor does nothing.
    if (::geteuid() != 0) return;
    constexpr uid_t kNobody = 65534;
    // Every folder and file of the run is opened to every user (a file that grants nothing keeps
    // its mode) and given to the user: the library, its tracks and the program's work files stay
    // usable, and a track rewritten keeps its owner.
    const auto open = [](const QString& path) {
        struct stat st {};
        const QByteArray name = QFile::encodeName(path);
        // Symlinks are skipped because chown and chmod would act on their targets.
        if (::lstat(name.constData(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        // The user's note key (platform/fs/notes.h) stays the user's, private: the other user
        // cannot seal with it, and the user's notes keep their seals once the switch ends.
        if (path.endsWith(QLatin1String("/OrvoTunarium/notes.key"))) return;
        if (::chown(name.constData(), kNobody, kNobody) != 0) return;
        // A mode of 0 is left as it is. Otherwise files gain 0666 and folders 0777: a 0600 file
        // becomes 0666.
        if ((st.st_mode & 07777) == 0) return;
        ::chmod(name.constData(), (st.st_mode & 07777) | (S_ISDIR(st.st_mode) ? 0777 : 0666));
    };
    open(TempHome());
    QDirIterator it(TempHome(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) open(it.next());
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    // Only the file-system ids are switched; the real and effective ids stay root.
    switched_ = true;
}

UnprivilegedFileAccess::~UnprivilegedFileAccess() {
    if (!switched_) return;
    ::setfsuid(0);
    ::setfsgid(0);
}

}  // namespace testsupport
