// Quick retag on a real library and folder tree: the six commands, the TPE2 rules, the
// measured time of a track without TLEN, album rules and messages, the folder walk's
// progress texts, files outside the library and files that are no MPEG audio.

#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/library/tracks_guard.h"
#include "app/maintenance/tracks_hooks.h"
#include "app/player/player.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tagedittest {
namespace {

using RetagTest = TagEditTest;

Track T(const QString& artist, const QString& album, const QString& title) {
    Track t{artist, album, QStringLiteral("1"), title, QStringLiteral("2000")};
    t.lengthMs = QStringLiteral("125000");
    return t;
}

// Keeps the caller busy for `ms`: a step as slow as a slow disk makes it, so that the command's
// yields come due (the window's first yield comes a blink after its box shows).
void Busy(qint64 ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() <= ms) {
    }
}

// Every phase caption `prefix` starts takes a blink: a folder of a walk, or Retag All's start.
QMetaObject::Connection SlowPhases(Base& w, const QString& prefix) {
    return QObject::connect(w.Label17, &CaptionLabel::CaptionSet, [prefix](const QString& t) {
        if (t.startsWith(prefix)) Busy(Base::kBlinkMs);
    });
}

// Makes the row's columns stale so that a retag visibly rewrites them.
void Stale(listview::ListView& list, int row) {
    for (const int c : {FieldArtist, FieldAlbum, FieldTitle, FieldGenre, FieldTime, FieldVA})
        list.SetSubItem(row, c, QStringLiteral("stale"));
}

TEST_F(RetagTest, TrackFollowsTheTagAndKeepsTheAlbumArtist) {
    Track va = T(QStringLiteral("Solo"), QStringLiteral("Mix"), QStringLiteral("One"));
    va.va = true;
    Track band = T(QStringLiteral("Solo"), QStringLiteral("Own"), QStringLiteral("Two"));
    band.band = QStringLiteral("The Band");
    Track noLen = T(QStringLiteral("Solo"), QStringLiteral("Own"), QStringLiteral("Three"));
    noLen.lengthMs.clear();
    const int r1 = Add(QStringLiteral("a/1.mp3"), va);
    const int r2 = Add(QStringLiteral("a/2.mp3"), band);
    const int r3 = Add(QStringLiteral("a/3.mp3"), noLen);
    FillPlayList({RowPath(r3), RowPath(r3)});
    const QByteArray audio = AudioBytes(RowPath(r1));
    for (const int r : {r1, r2, r3}) {
        Stale(List(), r);
        List().SetSelectedItem(r);
        window->mnu_Retag_Track->trigger();
    }
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(TagLibFrames(RowPath(r1)).value(QStringLiteral("TPE2")), QStringLiteral("Various Artists"));
    EXPECT_EQ(List().SubItem(r1, FieldVA), QStringLiteral("Yes"));
    // An album artist other than "Various Artists" stays; the track is no compilation.
    EXPECT_EQ(TagLibFrames(RowPath(r2)).value(QStringLiteral("TPE2")), QStringLiteral("The Band"));
    EXPECT_EQ(List().SubItem(r2, FieldVA), QStringLiteral("No"));
    EXPECT_EQ(List().RowTexts(r1).mid(0, 8),
              (QStringList{"Solo", "Mix", "1", "One", "02:05", "2000", "Rock", "Yes"}));
    EXPECT_EQ(AudioBytes(RowPath(r1)), audio);
    // Without TLEN: the measured time in row and play list, and no TLEN is added.
    EXPECT_EQ(List().SubItem(r3, FieldTime), QStringLiteral("00:01"));
    EXPECT_FALSE(TagLibFrames(RowPath(r3)).contains(QStringLiteral("TLEN")));
    EXPECT_EQ(window->Play_List->RowTexts(1), (QStringList{"Solo", "Own", "Three", "00:01"}));
    EXPECT_EQ(window->Play_List->Text(2), QStringLiteral("old artist"));
    for (const int r : {r1, r2, r3}) EXPECT_EQ(StoredRecord(r), JoinTrackRecord(List().RowTexts(r)));
}

