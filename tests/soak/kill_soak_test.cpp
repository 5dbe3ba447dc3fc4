// The kill soak: a library of many tracks, and round after round one writing command with random
// arguments, run in a child process (a fork of this one) that is killed with SIGKILL at a random
// moment: at a random file call (the fault layer of tests/faultmatrix counts them), or after a
// random delay. This process neither opens the library nor runs a command. Each round's child
// loads the library once, judges what the disk holds after the kill before (it hands its findings
// and the rows it loaded back in a file), and then runs its own command in the same process, as
// a user goes on working after a restart (a load that left its repairs in memory only is found out
// by the next kill):
//   - the library opens, and the record file holds no torn record;
//   - every row names a whole file of its track, and its tag columns are as the track's tags;
//   - no row is dropped, none is there twice, and a new row is one of the round's imports;
//   - no track file has a second name, and none in the library's folders is left that no row
//     names; no work file of the program's is left, anywhere below the test's folder or in the
//     trash; no note beside the record file holds anything to act on;
//   - the library file's main folder holds every row, and no Library > Move note is left;
//   - nothing outside the library changed (the user's files and the import sources: names, bytes,
//     times, links).
// The command's first run learns how many file calls it makes and how long it takes; later kills
// fall within those. After the last round, one more child loads the library and judges it.
//
// SOAK_SECONDS (40 by default), SOAK_TRACKS (120 by default) and SOAK_SEED (a seed from the clock
// by default) set the run; the seed is printed at the start, and the same seed runs the same
// commands with the same arguments and kill points (a kill after a delay falls where the machine's
// speed puts it). A round whose kill the judge finds a fault after keeps a copy of the test's
// folder as the judge found it (in SOAK_KEEP, by default the working folder), prints its path, the
// problems and the rounds before it, and the soak goes on from the library as it was built.

#include "tests/faultmatrix/faultmatrix_calls.h"
#include "tests/faultmatrix/library_judge.h"
#include "tests/maintenance/maintest.h"
#include "tests/tagedit/tagedit_fixture.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/settings/options.h"
#include "app/settings/options_data.h"
#include "app/settings/options_fill.h"
#include "app/settings/store.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/super_tagging.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "platform/fs/note_format.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace maintest;

qint64 EnvNumber(const char* name, qint64 fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok && n > 0 ? n : fallback;
}

// What one file or folder outside the library is: its bytes' digest, time and links.
QMap<QString, QString> Snapshot(const QString& root) {
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        QString what = QStringLiteral("mode %1 links %2").arg(st.st_mode, 0, 8).arg(st.st_nlink);
        if (S_ISREG(st.st_mode))
            what += QStringLiteral(" time %1.%2 sha1 %3")
                        .arg(st.st_mtim.tv_sec)
                        .arg(st.st_mtim.tv_nsec)
                        .arg(QString::fromLatin1(
                            QCryptographicHash::hash(testsupport::ReadAll(path), QCryptographicHash::Sha1).toHex()));
        out.insert(path, what);
    }
    return out;
}

// Every regular file below `root` (links passed over), but below the folders `skip` names.
QStringList FilesBelow(const QString& root, const QStringList& skip = {}) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        bool skipped = false;
        for (const QString& s : skip) skipped = skipped || path.startsWith(s + QLatin1Char('/'));
        if (!skipped) out << path;
    }
    return out;
}

// The writers the soak mixes.
enum Writer { kPanelWrite, kQuickRetag, kTagSelection, kAlbumWindow, kFilenameWindow, kRelocate, kRename, kImport, kMove, kWriters };
const char* const kWriterNames[kWriters] = {"PanelWrite", "QuickRetag", "TagSelection", "AlbumWindow", "FilenameWindow",
                                            "Relocate",   "Rename",     "Import",       "Move"};

// Findings still open: a problem a writer's round gives that is counted and printed but fails the
// soak only with SOAK_ALL=1; the soak then takes the file it names away, so that the rounds after
// it are judged on their own. An entry goes when its fault is mended.
struct OpenFinding {
    Writer writer;
    const char* problem;  // the start of the problem's text, which the file's path follows
    const char* within;   // a part of that path
};
const std::vector<OpenFinding> kStillOpen = {
};

bool StillOpen(Writer w, const QString& problem) {
    if (qEnvironmentVariableIntValue("SOAK_ALL") == 1) return false;
    for (const OpenFinding& f : kStillOpen)
        if (f.writer == w && problem.startsWith(QLatin1String(f.problem)) && problem.contains(QLatin1String(f.within))) return true;
    return false;
}

