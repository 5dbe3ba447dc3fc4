// Relocating track files into the album folders of the folder schemes.

#include "tests/tracks/trackstest.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/tracks_files.h"
#include "app/maintenance/tracks_hooks.h"
#include "platform/listview/listview.h"
#include "tests/support/loop_passes.h"
#include "tests/support/support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QProgressBar>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace trackstest;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

const QList<QPair<QString, bool>> kSchemeC{{"Artist", true}, {"Album", true}, {"Genre", false}, {"Year", false}};

Tags Album(const QString& artist, const QString& album, const QString& title = QStringLiteral("T"),
           bool va = false) {
    return Tags{artist, album, QStringLiteral("1"), title, QStringLiteral("1979"), QStringLiteral("Pop"), va};
}

bool IsFile(const QString& path) { return QFileInfo(path).isFile(); }
bool IsDir(const QString& path) { return QFileInfo(path).isDir(); }

using RelocateTest = TracksTest;

// Mounts the folder `from` again at `at` (a bind mount) in a mount namespace of the calling
// thread's own, so that nothing outside this test sees it; "" when mounted, else why not.
QString BindMount(const QString& from, const QString& at) {
    QDir().mkpath(at);
    if (::unshare(CLONE_NEWNS) != 0) return QStringLiteral("no mount namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(QFile::encodeName(from).constData(), QFile::encodeName(at).constData(), nullptr, MS_BIND, nullptr) != 0)
        return QStringLiteral("no bind mount: ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

TEST_F(RelocateTest, TargetFoldersFollowTheFolderSchemes) {
    OpenLibrary();
    struct Case {
        const char* what;
        Tags tags;
        const char* va;  // a VA text put into the row, or null
        const char* expected;
        QList<QPair<QString, bool>> scheme = kSchemeC;
        bool prefix = true;
    } cases[] = {
        {"plain", Album("Abba", "Gold"), nullptr, "A/Abba/Gold"},
        {"lower-case first letter", Album("queen", "Jazz"), nullptr, "Q/queen/Jazz"},
        {"digit", Album(" 10cc ", "Bends"), nullptr, "0-9/10cc/Bends"},
        {"other first character", Album("(hed) p.e.", "Broke"), nullptr, "_#_/(hed) p.e./Broke"},
        {"various artists", Album("Anyone", "Hits", "T", true), nullptr, "Various Artists/Hits"},
        {"VA text no", Album("Anyone", "Hits 2"), "no", "Various Artists/Hits 2"},
        {"VA text empty", Album("Anyone", "Hits 3"), "", "Various Artists/Hits 3"},
        {"empty album", Album("Solo", ""), nullptr, "S/Solo"},
        {"illegal characters", Album("AC/DC", "Back: In Black?"), nullptr, "A/AC_DC/Back_ In Black"},
        {"dots only", Album("..", "Up"), nullptr, "_#_/_/Up"},
        {"trailing dot", Album("R.E.M.", "Out of Time."), nullptr, "R/R.E.M./Out of Time"},
        {"two trailing dots", Album("Dots", "Wait.."), nullptr, "D/Dots/Wait.."},
        {"year first, no prefix", Album("Abba", "Gold"), nullptr, "1979/Abba",
         {{"Year", true}, {"Artist", true}, {"Album", false}, {"Genre", false}}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFolderScheme(2, c.scheme, c.prefix);
        const QString name = QStringLiteral("t%1.mp3").arg(++n);
        const int row = AddTrack(QStringLiteral("Quarantaine/") + name, c.tags);
        if (c.va) List().SetSubItem(row, FieldVA, QString::fromUtf8(c.va));
        const QString old = RowPath(row);

        window->Relocate_Track_File(row, false);

        const QString target = Music(QString::fromUtf8(c.expected));
        EXPECT_EQ(List().SubItem(row, FieldFolder), target);
        EXPECT_TRUE(IsFile(target + QLatin1Char('/') + name));
        EXPECT_FALSE(IsFile(old));
        EXPECT_EQ(List().SubItem(row, FieldFilename), name);
        EXPECT_EQ(RecordText(row), List().RowTexts(row).join(QLatin1Char('|')));
        EXPECT_EQ(playListMoves.last(), qMakePair(old, target + QLatin1Char('/') + name));
    }
    // The builder's folder with the trailing dot does not stay behind.
    EXPECT_FALSE(IsDir(Music(QStringLiteral("R/R.E.M./Out of Time."))));
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(RelocateTest, TrackAlreadyInItsFolderIsLeftAlone) {
    OpenLibrary();
    const int row = AddTrack(QStringLiteral("A/Abba/Gold/a.mp3"), Album("Abba", "Gold"));
    WriteAll(Music(QStringLiteral("A/Abba/Gold/desktop.ini")), "x");
    const QByteArray recordsBefore = ReadAll(records);
    const QStringList rowBefore = List().RowTexts(row);
    window->Relocate_Track_File(row, true);
    EXPECT_EQ(List().RowTexts(row), rowBefore);
    EXPECT_EQ(ReadAll(records), recordsBefore);
    EXPECT_TRUE(playListMoves.isEmpty());
    EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/desktop.ini"))));
}

TEST_F(RelocateTest, AlbumCarriesPicturesRemovesEmptiedFoldersAndSelectsTheRowAgain) {
    OpenLibrary();
    AddTrack(QStringLiteral("Quarantaine/q.mp3"), Album("Queen", "Gold"));
    AddTrack(QStringLiteral("X/Abba/gold old/t1.mp3"), Album("Abba", "Gold", "One"));
    const int current = AddTrack(QStringLiteral("X/Abba/gold old/t2.mp3"), Album("Abba", "Gold", "Two"));
    const QString old = Music(QStringLiteral("X/Abba/gold old/"));
    WriteAll(old + QStringLiteral("Folder.jpg"), "big picture");
    WriteAll(old + QStringLiteral("AlbumArtSmall.jpg"), "small picture");
    WriteAll(old + QStringLiteral("desktop.ini"), "[.ShellClassInfo]");
    List().SetSelectedItem(current);
    const int writes = TrackRecordBatch::Writes();

    window->mnu_Library_Relocate_Album_Click();

    // The records of the album were written in one rewrite of the record file, not one a track,
    // and the old names went after it (the emptied folders with them).
    EXPECT_EQ(TrackRecordBatch::Writes(), writes + 1);
    const QString gold = Music(QStringLiteral("A/Abba/Gold/"));
    EXPECT_TRUE(IsFile(gold + QStringLiteral("t1.mp3")));
    EXPECT_TRUE(IsFile(gold + QStringLiteral("t2.mp3")));
    EXPECT_EQ(ReadAll(gold + QStringLiteral("Folder.jpg")), QByteArray("big picture"));
    EXPECT_EQ(ReadAll(gold + QStringLiteral("AlbumArtSmall.jpg")), QByteArray("small picture"));
    // The album folder, then its artist and letter folders went; the library folder stays.
    EXPECT_FALSE(IsDir(Music(QStringLiteral("X"))));
    EXPECT_TRUE(IsDir(Music()));
    EXPECT_TRUE(IsDir(QuarantineFolder));
    // The other artist's track of the same album name stays.
    EXPECT_TRUE(IsFile(Music(QStringLiteral("Quarantaine/q.mp3"))));
    EXPECT_EQ(playListMoves.size(), 2);
    EXPECT_EQ(playListMoves.first().first, old + QStringLiteral("t2.mp3"));  // the current row first

    // Sorted by folder and file name, record i = row i, and the remembered file selected.
    EXPECT_TRUE(List().Sorted());
    const QVector<int> selected = List().SelectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(List().SubItem(selected.first(), FieldFilename), QStringLiteral("t2.mp3"));
    EXPECT_EQ(SelectedTrackPath, gold + QStringLiteral("t2.mp3"));  // and shown in the tag panels
    for (int r = 1; r <= List().Count(); ++r)
        EXPECT_EQ(RecordText(r), List().RowTexts(r).join(QLatin1Char('|')));
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(RelocateTest, PictureAlreadyInTheTargetKeepsTheOldFolder) {
    OpenLibrary();
    const int row = AddTrack(QStringLiteral("X/old/t.mp3"), Album("Abba", "Gold"));
    WriteAll(Music(QStringLiteral("X/old/Folder.jpg")), "old");
    WriteAll(Music(QStringLiteral("X/old/AlbumArtSmall.jpg")), "old small");
    QDir().mkpath(Music(QStringLiteral("A/Abba/Gold")));
    WriteAll(Music(QStringLiteral("A/Abba/Gold/Folder.jpg")), "target");
    List().SetSelectedItem(row);

    window->mnu_Library_Relocate_Selection_Click();

    EXPECT_EQ(ReadAll(Music(QStringLiteral("A/Abba/Gold/Folder.jpg"))), QByteArray("target"));
    EXPECT_EQ(ReadAll(Music(QStringLiteral("X/old/Folder.jpg"))), QByteArray("old"));
    EXPECT_EQ(ReadAll(Music(QStringLiteral("A/Abba/Gold/AlbumArtSmall.jpg"))), QByteArray("old small"));
    EXPECT_TRUE(IsDir(Music(QStringLiteral("X/old"))));
    EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/t.mp3"))));
}

TEST_F(RelocateTest, QuarantineAndFoldersOutsideTheLibraryAreNeverCleanedUp) {
    OpenLibrary();
    AddTrack(QStringLiteral("Quarantaine/q.mp3"), Album("Abba", "Gold", "Q"));
    WriteAll(QuarantineFolder + QStringLiteral("/Folder.jpg"), "quarantine picture");
    const QString outside = dir + QStringLiteral("/outside/deep/album");
    MakeTrack(outside + QStringLiteral("/o.mp3"), Album("Abba", "Gold", "O"));
    ASSERT_TRUE(window->Add_MP3(outside + QStringLiteral("/o.mp3")));
    // Both relocated with their album files carried.
    window->Relocate_Track_File(1, true);
    window->Relocate_Track_File(2, true);

    EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/q.mp3"))));
    EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/o.mp3"))));
    EXPECT_EQ(ReadAll(QuarantineFolder + QStringLiteral("/Folder.jpg")), QByteArray("quarantine picture"));
    EXPECT_FALSE(IsFile(Music(QStringLiteral("A/Abba/Gold/Folder.jpg"))));
    EXPECT_TRUE(IsDir(QuarantineFolder));
    EXPECT_TRUE(IsDir(outside));
}

// A track on another file system is copied; the copy is whole before the old file goes.
TEST_F(RelocateTest, TrackFromAnotherFileSystemArrivesWhole) {
    OpenLibrary();
    QTemporaryDir other(QStringLiteral("/dev/shm/tunarium-tracks-XXXXXX"));
    struct stat a{}, b{};
    if (!other.isValid() || ::stat(QFile::encodeName(Music()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to copy from";
    const QString source = other.path() + QStringLiteral("/album/t.mp3");
    MakeTrack(source, Album("Abba", "Gold"));
    const QByteArray content = ReadAll(source);
    ASSERT_TRUE(window->Add_MP3(source));

    window->Relocate_Track_File(1, true);

    EXPECT_EQ(ReadAll(Music(QStringLiteral("A/Abba/Gold/t.mp3"))), content);
    EXPECT_FALSE(IsFile(source));
    EXPECT_TRUE(IsDir(other.path() + QStringLiteral("/album")));
    EXPECT_EQ(RowPath(1), Music(QStringLiteral("A/Abba/Gold/t.mp3")));
}

TEST_F(RelocateTest, WithoutCarryingPicturesAndFoldersStay) {
    OpenLibrary();
    const int row = AddTrack(QStringLiteral("X/old/t.mp3"), Album("Abba", "Gold"));
    WriteAll(Music(QStringLiteral("X/old/Folder.jpg")), "old");
    List().SetSelectedItem(row);
    window->mnu_Library_Relocate_Track_Click();
    EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/t.mp3"))));
    EXPECT_TRUE(IsFile(Music(QStringLiteral("X/old/Folder.jpg"))));
    EXPECT_FALSE(IsFile(Music(QStringLiteral("A/Abba/Gold/Folder.jpg"))));

    // An emptied folder stays too.
    const int other = AddTrack(QStringLiteral("Y/old/u.mp3"), Album("Abba", "Gold", "U"));
    window->Relocate_Track_File(other, false);
    EXPECT_TRUE(IsDir(Music(QStringLiteral("Y/old"))));
}

// Two names that differ in letter case are two folders here: the file really moves, and the
// old spelling's folder goes when it is empty.
TEST_F(RelocateTest, FolderDifferingInLetterCaseOnlyIsAnotherFolder) {
    OpenLibrary();
    const int row = AddTrack(QStringLiteral("A/Abba/gold/t.mp3"), Album("Abba", "Gold"));
    List().SetSelectedItem(row);
    window->mnu_Library_Relocate_Selection_Click();
    EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/t.mp3"))));
    EXPECT_FALSE(IsDir(Music(QStringLiteral("A/Abba/gold"))));
    const int found = List().SelectedItem();
    EXPECT_EQ(List().SubItem(found, FieldFolder), Music(QStringLiteral("A/Abba/Gold")));
}

TEST_F(RelocateTest, FileAtTheTargetIsReplacedOnlyOnYesAndNeverLost) {
    OpenLibrary();
    const QString target = Music(QStringLiteral("A/Abba/Gold/t.mp3"));
    const QString expectedText = target + QStringLiteral(" exists.\n\rDo you want to replace this file?");

    // No: nothing changes.
    int row = AddTrack(QStringLiteral("Quarantaine/t.mp3"), Album("Abba", "Gold", "Mine"));
    const QString old = RowPath(row);
    const QByteArray mine = ReadAll(old);
    MakeTrack(target, Album("Abba", "Gold", "Theirs"));
    const QByteArray theirs = ReadAll(target);
    const QByteArray recordsBefore = ReadAll(records);
    boxes.Answer(ui::No);
    window->Relocate_Track_File(row, false);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Confirm replacement"));
    EXPECT_EQ(boxes.Last().text, expectedText);
    EXPECT_EQ(boxes.Last().buttons, ui::YesNo);
    EXPECT_EQ(boxes.Last().icon, 0);
    EXPECT_EQ(ReadAll(old), mine);
    EXPECT_EQ(ReadAll(target), theirs);
    EXPECT_EQ(RowPath(row), old);
    EXPECT_EQ(ReadAll(records), recordsBefore);
    EXPECT_TRUE(playListMoves.isEmpty());

    // The track's own file has gone: nothing is asked, the file at the target stays.
    QFile::remove(old);
    boxes.Clear();
    window->Relocate_Track_File(row, false);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Relocate failure"));
    // The track and its reason on one line.
    EXPECT_EQ(boxes.Last().text, QStringLiteral("The following track couldn't be relocated:\n\r") + old +
                                     QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(ENOENT)) + QStringLiteral(")"));
    EXPECT_EQ(boxes.Last().icon, ui::Exclamation);
    EXPECT_EQ(ReadAll(target), theirs);
    EXPECT_EQ(RowPath(row), old);

    // Yes: the track's file takes the place of the other.
    WriteAll(old, mine);
    boxes.Clear();
    boxes.Answer(ui::Yes);
    window->Relocate_Track_File(row, false);
    EXPECT_EQ(boxes.Count(), 1);
    EXPECT_EQ(ReadAll(target), mine);
    EXPECT_FALSE(IsFile(old));
    EXPECT_EQ(RowPath(row), target);
    EXPECT_EQ(RecordText(row), List().RowTexts(row).join(QLatin1Char('|')));
}

// The record names the new place before the old name goes: a record that cannot be written
// keeps the track where it was.
TEST_F(RelocateTest, RecordThatCannotBeWrittenKeepsTheTrackWhereItWas) {
    OpenLibrary();
    const int row = AddTrack(QStringLiteral("Quarantaine/t.mp3"), Album("Abba", "Gold"));
    const QString old = RowPath(row);
    const QByteArray content = ReadAll(old);
    WriteAll(records, "broken");
    window->Relocate_Track_File(row, false);
    const QString target = Music(QStringLiteral("A/Abba/Gold/t.mp3"));
    EXPECT_FALSE(IsFile(target));
    EXPECT_EQ(ReadAll(old), content);
    EXPECT_EQ(RowPath(row), old);
    EXPECT_TRUE(playListMoves.isEmpty());
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Relocate failure"));
    EXPECT_EQ(boxes.Last().text, QStringLiteral("The following track couldn't be relocated:\n\r") + old +
                                     QStringLiteral(" (The library file could not be written.)"));
    EXPECT_EQ(boxes.Last().icon, ui::Exclamation);
}

// Relocate > All over untagged tracks of one name, a track whose album folder holds another
// track's file of its name, and one whose place holds a file of no track: no file is lost, no
// two rows name one file.
TEST_F(RelocateTest, AllLosesNoFileAndNeverGivesTwoRowsOneFile) {
    OpenLibrary();
    const QString untagged = QStringLiteral("01 - Track.mp3");
    AddTrack(QStringLiteral("CD1/") + untagged, std::nullopt);
    AddTrack(QStringLiteral("CD2/") + untagged, std::nullopt);
    AddTrack(QStringLiteral("A/Abba/Gold/t.mp3"), Album("Abba", "Gold", "Theirs"));
    AddTrack(QStringLiteral("X/t.mp3"), Album("Abba", "Gold", "Mine"));
    AddTrack(QStringLiteral("Z/u.mp3"), Album("Cure", "Wish", "U"));
    const QString stray = Music(QStringLiteral("C/Cure/Wish/u.mp3"));
    QDir().mkpath(QFileInfo(stray).path());
    ASSERT_TRUE(WriteAll(stray, "no track's file"));
    QHash<QString, QByteArray> contents;  // by the file's place afterwards
    for (int r = 1; r <= List().Count(); ++r) contents.insert(RowPath(r), ReadAll(RowPath(r)));
    contents.insert(stray, contents.take(Music(QStringLiteral("Z/u.mp3"))));
    List().SetSelectedItem(1);
    boxes.Answer(ui::Yes);
    window->mnu_Library_Relocate_All_Click();

    // Only the file of no track was asked about; it is in the trash.
    int questions = 0;
    for (const auto& b : boxes.History()) {
        if (b.title != QStringLiteral("Confirm replacement")) continue;
        ++questions;
        EXPECT_EQ(b.text, stray + QStringLiteral(" exists.\n\rDo you want to replace this file?"));
    }
    EXPECT_EQ(questions, 1);
    const QString trashed = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/u.mp3");
    ASSERT_TRUE(IsFile(trashed)) << "the replaced file is not in the trash";
    EXPECT_EQ(ReadAll(trashed), "no track's file");

    // The untagged tracks and the one whose place another track's file holds stay; every row
    // names a file of its own, whole.
    QStringList places;
    for (int r = 1; r <= List().Count(); ++r) {
        SCOPED_TRACE(RowPath(r).toStdString());
        EXPECT_EQ(ReadAll(RowPath(r)), contents.value(RowPath(r)));
        places << RowPath(r);
        EXPECT_EQ(RecordText(TrackIdFromText(List().SubItem(r, FieldId))), List().RowTexts(r).join(QLatin1Char('|')));
    }
    places.sort();
    QStringList expected = contents.keys();
    expected.sort();
    EXPECT_EQ(places, expected);
}

// A relocation cut off after the new name was made: the next one takes that name (the same
// file, or a whole copy of it that no row names) instead of asking to replace it.
TEST_F(RelocateTest, ANameLeftByACutRelocationIsTaken) {
    OpenLibrary();
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "link");
        const QString folder = copy ? QStringLiteral("Y") : QStringLiteral("X");
        const int row = AddTrack(folder + QStringLiteral("/t.mp3"), Album("Abba", copy ? "Gold" : "Blue"));
        const QString old = RowPath(row);
        const QByteArray content = ReadAll(old);
        const QString target = Music(copy ? QStringLiteral("A/Abba/Gold/t.mp3") : QStringLiteral("A/Abba/Blue/t.mp3"));
        QDir().mkpath(QFileInfo(target).path());
        if (copy)
            ASSERT_TRUE(QFile::copy(old, target));
        else
            ASSERT_EQ(::link(QFile::encodeName(old).constData(), QFile::encodeName(target).constData()), 0);
        boxes.Clear();
        window->Relocate_Track_File(row, false);
        EXPECT_EQ(boxes.Count(), 0);
        EXPECT_EQ(RowPath(row), target);
        EXPECT_EQ(ReadAll(target), content);
        EXPECT_FALSE(IsFile(old));
        EXPECT_EQ(RecordText(TrackIdFromText(List().SubItem(row, FieldId))), List().RowTexts(row).join(QLatin1Char('|')));
    }
}

// A row that names its album folder by another spelling (through a link to the library folder,
// or a bind mount of it): the file at the new spelling is the very entry of the old one. The
// row and the record get the new spelling; nothing is removed, so the track keeps its only file.
TEST_F(RelocateTest, ARowNamingItsFolderByAnotherSpellingKeepsItsFile) {
    OpenLibrary();
    const QString link = dir + QStringLiteral("/link"), bound = dir + QStringLiteral("/bound");
    ASSERT_TRUE(QFile::link(Music(), link));
    const QString bindRefused = BindMount(Music(), bound);
    struct Unmount {
        QString at;
        ~Unmount() {
            if (!at.isEmpty()) ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
        }
    } unmount{bindRefused.isEmpty() ? bound : QString()};
    struct Case {
        const char* what;
        bool bind;  // else the link
        bool all;   // Relocate > All, else Relocate > Track
    } cases[] = {{"link, Track", false, false}, {"link, All", false, true}, {"bind mount, Track", true, false},
                 {"bind mount, All", true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bind && !bindRefused.isEmpty()) continue;
        const QString album = QStringLiteral("Gold %1").arg(++n);
        const int added = AddTrack(QStringLiteral("A/Abba/") + album + QStringLiteral("/t.mp3"), Album("Abba", album));
        const QString place = Music(QStringLiteral("A/Abba/") + album + QStringLiteral("/t.mp3"));
        const QByteArray content = ReadAll(place);
        const qint32 id = TrackIdFromText(List().SubItem(added, FieldId));
        QStringList fields = List().RowTexts(added);
        fields[FieldFolder] = (c.bind ? bound : link) + QStringLiteral("/A/Abba/") + album;
        ASSERT_TRUE(ReplaceTrackRecord(id, JoinTrackRecord(fields)));
        List().SetSubItem(added, FieldFolder, fields.at(FieldFolder));
        boxes.Clear();
        if (c.all) {
            List().SetSelectedItem(added);
            window->mnu_Library_Relocate_All_Click();
        } else {
            window->Relocate_Track_File(added, false);
        }
        EXPECT_EQ(boxes.Count(), 0);
        EXPECT_EQ(ReadAll(place), content);
        int row = 0;
        for (int r = 1; r <= List().Count(); ++r)
            if (TrackIdFromText(List().SubItem(r, FieldId)) == id) row = r;
        ASSERT_GT(row, 0);
        EXPECT_EQ(RowPath(row), place);
        EXPECT_EQ(RecordText(id), List().RowTexts(row).join(QLatin1Char('|')));
    }
    if (!bindRefused.isEmpty()) GTEST_SKIP() << "The bind-mount cases did not run (" << bindRefused.toStdString() << ")";
}

TEST_F(RelocateTest, AllShowsEachFileInTheProgressBox) {
    OpenLibrary();
    AddTrack(QStringLiteral("Quarantaine/b.mp3"), Album("Queen", "Jazz"));
    AddTrack(QStringLiteral("A/Abba/Gold/a.mp3"), Album("Abba", "Gold"));
    AddTrack(QStringLiteral("Quarantaine/c.mp3"), Album("Cher", "Believe"));
    QStringList items;
    int maximum = 0;
    QObject::connect(window->Label18, &CaptionLabel::CaptionSet, window.get(), [&](const QString& t) {
        if (window->Label17->text() != QStringLiteral("Relocating all Files...") || t.isEmpty()) return;
        items.append(t);
        maximum = window->ProgressBar1->maximum();
    });
    // Without a current row nothing happens.
    List().SetSelectedItem(0);
    window->mnu_Library_Relocate_All_Click();
    EXPECT_TRUE(items.isEmpty());
    EXPECT_TRUE(IsFile(Music(QStringLiteral("Quarantaine/b.mp3"))));

    List().SetSelectedItem(3);

    window->mnu_Library_Relocate_All_Click();

    // The item text is set when the window yields (at the screen's rate), and at the last row:
    // the texts shown are the rows' own, in their order, ending with the last.
    const QStringList all = {"Relocating Track b.mp3", "Relocating Track a.mp3", "Relocating Track c.mp3"};
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.last(), all.last());
    for (int k = 0; k < items.size(); ++k) {
        EXPECT_TRUE(all.contains(items[k])) << items[k].toStdString();
        if (k > 0) EXPECT_LT(all.indexOf(items[k - 1]), all.indexOf(items[k]));
    }
    EXPECT_EQ(maximum, 3);
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_FALSE(window->LibShield->isVisible());
    EXPECT_TRUE(IsFile(Music(QStringLiteral("Q/Queen/Jazz/b.mp3"))));
    EXPECT_TRUE(IsFile(Music(QStringLiteral("C/Cher/Believe/c.mp3"))));
    EXPECT_EQ(playListMoves.size(), 2);
    EXPECT_EQ(List().SubItem(List().SelectedItem(), FieldFilename), QStringLiteral("c.mp3"));
}

// Relocate > Selection and > Album of many tracks let the message loop run through the window's
// one yield only (at the screen's rate, and at the last track), not after every track: their time
// is their disk work, not the list's paints.
TEST_F(RelocateTest, SelectionAndAlbumYieldAtTheScreensRateOnly) {
    constexpr int kTracks = 40;
    using Command = void (Base::*)();
    const struct {
        const char* name;
        Command command;
    } cases[] = {{"Selection", &Base::mnu_Library_Relocate_Selection_Click}, {"Album", &Base::mnu_Library_Relocate_Album_Click}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLibrary();
        for (int i = 0; i < kTracks; ++i)
            AddTrack(QStringLiteral("Quarantaine/%1.mp3").arg(i), Album("Abba", "Gold", QStringLiteral("T%1").arg(i)));
        List().SetSelectedItem(1);
        for (int r = 1; r <= kTracks; ++r) List().SetSelected(r, true);
        QCoreApplication::processEvents();
        testsupport::LoopPasses loop;
        const unsigned yields = window->YieldPasses();
        (window.get()->*c.command)();
        const int passes = static_cast<int>(window->YieldPasses() - yields);
        for (int i = 0; i < kTracks; ++i) EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/%1.mp3").arg(i))));
        // Every pass was the yield's (a pass may hand out its events in two rounds), and the
        // select of the relocated row after the last track may take one more.
        EXPECT_LE(loop.passes, 2 * passes + 2) << passes << " yields";
        EXPECT_LT(loop.passes, kTracks);
        for (int i = 0; i < kTracks; ++i) QFile::remove(Music(QStringLiteral("A/Abba/Gold/%1.mp3").arg(i)));
    }
}

TEST_F(RelocateTest, CommandsDoNotRunInsideAnotherCommand) {
    OpenLibrary();
    AddTrack(QStringLiteral("Quarantaine/a.mp3"), Album("Abba", "Gold"));
    AddTrack(QStringLiteral("Quarantaine/b.mp3"), Album("Queen", "Jazz"));
    List().SetSelectedItem(1);
    {
        LibraryCommandGuard running;
        window->mnu_Library_Relocate_Track_Click();
        window->mnu_Library_Relocate_All_Click();
        window->mnu_Library_Rename_All_Click();
        EXPECT_TRUE(IsFile(Music(QStringLiteral("Quarantaine/a.mp3"))));
        EXPECT_TRUE(IsFile(Music(QStringLiteral("Quarantaine/b.mp3"))));
    }
    // A command started while relocation yields (here from inside the first move) returns at
    // once; a stop request ends the loop after the current row.
    int nested = 0;
    UpdatePlayListEntryPath = [&](const QString&, const QString&) {
        ++nested;
        window->mnu_Library_Rename_All_Click();
        window->mnu_Library_Relocate_All_Click();
        LibraryCommandStopRequested = true;
    };
    window->mnu_Library_Relocate_All_Click();
    EXPECT_EQ(nested, 1);
    EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/a.mp3"))));
    EXPECT_TRUE(IsFile(Music(QStringLiteral("Quarantaine/b.mp3"))));
    EXPECT_FALSE(LibraryCommandBusy);

    // Afterwards the commands run again.
    window->mnu_Library_Relocate_All_Click();
    EXPECT_TRUE(IsFile(Music(QStringLiteral("Q/Queen/Jazz/b.mp3"))));
}

// Three tracks in folders a, b and c (a and b of one album), the list sorted by Folder as a
// refresh or a Folder column click leaves it: each relocation moves its row within the list.
class RelocateSortedTest : public TracksTest {
protected:
    void SetUp() override {
        TracksTest::SetUp();
        OpenLibrary();
        SetFolderScheme(2, kSchemeC, false);
        AddTrack(QStringLiteral("a/1.mp3"), Album("Zed", "Z1"));
        AddTrack(QStringLiteral("b/2.mp3"), Album("Zed", "Z1"));
        AddTrack(QStringLiteral("c/3.mp3"), Album("Moe", "M1"));
        List().SetSortKey(FieldFolder);
        List().SetSorted(true);
        ASSERT_EQ(RowPath(1), Music(QStringLiteral("a/1.mp3")));
        ASSERT_EQ(RowPath(3), Music(QStringLiteral("c/3.mp3")));
    }
    void Select(std::initializer_list<int> rows) {
        List().SetSelectedItem(0);
        for (int r : rows) List().SetSelected(r, true);
    }
    // Where each of the three files is now, relative to the library folder.
    QStringList Places() const {
        QStringList out;
        for (const char* name : {"1.mp3", "2.mp3", "3.mp3"}) {
            for (const char* folder : {"a", "b", "c", "Zed/Z1", "Moe/M1"}) {
                if (IsFile(Music(QLatin1String(folder) + QLatin1Char('/') + QLatin1String(name))))
                    out << QLatin1String(folder) + QLatin1Char('/') + QLatin1String(name);
            }
        }
        return out;
    }
    void ExpectRowsFollowTheFiles() {
        for (int r = 1; r <= List().Count(); ++r) {
            EXPECT_TRUE(IsFile(RowPath(r))) << RowPath(r).toStdString();
            EXPECT_EQ(RecordText(TrackIdFromText(List().SubItem(r, FieldId))), List().RowTexts(r).join(QLatin1Char('|')));
        }
    }
};

TEST_F(RelocateSortedTest, SelectionMovesExactlyTheSelectedTracks) {
    Select({1, 3});
    window->mnu_Library_Relocate_Selection_Click();
    EXPECT_EQ(Places(), (QStringList{"Zed/Z1/1.mp3", "b/2.mp3", "Moe/M1/3.mp3"}));
    ExpectRowsFollowTheFiles();
}

TEST_F(RelocateSortedTest, AlbumMovesExactlyItsTracks) {
    Select({1});
    window->mnu_Library_Relocate_Album_Click();
    EXPECT_EQ(Places(), (QStringList{"Zed/Z1/1.mp3", "Zed/Z1/2.mp3", "c/3.mp3"}));
    ExpectRowsFollowTheFiles();
}

TEST_F(RelocateSortedTest, AllMovesEveryTrack) {
    Select({2});
    window->mnu_Library_Relocate_All_Click();
    EXPECT_EQ(Places(), (QStringList{"Zed/Z1/1.mp3", "Zed/Z1/2.mp3", "Moe/M1/3.mp3"}));
    ExpectRowsFollowTheFiles();
    EXPECT_EQ(List().SubItem(List().SelectedItem(), FieldFilename), QStringLiteral("2.mp3"));
}

TEST_F(RelocateTest, APipeNamedByARecordBlocksNoMenuCommand) {
    // The menu commands end by showing the current row, which is the pipe's.
    OpenLibrary();
    SetFolderScheme(2, kSchemeC, false);
    AddTrack(QStringLiteral("P/a.mp3"), Album("Abba", "Gold", "A"));
    const int row = AddTrack(QStringLiteral("P/pipe.mp3"), Album("Abba", "Gold", "Pipe"));
    const QString pipe = Music(QStringLiteral("P/pipe.mp3"));
    ASSERT_TRUE(QFile::remove(pipe));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    List().SetSelectedItem(row);

    ::alarm(60);  // a blocked open ends the test program instead of hanging it
    window->mnu_Library_Relocate_Track_Click();
    window->mnu_Library_Rename_Track_Click();
    ::alarm(0);

    EXPECT_EQ(List().SubItem(List().SelectedItem(), FieldFilename), QStringLiteral("pipe.mp3"));
    EXPECT_EQ(List().SubItem(List().SelectedItem(), FieldFolder), Music(QStringLiteral("P")));
    EXPECT_FALSE(QFileInfo::exists(Music(QStringLiteral("Abba/Gold/pipe.mp3"))));
    ASSERT_GE(boxes.Count(), 2);
    EXPECT_EQ(boxes.History().at(0).title, QStringLiteral("Relocate failure"));
}

TEST_F(RelocateTest, OnlyAnMp3FileIsMovedOrRenamed) {
    // Records naming a text file outside the library, a pipe and a folder: each is a track
    // whose file is missing. Nothing is moved or renamed, and the pipe blocks nothing.
    OpenLibrary();
    SetFolderScheme(2, kSchemeC, false);
    SetFileNameScheme(0, {{"Artist", true}, {"Album", false}, {"Tracknumber", false}, {"Title", true},
                          {"Genre", false}, {"Year", false}}, 5);
    const QString outside = dir + QStringLiteral("/outside");
    QDir().mkpath(outside);
    ASSERT_TRUE(WriteAll(outside + QStringLiteral("/notes.txt"), "keep me"));
    QDir().mkpath(Music(QStringLiteral("P")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Music(QStringLiteral("P/pipe.mp3"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(Music(QStringLiteral("P/folder.mp3"))));
    struct Case {
        QString folder, name;
        bool (*stillThere)(const QString&);
    } cases[] = {
        {outside, QStringLiteral("notes.txt"), [](const QString& p) { return ReadAll(p) == "keep me"; }},
        {Music(QStringLiteral("P")), QStringLiteral("pipe.mp3"),
         [](const QString& p) {
             struct stat st{};
             return ::lstat(QFile::encodeName(p).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
         }},
        {Music(QStringLiteral("P")), QStringLiteral("folder.mp3"), [](const QString& p) { return IsDir(p); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const int row = AddTrack(QStringLiteral("Quarantaine/t%1.mp3").arg(++n), Album("Abba", "Gold", "Song"));
        List().SetSubItem(row, FieldFolder, c.folder);
        List().SetSubItem(row, FieldFilename, c.name);
        const QStringList before = List().RowTexts(row);
        const QString path = c.folder + QLatin1Char('/') + c.name;

        boxes.Clear();
        boxes.Answer(ui::Yes).Answer(ui::Yes);
        ::alarm(60);  // a blocked open ends the test program instead of hanging it
        window->Relocate_Track_File(row, true);
        window->Rename_Track_File(row);
        ::alarm(0);

        EXPECT_TRUE(c.stillThere(path));
        EXPECT_FALSE(QFileInfo::exists(Music(QStringLiteral("Abba/Gold/")) + c.name));
        EXPECT_FALSE(QFileInfo::exists(c.folder + QStringLiteral("/Abba - Song.mp3")));
        EXPECT_EQ(List().RowTexts(row), before);
        ASSERT_EQ(boxes.Count(), 2);
        EXPECT_EQ(boxes.History().at(0).title, QStringLiteral("Relocate failure"));
        EXPECT_EQ(boxes.History().at(0).text, QStringLiteral("The following track couldn't be relocated:\n\r") + path +
                                                  QStringLiteral(" (Not an MP3 track file)"));
        EXPECT_EQ(boxes.History().at(1).title, QStringLiteral("Rename failure"));
        EXPECT_TRUE(playListMoves.isEmpty());
    }
}

}  // namespace

TEST(SameFileContentTest, ComparesRegularFilesOnlyAndNeverBlocksOnAPipe) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString a = write("a", QByteArray(100000, 'x'));
    const QString b = write("b", QByteArray(100000, 'x'));
    const QString c = write("c", QByteArray(99999, 'x') + 'y');
    const QString pipe = folder + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    EXPECT_TRUE(SameFileContent(a, b));
    EXPECT_FALSE(SameFileContent(a, c));
    EXPECT_FALSE(SameFileContent(a, folder + QStringLiteral("/missing")));
    ::alarm(60);  // a blocked open ends the test program instead of hanging it
    EXPECT_FALSE(SameFileContent(pipe, a));
    EXPECT_FALSE(SameFileContent(a, pipe));
    ::alarm(0);
}

namespace {

// Relocate > All as a user who may not write one old album folder: that track's old name
// cannot go. The failure is said, the track keeps its old name and row, and its file never has
// two names; the other track moves. (Root ignores permissions: the command runs in a child that
// drops to a user id of its own.)
TEST_F(RelocateTest, AnAlbumFolderTheUserCannotWriteIsSaidAndLeavesNoSecondName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
    OpenLibrary();
    AddTrack(QStringLiteral("X/kept/a.mp3"), Album("Abba", "Gold", "A"));
    AddTrack(QStringLiteral("X/free/b.mp3"), Album("Cure", "Wish", "B"));
    constexpr unsigned kUser = 65534;
    // The test home above the library lets the user pass for the time of the run.
    testsupport::TreeGivenToUser given(dir, kUser);
    ASSERT_TRUE(given.ok());
    const QString kept = Music(QStringLiteral("X/kept"));
    ASSERT_TRUE(QFile::setPermissions(kept, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::ExeOther));
    const QString oldA = kept + QStringLiteral("/a.mp3"), newA = Music(QStringLiteral("A/Abba/Gold/a.mp3"));
    const QString newB = Music(QStringLiteral("C/Cure/Wish/b.mp3"));
    const int result = testsupport::RunInChild(
        [&] {
            // The user's own data folder, where the key that seals the user's notes lives.
            qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/user-data")));
            window->hide();
            List().SetSelectedItem(1);
            boxes.Clear();
            boxes.Answer(ui::Yes);
            window->mnu_Library_Relocate_All_Click();
            bool said = false;
            for (const ui::script::Shown& s : boxes.History())
                said = said || (s.title == QStringLiteral("Relocate failure") && s.text.contains(oldA));
            if (!said) return 1;
            for (int r = 1; r <= List().Count(); ++r)
                if (List().SubItem(r, FieldTitle) == QStringLiteral("A") && RowPath(r) != oldA) return 2;
            return 0;
        },
        kUser);
    QFile::setPermissions(kept, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(result, 0) << "1: not said; 2: the row does not name the old place";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(oldA).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(QFileInfo::exists(newA));
    EXPECT_TRUE(IsFile(newB));
    // What the disk holds: the rows name each track's one file, read by this user again, whose the
    // library's files become (a lock file of another user's is never taken).
    ASSERT_EQ(testsupport::Run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("0:0"), dir}).exitCode, 0);
    window->OpenLibrary(otl);
    ASSERT_EQ(LibraryFile, otl);
    QStringList paths;
    for (int r = 1; r <= List().Count(); ++r) paths << RowPath(r);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{newB, oldA}));
}


// The texts of the "Relocate failure" boxes shown.
QStringList RelocateFailures(const ui::script::Session& boxes) {
    QStringList said;
    for (const ui::script::Shown& s : boxes.History())
        if (s.title == QStringLiteral("Relocate failure")) said << s.text;
    return said;
}

// A track whose new name is the old name of a track moved before it in the same command, in a
// folder that move emptied: the held old name goes first, with its emptied folder, and the
// folder is made again for the track (the command remembers the folders it made or found, until
// it removes one). A track whose file is gone, of the same album folder, comes first.
TEST_F(RelocateTest, ATrackTakesTheOldNameOfATrackMovedOutOfItsEmptiedFolder) {
    using Command = void (Base::*)();
    const struct {
        const char* name;
        Command command;
    } cases[] = {{"All", &Base::mnu_Library_Relocate_All_Click}, {"Selection", &Base::mnu_Library_Relocate_Selection_Click}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLibrary();
        const int gone = AddTrack(QStringLiteral("M/gone.mp3"), Album("Cure", "Disc", "Gone"));
        ASSERT_TRUE(QFile::remove(RowPath(gone)));
        const int out = AddTrack(QStringLiteral("C/Cure/Disc/b.mp3"), Album("Abba", "Gold", "Out"));
        const int in = AddTrack(QStringLiteral("M/b.mp3"), Album("Cure", "Disc", "In"));
        const QByteArray outBytes = ReadAll(RowPath(out)), inBytes = ReadAll(RowPath(in));
        List().SetSelectedItem(gone);
        for (const int r : {gone, out, in}) List().SetSelected(r, true);
        boxes.Clear();
        (window.get()->*c.command)();

        EXPECT_EQ(RelocateFailures(boxes),
                  QStringList{QStringLiteral("2 tracks were relocated. The following track couldn't be relocated:\n\r") +
                              Music(QStringLiteral("M/gone.mp3 (")) + QString::fromLocal8Bit(std::strerror(ENOENT)) +
                              QLatin1Char(')')});
        const QString outPlace = Music(QStringLiteral("A/Abba/Gold/b.mp3")), inPlace = Music(QStringLiteral("C/Cure/Disc/b.mp3"));
        // The list is in folder order afterwards: each row is found by its title.
        const auto pathOf = [&](const QString& title) {
            for (int r = 1; r <= List().Count(); ++r)
                if (List().SubItem(r, FieldTitle) == title) return RowPath(r);
            return QString();
        };
        const QStringList places{pathOf(QStringLiteral("Gone")), pathOf(QStringLiteral("Out")), pathOf(QStringLiteral("In"))};
        EXPECT_EQ(places, (QStringList{Music(QStringLiteral("M/gone.mp3")), outPlace, inPlace}));
        EXPECT_EQ(ReadAll(outPlace), outBytes);
        EXPECT_EQ(ReadAll(inPlace), inBytes);
        EXPECT_FALSE(IsFile(Music(QStringLiteral("M/b.mp3"))));
        for (int r = 1; r <= List().Count(); ++r)
            EXPECT_EQ(RecordText(TrackIdFromText(List().SubItem(r, FieldId))), List().RowTexts(r).join(QLatin1Char('|')));
    }
}

// A relocation of many tracks says its failures once: a line a track, the track and then its
// reason, under a heading true to how many were relocated; a folder that cannot be made stops the
// command, and the tracks not tried are counted.
TEST_F(RelocateTest, FailuresAreSaidOnceALineATrackUnderAHeadingTrueToTheCount) {
    OpenLibrary();
    const QString x = Music(QStringLiteral("X/"));
    const auto relocateAlbum = [&](int current) {
        List().SetMultiSelect(false);
        List().SetSelectedItem(current);
        boxes.Clear();
        window->mnu_Library_Relocate_Album_Click();
        return RelocateFailures(boxes);
    };
    const QString notAudio = QStringLiteral(" (Not an MP3 track file)");
    {
        SCOPED_TRACE("some relocated");
        const int a = AddTrack(QStringLiteral("X/a.mp3"), Album("Abba", "Gold", "A"));
        AddTrack(QStringLiteral("X/b.mp3"), Album("Abba", "Gold", "B"));
        AddTrack(QStringLiteral("X/c.mp3"), Album("Abba", "Gold", "C"));
        WriteAll(x + QStringLiteral("b.mp3"), "no longer audio");
        WriteAll(x + QStringLiteral("c.mp3"), "no longer audio");
        EXPECT_EQ(relocateAlbum(a), QStringList{QStringLiteral("1 track was relocated. The following 2 tracks couldn't be relocated:\n\r") +
                                                x + QStringLiteral("b.mp3") + notAudio + QStringLiteral("\n\r") + x +
                                                QStringLiteral("c.mp3") + notAudio});
        EXPECT_TRUE(IsFile(Music(QStringLiteral("A/Abba/Gold/a.mp3"))));
    }
    {
        SCOPED_TRACE("none relocated");
        const int d = AddTrack(QStringLiteral("X/d.mp3"), Album("Blur", "Parklife", "D"));
        AddTrack(QStringLiteral("X/e.mp3"), Album("Blur", "Parklife", "E"));
        WriteAll(x + QStringLiteral("d.mp3"), "no longer audio");
        WriteAll(x + QStringLiteral("e.mp3"), "no longer audio");
        EXPECT_EQ(relocateAlbum(d), QStringList{QStringLiteral("No track was relocated. The following 2 tracks couldn't be relocated:\n\r") +
                                                x + QStringLiteral("d.mp3") + notAudio + QStringLiteral("\n\r") + x +
                                                QStringLiteral("e.mp3") + notAudio});
    }
    {
        SCOPED_TRACE("stopped at a folder that cannot be made");
        const int f = AddTrack(QStringLiteral("X/f.mp3"), Album("Cure", "Wish", "F"));
        AddTrack(QStringLiteral("X/g.mp3"), Album("Cure", "Wish", "G"));
        AddTrack(QStringLiteral("X/h.mp3"), Album("Cure", "Wish", "H"));
        WriteAll(Music(QStringLiteral("C")), "a file where the letter folder would be");
        const QStringList said = relocateAlbum(f);
        ASSERT_EQ(said.size(), 1);
        const QString head = QStringLiteral("No track was relocated. The following track couldn't be relocated:\n\r") + x +
                             QStringLiteral("f.mp3 (");
        EXPECT_TRUE(said.at(0).startsWith(head)) << said.at(0).toStdString();
        EXPECT_TRUE(said.at(0).endsWith(QStringLiteral(")\n\rThe other 2 tracks were not relocated: the command stopped there.")))
            << said.at(0).toStdString();
        EXPECT_EQ(said.at(0).count(QStringLiteral("\n\r")), 2);
        QFile::remove(Music(QStringLiteral("C")));
    }
}

// Relocate on a library folder the user cannot write: nothing moves, and the one box says so,
// the first track with the system's reason on its line.
TEST_F(RelocateTest, AReadOnlyLibraryFolderIsSaidOnceAndNoTrackIsSaidToMove) {
    OpenLibrary();
    const int first = AddTrack(QStringLiteral("X/a.mp3"), Album("Abba", "Gold", "A"));
    AddTrack(QStringLiteral("X/b.mp3"), Album("Abba", "Gold", "B"));
    AddTrack(QStringLiteral("X/c.mp3"), Album("Abba", "Gold", "C"));
    // Root writes anywhere: the command runs as another user then, in a process of its own.
    const bool root = ::geteuid() == 0;
    const unsigned user = root ? 65534 : 0;
    std::optional<testsupport::TreeGivenToUser> given;
    if (root) {
        given.emplace(dir, user);
        ASSERT_TRUE(given->ok());
    }
    ASSERT_TRUE(QFile::setPermissions(Music(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                                   QFile::ReadOther | QFile::ExeOther));
    const QString expected = QStringLiteral("No track was relocated. The following track couldn't be relocated:\n\r") +
                             Music(QStringLiteral("X/a.mp3")) + QStringLiteral(" (");
    const int result = testsupport::RunInChild(
        [&] {
            qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/user-data")));
            window->hide();
            List().SetMultiSelect(false);
            List().SetSelectedItem(first);
            boxes.Clear();
            window->mnu_Library_Relocate_Album_Click();
            const QStringList said = RelocateFailures(boxes);
            if (said.size() != 1) return 1;
            if (!said.at(0).startsWith(expected) || !said.at(0).contains(QString::fromLocal8Bit(std::strerror(EACCES))))
                return 2;
            if (!said.at(0).endsWith(QStringLiteral("The other 2 tracks were not relocated: the command stopped there.")))
                return 3;
            return 0;
        },
        user);
    QFile::setPermissions(Music(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(result, 0) << "1: not one box; 2: not the first track and the system's reason; 3: no count of the rest";
    EXPECT_TRUE(IsFile(Music(QStringLiteral("X/a.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(Music(QStringLiteral("A"))));
}

}  // namespace