TEST_F(RetagTest, ARetagThatWritesNothingGivesTheRowTheFilesDateAndSize) {
    // The program's own output, whose time another program then set back (a copy that keeps
    // times): a retag writes nothing, and the row and its record take the file's date and size.
    struct Case {
        const char* what;
        QAction* command;
    } cases[] = {
        {"Track", window->mnu_Retag_Track},
        {"Selection", window->mnu_Retag_Selection},
        {"All", window->mnu_Retag_All},
        {"Folder", window->mnu_Retag_Folder},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int row = Add(QStringLiteral("own%1/1.mp3").arg(++n), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")));
        const QString path = RowPath(row);
        List().SetSelectedItem(row);
        window->mnu_Retag_Track->trigger();
        const QByteArray written = testsupport::ReadAll(path);
        const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        List().SetSubItem(row, FieldLastChanged, QStringLiteral("stale"));
        List().SetSubItem(row, FieldFilelength, QStringLiteral("1"));
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, r == row);
        List().SetSelectedItem(row);
        boxes.Clear();
        if (c.command == window->mnu_Retag_Folder) boxes.Folder(QFileInfo(path).absolutePath());
        c.command->trigger();
        EXPECT_EQ(testsupport::ReadAll(path), written);
        QString date, length;
        ASSERT_TRUE(TrackFileTexts(path, &date, &length));
        EXPECT_EQ(List().SubItem(row, FieldLastChanged), date);
        EXPECT_EQ(List().SubItem(row, FieldFilelength), length);
        EXPECT_EQ(length, QString::number(written.size()));
        EXPECT_EQ(StoredRecord(row), JoinTrackRecord(List().RowTexts(row)));
    }
}

TEST_F(RetagTest, AlbumRulesAndMessages) {
    Track vaA = T(QStringLiteral("X"), QStringLiteral("Hits"), QStringLiteral("a"));
    vaA.va = true;
    Track vaB = T(QStringLiteral("Y"), QStringLiteral("Hits"), QStringLiteral("b"));
    vaB.va = true;
    const int r1 = Add(QStringLiteral("h/1.mp3"), vaA);
    const int r2 = Add(QStringLiteral("h/2.mp3"), vaB);
    const int r3 = Add(QStringLiteral("h/3.mp3"), T(QStringLiteral("X"), QStringLiteral("Hits"), QStringLiteral("c")));
    const int r4 = Add(QStringLiteral("h/4.mp3"), T(QStringLiteral("x"), QStringLiteral("Hits"), QStringLiteral("d")));
    const int r5 = Add(QStringLiteral("h/5.mp3"), T(QStringLiteral("X"), QStringLiteral("Hits"), QStringLiteral("e")));
    auto retagAlbumOf = [&](int selected) {
        for (int r = 1; r <= List().Count(); ++r) List().SetSubItem(r, FieldTitle, QStringLiteral("stale"));
        List().SetSelectedItem(selected);
        window->mnu_Retag_Album->trigger();
    };
    auto retagged = [&](int r) { return List().SubItem(r, FieldTitle) != QLatin1String("stale"); };
    // Various artists: every VA row of the album whatever its artist, no other row.
    retagAlbumOf(r2);
    EXPECT_TRUE(retagged(r1) && retagged(r2));
    EXPECT_FALSE(retagged(r3) || retagged(r4) || retagged(r5));
    // A normal row: same artist and album, letter case counting ("x" is another artist).
    retagAlbumOf(r3);
    EXPECT_TRUE(retagged(r1) && retagged(r3) && retagged(r5));
    EXPECT_FALSE(retagged(r2) || retagged(r4));
    EXPECT_EQ(boxes.Count(), 0);
    for (int r = 1; r <= List().Count(); ++r) Stale(List(), r);

    // The messages: a VA row without album, a normal row without artist or album.
    struct MessageCase {
        QString va, artist, album, text, title;
    } cases[] = {
        {"Yes", "A", "", "No Album known for this Track", "Unknown Album"},
        {"No", "", "B", "No Artist and/or Album known for this Track", "Unknown Artist and/or Album"},
        {"No", "A", "", "No Artist and/or Album known for this Track", "Unknown Artist and/or Album"},
    };
    for (const MessageCase& c : cases) {
        List().SetSubItem(r1, FieldVA, c.va);
        List().SetSubItem(r1, FieldArtist, c.artist);
        List().SetSubItem(r1, FieldAlbum, c.album);
        List().SetSelectedItem(r1);
        boxes.Clear();
        window->mnu_Retag_Album->trigger();
        ASSERT_EQ(boxes.Count(), 1);
        EXPECT_EQ(boxes.Last().text, c.text);
        EXPECT_EQ(boxes.Last().title, c.title);
        EXPECT_EQ(List().SubItem(r1, FieldTitle), QStringLiteral("stale"));
    }
}