// Takes away the file an open finding names (the rounds after it are judged on their own).
void TakeAway(const QString& problem) {
    for (const OpenFinding& f : kStillOpen)
        if (problem.startsWith(QLatin1String(f.problem))) QFile::remove(problem.mid(static_cast<qsizetype>(std::strlen(f.problem))));
}

// What the child reports to the soak through a shared page: its file calls, once it ran through.
struct ChildReport {
    int fileCalls = -1;
};

class KillSoak : public MaintenanceTest {
protected:
    struct Row {
        QString title, path;
    };

    void SetUp() override {
        MaintenanceTest::SetUp();
        seconds = EnvNumber("SOAK_SECONDS", 40);
        tracks = static_cast<int>(EnvNumber("SOAK_TRACKS", 120));
        seed = static_cast<quint64>(EnvNumber("SOAK_SEED", QDateTime::currentMSecsSinceEpoch() % 1'000'000'000));
        std::printf("[soak] SOAK_SEED=%llu SOAK_TRACKS=%d SOAK_SECONDS=%lld\n", static_cast<unsigned long long>(seed),
                    tracks, static_cast<long long>(seconds));
        std::fflush(stdout);
        random.seed(seed);
        tagedittest::ResetTagEditState();
        TagSelection.fill(true);
        window->InitiateCombosAndArrays();
        FileNameTagSet = FileNameTagSetType{};
        OpenLibrary();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(libraryjudge::UseFileNameSchemeA());
        audio = tagedittest::AudioBytes(librarytest::PlainMp3());
        ASSERT_FALSE(audio.isEmpty());
        // The tracks lie where no scheme puts them, ten to an album, forty to an artist.
        for (int i = 0; i < tracks; ++i) {
            Tags tags(QStringLiteral("Artist %1").arg(i / 40), QStringLiteral("Album %1").arg(i / 10), Title(i));
            tags.track = QString::number(i % 10 + 1);
            tags.year = QStringLiteral("2001");
            tags.genre = QStringLiteral("Pop");
            MakeTrack(Music(QStringLiteral("loose/%1/%2.mp3").arg(i / 100).arg(Title(i))), tags);
        }
        // The user's own files beside the library.
        MakeTrack(Outside(QStringLiteral("mine/copy of t0000.mp3")), Tags(QStringLiteral("Artist 0"), QStringLiteral("Album 0"), Title(0)));
        ASSERT_TRUE(testsupport::WriteAll(Outside(QStringLiteral("mine/notes.txt")), "my own notes\n"));
        boxes.Answer(ui::No);  // no sort after the refresh
        window->mnu_Library_Refresh_Click();
        ASSERT_EQ(List().Count(), tracks);
        Reload();
        ASSERT_EQ(List().Count(), tracks);
        trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
        report = static_cast<ChildReport*>(
            ::mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(report, MAP_FAILED);
        for (int r = 1; r <= List().Count(); ++r) rows.append({List().SubItem(r, FieldTitle), RowPath(r)});
        builtRows = rows;
        KnowTheRows();
        outside = Snapshot(Outside(QString()));
        window->CloseLibrary();
        judgeFile = testsupport::NewScratchFolder(QStringLiteral("judge")) + QStringLiteral("/judged.txt");
        pristine = testsupport::NewScratchFolder(QStringLiteral("pristine"));
        ASSERT_EQ(testsupport::Run(QStringLiteral("cp"), {QStringLiteral("-a"), dir, pristine}).exitCode, 0);
    }

    void TearDown() override {
        faultcalls::Disarm();
        if (report && report != MAP_FAILED) ::munmap(report, sizeof(ChildReport));
        tagedittest::ResetTagEditState();
        MaintenanceTest::TearDown();
    }

    static QString Title(int i) { return QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0')); }

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // A load as after a restart; the boxes the load showed are kept.
    void Reload() { loadBoxes = libraryjudge::LoadAgain(*window, boxes, otl); }

    // The rows as the last judge loaded them are the library's from here on.
    void KnowTheRows() {
        known.clear();
        for (const Row& row : std::as_const(rows)) known.insert(row.title);
    }

    // Up to `most` random rows of the loaded library (at least one).
    QVector<int> RandomRows(int most) {
        const int count = List().Count();
        QVector<int> picked;
        if (count == 0) return picked;
        const int n = Uniform(1, std::min(most, count));
        QSet<int> taken;
        while (picked.size() < n) {
            const int r = Uniform(1, count);
            if (!taken.contains(r)) {
                taken.insert(r);
                picked << r;
            }
        }
        return picked;
    }
    // Selects `picked` in the loaded library, the first of them current.
    void Select(const QVector<int>& picked) {
        List().SetMultiSelect(true);
        List().SetSelectedItem(0);
        List().SetSelectedItem(picked.first());
        for (const int r : picked) List().SetSelected(r, true);
    }
    QString RandomArtist() { return QStringLiteral("Artist %1").arg(Uniform(0, 60)); }
    QString RandomAlbum() { return QString(Uniform(0, 3) == 0 ? QStringLiteral("An album of a longer name %1") : QStringLiteral("Album %1")).arg(Uniform(0, 99)); }
    QString RandomYear() { return QString::number(Uniform(1950, 2025)); }

    // The import's source folder of this round: new tracks outside the library, the user's files
    // from here on. Made before the round's child judges the kill before: what that kill did
    // outside the library stays judged against what was there.
    void MakeImportSources() {
        const QString folder = Outside(QStringLiteral("in%1").arg(round));
        const int n = Uniform(1, 6);
        importing.clear();
        for (int k = 0; k < n; ++k) {
            const QString title = QStringLiteral("i%1-%2").arg(round).arg(k);
            Tags tags(RandomArtist(), RandomAlbum(), title);
            tags.track = QString::number(k + 1);
            MakeTrack(folder + QStringLiteral("/%1.mp3").arg(title), tags);
            importing.insert(title);
        }
        const QMap<QString, QString> now = Snapshot(Outside(QString()));
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (it.key() == folder || it.key().startsWith(folder + QLatin1Char('/'))) outside.insert(it.key(), it.value());
    }

    // Prepares one command with random arguments in the loaded library (the answers to its
    // boxes; tracks padded by another program for Quick Retag) and returns how to run it and what
    // it does, in words.
    std::function<void()> Prepare(Writer w, QString* what) {
        const int most = std::max(1, std::min(60, List().Count() / 4));
        switch (w) {
            case kPanelWrite: {
                const int row = Uniform(1, List().Count());
                const QString year = RandomYear(), artist = Uniform(0, 1) ? RandomArtist() : QString();
                *what = QStringLiteral("the panel's Write of row %1 (%2): year %3%4")
                            .arg(row)
                            .arg(List().SubItem(row, FieldTitle), year, artist.isEmpty() ? QString() : QStringLiteral(", artist ") + artist);
                return [this, row, year, artist] {
                    ClickRow(row);
                    window->Tag2_Text_Year->setText(year);
                    if (!artist.isEmpty()) window->Tag2_Text_Artist->setText(artist);
                    window->Command_Write_Tag2->click();
                };
            }
            case kQuickRetag: {
                // Tracks whose tags are padded as other taggers pad theirs have something to
                // rewrite (padded here, before the command: another program's change).
                const QVector<int> picked = RandomRows(most);
                for (const int r : picked) tagedittest::PadId3v2Tag(RowPath(r));
                const bool all = Uniform(0, 3) == 0;
                *what = all ? QStringLiteral("Quick Retag > All (%1 tracks padded)").arg(picked.size())
                            : QStringLiteral("Quick Retag > Selection of %1 rows").arg(picked.size());
                return [this, all, picked] {
                    Select(picked);
                    (all ? window->mnu_Retag_All : window->mnu_Retag_Selection)->trigger();
                };
            }
            case kTagSelection: {
                const QVector<int> picked = RandomRows(most);
                const int field = Uniform(0, 2);
                const QString value = field == 0 ? RandomArtist() : field == 1 ? RandomAlbum() : RandomYear();
                static const char* const kFields[] = {"Artist", "Album", "Year"};
                *what = QStringLiteral("Tag Selection > %1 \"%2\" of %3 rows").arg(QLatin1String(kFields[field]), value).arg(picked.size());
                boxes.Input(value);
                return [this, field, picked] {
                    Select(picked);
                    (field == 0 ? window->mnu_Tag_sel_Artist : field == 1 ? window->mnu_Tag_sel_Album : window->mnu_Tag_sel_Year)->trigger();
                };
            }
            case kAlbumWindow: {
                const QVector<int> picked = RandomRows(most);
                const QString album = RandomAlbum();
                *what = QStringLiteral("the album window's OK: album \"%1\" of %2 rows").arg(album).arg(picked.size());
                return [this, album, picked] {
                    Select(picked);
                    SuperTagging* w = window->AlbumTagWindow();
                    w->SettleMilliseconds = 0;
                    AlbumConvertMode = false;
                    AlbumConvertSource = 0;
                    w->Form_Activate();
                    w->TextAlbum->setText(album);
                    w->CommandOK_Click();
                };
            }
            case kFilenameWindow: {
                const int row = Uniform(1, List().Count());
                const QString title = List().SubItem(row, FieldTitle), year = RandomYear();
                *what = QStringLiteral("the filename window's Write of row %1 (%2): year %3").arg(row).arg(title, year);
                return [this, row, title, year] {
                    ClickRow(row);
                    window->mnu_Extra_Filename_Tag->trigger();
                    auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
                    if (!ft) return;
                    ClickRow(row);
                    ft->FT_Tag2_Combo_Title->setEditText(title);
                    ft->FT_Tag2_Text_Year->setText(year);
                    ft->FT_Command_Write_Tag->click();
                    ft->close();
                };
            }
            case kRelocate:
            case kRename: {
                const bool all = Uniform(0, 3) == 0;
                const QVector<int> picked = all ? QVector<int>{1} : RandomRows(most * 2);
                if (all) boxes.Answer(ui::Yes);
                *what = QStringLiteral("%1 > %2").arg(w == kRelocate ? QStringLiteral("Relocate") : QStringLiteral("Rename"),
                                                     all ? QStringLiteral("All") : QStringLiteral("Selection of %1 rows").arg(picked.size()));
                QAction* action = w == kRelocate ? (all ? window->mnu_Library_Relocate_All : window->mnu_Library_Relocate_Selection)
                                                 : (all ? window->mnu_Library_Rename_All : window->mnu_Library_Rename_Selection);
                return [this, action, picked] {
                    Select(picked);
                    action->trigger();
                };
            }
            case kImport: {
                const QString folder = Outside(QStringLiteral("in%1").arg(round));
                *what = QStringLiteral("Import > Folder of %1 new tracks (%2)").arg(importing.size()).arg(folder);
                boxes.Folder(folder);
                return [this] { window->mnu_Library_Scan_Folder_Click(); };
            }
            case kMove: {
                const QString to = dir + QStringLiteral("/lib%1").arg(round);
                *what = QStringLiteral("Library > Move to %1").arg(to);
                boxes.Answer(ui::OK).Folder(to);
                return [this] { window->mnu_Library_Move_Click(); };
            }
            case kWriters: break;
        }
        return {};
    }

    // What is wrong after the round's load.
    QStringList Judge() {
        QStringList problems;
        if (LibraryFile != otl) return {QStringLiteral("the library does not open")};
        problems << libraryjudge::TornRecords(TrackRecordFile);
        // Rows: each a whole file of its track, once; none dropped; new ones only the imports.
        QSet<QString> titles;
        rows.clear();
        for (int r = 1; r <= List().Count(); ++r) rows.append({List().SubItem(r, FieldTitle), RowPath(r)});
        for (int r = 1; r <= List().Count(); ++r) {
            const QString title = List().SubItem(r, FieldTitle), path = RowPath(r);
            if (titles.contains(title)) problems << QStringLiteral("row %1 (%2) is there twice").arg(r).arg(title);
            titles.insert(title);
            if (!known.contains(title) && !imported.contains(title))
                problems << QStringLiteral("row %1 (%2) is a row no command made").arg(r).arg(title);
            const QString inFile = libraryjudge::WholeTrackTitle(path, audio);
            if (!QFileInfo(path).isFile())
                problems << QStringLiteral("row %1 (%2) names a missing file %3").arg(r).arg(title, path);
            else if (inFile != title)
                problems << QStringLiteral("row %1 (%2) names %3, which is %4").arg(r).arg(title, path, inFile.isEmpty() ? QStringLiteral("not a whole track") : QStringLiteral("the file of ") + inFile);
        }
        for (const QString& title : std::as_const(known))
            if (!titles.contains(title)) problems << QStringLiteral("%1 is dropped from the library").arg(title);
        problems << libraryjudge::RowsNotAsTheirTracks(List(), [this](int r) { return RowPath(r); }, audio);
        problems << libraryjudge::MainFolderProblems(otl, List());
        // Names: one per track file; no work file; no track file in the library's folders that
        // no row names (outside the user's folder and the program's data folder).
        const QStringList all = FilesBelow(dir) + FilesBelow(trash);
        problems << libraryjudge::SecondNames(all);
        problems << libraryjudge::WorkFilesLeft(all);
        problems << libraryjudge::TrackFilesNoRowNames(FilesBelow(dir, {Outside(QString()).chopped(1), DataFolder.chopped(1)}),
                                                       List(), [this](int r) { return RowPath(r); });
        // The notes beside the record file hold nothing to act on (the undo journal keeps its
        // header, its magic line and a seal of 32 bytes, when it is emptied).
        static const std::pair<const char*, qint64> kEmptyNotes[] = {
            {".inplace", fs::kNoteHeaderBytes}, {".moves", 0}, {".library-move", 0}, {".writing", 0}};
        for (const auto& [suffix, empty] : kEmptyNotes) {
            const QFileInfo note(TrackRecordFile + QLatin1String(suffix));
            if (note.exists() && note.size() > empty)
                problems << QStringLiteral("a note is left: %1 (%2 bytes)").arg(note.filePath()).arg(note.size());
        }
        // Nothing outside the library changed.
        const QMap<QString, QString> now = Snapshot(Outside(QString()));
        for (auto it = outside.cbegin(); it != outside.cend(); ++it)
            if (now.value(it.key()) != it.value())
                problems << QStringLiteral("outside the library %1 changed: was %2, is %3").arg(it.key(), it.value(), now.value(it.key(), QStringLiteral("gone")));
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (!outside.contains(it.key())) problems << QStringLiteral("outside the library %1 is new").arg(it.key());
        problems.removeDuplicates();
        return problems;
    }

    // Keeps a copy of the test's folder and the trash for a failed round; returns where.
    QString Keep(const QStringList& history, const QStringList& problems) {
        const QString base = qEnvironmentVariable("SOAK_KEEP", QDir::currentPath());
        const QString kept = QStringLiteral("%1/soak-failure-%2-round-%3").arg(base).arg(seed).arg(round);
        QDir(kept).removeRecursively();
        QDir().mkpath(kept);
        testsupport::Run(QStringLiteral("cp"), {QStringLiteral("-a"), dir, kept + QStringLiteral("/library")});
        if (QFileInfo(trash).isDir()) testsupport::Run(QStringLiteral("cp"), {QStringLiteral("-a"), trash, kept + QStringLiteral("/Trash")});
        testsupport::WriteAll(kept + QStringLiteral("/history.txt"),
                              (QStringLiteral("SOAK_SEED=%1 SOAK_TRACKS=%2\n").arg(seed).arg(tracks) + history.join(QLatin1Char('\n')) +
                               QStringLiteral("\nproblems:\n") + problems.join(QLatin1Char('\n')) + QLatin1Char('\n'))
                                  .toUtf8());
        return kept;
    }

    // The library back as it was built (after a failed round), and its rows.
    void RestorePristine() {
        QDir(dir).removeRecursively();
        QDir(trash).removeRecursively();
        testsupport::Run(QStringLiteral("cp"), {QStringLiteral("-a"), pristine + QLatin1Char('/') + QFileInfo(dir).fileName(), dir});
        rows = builtRows;
        KnowTheRows();
        imported.clear();
        outside = Snapshot(Outside(QString()));
    }

    // The round's child: loads the library once and judges it (the kill before; `judged` is the
    // writer that kill cut, kWriters for none), and hands back what it found in `judgeFile`: a line
    // per box the load showed, problem, open finding (taken away, see kStillOpen) and row, and
    // what the command does, each a kind, a tab and the text (a row's path after another tab).
    // Then, unless the judge found a fault or `w` is kWriters, it runs `w` with random arguments,
    // killed at the entry of file call `killAt` (0: none), and writes a byte into `ready` as the
    // command starts. Ends with 0 (the command ran through or none was to run), 2 (the judge found
    // a fault; nothing run), 3 (the library did not open) or 4 (the file could not be written).
    [[noreturn]] void RoundChild(Writer w, Writer judged, int killAt, int ready) {
        testsupport::QuietForkedChild(window.get(), 1800);
        Reload();
        QStringList lines;
        for (const ui::script::Shown& s : std::as_const(loadBoxes))
            lines << QStringLiteral("said\t") + (s.title + QStringLiteral(": ") + s.text).simplified();
        bool failed = false;
        for (const QString& p : Judge()) {
            const bool open = judged != kWriters && StillOpen(judged, p);
            failed = failed || !open;
            lines << (open ? QStringLiteral("open\t") : QStringLiteral("problem\t")) + p.simplified();
            if (open) TakeAway(p);
        }
        for (const Row& row : std::as_const(rows)) lines << QStringLiteral("row\t%1\t%2").arg(row.title, row.path);
        std::function<void()> run;
        if (!failed && w != kWriters) {
            QString what;
            run = Prepare(w, &what);
            lines << QStringLiteral("what\t") + what.simplified();
        }
        if (!testsupport::WriteAll(judgeFile, lines.join(QLatin1Char('\n')).toUtf8())) ::_exit(4);
        if (LibraryFile != otl) ::_exit(3);
        if (!run) ::_exit(failed ? 2 : 0);
        const char start = 's';
        if (::write(ready, &start, 1) != 1) ::_exit(4);
        ::close(ready);
        faultcalls::Calls().killAt = killAt;
        faultcalls::Arm();
        run();
        report->fileCalls = faultcalls::Calls().fileCalls;
        faultcalls::Disarm();
        ::_exit(0);
    }

    // What a round's child handed back.
    struct Judged {
        QStringList loadSaid, problems, open;
        QString what;
        QVector<Row> rows;
    };
    Judged ReadJudged() const {
        Judged judged;
        for (const QString& line : QString::fromUtf8(testsupport::ReadAll(judgeFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            const QString& kind = parts.at(0);
            if (kind == QLatin1String("said")) judged.loadSaid << parts.value(1);
            if (kind == QLatin1String("problem")) judged.problems << parts.value(1);
            if (kind == QLatin1String("open")) judged.open << parts.value(1);
            if (kind == QLatin1String("what")) judged.what = parts.value(1);
            if (kind == QLatin1String("row")) judged.rows.append({parts.value(1), parts.value(2)});
        }
        return judged;
    }

    struct Figures {
        int runs = 0, killedAtCall = 0, killedAfterDelay = 0, ranThrough = 0, failed = 0, open = 0;
        int learnedCalls = 0, unknownBound = 1000;
        qint64 learnedMs = 0;
    };

    qint64 seconds = 0;
    int tracks = 0;
    quint64 seed = 0;
    std::mt19937_64 random;
    QByteArray audio;
    QString pristine, trash;
    QSet<QString> known;
    QSet<QString> imported;   // the titles the command the judge looks after may have added
    QSet<QString> importing;  // those of this round's command
    QMap<QString, QString> outside;
    QVector<Row> rows, builtRows;  // the rows as the last judge loaded them; as the library was built
    QString judgeFile;
    QVector<ui::script::Shown> loadBoxes;
    ChildReport* report = nullptr;
    int round = 0;
};

TEST_F(KillSoak, EveryKillLeavesTheLibraryWhole) {
    std::map<int, Figures> figures;
    QStringList history, failures;
    QElapsedTimer clock;
    clock.start();
    Writer judged = kWriters;  // the writer whose kill the next round's load is judged after
    QString judgedLine;        // that round's command and kill, in words
    for (;;) {
        ++round;
        const bool last = clock.elapsed() >= seconds * 1000;
        const Writer w = last ? kWriters : static_cast<Writer>(Uniform(0, kWriters - 1));
        Figures& f = figures[w];
        // The kill: at a random file call of those the command made when it ran through, or
        // after a random part of the time it took (a command not yet seen to run through: a
        // call up to 1,000, twice as far after each such kill).
        const bool byCall = f.learnedCalls == 0 || Uniform(0, 1) == 0;
        const int killAt = last || !byCall ? 0 : Uniform(1, f.learnedCalls > 0 ? f.learnedCalls : f.unknownBound);
        const qint64 delayMs = byCall ? 0 : Uniform(0, static_cast<int>(std::max<qint64>(1, f.learnedMs)));
        importing.clear();
        if (w == kImport) MakeImportSources();
        report->fileCalls = -1;
        QFile::remove(judgeFile);
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            RoundChild(w, judged, killAt, ready[1]);
        }
        ::close(ready[1]);
        char start = 0;
        const bool started = ::read(ready[0], &start, 1) == 1;
        ::close(ready[0]);
        QElapsedTimer ran;
        ran.start();
        int status = 0;
        if (!started || byCall) {
            ::waitpid(pid, &status, 0);
        } else {
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (ran.elapsed() >= delayMs) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    break;
                }
                const timespec pause{0, 200'000};
                ::nanosleep(&pause, nullptr);
            }
        }
        const qint64 took = ran.elapsed();
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const bool exited = WIFEXITED(status);
        const Judged found = ReadJudged();
        QStringList problems = found.problems;
        if (!started && !(exited && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)))
            problems.prepend(QStringLiteral("the load and the judge ended with status %1").arg(status));
        // The round before, as its kill was judged.
        if (judged != kWriters) {
            const QString line = judgedLine + (found.loadSaid.isEmpty() ? QString() : QStringLiteral("; the load said ") + found.loadSaid.join(QStringLiteral(" | ")));
            history << line;
            std::printf("[soak] %s%s\n", line.toLocal8Bit().constData(), problems.isEmpty() ? "" : " FAILED");
            for (const QString& p : found.open) std::printf("[soak]   still open: %s\n", p.toLocal8Bit().constData());
            if (!found.open.isEmpty()) ++figures[judged].open;
            std::fflush(stdout);
        }
        if (!problems.isEmpty()) {
            const Writer cut = judged;
            ++figures[cut].failed;
            const QString kept = Keep(history, problems);
            std::printf("[soak] round %d failed (SOAK_SEED=%llu): %s\n[soak] the library is kept in %s; the rounds so far:\n", round - 1,
                        static_cast<unsigned long long>(seed), cut == kWriters ? "no command" : kWriterNames[cut],
                        kept.toLocal8Bit().constData());
            for (const QString& p : std::as_const(problems).mid(0, 30)) std::printf("[soak]   problem: %s\n", p.toLocal8Bit().constData());
            for (const QString& h : std::as_const(history).mid(std::max<qsizetype>(0, history.size() - 40)))
                std::printf("[soak]   %s\n", h.toLocal8Bit().constData());
            std::fflush(stdout);
            failures << QStringLiteral("round %1 (%2): %3")
                            .arg(round - 1)
                            .arg(QLatin1String(cut == kWriters ? "no command" : kWriterNames[cut]), problems.mid(0, 5).join(QStringLiteral("; ")));
            RestorePristine();
            history.clear();
            judged = kWriters;
            // The round's command runs only when the judge passed.
            if (last) break;
            continue;
        }
        rows = found.rows;
        KnowTheRows();
        imported = importing;
        if (!started) break;  // the last round: a judge alone
        ++f.runs;
        QString how;
        if (killed) {
            ++(byCall ? f.killedAtCall : f.killedAfterDelay);
            how = byCall ? QStringLiteral("killed at file call %1").arg(killAt) : QStringLiteral("killed after %1 ms").arg(took);
        } else if (exited && WEXITSTATUS(status) == 0) {
            ++f.ranThrough;
            f.learnedCalls = std::max(f.learnedCalls, report->fileCalls);
            f.learnedMs = std::max(f.learnedMs, took);
            how = QStringLiteral("ran through (%1 file calls, %2 ms)").arg(report->fileCalls).arg(took);
        } else {
            how = QStringLiteral("ended by itself with status %1").arg(status);
        }
        if (byCall && killed && f.learnedCalls == 0) f.unknownBound *= 2;
        judged = w;
        judgedLine = QStringLiteral("round %1: %2; %3").arg(round).arg(found.what, how);
        if (!killed && !(exited && WEXITSTATUS(status) == 0)) {
            failures << judgedLine;
            std::printf("[soak] %s FAILED\n", judgedLine.toLocal8Bit().constData());
        }
    }
    figures.erase(kWriters);
    std::printf("[soak] %d rounds in %lld s over %d tracks (SOAK_SEED=%llu)\n", round - 1, static_cast<long long>(clock.elapsed() / 1000), tracks,
                static_cast<unsigned long long>(seed));
    for (const auto& [w, f] : figures)
        std::printf("[soak] %-15s runs %4d, killed at a call %4d, after a delay %4d, ran through %3d; failed %d; still open %d\n",
                    kWriterNames[w], f.runs, f.killedAtCall, f.killedAfterDelay, f.ranThrough, f.failed, f.open);
    std::fflush(stdout);
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " rounds failed (SOAK_SEED=" << seed << "):\n"
                                    << failures.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
