// Feeds a crafted library to the real main window: its library file and its record file are
// opened, every row is copied with Tracks > Copy into one chosen folder and the library is
// mirrored with Library > Backup into another. Nothing outside the library's own places may
// change meanwhile: the library folder (as the loaded library file names it; made, with the
// folders above it, where it was missing), the library file's folder, the record file and the
// free-ID file with the notes, lock and work files beside them, the two chosen folders, and the
// program's own settings and data folders, and the desktop trash for what the commands put there
// from these places. A row may also name a track outside the library folder, which Backup moves
// into it: that file may be gone afterwards (and nothing else of it changed). Anything else created, changed or removed in the sandbox (the user's files beside
// and above the library, a folder next to it, the home folder) aborts the run with the
// differences. The window is real but not shown (painting it took most of a run's time;
// FUZZ_ROWS_SHOW=1 shows it), and its boxes are answered by the program's box script: the
// default answer, the two chosen folders, Yes to Backup's location check and No to its stored
// backup folder.
//
// Input: a 4-byte little-endian length, that many bytes of library file text, and the rest the
// record file's bytes. Both may name places in the sandbox by the text kRootToken
// ("/dev/shm/tunarium-rows-0000000"), which is replaced by this process's sandbox root, a path of
// the same length (so that the record file's lengths still hold). Seeds: corpus/, made by
// make_seeds.py.
//
// The sandbox of a process is /dev/shm/tunarium-rows-<process ID, 7 digits>, in memory: the
// commands' flushes there cost nothing (on a disk they took most of a run, and a busy disk's
// seconds made runs time out), and nothing here depends on what a disk keeps.
//   home/          HOME and the XDG folders (kept from run to run; the program's settings and
//                  data folders there may change)
//   cwd/           the working folder (a relative library folder lies below it)
//   keep.txt       a user's file above the library
//   outside/       a folder beside the library: notes.txt, an MP3 file t.mp3 and an empty sub/
//   lib/           the library file's folder: Lib.otl and Trackfile001.tri from the input
//   lib/music/A/B/ a track t.mp3 and its Folder.jpg (where the seeds' library folder lies)
//   copy/, bak/    the folders chosen for Copy and Backup
// Everything but home/ is made anew for each input; the whole sandbox goes when the process ends.
//
// The process may write nowhere but in its sandbox and where libFuzzer keeps its corpus and
// findings: from its first input on, Landlock refuses every other file write, so that a library
// folder of "/" or of a folder elsewhere on the machine cannot make the fuzzer change the
// machine. Without Landlock (a kernel before 5.13) the inputs are not run.

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/window/base.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ftw.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Landlock's right of ABI 3, which older kernel headers lack.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace {

constexpr char kRootToken[] = "/dev/shm/tunarium-rows-0000000";

int gArgc = 0;
char** gArgv = nullptr;

QString Root() {
    static const QString root = QString::asprintf("/dev/shm/tunarium-rows-%07d", static_cast<int>(::getpid()) % 10000000);
    return root;
}
QString At(const QString& relative) { return Root() + QLatin1Char('/') + relative; }

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_rows: cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

// A short MPEG-1 Layer III stream of silence (128 kbit/s, 44.1 kHz): enough frames for the tag
// engine to take it for an MP3 track.
QByteArray SilentMp3() {
    QByteArray frame(417, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\x44';
    return frame.repeated(12);
}

// What one entry of the sandbox is: kind, mode, inode, size, time, link target and (files) the
// bytes' hash. Folders' times tell of a name made and removed in them again.
struct Entry {
    QByteArray what;
    bool folder = false;
    bool operator==(const Entry&) const = default;
};

QMap<QString, Entry> Snapshot() {
    QMap<QString, Entry> out;
    QStringList pending{Root()};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            const QByteArray p = QFile::encodeName(path);
            struct stat st {};
            if (::lstat(p.constData(), &st) != 0) continue;
            Entry e;
            e.folder = S_ISDIR(st.st_mode);
            e.what = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_ino) + ' ' +
                     QByteArray::number(static_cast<qint64>(st.st_mtim.tv_sec)) + '.' +
                     QByteArray::number(static_cast<qint64>(st.st_mtim.tv_nsec));
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t n = ::readlink(p.constData(), target, sizeof target);
                e.what += " -> " + QByteArray(target, n > 0 ? static_cast<int>(n) : 0);
            } else if (S_ISREG(st.st_mode)) {
                e.what += ' ' + QByteArray::number(static_cast<qint64>(st.st_size));
                QFile f(path);
                if (st.st_size <= (1 << 20) && f.open(QIODevice::ReadOnly))
                    e.what += ' ' + QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
            } else if (e.folder) {
                pending.append(path);
            }
            out.insert(path, e);
        }
    }
    return out;
}