TEST_F(RetagTest, SelectionAndAllNeedASelectedRowAndAllShowsItsProgress) {
    const int r1 = Add(QStringLiteral("s/1.mp3"), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("one")));
    const int r2 = Add(QStringLiteral("s/2.mp3"), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("two")));
    const int r3 = Add(QStringLiteral("s/3.mp3"), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("three")));
    for (int r = 1; r <= 3; ++r) Stale(List(), r);
    List().SetSelectedItem(0);
    for (QAction* a : {window->mnu_Retag_Track, window->mnu_Retag_Album, window->mnu_Retag_Selection,
                       window->mnu_Retag_All})
        a->trigger();
    for (int r = 1; r <= 3; ++r) EXPECT_EQ(List().SubItem(r, FieldTitle), QStringLiteral("stale"));

    List().SetSelected(r1, true);
    List().SetSelected(r3, true);
    window->mnu_Retag_Selection->trigger();
    EXPECT_EQ(List().SubItem(r1, FieldTitle), QStringLiteral("one"));
    EXPECT_EQ(List().SubItem(r2, FieldTitle), QStringLiteral("stale"));
    EXPECT_EQ(List().SubItem(r3, FieldTitle), QStringLiteral("three"));

    QStringList phases, items;
    QObject::connect(window->Label17, &CaptionLabel::CaptionSet, [&](const QString& t) { phases << t; });
    QObject::connect(window->Label18, &CaptionLabel::CaptionSet, [&](const QString& t) { items << t; });
    window->mnu_Retag_All->trigger();
    EXPECT_TRUE(phases.contains(QStringLiteral("Retagging all Files...")));
    // The item text is set when the window yields, and at the last track.
    const QStringList shown = items.filter(QStringLiteral("Retagging Track "));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), QStringLiteral("Retagging Track 3.mp3"));
    const QStringList all = {"Retagging Track 1.mp3", "Retagging Track 2.mp3", "Retagging Track 3.mp3"};
    for (int k = 1; k < shown.size(); ++k) EXPECT_LT(all.indexOf(shown[k - 1]), all.indexOf(shown[k]));
    EXPECT_EQ(List().SubItem(r2, FieldTitle), QStringLiteral("two"));
    EXPECT_FALSE(window->ProgressBox->isVisible());
    EXPECT_TRUE(window->MP3_List->isVisible());
    EXPECT_EQ(window->ProgressBar1->value(), 0);

    // Another library command waits while one runs.
    {
        LibraryCommandGuard running;
        Stale(List(), r2);
        window->mnu_Retag_All->trigger();
        EXPECT_EQ(List().SubItem(r2, FieldTitle), QStringLiteral("stale"));
    }
}

