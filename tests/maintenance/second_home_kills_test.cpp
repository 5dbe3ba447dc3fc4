// A library opened in a second home: the same library file, record file, notes beside it and
// music folder, opened by another account or on another computer. Its note key (notes.key in the
// data folder under XDG_DATA_HOME) is another, so it cannot read the notes the first home sealed.
//
// For each of Relocate > All, Rename > All, Library > Move and Tag Selection (its tags written
// whole, and written in place under the undo journal): the command runs in home A on a small real
// library, killed at the entry of each of its file calls in turn (the fault layer of
// tests/faultmatrix counts them), and once run through, so that whatever note a kill leaves there
// is left. Then, in home B (other HOME and XDG folders, so another key; as root also as another
// user, uid 65534, over the library made writable for others): one load, then Relocate > All,
// Rename > All, Library > Move, Tag Selection and Refresh, each run through. Then home A loads the
// library again. After each stage:
//   - the library opens, its record file holds no torn record;
//   - no row is there twice (by its track, or by its file: a second name of a row's file is no
//     new row), none is dropped, and every row names an existing, whole file of its track;
//   - no track file keeps a second name and no work file is left (in home B only those the kill
//     left beside a note of home A's that holds something, which home B cannot judge);
//   - a note of home A's that holds something is neither appended to, emptied nor removed by
//     home B; a load says such a note once and never says a note that holds nothing; a command
//     of home B that needs such a note (Relocate and Rename to give a track a new name, Move, Tag
//     Selection) or names one says whose it is and how to finish its command;
//   - a Move report says "finished" or "taken back" only of the folder that LIB_FOLDER and every
//     row are in;
//   - after home A's load: every row shows its track's tags and lies in LIB_FOLDER, no track file
//     of the library's folders is without a row, and no note holds anything.
//
// The other user opens the library once the lock file of the user before is removed, as the
// load's message of another user's lock file tells (and home A's user after it the same way).
//
// SECOND_HOME_POINTS=n runs n kill points of each command spread evenly over its file calls (0:
// every one); without it a sample runs (see PointCap). SECOND_HOME_ONLY=k runs the point k alone,
// SECOND_HOME_TRACE=1 adds each stage's rows and track files to a failed point's report, and
// SECOND_HOME_ALL=1 fails on the findings still open too (kStillOpen).

#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/faultmatrix/kill_points.h"
#include "tests/faultmatrix/library_judge.h"
#include "tests/maintenance/maintest.h"
#include "tests/tagedit/tagedit_fixture.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/options_data.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "platform/fs/note_format.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "platform/shell/shell.h"
#include "tests/support/isolation.h"
#include "tests/support/sanitizers.h"
#include "tests/support/support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace maintest;
using faultcalls::Calls;

// The user home B runs as in the other-user cases.
constexpr unsigned kOtherUser = 65534;

// The notes beside the record file, and the size of each when it holds nothing (the undo journal
// keeps its header when emptied: the notes' head line and its seal).
struct NoteKind {
    const char* suffix;
    qint64 emptySize;
};
const NoteKind kNotes[] = {{".moves", 0},
                           {".writing", 0},
                           {".library-move", 0},
                           {".inplace", fs::kNoteHeaderBytes}};

// Files below `roots` (regular files; links passed over).
QStringList FilesBelow(const QStringList& roots) {
    QStringList out;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
    }
    return out;
}

struct FileId {
    quint64 device = 0, inode = 0;
    bool operator==(const FileId&) const = default;
};
FileId IdOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

// The track files below `roots` with their inode and link count, and the rows: what a failed
// point's report shows of each stage with SECOND_HOME_TRACE=1.
QString TrackFilesText(const QStringList& roots) {
    QStringList out;
    for (const QString& path : FilesBelow(roots)) {
        if (!libraryjudge::IsTrackName(QFileInfo(path).fileName())) continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        out << QStringLiteral("%1 (inode %2, %3 names)").arg(path).arg(st.st_ino).arg(st.st_nlink);
    }
    return out.join(QStringLiteral("; "));
}