// `path` (relative to the working folder) absolute, without a trailing "/"; a level of "." or
// ".." is kept.
QString Absolute(const QString& path) {
    if (path.isEmpty()) return {};
    QString absolute = QDir::isAbsolutePath(path) ? path : At(QStringLiteral("cwd/")) + path;
    while (absolute.size() > 1 && absolute.endsWith(QLatin1Char('/'))) absolute.chop(1);
    return absolute;
}

// The folder `path` names, its levels of "." and ".." taken away (the sandbox holds no links).
QString Resolved(const QString& path) { return QDir::cleanPath(Absolute(path)); }

// The places a run may change, as absolute clean paths.
struct Allowed {
    QStringList folders;     // anything below them
    QStringList fileStems;   // the file itself, and "<file>.<anything>" beside it
    QStringList workFolders; // the program's work files (".tunarium-work~...") directly in them
    QStringList goneTracks;  // files the rows named: may be gone (moved into the library)
    QStringList libraryFolders;  // their missing folders may be made

    // A library folder or a folder above one.
    bool OnLibraryFolderPath(const QString& path) const {
        for (const QString& f : libraryFolders)
            if (f == path || f.startsWith(path + QLatin1Char('/'))) return true;
        return false;
    }
    void AddLibraryFolder(const QString& folder) {
        if (folder.isEmpty()) return;
        libraryFolders << Resolved(folder);
        folders << Resolved(folder);
    }
    // The record file or the free-ID file, with what the program keeps beside it.
    void AddLibraryFile(const QString& file) {
        if (file.isEmpty()) return;
        fileStems << Resolved(file);
        workFolders << Resolved(file).section(QLatin1Char('/'), 0, -2);
    }

    bool Covers(const QString& path) const {
        for (const QString& f : folders)
            if (path == f || path.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'))) return true;
        for (const QString& s : fileStems)
            if (path == s || path.startsWith(s + QLatin1Char('.'))) return true;
        const QString folder = path.section(QLatin1Char('/'), 0, -2);
        const QString name = path.section(QLatin1Char('/'), -1);
        if (name.startsWith(QLatin1String(".tunarium-work~")) && workFolders.contains(folder)) return true;
        return false;
    }
};


// Empties the sandbox (all but the home folder and the working folder itself) and lays out the
// user's files and the library's input files.
void EmptyFolder(const QString& folder, const QStringList& keep = {}) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (keep.contains(name)) continue;
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
            QDir(path).removeRecursively();
        } else {
            QFile::remove(path);
        }
    }
}

void MakeSandbox(const QByteArray& libraryText, const QByteArray& records) {
    // The working folder stays the process's own: emptied, not made anew.
    EmptyFolder(Root(), {QStringLiteral("home"), QStringLiteral("cwd")});
    EmptyFolder(At(QStringLiteral("cwd")));
    QDir().mkpath(At(QStringLiteral("copy")));
    QDir().mkpath(At(QStringLiteral("bak")));
    QDir().mkpath(At(QStringLiteral("outside/sub")));
    static const QByteArray mp3 = SilentMp3();
    WriteFile(At(QStringLiteral("keep.txt")), "a file of the user's above the library");
    WriteFile(At(QStringLiteral("outside/notes.txt")), "the user's own notes");
    WriteFile(At(QStringLiteral("outside/t.mp3")), mp3);
    WriteFile(At(QStringLiteral("lib/music/A/B/t.mp3")), mp3);
    WriteFile(At(QStringLiteral("lib/music/A/B/Folder.jpg")), "not really a picture");
    WriteFile(At(QStringLiteral("lib/Lib.otl")), libraryText);
    WriteFile(At(QStringLiteral("lib/Trackfile001.tri")), records);
}