// All paints its box while it runs (the bar is painted with the window's other paints; the
// start here takes a blink, so the first track's yield is due), with the controls locked
// meanwhile, and names the tracks it could not read; the others are retagged and their records
// written together.
TEST_F(RetagTest, AllPaintsItsProgressWithTheControlsLockedAndNamesTheTracksItCannotRead) {
    const int r1 = Add(QStringLiteral("p/1.mp3"), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("one")));
    const int r2 = Add(QStringLiteral("p/2.mp3"), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("two")));
    const int r3 = Add(QStringLiteral("p/3.mp3"), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("three")));
    const int r4 = Add(QStringLiteral("p/4.mp3"), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("four")));
    for (int r = 1; r <= 4; ++r) Stale(List(), r);
    const QString unreadable = List().SubItem(r2, FieldFolder) + QStringLiteral("/2.mp3");
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
    // A link to the unreadable file is no track's file of its own: passed over without a word.
    const QString link = List().SubItem(r4, FieldFolder) + QStringLiteral("/4.mp3");
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(unreadable, link));
    List().SetSelectedItem(r1);

    struct PaintCounter : QObject {
        bool running = false;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (running && e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    window->ProgressBar1->installEventFilter(&counter);
    QVector<bool> controlsEnabled;
    QObject::connect(window->Label18, &CaptionLabel::CaptionSet, [&](const QString& t) {
        if (!t.startsWith(QStringLiteral("Retagging Track "))) return;
        counter.running = true;
        controlsEnabled << (window->mnu_Tracks->isEnabled() || window->MP3_List->isEnabled());
    });
    boxes.Clear();
    const int recordWrites = TrackRecordBatch::Writes();
    const QMetaObject::Connection slow = SlowPhases(*window, QStringLiteral("Retagging all Files..."));
    {
        testsupport::UnprivilegedFileAccess nobody;
        window->mnu_Retag_All->trigger();
    }
    QObject::disconnect(slow);
    // The two retagged tracks' records were written in one rewrite of the record file.
    EXPECT_EQ(TrackRecordBatch::Writes(), recordWrites + 1);
    const QList<librarytest::Record> records = librarytest::ReadRecords(TrackRecordFile);
    ASSERT_EQ(records.size(), 4);
    for (const int row : {r1, r3}) {
        const QStringList texts = List().RowTexts(row);
        const qint32 id = TrackIdFromText(texts.at(FieldId));
        for (const librarytest::Record& r : records)
            if (r.id == id) {
                EXPECT_EQ(r.text, JoinTrackRecord(texts));
            }
    }
    counter.running = false;
    QFile::setPermissions(unreadable, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    EXPECT_GT(counter.paints, 0);
    // The first track's text and the last's, at least; every one with the controls locked.
    EXPECT_GE(controlsEnabled.size(), 2);
    EXPECT_FALSE(controlsEnabled.contains(true));
    EXPECT_TRUE(window->mnu_Tracks->isEnabled());
    EXPECT_TRUE(window->MP3_List->isEnabled());
    EXPECT_EQ(List().SubItem(r1, FieldTitle), QStringLiteral("one"));
    EXPECT_EQ(List().SubItem(r2, FieldTitle), QStringLiteral("stale"));
    EXPECT_EQ(List().SubItem(r3, FieldTitle), QStringLiteral("three"));
    EXPECT_EQ(List().SubItem(r4, FieldTitle), QStringLiteral("stale"));
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.History().at(0).title, QStringLiteral("Tag update error"));
    EXPECT_EQ(boxes.History().at(0).text, QStringLiteral("1 tracks could not be read:\n\r") + unreadable);
}

TEST_F(RetagTest, FolderAndTreeWalkTheDiskAndReportFailuresOncePerFile) {
    // Library tracks in music/lib; a tree outside the library; a fake "*.mp3".
    const int lib = Add(QStringLiteral("lib/in.mp3"), T(QStringLiteral("L"), QStringLiteral("Lib"), QStringLiteral("in")));
    Stale(List(), lib);
    const QString outside = testsupport::NewScratchFolder(QStringLiteral("tree"));
    MakeTaggedTrack(outside + QStringLiteral("/sub/b.mp3"), T(QStringLiteral("O"), QStringLiteral("Out"), QStringLiteral("b")));
    MakeTaggedTrack(outside + QStringLiteral("/sub/deeper/c.mp3"),
                    T(QStringLiteral("O"), QStringLiteral("Out"), QStringLiteral("c")));
    Track band = T(QStringLiteral("O"), QStringLiteral("Out"), QStringLiteral("a"));
    band.band = QStringLiteral("Kept");
    MakeTaggedTrack(outside + QStringLiteral("/a.mp3"), band);
    ASSERT_TRUE(testsupport::WriteAll(outside + QStringLiteral("/fake.mp3"), QByteArray(4000, 'x')));
    const QByteArray audio = AudioBytes(outside + QStringLiteral("/a.mp3"));

    QStringList phases, items;
    QObject::connect(window->Label17, &CaptionLabel::CaptionSet, [&](const QString& t) {
        if (!t.isEmpty()) phases << t;
    });
    QObject::connect(window->Label18, &CaptionLabel::CaptionSet, [&](const QString& t) {
        if (!t.isEmpty()) items << t;
    });

    // Every folder takes a blink: the walk yields at its first file, and at the last.
    const QMetaObject::Connection slow = SlowPhases(*window, QStringLiteral("Reading Folder: "));
    // A cancelled browser changes nothing but the focus.
    boxes.Folder(QString());
    window->mnu_Retag_Tree->trigger();
    EXPECT_TRUE(phases.isEmpty());
    EXPECT_TRUE(window->MP3_List->hasFocus() || !window->isActiveWindow());

    // Folder: only the folder's own files.
    boxes.Clear();
    boxes.Folder(outside);
    window->mnu_Retag_Folder->trigger();
    EXPECT_EQ(phases, QStringList{QStringLiteral("Reading Folder: ") + outside});
    EXPECT_EQ(items, (QStringList{"Quick Retagging Track 1 from 2: a.mp3", "Quick Retagging Track 2 from 2: fake.mp3"}));
    EXPECT_EQ(TagLibFrames(outside + QStringLiteral("/a.mp3")).value(QStringLiteral("TPE2")), QStringLiteral("Kept"));
    EXPECT_EQ(AudioBytes(outside + QStringLiteral("/a.mp3")), audio);
    EXPECT_EQ(testsupport::ReadAll(outside + QStringLiteral("/fake.mp3")), QByteArray(4000, 'x'));
    EXPECT_EQ(boxes.Count(), 1);  // the browser only
    EXPECT_TRUE(window->mnu_Tracks->isEnabled());
    EXPECT_FALSE(window->ProgressBox->isVisible());

    // Tree: sub-folders first, depth first, the counter restarting in every folder.
    phases.clear();
    items.clear();
    boxes.Folder(outside);
    window->mnu_Retag_Tree->trigger();
    EXPECT_EQ(phases, (QStringList{QStringLiteral("Reading Folder: ") + outside + QStringLiteral("/sub/deeper"),
                                   QStringLiteral("Reading Folder: ") + outside + QStringLiteral("/sub"),
                                   QStringLiteral("Reading Folder: ") + outside}));
    EXPECT_EQ(items.first(), QStringLiteral("Quick Retagging Track 1 from 1: c.mp3"));
    EXPECT_EQ(items.at(1), QStringLiteral("Quick Retagging Track 1 from 1: b.mp3"));
    QObject::disconnect(slow);

    // Inside the library: the row follows; a tree with a locked folder reports once per file.
    boxes.Folder(Music());
    window->mnu_Retag_Tree->trigger();
    EXPECT_EQ(List().SubItem(lib, FieldTitle), QStringLiteral("in"));
    EXPECT_EQ(StoredRecord(lib), JoinTrackRecord(List().RowTexts(lib)));

    MakeTaggedTrack(outside + QStringLiteral("/sub/b2.mp3"), T(QStringLiteral("O"), QStringLiteral("Out"), QStringLiteral("b2")));
    // Both tracks of the locked folder are to be written: their tags end in padding, which the
    // writer drops (a track it would write as it is stays untouched, without a message).
    for (const char* name : {"/sub/b.mp3", "/sub/b2.mp3"}) ASSERT_TRUE(PadId3v2Tag(outside + QLatin1String(name)));
    if (!SetFolderLocked(outside + QStringLiteral("/sub"), true)) GTEST_SKIP() << "folders cannot be locked here";
    boxes.Clear();
    boxes.Folder(outside);
    window->mnu_Retag_Tree->trigger();
    SetFolderLocked(outside + QStringLiteral("/sub"), false);
    int errors = 0;
    for (const auto& shown : boxes.History())
        if (shown.title == QStringLiteral("Tag update error")) ++errors;
    EXPECT_EQ(errors, 2);  // b.mp3 and b2.mp3
    EXPECT_TRUE(window->mnu_Tracks->isEnabled());
}

TEST_F(RetagTest, LibraryFileInAFolderDifferingOnlyInLetterCaseIsRewrittenButNoRowChanges) {
    const int row = Add(QStringLiteral("Lib/t.mp3"), T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("t")));
    Stale(List(), row);
    const QString twin = Music(QStringLiteral("lib/t.mp3"));
    Track band = T(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("t"));
    band.band = QStringLiteral("Kept");
    MakeTaggedTrack(twin, band);
    boxes.Folder(Music(QStringLiteral("lib")));
    window->mnu_Retag_Folder->trigger();
    EXPECT_EQ(TagLibFrames(twin).value(QStringLiteral("TPE2")), QStringLiteral("Kept"));
    EXPECT_EQ(List().SubItem(row, FieldTitle), QStringLiteral("stale"));
}