// A note as found by its status (home B's other user may not read it): which file it is, its
// size and its times; a write, a truncation or a removal changes one of them.
struct NoteFound {
    FileId id;
    qint64 size = 0;
    timespec modified{}, changed{};
    bool operator==(const NoteFound& o) const {
        return id == o.id && size == o.size && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};
NoteFound NoteAt(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)}, st.st_size, st.st_mtim, st.st_ctim};
}

// The kill points of each command a run takes by default (and the run through): all of them cost
// some 140 processor-seconds, eight some 55 (tests/maintenance/CMakeLists.txt). Under the
// sanitizers, where a point costs some three times more, the middle one.
#if defined(TUNARIUM_ADDRESS_SANITIZER)
constexpr int kDefaultPoints = 1;
#else
constexpr int kDefaultPoints = 8;
#endif

// Findings still open: a problem whose text holds every one of `parts`, at a point of one of
// `commands` (every command when empty) where home A's note `note` held something after the kill
// (any point when empty), is counted and printed but fails the test only with SECOND_HOME_ALL=1.
// An entry goes when its fault is mended.
struct OpenFinding {
    QStringList commands;
    const char* note;
    QStringList parts;
    const char* finding;
};
const std::vector<OpenFinding> kStillOpen = {};

class SecondHome;

// One command of home A: how its library is built and how it is run.
struct Command {
    const char* name;
    std::function<void(SecondHome&)> build;
    std::function<void(SecondHome&)> run;
};
extern const std::vector<Command> kCommands;

// The finding still open that `problem` is, at a point whose home A's notes held `notes`; none
// with SECOND_HOME_ALL=1.
const char* StillOpen(const char* command, const QMap<QString, NoteFound>& notes, const QString& records, const QString& problem) {
    if (qEnvironmentVariableIntValue("SECOND_HOME_ALL") == 1) return nullptr;
    for (const OpenFinding& f : kStillOpen) {
        if (!f.commands.isEmpty() && !f.commands.contains(QLatin1String(command))) continue;
        if (*f.note && !notes.contains(records + QLatin1String(f.note))) continue;
        bool all = true;
        for (const QString& part : f.parts) all = all && problem.contains(part);
        if (all) return f.finding;
    }
    return nullptr;
}

class SecondHome : public MaintenanceTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {
public:
    using MaintenanceTest::boxes;
    using MaintenanceTest::dir;
    using MaintenanceTest::List;
    using MaintenanceTest::Music;
    using MaintenanceTest::window;
    using MaintenanceTest::ThreeTracksAt;
    using MaintenanceTest::Track;