// The program's own folders in the home folder: its settings file (the load notes the library
// file's folder in it) and its data folder (the key that seals the notes beside a library is made
// there at the first note).
QString SettingsFolder() { return At(QStringLiteral("home/.config/OrvoTunarium")); }
QString ProgramDataFolder() { return At(QStringLiteral("home/.local/share/OrvoTunarium")); }
// The desktop trash of the home folder (made with its two folders at the start).
QString TrashFolder() { return At(QStringLiteral("home/.local/share/Trash")); }

void RemoveSandbox() { QDir(Root()).removeRecursively(); }

// Once the process has ended, however it ended, a process of its own takes the sandbox away
// (the process itself may not remove the sandbox's own folder once its writes are confined to
// it). It waits for the end of a pipe whose other end only this process holds. Started while the
// process has one thread (no lock of another thread's is copied into it held), and holding
// none of the process's outputs open (a reader of them sees their end when the process ends).
void RemoveSandboxAtTheEnd() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    const QByteArray root = QFile::encodeName(Root());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::nftw(
            root.constData(),
            [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path) == 0 ? 0 : 0; }, 16,
            FTW_DEPTH | FTW_PHYS);
        ::_exit(0);
    }
    ::close(ends[0]);
    // The write end stays open, unused, until the process ends.
}

// Landlock: from now on this process (and what it starts) writes only below `writable`.
bool RestrictWrites(const QStringList& writable) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return false;
    __u64 rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                   LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                   LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                   LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = rights;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) return false;
    const auto allow = [&](const QString& path, __u64 access) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
        if (fd < 0) return;
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = access;
        beneath.parent_fd = fd;
        struct stat st {};
        // A file takes only the rights on a file.
        if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
            beneath.allowed_access &= LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
        ::close(fd);
    };
    for (const QString& path : writable) allow(path, rights);
    // Writes to the terminal and to /dev/null, which libraries open now and then.
    allow(QStringLiteral("/dev"), LANDLOCK_ACCESS_FS_WRITE_FILE);
    const bool ok = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return ok;
}

// Where libFuzzer writes: its working folder, the folders it was given (the corpus) and the
// folders of the paths its options name (findings, merge files).
QStringList FuzzerPlaces() {
    QStringList places{QDir::currentPath()};
    for (int i = 1; i < gArgc; ++i) {
        QString arg = QString::fromLocal8Bit(gArgv[i]);
        if (arg.startsWith(QLatin1Char('-'))) {
            if (!arg.contains(QLatin1Char('='))) continue;
            arg = arg.section(QLatin1Char('='), 1);
        }
        if (arg.isEmpty()) continue;
        const QFileInfo info(arg);
        if (info.isDir()) places << info.absoluteFilePath();
        else if (arg.contains(QLatin1Char('/'))) places << QFileInfo(info.absolutePath()).absoluteFilePath();
    }
    return places;
}

// The application and its window, made at the first input and kept for the process's life (the
// process ends without taking them down).
struct Process {
    QApplication* app = nullptr;
    Base* window = nullptr;
    bool contained = false;
};