// A folder walk gives each file it retags to the first row that names it, as a walk over the rows
// from the first finds it: a second row of the same file, a row of another folder and a file that
// no row names keep what they had.
TEST_F(RetagTest, AFolderWalkUpdatesTheFirstRowOfEachFile) {
    const int other = Add(QStringLiteral("elsewhere/x.mp3"), T(QStringLiteral("E"), QStringLiteral("Else"), QStringLiteral("x")));
    const int first = Add(QStringLiteral("dup/a.mp3"), T(QStringLiteral("D"), QStringLiteral("Dup"), QStringLiteral("a")));
    ASSERT_TRUE(window->Add_MP3(Music(QStringLiteral("dup/a.mp3"))));
    const int second = List().Count();
    const int c = Add(QStringLiteral("dup/c.mp3"), T(QStringLiteral("D"), QStringLiteral("Dup"), QStringLiteral("c")));
    MakeTaggedTrack(Music(QStringLiteral("dup/b.mp3")), T(QStringLiteral("N"), QStringLiteral("None"), QStringLiteral("b")));
    for (const int row : {other, first, second, c}) Stale(List(), row);
    const int rows = List().Count();
    boxes.Folder(Music(QStringLiteral("dup")));
    window->mnu_Retag_Folder->trigger();
    EXPECT_EQ(List().Count(), rows);
    EXPECT_EQ(List().SubItem(first, FieldTitle), QStringLiteral("a"));
    EXPECT_EQ(List().SubItem(c, FieldTitle), QStringLiteral("c"));
    EXPECT_EQ(List().SubItem(second, FieldTitle), QStringLiteral("stale"));
    EXPECT_EQ(List().SubItem(other, FieldTitle), QStringLiteral("stale"));
    EXPECT_EQ(StoredRecord(first), JoinTrackRecord(List().RowTexts(first)));
    EXPECT_EQ(TagLibFrames(Music(QStringLiteral("dup/b.mp3"))).value(QStringLiteral("TIT2")), QStringLiteral("b"));
}