    // Tag Selection > Artist of every row.
    void TagArtistOfAll(const QString& artist) {
        List().SetSelectedItem(0);
        for (int r = 1; r <= List().Count(); ++r) {
            if (r == 1) List().SetSelectedItem(r);
            List().SetSelected(r, true);
        }
        if (List().Count() == 0) return;
        boxes.Input(artist);
        window->mnu_Tag_sel_Artist->trigger();
    }
    void RelocateAll() {
        List().SetSelectedItem(1);
        boxes.Answer(ui::Yes);
        window->mnu_Library_Relocate_All_Click();
    }
    void RenameAll() {
        List().SetSelectedItem(1);
        boxes.Answer(ui::Yes);
        window->mnu_Library_Rename_All_Click();
    }
    void MoveTo(const QString& folder) {
        boxes.Answer(ui::OK).Folder(folder);
        window->mnu_Library_Move_Click();
    }
    void Refresh() {
        List().SetSelectedItem(1);
        boxes.Answer(ui::Yes);  // sort the library file
        window->mnu_Library_Refresh_Click();
    }

protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        command = &kCommands.at(static_cast<size_t>(std::get<0>(GetParam())));
        otherUser = std::get<1>(GetParam());
        if (otherUser && ::geteuid() != 0) GTEST_SKIP() << "needs root to run the second home as another user";
        trashA = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
        QDir(trashA).removeRecursively();
        tagedittest::ResetTagEditState();
        TagSelection.fill(true);
        window->InitiateCombosAndArrays();
        OpenLibrary();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(libraryjudge::UseFileNameSchemeA());
        command->build(*this);
        ASSERT_FALSE(HasFailure()) << "building the library of " << command->name;
        audio = tagedittest::AudioBytes(librarytest::PlainMp3());
        ASSERT_FALSE(audio.isEmpty());
        for (int r = 1; r <= List().Count(); ++r) titles.insert(List().SubItem(r, FieldTitle));
        ASSERT_EQ(titles.size(), 3);
        dataA = DataFolder;
        window->CloseLibrary();
        if (otherUser) {
            // Home B's user reaches the library through the temporary home, and may write it.
            const QByteArray home = QFile::encodeName(testsupport::TempHome());
            struct stat st {};
            ASSERT_EQ(::stat(home.constData(), &st), 0);
            tempHomeMode = st.st_mode & 07777;
            ASSERT_EQ(::chmod(home.constData(), tempHomeMode | S_IXOTH), 0);
            tempHomeOpened = true;
            ASSERT_EQ(testsupport::Run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("go+rwX"), dir}).exitCode, 0);
        }
        pristine = testsupport::NewScratchFolder(QStringLiteral("pristine"));
        ASSERT_EQ(testsupport::Run(QStringLiteral("cp"), {QStringLiteral("-a"), dir, pristine}).exitCode, 0);
        homeB = testsupport::NewScratchFolder(QStringLiteral("home-b"));
        {
            // Home B's folders made once: its key is made at its first load and kept.
            const auto saved = HomeVariables();
            testsupport::PointHomeAt(homeB);
            SetHomeVariables(saved);
        }
        QDir().mkpath(homeB + QStringLiteral("/data"));
        if (otherUser) {
            ASSERT_EQ(testsupport::Run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(kOtherUser), homeB})
                          .exitCode,
                      0);
        }
        judged = homeB + QStringLiteral("/judged.txt");
    }

    void TearDown() override {
        faultcalls::Disarm();
        tagedittest::ResetTagEditState();
        MaintenanceTest::TearDown();
        if (tempHomeOpened) ::chmod(QFile::encodeName(testsupport::TempHome()).constData(), tempHomeMode);
        // Set only once the case was not skipped (an empty path is the working folder).
        if (!trashA.isEmpty()) QDir(trashA).removeRecursively();
    }

    static QList<QPair<QByteArray, QByteArray>> HomeVariables() {
        QList<QPair<QByteArray, QByteArray>> out;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS"})
            out.append({QByteArray(name), qgetenv(name)});
        return out;
    }
    static void SetHomeVariables(const QList<QPair<QByteArray, QByteArray>>& values) {
        for (const auto& [name, value] : values) qputenv(name.constData(), value);
    }

    QString TrashB() const { return homeB + QStringLiteral("/home/.local/share/Trash"); }
    QString DataB() const { return homeB + QStringLiteral("/data/"); }
    QStringList AllFiles() const { return FilesBelow({dir, trashA, TrashB(), DataB()}); }

    // The library as it was built, home A's trash and home B's trash and data folder empty.
    void RestorePristine() {
        QDir(dir).removeRecursively();
        QDir(trashA).removeRecursively();
        QDir(TrashB()).removeRecursively();
        for (const QString& f : FilesBelow({DataB()})) QFile::remove(f);
        ASSERT_EQ(testsupport::Run(QStringLiteral("cp"), {QStringLiteral("-a"), pristine + QLatin1Char('/') + QFileInfo(dir).fileName(), dir})
                      .exitCode,
                  0);
    }

    // A load as after a restart; the boxes it showed.
    QVector<ui::script::Shown> Load() { return libraryjudge::LoadAgain(*window, boxes, otl); }

    // The notes beside the record file that hold something, as they are now.
    QMap<QString, NoteFound> NotesHoldingSomething() const {
        QMap<QString, NoteFound> out;
        for (const NoteKind& n : kNotes) {
            const QString path = records + QLatin1String(n.suffix);
            const NoteFound found = NoteAt(path);
            if (found.id.inode != 0 && found.size > n.emptySize) out.insert(path, found);
        }
        return out;
    }
    bool NoteHolds(const QMap<QString, NoteFound>& notes, const char* suffix) const {
        return notes.contains(records + QLatin1String(suffix));
    }

    // What is wrong with the boxes `shown` of one stage. `load`: the stage is a load (each note of
    // home A's that holds something is said once there). `notes`: home A's notes that hold
    // something (after the kill); `byHomeB`: the stage runs in home B.
    QStringList BoxProblems(const QVector<ui::script::Shown>& shown, bool load, bool byHomeB,
                            const QMap<QString, NoteFound>& notes) const {
        QStringList problems;
        for (const NoteKind& n : kNotes) {
            const QString path = records + QLatin1String(n.suffix);
            int named = 0;
            for (const ui::script::Shown& s : shown) {
                if (!s.text.contains(path)) continue;
                ++named;
                if (!notes.contains(path))
                    problems << QStringLiteral("a box names %1, which holds nothing: %2: %3").arg(path, s.title, s.text.simplified());
                else if (byHomeB && !load && !s.text.contains(QLatin1String("Open the Library")))
                    problems << QStringLiteral("a box names %1 without saying how to finish its command: %2: %3")
                                    .arg(path, s.title, s.text.simplified());
            }
            if (load && byHomeB && notes.contains(path) && named != 1)
                problems << QStringLiteral("the load names the note %1 it cannot read %2 times").arg(path).arg(named);
        }
        // A Move report says what it did of the folder the library is in.
        static const QRegularExpression report(QStringLiteral("cut off was (finished: the library is in|taken back: the library stays in) (\\S+)"));
        for (const ui::script::Shown& s : shown) {
            const QRegularExpressionMatch m = report.match(s.text);
            if (!m.hasMatch()) continue;
            const QString folder = m.captured(2);
            const QString main = ini::Read(otl, QStringLiteral("GENERAL"), QStringLiteral("LIB_FOLDER"));
            if (main != folder) problems << QStringLiteral("the Move report says \"%1\", and LIB_FOLDER is %2").arg(s.text.simplified(), main);
            for (int r = 1; r <= List().Count(); ++r)
                if (!(List().SubItem(r, FieldFolder) + QLatin1Char('/')).startsWith(folder))
                    problems << QStringLiteral("the Move report says \"%1\", and row %2 lies in %3")
                                    .arg(s.text.simplified())
                                    .arg(r)
                                    .arg(List().SubItem(r, FieldFolder));
        }
        return problems;
    }

    // What is wrong with the loaded library and the files now. `final`: after home A's last load;
    // else in home B, where `notes` (home A's notes that hold something after the kill, which home
    // B cannot read) and `leftByKill` (the second names and work files the kill left) excuse what
    // only home A can finish.
    QStringList LibraryProblems(bool final, const QMap<QString, NoteFound>& notes, const QSet<QString>& leftByKill) const {
        QStringList problems;
        if (LibraryFile != otl) return {QStringLiteral("the library does not open")};
        problems << libraryjudge::TornRecords(records);
        QSet<QString> seen;
        QHash<QPair<quint64, quint64>, int> files;
        for (int r = 1; r <= List().Count(); ++r) {
            const QString title = List().SubItem(r, FieldTitle), path = RowPath(r);
            if (seen.contains(title)) problems << QStringLiteral("row %1 (%2) is there twice").arg(r).arg(title);
            seen.insert(title);
            if (!titles.contains(title)) problems << QStringLiteral("row %1 (%2) is a row no command made").arg(r).arg(title);
            const FileId id = IdOf(path);
            if (id.inode == 0) {
                problems << QStringLiteral("row %1 (%2) names a missing file %3").arg(r).arg(title, path);
                continue;
            }
            const auto other = files.constFind({id.device, id.inode});
            if (other != files.constEnd())
                problems << QStringLiteral("rows %1 and %2 name one file (%3)").arg(other.value()).arg(r).arg(path);
            files.insert({id.device, id.inode}, r);
            const QString inFile = libraryjudge::WholeTrackTitle(path, audio);
            if (inFile != title)
                problems << QStringLiteral("row %1 (%2) names %3, which is %4")
                                .arg(r)
                                .arg(title, path, inFile.isEmpty() ? QStringLiteral("not a whole track") : QStringLiteral("the file of ") + inFile);
        }
        for (const QString& title : titles)
            if (!seen.contains(title)) problems << QStringLiteral("%1 is dropped from the library").arg(title);
        const QStringList all = AllFiles();
        for (const QString& p : libraryjudge::SecondNames(all) + libraryjudge::WorkFilesLeft(all)) {
            if (final || !leftByKill.contains(p)) problems << p;
            else if (notes.isEmpty()) problems << p + QStringLiteral(" (and no note of home A's holds anything)");
        }
        const QString main = ini::Read(otl, QStringLiteral("GENERAL"), QStringLiteral("LIB_FOLDER"));
        if (main != LibraryFolder) problems << QStringLiteral("LIB_FOLDER is %1, the library's main folder %2").arg(main, LibraryFolder);
        if (final || !NoteHolds(notes, ".library-move")) {
            for (int r = 1; r <= List().Count(); ++r)
                if (!(List().SubItem(r, FieldFolder) + QLatin1Char('/')).startsWith(main))
                    problems << QStringLiteral("row %1 lies outside LIB_FOLDER %2: %3").arg(r).arg(main, List().SubItem(r, FieldFolder));
        }
        if (final || !NoteHolds(notes, ".writing"))
            problems << libraryjudge::RowsNotAsTheirTracks(List(), [this](int r) { return RowPath(r); }, audio);
        if (final) {
            QStringList tracks;
            for (const QString& f : FilesBelow({dir}))
                if (!f.startsWith(dataA)) tracks << f;
            problems << libraryjudge::TrackFilesNoRowNames(tracks, List(), [this](int r) { return RowPath(r); });
            const QMap<QString, NoteFound> left = NotesHoldingSomething();
            for (auto it = left.cbegin(); it != left.cend(); ++it)
                problems << QStringLiteral("a note is left: %1 (%2 bytes)").arg(it.key()).arg(it.value().size);
        }
        return problems;
    }

    // Home A's notes that hold something are as they were after the kill.
    QStringList NotesTouched(const QMap<QString, NoteFound>& notes) const {
        QStringList problems;
        for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
            const NoteFound now = NoteAt(it.key());
            if (now.id.inode == 0) problems << QStringLiteral("home B removed the note %1").arg(it.key());
            else if (!(now.id == it.value().id)) problems << QStringLiteral("home B put another file at the note %1").arg(it.key());
            else if (!(now == it.value()))
                problems << QStringLiteral("home B wrote into the note %1 (%2 bytes, were %3)").arg(it.key()).arg(now.size).arg(it.value().size);
        }
        return problems;
    }

    // Home B: runs in a child process (as the other user in the other-user cases), which writes
    // each stage's problems into `judged`, a line each ("stage\tproblem"). Its result.
    int RunHomeB(const QMap<QString, NoteFound>& notes, const QSet<QString>& leftByKill) {
        QFile::remove(judged);
        const auto body = [&]() -> int {
            testsupport::QuietForkedChild(window.get(), 600);
            testsupport::PointHomeAt(homeB);
            DataFolder = DataB();
            QStringList lines;
            const auto rowPaths = [this] {
                QStringList rows;
                for (int r = 1; r <= List().Count(); ++r) rows << RowPath(r);
                rows.sort();
                return rows;
            };
            // `needs`: the notes the command writes (a note of home A's among them that holds
            // something stops it, with a box that says whose it is and how to finish it);
            // `whenMoving`: it needs them only when it gives a track a name no file had (a row
            // taken to a name that is already its file's second name, and its other name taken
            // away, makes no move to note).
            const auto stage = [&](const QString& name, const std::function<void()>& run, bool load,
                                   const QStringList& needs = {}, bool whenMoving = false) {
                QVector<ui::script::Shown> shown;
                const QStringList filesBefore = FilesBelow({dir});
                if (load) {
                    shown = Load();
                } else {
                    boxes.Clear();
                    run();
                    shown = boxes.History();
                    boxes.Clear();
                }
                QStringList problems = BoxProblems(shown, load, true, notes);
                for (const QString& suffix : needs) {
                    const QString path = records + suffix;
                    bool newName = false;
                    for (const QString& row : rowPaths()) newName = newName || !filesBefore.contains(row);
                    if (!notes.contains(path) || (whenMoving && !newName)) continue;
                    bool said = false;
                    for (const ui::script::Shown& s : shown)
                        said = said || (s.text.contains(path) && s.text.contains(QLatin1String("Open the Library")));
                    if (!said)
                        problems << QStringLiteral("it needs the note %1 of home A's, which holds what home B cannot read, "
                                                   "and no box says whose it is and how to finish its command")
                                        .arg(path);
                }
                problems << NotesTouched(notes);
                problems << LibraryProblems(false, notes, leftByKill);
                // Each box of the stage, for the report of a failure.
                if (qEnvironmentVariableIntValue("SECOND_HOME_TRACE") == 1) {
                    QStringList rows;
                    for (int r = 1; r <= List().Count(); ++r) rows << RowPath(r);
                    lines << QStringLiteral("said\t%1\trows %2; files %3").arg(name, rows.join(QStringLiteral("; ")), TrackFilesText({dir}));
                }
                for (const ui::script::Shown& s : shown)
                    lines << QStringLiteral("said\t%1\t%2: %3").arg(name, s.title, s.text.simplified());
                problems.removeDuplicates();
                for (const QString& p : problems) lines << QStringLiteral("problem\t%1\t%2").arg(name, p.simplified());
            };
            stage(QStringLiteral("home B's load"), {}, true);
            const QStringList moveNotes{QStringLiteral(".moves"), QStringLiteral(".library-move"), QStringLiteral(".writing")};
            stage(QStringLiteral("home B's Relocate > All"), [this] { RelocateAll(); }, false, moveNotes, true);
            stage(QStringLiteral("home B's Rename > All"), [this] { RenameAll(); }, false, moveNotes, true);
            stage(QStringLiteral("home B's Library > Move"), [this] { MoveTo(dir + QStringLiteral("/moved-b")); }, false, moveNotes);
            stage(QStringLiteral("home B's Tag Selection"), [this] { TagArtistOfAll(QStringLiteral("Home B")); }, false,
                  {QStringLiteral(".writing")});
            stage(QStringLiteral("home B's Refresh"), [this] { Refresh(); }, false);
            return testsupport::WriteAll(judged, lines.join(QLatin1Char('\n')).toUtf8()) ? 0 : 4;
        };
        return testsupport::RunInChild(body, otherUser ? kOtherUser : 0, 600);
    }

    // The second names and work files there now (each as the judge words it).
    QSet<QString> LeftNow() const {
        const QStringList all = AllFiles();
        QSet<QString> out;
        for (const QString& p : libraryjudge::SecondNames(all) + libraryjudge::WorkFilesLeft(all)) out.insert(p);
        return out;
    }

    // One kill point (`killAt` 0: the command runs through), judged through home B and home A's
    // load; what went wrong, each line naming its stage.
    QStringList RunPoint(int killAt) {
        QStringList problems;
        RestorePristine();
        Load();
        if (LibraryFile != otl) return {QStringLiteral("home A's first load: the library does not open")};
        boxes.Clear();
        const killpoints::KilledRun run = killpoints::RunKilledAt(window.get(), killAt, [this] { command->run(*this); });
        if (!run.started) return {QStringLiteral("fork failed")};
        if (!run.Ended()) return {QStringLiteral("home A's run ended by itself with status %1").arg(run.status)};
        // Home A's program has ended: its lock goes with it, and nothing it held in memory is
        // written.
        window->MP3_List->Clear();
        librarytest::ResetLibraryGlobals();
        // A library shared with another user is writable for others throughout, as a folder
        // that gives its group every new file and folder would keep it.
        if (otherUser)
            testsupport::Run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("go+rwX"), dir});
        if (qEnvironmentVariableIntValue("SECOND_HOME_TRACE") == 1)
            std::printf("[second-home] after the kill at %d: %s\n", killAt, TrackFilesText({dir}).toLocal8Bit().constData());
        const QMap<QString, NoteFound> notes = NotesHoldingSomething();
        for (auto it = notes.cbegin(); it != notes.cend(); ++it) ++notesLeft[QFileInfo(it.key()).suffix()];
        const QSet<QString> leftByKill = LeftNow();
        // Another user opens the library only once the lock file of the user before is removed
        // (as the message of a lock file of another user's tells): done so on both ways.
        const QString lockFile = shell::LibraryLock::LockFileOf(records);
        if (otherUser) QFile::remove(lockFile);
        const int b = RunHomeB(notes, leftByKill);
        if (b != 0) problems << QStringLiteral("home B's child ended with %1").arg(b);
        if (otherUser) QFile::remove(lockFile);
        QStringList said;
        for (const QString& line : QString::fromUtf8(testsupport::ReadAll(judged)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.value(0) == QLatin1String("problem")) problems << parts.value(1) + QStringLiteral(": ") + parts.value(2);
            if (parts.value(0) == QLatin1String("said")) said << parts.value(1) + QStringLiteral(" said ") + parts.value(2);
        }
        const QMap<QString, NoteFound> before = NotesHoldingSomething();
        const QVector<ui::script::Shown> shown = Load();
        QStringList last = BoxProblems(shown, true, false, before);
        last << LibraryProblems(true, {}, {});
        last.removeDuplicates();
        for (const QString& p : std::as_const(last)) problems << QStringLiteral("home A's load after: ") + p;
        for (const ui::script::Shown& s : shown) said << QStringLiteral("home A's load after said %1: %2").arg(s.title, s.text.simplified());
        // Findings still open are counted apart (see kStillOpen).
        QStringList open;
        for (qsizetype i = problems.size() - 1; i >= 0; --i) {
            const char* finding = StillOpen(command->name, notes, records, problems.at(i));
            if (!finding) continue;
            open << QLatin1String(finding);
            problems.removeAt(i);
        }
        open.removeDuplicates();
        for (const QString& f : std::as_const(open)) ++stillOpen[f];
        if (!problems.isEmpty()) {
            QStringList kept;
            for (auto it = notes.cbegin(); it != notes.cend(); ++it)
                kept << QStringLiteral("%1 (%2 bytes)").arg(QFileInfo(it.key()).fileName()).arg(it.value().size);
            problems.prepend(QStringLiteral("home A's notes that held something after the kill: %1")
                                 .arg(kept.isEmpty() ? QStringLiteral("none") : kept.join(QStringLiteral(", "))));
            for (const QString& s : std::as_const(said)) problems << QStringLiteral("  (") + s + QLatin1Char(')');
        }
        return problems;
    }

    const Command* command = nullptr;
    bool otherUser = false;
    QMap<QString, int> notesLeft;  // how many kills left each kind of note holding something
    QMap<QString, int> stillOpen;  // how many points met each finding still open
    QString trashA, dataA, pristine, homeB, judged;
    QSet<QString> titles;
    QByteArray audio;
    unsigned tempHomeMode = 0;
    bool tempHomeOpened = false;
};