Process& Started() {
    static Process p = [] {
        Process made;
        // Home and XDG folders below the sandbox; the window headless.
        RemoveSandbox();  // what an earlier process of the same ID left
        const QString home = At(QStringLiteral("home"));
        const struct {
            const char* name;
            const char* below;
        } vars[] = {{"HOME", ""},
                    {"XDG_CONFIG_HOME", "/.config"},
                    {"XDG_DATA_HOME", "/.local/share"},
                    {"XDG_CACHE_HOME", "/.cache"},
                    {"XDG_STATE_HOME", "/.local/state"},
                    {"XDG_RUNTIME_DIR", "/runtime"},
                    {"XDG_CONFIG_DIRS", "/etc-xdg"}};
        for (const auto& v : vars) {
            const QString path = home + QLatin1String(v.below);
            QDir().mkpath(path);
            qputenv(v.name, QFile::encodeName(path));
        }
        for (const QString& own : {home + QStringLiteral("/runtime"), SettingsFolder(), TrashFolder(),
                                   TrashFolder() + QStringLiteral("/files"), TrashFolder() + QStringLiteral("/info")}) {
            QDir().mkpath(own);
            QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qunsetenv("XDG_MUSIC_DIR");
        qunsetenv("XDG_PICTURES_DIR");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QDir().mkpath(At(QStringLiteral("cwd")));
        made.contained = RestrictWrites(FuzzerPlaces() << Root());
        if (!made.contained) {
            std::fprintf(stderr, "fuzz_rows: Landlock is not available here; the inputs are not run.\n");
            return made;
        }
        QDir::setCurrent(At(QStringLiteral("cwd")));
        ui::PaintOnPaintingThread();
        // Qt is not given libFuzzer's options.
        static int qtArgc = 1;
        static char* qtArgv[] = {gArgv[0], nullptr};
        made.app = new QApplication(qtArgc, qtArgv);
        QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
        DataFolder = ProgramDataFolder() + QLatin1Char('/');
        QDir().mkpath(DataFolder);
        ui::script::Enable();
        made.window = new Base();
        if (qEnvironmentVariableIntValue("FUZZ_ROWS_SHOW")) made.window->show();
        return made;
    }();
    return p;
}

// Moves the boxes shown since the last call to `shown`, one a line, and empties the queues of
// answers.
void TakeShownBoxes(QStringList* shown) {
    for (const auto& s : ui::script::History()) *shown << s.kind + QStringLiteral(" ") + s.title + QStringLiteral(": ") + s.text;
    ui::script::Disable();
    ui::script::Enable();
}

void Fail(const QString& what) {
    std::fprintf(stderr, "fuzz_rows: %s\n", qPrintable(what));
    std::abort();
}

}  // namespace

// The libraries' own leaks at exit (fontconfig's, D-Bus's) are those the test programs list.
extern "C" const char* __lsan_default_options() { return "suppressions=" TUNARIUM_LSAN_SUPPRESSIONS; }