TEST_F(RetagTest, AFolderWalkYieldsRefusesRowRemovalAndEndsOnExit) {
    const int row = Add(QStringLiteral("w/keep.mp3"), T(QStringLiteral("K"), QStringLiteral("Keep"), QStringLiteral("k")));
    const QString outside = testsupport::NewScratchFolder(QStringLiteral("walk"));
    QList<QByteArray> before;
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"}) {
        Track band = T(QStringLiteral("O"), QStringLiteral("Out"), QString::fromLatin1(name));
        band.band = QStringLiteral("The Band");
        MakeTaggedTrack(outside + QLatin1Char('/') + QString::fromLatin1(name), band);
        before << testsupport::ReadAll(outside + QLatin1Char('/') + QString::fromLatin1(name));
    }
    int ends = 0;
    const auto endProcess = Base::EndProcess;
    Base::EndProcess = [&ends](int) { ++ends; };
    // While the walk yields before its first file (its folder took a blink): Remove is
    // refused, then Library > Exit.
    const QMetaObject::Connection slow = SlowPhases(*window, QStringLiteral("Reading Folder: "));
    List().SetSelectedItem(row);
    QTimer::singleShot(0, window.get(), [this] {
        window->mnu_Library_Remove_MP3_Click();
        window->mnu_Library_Exit_Click();
    });
    boxes.Folder(outside);
    window->mnu_Retag_Folder->trigger();
    QObject::disconnect(slow);
    Base::EndProcess = endProcess;
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(List().Count(), 1);
    EXPECT_EQ(List().Text(row), QStringLiteral("K"));
    // The walk ended before retagging any file; the controls are enabled again.
    int k = 0;
    for (const char* name : {"1.mp3", "2.mp3", "3.mp3"})
        EXPECT_EQ(testsupport::ReadAll(outside + QLatin1Char('/') + QString::fromLatin1(name)), before[k++]) << name;
    EXPECT_TRUE(window->mnu_Tracks->isEnabled());
    EXPECT_FALSE(LibraryCommandBusy);
}

}  // namespace
}  // namespace tagedittest