TEST_P(SecondHome, EveryKillOfHomeAIsLeftWholeByHomeBAndFinishedByHomeA) {
    // The undisturbed run: how many file calls it makes.
    RestorePristine();
    Load();
    ASSERT_EQ(LibraryFile, otl);
    faultcalls::Arm();
    command->run(*this);
    const int fileCalls = Calls().fileCalls;
    faultcalls::Disarm();
    ASSERT_GT(fileCalls, 0);
    // SECOND_HOME_POINTS points spread over the file calls; one alone is the middle one.
    const int cap = killpoints::PointCap("SECOND_HOME_POINTS", kDefaultPoints);
    QVector<int> points = killpoints::Spread(fileCalls, cap, (fileCalls + 1) / 2);
    points << 0;  // and run through
    // SECOND_HOME_ONLY=k runs the kill point k alone (0: the run through), to look at one point.
    if (qEnvironmentVariableIsSet("SECOND_HOME_ONLY")) points = {qEnvironmentVariableIntValue("SECOND_HOME_ONLY")};
    QStringList failures;
    int failed = 0;
    for (const int k : std::as_const(points)) {
        const QStringList problems = RunPoint(k);
        if (problems.isEmpty()) continue;
        ++failed;
        const QString point = k == 0 ? QStringLiteral("run through") : QStringLiteral("kill at call %1 of %2").arg(k).arg(fileCalls);
        failures << point + QStringLiteral(":\n    ") + problems.join(QStringLiteral("\n    "));
    }
    QStringList ran;
    for (const int k : std::as_const(points)) ran << QString::number(k);
    for (auto it = stillOpen.cbegin(); it != stillOpen.cend(); ++it)
        std::printf("[second-home]   still open at %d points: %s\n", it.value(), it.key().toLocal8Bit().constData());
    QStringList left;
    for (auto it = notesLeft.cbegin(); it != notesLeft.cend(); ++it) left << QStringLiteral("%1 at %2").arg(it.key()).arg(it.value());
    std::printf("[second-home] %s%s: kill points %s of %d file calls (0: run through); notes left holding something: %s; %d "
                "failed\n",
                command->name, otherUser ? " (home B another user)" : "", ran.join(QLatin1Char(',')).toLocal8Bit().constData(), fileCalls,
                left.isEmpty() ? "none" : left.join(QStringLiteral(", ")).toLocal8Bit().constData(), failed);
    EXPECT_TRUE(failures.isEmpty()) << failed << " of " << points.size() << " points failed:\n"
                                    << failures.mid(0, 6).join(QLatin1Char('\n')).toStdString();
}