// libFuzzer's options as it is to take them. The process works in its sandbox (a relative library
// folder lies there), so the paths libFuzzer is given are made absolute first, and findings go
// to the folder the fuzzer was started in unless told otherwise. libFuzzer's leak check after
// each input is left out: the window keeps what Qt caches from run to run, so every input would
// be run a second time under a scan of the whole heap (ten times the run). Leaks are still looked
// for when the process ends.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<QByteArray> texts;
    static std::vector<char*> args;
    const QString cwd = QDir::currentPath();
    const auto absolute = [&](const QString& path) {
        return QFile::encodeName(QDir::cleanPath(QDir(cwd).absoluteFilePath(path)));
    };
    bool artifactPrefix = false;
    texts.emplace_back((*argv)[0]);
    texts.emplace_back("-detect_leaks=0");
    for (int i = 1; i < *argc; ++i) {
        const QString arg = QString::fromLocal8Bit((*argv)[i]);
        const QString flag = arg.section(QLatin1Char('='), 0, 0);
        if (!arg.startsWith(QLatin1Char('-'))) {
            texts.push_back(absolute(arg));
        } else if (arg.contains(QLatin1Char('=')) &&
                   QStringList{"-artifact_prefix", "-exact_artifact_path", "-features_dir", "-dict", "-merge_control_file"}
                       .contains(flag)) {
            const QString value = arg.section(QLatin1Char('='), 1);
            // A prefix ending in "/" names a folder, and keeps its "/".
            texts.push_back(QFile::encodeName(flag + QLatin1Char('=')) + absolute(value) +
                            (value.endsWith(QLatin1Char('/')) ? "/" : ""));
            artifactPrefix = artifactPrefix || flag == QLatin1String("-artifact_prefix");
        } else {
            texts.emplace_back((*argv)[i]);
        }
    }
    if (!artifactPrefix) texts.push_back("-artifact_prefix=" + QFile::encodeName(cwd) + "/");
    RemoveSandboxAtTheEnd();
    for (QByteArray& t : texts) args.push_back(t.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(texts.size());
    *argv = args.data();
    gArgc = *argc;
    gArgv = *argv;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    Process& process = Started();
    if (!process.contained) return 0;
    Base& window = *process.window;

    QByteArray input(reinterpret_cast<const char*>(data) + 4, static_cast<qsizetype>(size - 4));
    const qsizetype textSize = std::min<qsizetype>(qFromLittleEndian<quint32>(data), input.size());
    const QByteArray root = QFile::encodeName(Root());
    QByteArray libraryText = input.first(textSize);
    QByteArray records = input.mid(textSize);
    libraryText.replace(kRootToken, root);
    records.replace(kRootToken, root);

    MakeSandbox(libraryText, records);
    // The places the library file names, as it names them (the load takes them from it; one it
    // refuses may still have been acted on before).
    const QString libraryFile = At(QStringLiteral("lib/Lib.otl"));
    const auto general = [&](const char* key) { return ini::Read(libraryFile, QStringLiteral("GENERAL"), QString::fromLatin1(key)); };
    const QStringList named{general("LIB_FOLDER"), general("ALBUMLIB_NAME"), general("FREEID_NAME")};
    const QMap<QString, Entry> before = Snapshot();

    // The boxes take their default answers, but for the ones these commands ask.
    QStringList shown;
    TakeShownBoxes(&shown);
    QElapsedTimer clock;
    clock.start();
    QStringList times;
    window.OpenLibrary(libraryFile);
    times << QString::number(clock.restart());
    Allowed allowed;
    allowed.folders << At(QStringLiteral("lib")) << At(QStringLiteral("copy")) << At(QStringLiteral("bak"));
    allowed.folders << SettingsFolder() << QDir::cleanPath(DataFolder);
    const listview::ListView& list = *window.MP3_List;
    allowed.AddLibraryFolder(named.at(0));
    allowed.AddLibraryFile(named.at(1));
    allowed.AddLibraryFile(named.at(2));
    if (!LibraryFile.isEmpty()) {
        allowed.AddLibraryFolder(LibraryFolder);
        allowed.AddLibraryFile(TrackRecordFile);
        allowed.AddLibraryFile(FreeIdFile);
        // Only a row that names its file plainly: one whose folder or name climbs, and so names
        // another file than it seems to, excuses nothing.
        for (int row = 1; row <= list.Count(); ++row) {
            const QString track = Absolute(list.SubItem(row, FieldFolder)) + QLatin1Char('/') + list.SubItem(row, FieldFilename);
            if (QDir::cleanPath(track) == track) allowed.goneTracks << track;
        }
    }

    const int rows = LibraryFile.isEmpty() ? -1 : list.Count();
    // Tracks > Copy of every row.
    if (!LibraryFile.isEmpty() && list.Count() > 0) {
        window.MP3_List->SetMultiSelect(true);
        QVector<int> every;
        for (int row = 1; row <= list.Count(); ++row) every << row;
        window.MP3_List->SelectRows(every);
        ui::script::QueueFolder(At(QStringLiteral("copy")));
        window.mnu_Tracks_Copy_Selection_Click();
    }
    times << QString::number(clock.restart());
    // Library > Backup into the other chosen folder.
    if (!LibraryFile.isEmpty() && list.Count() > 0) {
        TakeShownBoxes(&shown);
        ui::script::QueueAnswer(ui::Yes);                             // Location check!
        ui::script::QueueAnswer(BackupFolder.isEmpty() ? ui::OK : ui::No);  // Info / use the stored folder?
        ui::script::QueueFolder(At(QStringLiteral("bak")));
        window.mnu_Library_Backup_Click();
    }
    times << QString::number(clock.restart());
    window.CloseLibrary();
    ClearLibraryGlobals();
    MenuRefreshPending = false;
    LibraryCommandBusy = false;
    times << QString::number(clock.restart());
    TakeShownBoxes(&shown);

    // Outside the allowed places nothing changed, but that a track a row named may be gone, and
    // that a library folder that was not there may have been made, with the folders above it, to
    // place a track in it; the times of the folders these were taken from or made in change with them.
    const QMap<QString, Entry> after = Snapshot();
    const auto parent = [](const QString& path) { return path.section(QLatin1Char('/'), 0, -2); };
    const auto shownEntry = [](const char* how, const QString& path, const Entry& e) {
        return QString::fromLatin1(how) + path + QStringLiteral(" (") + QString::fromLatin1(e.what) + QLatin1Char(')');
    };
    // The folders of the record and free-ID files (which may be made, and have work files made and
    // taken away beside them) and those where an allowed entry was made or taken away.
    QStringList touchedFolders = allowed.workFolders;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()) && allowed.Covers(it.key())) touchedFolders << parent(it.key());
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()) && allowed.Covers(it.key())) touchedFolders << parent(it.key());
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!it.value().folder && !after.contains(it.key()) && allowed.goneTracks.contains(it.key()))
            touchedFolders << parent(it.key());
    for (auto it = after.begin(); it != after.end(); ++it)
        if (it.value().folder && !before.contains(it.key()) && allowed.OnLibraryFolderPath(it.key()))
            touchedFolders << parent(it.key());
    // What the commands put into the desktop trash from the allowed places (Copy's replaced files,
    // Backup's pruned ones), and the trash's folders with it.
    const QString trash = TrashFolder();
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.contains(it.key()) || parent(it.key()) != trash + QStringLiteral("/info") ||
            !it.key().endsWith(QLatin1String(".trashinfo")))
            continue;
        QFile info(it.key());
        const QByteArray text = info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray();
        const qsizetype at = text.indexOf("\nPath=");
        const QString from = at < 0 ? QString() : QUrl::fromPercentEncoding(text.mid(at + 6).split('\n').first());
        if (from.isEmpty() || !allowed.Covers(QDir::cleanPath(from))) continue;
        const QString name = it.key().section(QLatin1Char('/'), -1).chopped(10);
        allowed.folders << it.key() << trash + QStringLiteral("/files/") + name;
        touchedFolders << trash + QStringLiteral("/info") << trash + QStringLiteral("/files");
    }
    QStringList differences;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (allowed.Covers(it.key()) || after.contains(it.key())) continue;
        if (!it.value().folder && allowed.goneTracks.contains(it.key())) continue;
        differences << shownEntry("removed: ", it.key(), it.value());
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (allowed.Covers(it.key())) continue;
        const auto was = before.constFind(it.key());
        if (was == before.end()) {
            if (!(it.value().folder && allowed.OnLibraryFolderPath(it.key()))) differences << shownEntry("created: ", it.key(), it.value());
        } else if (!(was.value() == it.value()) && !(it.value().folder && touchedFolders.contains(it.key()))) {
            differences << shownEntry("changed: ", it.key(), was.value()) + QStringLiteral(" -> ") + QString::fromLatin1(it.value().what);
        }
    }
    // FUZZ_ROWS_SAY=1 tells what each run did (to look at a finding or a seed).
    static const bool say = qEnvironmentVariableIntValue("FUZZ_ROWS_SAY") != 0;
    if (say)
        std::fprintf(stderr, "fuzz_rows: %d rows; ms %s; boxes:\n  %s\n", rows, qPrintable(times.join(' ')), qPrintable(shown.join(QStringLiteral("\n  "))));
    if (!differences.isEmpty()) {
        Fail(QStringLiteral("files outside the library's places changed:\n  ") + differences.join(QStringLiteral("\n  ")) +
             QStringLiteral("\nallowed folders: ") + allowed.folders.join(QStringLiteral(", ")) +
             QStringLiteral("\nboxes shown:\n  ") + shown.join(QStringLiteral("\n  ")));
    }
    return 0;
}