// ---- The commands of home A

// Tracks a1 and a2 of Abba's "Gold" and c1 of Cure's "Wish" in their album folders.
void ThreeTracks(SecondHome& t) { t.ThreeTracksAt(); }

const std::vector<Command> kCommands = {
    {"RelocateAll",
     [](SecondHome& t) {
         t.ThreeTracksAt("misc/a1.mp3", "Abba/Gold/a2.mp3", "misc/c1.mp3");
         testsupport::WriteAll(t.Music("misc/Folder.jpg"), "picture");
     },
     [](SecondHome& t) { t.RelocateAll(); }},
    {"RenameAll", [](SecondHome& t) { t.ThreeTracksAt("Abba/Gold/x1.mp3", "Abba/Gold/x2.mp3", "Cure/Wish/x3.mp3"); },
     [](SecondHome& t) { t.RenameAll(); }},
    {"Move", ThreeTracks, [](SecondHome& t) { t.MoveTo(t.dir + QStringLiteral("/moved")); }},
    {"TagSelection", ThreeTracks, [](SecondHome& t) { t.TagArtistOfAll(QStringLiteral("New Artist")); }},
    // Tags of the same size as the old ones, written into the tracks in place under the undo
    // journal (the tracks hold both tags first, so the ID3v1.1 block is not appended).
    {"TagSelectionInPlace",
     [](SecondHome& t) {
         ThreeTracks(t);
         t.TagArtistOfAll(QStringLiteral("Zyxw"));
     },
     [](SecondHome& t) { t.TagArtistOfAll(QStringLiteral("Wxyz")); }},
};

std::vector<std::tuple<int, bool>> Cases() {
    std::vector<std::tuple<int, bool>> cases;
    for (int c = 0; c < static_cast<int>(kCommands.size()); ++c)
        for (const bool otherUser : {false, true}) cases.emplace_back(c, otherUser);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, SecondHome, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return std::string(kCommands.at(static_cast<size_t>(std::get<0>(info.param))).name) +
                                    (std::get<1>(info.param) ? "_OtherUser" : "_OtherHome");
                         });

}  // namespace
