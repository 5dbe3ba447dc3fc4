// Play-list files on a real offscreen main window over real MP3 files: the marked format
// written byte for byte, lists reopened with their stored texts, extended and plain M3U,
// Merge, failed saves, Export, and the reader's line handling.

#include "tests/player/player_window_fixture.h"

#include "app/core/services.h"
#include "app/library/global.h"
#include "app/player/player.h"
#include "app/player/playlist_format.h"
#include "app/settings/store.h"
#include "app/tags/mpeg.h"
#include "platform/media/media.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"
#include "tests/player/tagbuild.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QUrl>
#include <QFile>
#include <QFrame>
#include <QMenu>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mainwindow;
using namespace tagbuild;

namespace {

struct Files {
    QString folder;    // the tracks
    QString ann, bob, cy, wav;
    QByteArray audio;
    TestLibrary library;
};
Files* files = nullptr;

class PlayListFiles_ : public playertest::PlayerWindowTest {
protected:
    static void SetUpTestSuite() {
        files = new Files;
        Files& f = *files;
        f.folder = testsupport::NewScratchFolder(QStringLiteral("tracks"));
        const QString tone = f.folder + QStringLiteral("/tone.tmp");
        EXPECT_TRUE(testsupport::MakeMp3(tone, 1.0, {QStringLiteral("-b"), QStringLiteral("128")}));
        f.audio = testsupport::ReadAll(tone);
        QFile::remove(tone);
        auto track = [&f](const QString& name, const char* artist, const char* album, const char* title) {
            const QString path = f.folder + QLatin1Char('/') + name;
            EXPECT_TRUE(testsupport::WriteAll(path, Tag(TextFrame("TPE1", QString::fromUtf8(artist)) +
                                                         TextFrame("TALB", QString::fromUtf8(album)) +
                                                         TextFrame("TIT2", QString::fromUtf8(title))) +
                                                         f.audio));
            return path;
        };
        f.ann = track(QStringLiteral("Ann - One.mp3"), "Ann", "Reds", "One");
        f.bob = track(QStringLiteral("Bob - Two.mp3"), "Bob", "Blues", "Two");
        f.cy = track(QStringLiteral("Café - Three.mp3"), "Cy", "Greens", "Three");
        f.wav = f.folder + QStringLiteral("/Chime.wav");
        EXPECT_TRUE(testsupport::MakeWav(f.wav, 1.0));
        f.library = SampleLibrary(1);
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartWindow(files->library.otl));
        PlayListFile.clear();
        lists = testsupport::NewScratchFolder(QStringLiteral("lists"));
        boxes.Clear();
    }
    QStringList Rows() const {
        QStringList rows;
        for (int i = 1; i <= base->Play_List->Count(); ++i) rows << base->Play_List->RowTexts(i).mid(0, 3).join(QLatin1Char('/'));
        return rows;
    }
    QString List(const QString& name, const QByteArray& bytes) const {
        const QString path = lists + QLatin1Char('/') + name;
        EXPECT_TRUE(testsupport::WriteAll(path, bytes));
        return path;
    }
    void Open(const QString& path) {
        boxes.File(path);
        base->mnu_PlayList_Open_Click();
    }

    QString lists;
};

TEST_F(PlayListFiles_, SaveWritesTheMarkedFormatAndTheListReopensWithItsTexts) {
    Entries({files->ann, files->bob});
    base->Play_List->SetText(2, QStringLiteral("Bobby | Jr"));   // a separator inside a text
    base->Play_List->SetSubItem(1, 2, QStringLiteral("One\r\nmore"));  // a line break inside a text
    base->Add_Track_To_Array(files->wav);
    base->Play_List->AddRow({QStringLiteral("Bell"), QStringLiteral("Tower"), QStringLiteral("Noon"), QStringLiteral("00:01")});
    const QString target = lists + QStringLiteral("/Saved.m3u");
    boxes.File(target);
    base->mnu_PlayList_Save_Click();  // no list file yet: Save As
    const ui::script::Shown dialog = boxes.Last();
    EXPECT_EQ(dialog.title, QStringLiteral("Save Playlist As"));
    EXPECT_NE(dialog.mode, 1);
    EXPECT_EQ(dialog.filter, QStringLiteral("Orvo's MP3 Tunarium Playlist Files (*.m3u)") + QChar(0) +
                                 QStringLiteral("*.m3u") + QChar(0));
    EXPECT_EQ(dialog.defaultExtension, QStringLiteral("m3u"));
    EXPECT_EQ(PlayListFile, target);
    EXPECT_EQ(PlayListFolder, lists);
    EXPECT_EQ(StoredSetting(QStringLiteral("Folders"), QStringLiteral("Playlists")), lists);
    const QByteArray expected = "#ORVOM3U\r\n"
                                "#ORVOINF:Ann | Reds | One  more | 00:01\r\n" + files->ann.toUtf8() + "\r\n"
                                "#ORVOINF:Bobby | Jr | Blues | Two | 00:01\r\n" + files->bob.toUtf8() + "\r\n"
                                "#ORVOINF:Bell | Tower | Noon | 00:01\r\n" + files->wav.toUtf8() + "\r\n";
    EXPECT_EQ(testsupport::ReadAll(target), expected);

    // Reopened: the stored texts, not the tags; the WAV entry is dropped with its line; the
    // fourth field of "Bobby | Jr" spills over and further fields are ignored.
    base->Play_List->SetText(1, QStringLiteral("Changed"));
    Open(target);
    EXPECT_EQ(PlayListCount, 2);
    EXPECT_EQ(Rows(), (QStringList{"Ann/Reds/One  more", "Bobby/Jr/Blues"}));
    EXPECT_EQ(base->Play_List->SubItem(2, 3), QStringLiteral("Two"));
    EXPECT_TRUE(IsPlaying);
    EXPECT_EQ(PlayingFile, files->ann);
    EXPECT_EQ(base->Play_List->SelectedItem(), 1);
    EXPECT_EQ(PlayingArtist, QStringLiteral("Ann"));
    EXPECT_EQ(PlayingAlbum, QStringLiteral("Reds"));
    EXPECT_FALSE(base->PlayListLoading);
    EXPECT_TRUE(base->Play_List->isEnabled());
    EXPECT_FALSE(base->PlayShield->isVisibleTo(base.get()));
    EXPECT_TRUE(base->mnu_Playlist->menuAction()->isEnabled());

    // Save again: the same bytes, written over the list file.
    boxes.Clear();
    base->mnu_PlayList_Save_Click();
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(testsupport::ReadAll(target).count("#ORVOINF:"), 2);
}

// A list as full as its count goes (32,767 entries, the 16-bit limit) is saved whole.
TEST_F(PlayListFiles_, AFullListIsSavedWhole) {
    for (int i = 1; i <= kMaxPlayListEntries; ++i) {
        base->Add_Track_To_Array(files->ann);
        base->Play_List->AddRow({QStringLiteral("Ann"), QStringLiteral("Reds"), QStringLiteral("One %1").arg(i), QStringLiteral("00:01")});
    }
    ASSERT_EQ(PlayListCount, kMaxPlayListEntries);
    const QString target = lists + QStringLiteral("/Full.m3u");
    boxes.File(target);
    base->mnu_PlayList_Save_As_Click();
    const QByteArray saved = testsupport::ReadAll(target);
    EXPECT_EQ(saved.count("#ORVOINF:"), kMaxPlayListEntries);
    EXPECT_TRUE(saved.endsWith("#ORVOINF:Ann | Reds | One 32767 | 00:01\r\n" + files->ann.toUtf8() + "\r\n"));
}

TEST_F(PlayListFiles_, MarkedListsDropVanishedFilesWithTheirLinesAndStopAtAnEarlyEnd) {
    const QString gone = files->folder + QStringLiteral("/Gone.mp3");
    const QByteArray body = "#ORVOM3U\r\n#ORVOINF:A1 | B1 | C1 | 1\r\n" + gone.toUtf8() +
                            "\r\n#ORVOINF:A2 | B2 | C2 | 2\r\n" + files->bob.toUtf8() + "\r\n" + files->ann.toUtf8() +
                            "\r\n#ORVOINF:A3 | B3 | C3 | 3\r\n";
    Open(List(QStringLiteral("Marked.m3u"), body));
    ASSERT_EQ(PlayListCount, 2);
    EXPECT_EQ(PlayListFiles[1], files->bob);
    EXPECT_EQ(PlayListFiles[2], files->ann);
    // The path line without information gets its row from the tag.
    EXPECT_EQ(Rows(), (QStringList{"A2/B2/C2", "Ann/Reds/One"}));

    // A file that ends right after its marker gives an empty list and no playback.
    Open(List(QStringLiteral("Empty.m3u"), "#ORVOM3U\r\n"));
    EXPECT_EQ(PlayListCount, 0);
    EXPECT_FALSE(IsPlaying);
    EXPECT_TRUE(base->Play_List->isEnabled());
}

TEST_F(PlayListFiles_, ExtendedAndPlainListsResolveRelativePathsAndReadTheTags) {
    // Relative paths from the list's folder, LF line ends, information lines ignored, web
    // lines skipped ("HTTP:" is not a web line and names no file), a Windows-1252 name.
    const QString sub = lists + QStringLiteral("/sub");
    QDir().mkpath(sub);
    QFile::copy(files->bob, sub + QStringLiteral("/Bob.mp3"));
    QByteArray latin1Name = "Caf\xE9.mp3";
    QFile::copy(files->cy, lists + QStringLiteral("/Café.mp3"));
    const QByteArray extended = "#EXTM3U\n#EXTINF:1,Wrong - Texts\nhttp://radio/stream.mp3\nwww.radio.example/a.mp3\n"
                                "HTTP://radio/b.mp3\nsub/Bob.mp3\n" + latin1Name + "\r\n" + files->ann.toUtf8() + "\n";
    Open(List(QStringLiteral("Ext.m3u"), extended));
    ASSERT_EQ(PlayListCount, 3);
    EXPECT_EQ(PlayListFiles[1], lists + QStringLiteral("/sub/Bob.mp3"));
    EXPECT_EQ(PlayListFiles[2], lists + QStringLiteral("/Café.mp3"));
    EXPECT_EQ(PlayListFiles[3], files->ann);
    EXPECT_EQ(Rows(), (QStringList{"Bob/Blues/Two", "Cy/Greens/Three", "Ann/Reds/One"}));
    EXPECT_EQ(base->Play_List->SubItem(1, 3), QStringLiteral("00:01"));
    EXPECT_EQ(base->Play_List->SelectedItem(), 1);
    EXPECT_EQ(PlayingArtist, QStringLiteral("Bob"));
    EXPECT_EQ(PlayingAlbum, QStringLiteral("Blues"));
    // The first entry started once its row was there: the player took its Time.
    EXPECT_TRUE(IsPlaying);
    EXPECT_EQ(PlayingFile, lists + QStringLiteral("/sub/Bob.mp3"));
    EXPECT_EQ(PlayingTime, QStringLiteral("00:01"));

    // A list as another player writes it: entries as file URLs, UTF-8 and blanks encoded.
    const QByteArray cafe = QUrl::fromLocalFile(lists + QStringLiteral("/Café.mp3")).toEncoded();
    Open(List(QStringLiteral("Other.m3u"), "#EXTM3U\n#EXTINF:1,Cy - Three\n" + cafe + "\n#EXTINF:1,Bob - Two\n" +
                                               QUrl::fromLocalFile(lists + QStringLiteral("/sub/Bob.mp3")).toEncoded() + "\n"));
    ASSERT_EQ(PlayListCount, 2);
    EXPECT_EQ(PlayListFiles[1], lists + QStringLiteral("/Café.mp3"));
    EXPECT_EQ(Rows(), (QStringList{"Cy/Greens/Three", "Bob/Blues/Two"}));

    // A plain list: its first line is an entry; a FIFO is not a track (and never blocks).
    const QString fifo = lists + QStringLiteral("/pipe.mp3");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Open(List(QStringLiteral("Plain.m3u"), "pipe.mp3\r\n" + files->ann.toUtf8() + "\r\nsub/Bob.mp3"));
    ASSERT_EQ(PlayListCount, 2);
    EXPECT_EQ(Rows(), (QStringList{"Ann/Reds/One", "Bob/Blues/Two"}));

    // Lists saved with a UTF-8 byte order mark (as Windows players save "m3u8" lists): the mark
    // is no part of the first line, whether that is the marker or an entry.
    const QByteArray bom = "\xEF\xBB\xBF";
    Open(List(QStringLiteral("BomExt.m3u"), bom + "#EXTM3U\r\n#EXTINF:1,Bob - Two\r\nsub/Bob.mp3\r\n"));
    ASSERT_EQ(PlayListCount, 1);
    EXPECT_EQ(PlayListFiles[1], lists + QStringLiteral("/sub/Bob.mp3"));
    Open(List(QStringLiteral("BomPlain.m3u"), bom + "sub/Bob.mp3\r\n" + files->ann.toUtf8() + "\r\n"));
    ASSERT_EQ(PlayListCount, 2);
    EXPECT_EQ(Rows(), (QStringList{"Bob/Blues/Two", "Ann/Reds/One"}));
}

// A list read within a blink of the shield showing lets the message loop run neither while it is
// read nor once its first entry starts: the reading's per-line yield and the yield after the start
// wait for the blink, as after a progress box (a pass of the loop under the shield would paint the
// whole window once more), and the window paints after the command.
TEST_F(PlayListFiles_, AListReadWithinABlinkPaintsOnlyAfterItsEnd) {
    const QString list = List(QStringLiteral("Quick.m3u"), files->ann.toUtf8() + "\n" + files->bob.toUtf8() + "\n" +
                                                             files->cy.toUtf8() + "\n");
    // The window's yield is due when the Open begins: its last pass is longer ago than its rate.
    base->YieldSometimes(true);
    QElapsedTimer sinceYield;
    sinceYield.start();
    while (sinceYield.elapsed() <= Base::kYieldIntervalMs) QThread::yieldCurrentThread();
    const unsigned passes = base->YieldPasses();
    // The Open's first pass of the message loop: when it came, and whether it was a yield's.
    QElapsedTimer open;
    qint64 firstPassAt = -1;
    unsigned passesThen = 0;
    QTimer::singleShot(0, base.get(), [&] {
        if (firstPassAt >= 0) return;
        firstPassAt = open.elapsed();
        passesThen = base->YieldPasses();
    });
    open.start();
    Open(list);
    const qint64 took = open.elapsed();
    const qint64 passAt = firstPassAt;
    const unsigned passesAt = passesThen;
    // The pass after the command (the one that paints the window), with the checks' values taken.
    QCoreApplication::processEvents();
    ASSERT_EQ(PlayListCount, 3);
    EXPECT_EQ(Rows(), (QStringList{"Ann/Reds/One", "Bob/Blues/Two", "Cy/Greens/Three"}));
    EXPECT_GE(firstPassAt, 0);
    // An Open over within the blink let no pass run; a pass during a longer one (a machine too busy
    // to read three entries by then) was the window's yield, a blink after the shield showed.
    if (took < Base::kBlinkMs) EXPECT_LT(passAt, 0) << "a pass of the message loop while the list was opened";
    if (passAt >= 0) {
        EXPECT_GE(passAt, Base::kBlinkMs) << "a yield while the list was read";
        EXPECT_NE(passesAt, passes) << "a pass that was not the window's yield";
    }
}

// Files named again, with refused entries between them: each entry's row holds its own file's
// texts. In a marked list a file first taken with its information line and then named without
// one gets its tag's texts for the second entry.
TEST_F(PlayListFiles_, FilesNamedAgainGetTheirOwnRows) {
    const QString fifo = lists + QStringLiteral("/again.mp3");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray ann = files->ann.toUtf8(), bob = files->bob.toUtf8(), cy = files->cy.toUtf8();
    Open(List(QStringLiteral("Again.m3u"),
              ann + "\r\nagain.mp3\r\n" + bob + "\r\n" + ann + "\r\ngone.mp3\r\n" + bob + "\r\n" + ann + "\r\n" + cy + "\r\n"));
    ASSERT_EQ(PlayListCount, 6);
    EXPECT_EQ(Rows(), (QStringList{"Ann/Reds/One", "Bob/Blues/Two", "Ann/Reds/One", "Bob/Blues/Two", "Ann/Reds/One",
                                   "Cy/Greens/Three"}));
    Open(List(QStringLiteral("AgainMarked.m3u"), "#ORVOM3U\r\n#ORVOINF:Given | Texts | Here | 00:09\r\n" + ann + "\r\n" +
                                                        ann + "\r\n" + cy + "\r\n#ORVOINF:C | D | E | 00:07\r\n" + cy + "\r\n"));
    ASSERT_EQ(PlayListCount, 4);
    EXPECT_EQ(Rows(), (QStringList{"Given/Texts/Here", "Ann/Reds/One", "Cy/Greens/Three", "C/D/E"}));
}

// The reader numbers the paths it takes in the order it first takes them; refused paths take
// no number, and a path named again keeps its number.
TEST(PlayListFormat, ThePathsTakenAreNumberedOnce) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("numbers"));
    const QString a = folder + QStringLiteral("/a.mp3"), b = folder + QStringLiteral("/b.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(a, 0.3, {QStringLiteral("-b"), QStringLiteral("128")}));
    ASSERT_TRUE(QFile::copy(a, b));
    const QString list = folder + QStringLiteral("/List.m3u");
    ASSERT_TRUE(testsupport::WriteAll(list, "missing.mp3\nb.mp3\na.mp3\nmissing.mp3\nb.mp3\na.mp3\n"));
    playlistfile::Reader reader(list, folder);
    QStringList paths;
    QList<int> numbers;
    playlistfile::Item item;
    while (reader.Next(&item)) {
        paths << item.path;
        numbers << item.pathNumber;
    }
    EXPECT_EQ(paths, (QStringList{b, a, b, a}));
    EXPECT_EQ(numbers, (QList<int>{0, 1, 0, 1}));
}

// A list that names one file many times, and the file does not start (here the sound device
// refuses): Open passes over the entries without building a graph for each.
TEST_F(PlayListFiles_, OpenOfAListWhoseFileCannotPlayTriesThatFileOnce) {
    media::SetAudioSink(QStringLiteral("fakesink state-error=ready-to-paused"));
    QByteArray marked = "#ORVOM3U\r\n", plain;
    for (int i = 0; i < 40; ++i) {
        marked += "#ORVOINF:Ann | Reds | One | 00:01\r\n" + files->ann.toUtf8() + "\r\n";
        plain += files->ann.toUtf8() + "\r\n";
    }
    const QString copies = testsupport::NewScratchFolder(QStringLiteral("copies"));
    QByteArray distinct;
    for (int i = 0; i < 3; ++i) {
        const QString copy = copies + QStringLiteral("/c%1.mp3").arg(i);
        ASSERT_TRUE(QFile::copy(files->ann, copy));
        distinct += copy.toUtf8() + "\r\n";
    }
    const struct {
        const char* name;
        QByteArray list;
        int entries, graphs;
    } cases[] = {{"Same-marked.m3u", marked, 40, 1}, {"Same-plain.m3u", plain, 40, 1}, {"Distinct.m3u", distinct, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = media::Graph::RenderCount();
        Open(List(QString::fromLatin1(c.name), c.list));
        EXPECT_EQ(PlayListCount, c.entries);
        EXPECT_EQ(base->Play_List->Count(), c.entries);
        EXPECT_FALSE(IsPlaying);
        EXPECT_EQ(media::Graph::RenderCount() - before, c.graphs);
    }
    media::SetAudioSink(QStringLiteral("fakesink sync=false"));
    // The same list plays once the device takes it.
    Open(lists + QStringLiteral("/Same-marked.m3u"));
    EXPECT_TRUE(IsPlaying);
    EXPECT_EQ(PlayingFile, files->ann);
}

TEST_F(PlayListFiles_, OpenRefusesOtherNamesAndASecondOpenWhileLoading) {
    Entries({files->ann});
    // ".M3U" in capitals, a missing file and a cancelled dialog change nothing.
    for (const QString& answer : {List(QStringLiteral("Caps.M3U"), "#EXTM3U\n"), lists + QStringLiteral("/None.m3u"), QString()}) {
        MenuRefreshPending = false;
        Open(answer);
        EXPECT_EQ(PlayListCount, 1);
        EXPECT_TRUE(MenuRefreshPending);
    }
    // While a list is read, Open and Merge do nothing (no dialog either).
    boxes.Clear();
    base->PlayListLoading = true;
    base->mnu_PlayList_Open_Click();
    base->mnu_Playlist_Merge_Click();
    base->PlayListLoading = false;
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_EQ(PlayListCount, 1);

    // An Open started from inside the Open's yield (a menu of the cover window) is refused. The
    // Open lets the message loop run once it has lasted a blink: here its first entry's start
    // takes longer than that (each buffer held a moment on its way to the device).
    const QString list = List(QStringLiteral("Two.m3u"), files->ann.toUtf8() + "\n" + files->bob.toUtf8() + "\n");
    const QString sink = media::AudioSink();
    media::SetAudioSink(QStringLiteral("identity sleep-time=%1 ! ").arg((Base::kBlinkMs + 50) * 1000) + sink);
    bool nestedRan = false;
    QTimer::singleShot(0, base.get(), [&] {
        nestedRan = true;
        EXPECT_TRUE(base->PlayListLoading);
        EXPECT_FALSE(base->Play_List->isEnabled());
        base->mnu_PlayList_Open_Click();
    });
    Open(list);
    media::SetAudioSink(sink);
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(PlayListCount, 2);
    EXPECT_EQ(boxes.Count(), 1);  // only the first Open's dialog
}

TEST_F(PlayListFiles_, MergeAppendsAndRewritesTheCurrentListFile) {
    Entries({files->ann});
    const QString other = List(QStringLiteral("Other.m3u"), "#ORVOM3U\r\n#ORVOINF:X | Y | Z | 9\r\n" + files->bob.toUtf8() +
                                                                 "\r\n" + files->cy.toUtf8() + "\r\n");
    // "No" does nothing.
    boxes.Answer(ui::No);
    base->mnu_Playlist_Merge_Click();
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Merging Playlists"));
    EXPECT_EQ(boxes.Last().buttons, ui::YesNo);
    EXPECT_EQ(PlayListCount, 1);

    // No current list file: merged, nothing written.
    boxes.Answer(ui::Yes).File(other);
    base->mnu_Playlist_Merge_Click();
    EXPECT_EQ(Rows(), (QStringList{"Ann/Reds/One", "X/Y/Z", "Cy/Greens/Three"}));
    EXPECT_TRUE(PlayListFile.isEmpty());

    // With a current list file: it is rewritten with the merged list at once.
    const QString current = lists + QStringLiteral("/Current.m3u");
    boxes.File(current);
    base->mnu_PlayList_Save_As_Click();
    boxes.Answer(ui::Yes).File(other);
    base->mnu_Playlist_Merge_Click();
    EXPECT_EQ(PlayListCount, 5);
    EXPECT_EQ(PlayListFile, current);
    EXPECT_EQ(testsupport::ReadAll(current).count("#ORVOINF:"), 5);
    EXPECT_EQ(PlayListIndex, 1);
}

TEST_F(PlayListFiles_, AFailedSaveKeepsTheOldFileAndSaysSo) {
    Entries({files->ann, files->bob});
    const QString target = List(QStringLiteral("Keep.m3u"), "#ORVOM3U\r\n");
    PlayListFile = target;
    // The write cannot grow a file beyond a few bytes: it fails half-way.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 16;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    base->mnu_PlayList_Save_Click();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(testsupport::ReadAll(target), QByteArray("#ORVOM3U\r\n"));
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Save Playlist As"));
    EXPECT_EQ(boxes.Last().icon, ui::Exclamation);
    EXPECT_EQ(boxes.Last().buttons, ui::OKOnly);
    EXPECT_TRUE(boxes.Last().text.startsWith(target + QStringLiteral("\r\n")));
    EXPECT_GT(boxes.Last().text.size(), target.size() + 2);
    QStringList left = QDir(lists).entryList(QDir::Files);
    EXPECT_EQ(left, (QStringList{"Keep.m3u"}));  // no half-written file beside it

    // A folder the user may not write to (root writes anywhere: then the size limit above
    // stands for it).
    if (geteuid() != 0) {
        boxes.Clear();
        ASSERT_EQ(chmod(QFile::encodeName(lists).constData(), 0555), 0);
        base->mnu_PlayList_Save_Click();
        chmod(QFile::encodeName(lists).constData(), 0755);
        EXPECT_EQ(testsupport::ReadAll(target), QByteArray("#ORVOM3U\r\n"));
        EXPECT_EQ(boxes.Last().title, QStringLiteral("Save Playlist As"));
    }

    // Save As into a folder that does not exist: the message too, PlayListFile set anyway.
    boxes.Clear();
    boxes.File(lists + QStringLiteral("/missing/New.m3u"));
    base->mnu_PlayList_Save_As_Click();
    EXPECT_EQ(PlayListFile, lists + QStringLiteral("/missing/New.m3u"));
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Save Playlist As"));
}

TEST_F(PlayListFiles_, ExportCopiesTracksAndLeavesTracksInTheirOwnFolderWhole) {
    const QString second = testsupport::NewScratchFolder(QStringLiteral("again")) + QStringLiteral("/Ann - One.mp3");
    ASSERT_TRUE(testsupport::WriteAll(second, testsupport::ReadAll(files->bob)));
    Entries({files->ann, files->bob, second});
    const QByteArray annBytes = testsupport::ReadAll(files->ann), bobBytes = testsupport::ReadAll(files->bob);

    // Into the tracks' own folder: nothing is copied onto itself.
    boxes.Folder(files->folder);
    base->mnu_PlayList_Export_Click();
    EXPECT_EQ(testsupport::ReadAll(files->bob), bobBytes);
    // The third entry has the first one's name: it replaces that file (as the last copied).
    EXPECT_EQ(testsupport::ReadAll(files->ann), bobBytes);
    ASSERT_TRUE(testsupport::WriteAll(files->ann, annBytes));

    const QString target = testsupport::NewScratchFolder(QStringLiteral("export"));
    boxes.Folder(target);
    base->mnu_PlayList_Export_Click();
    EXPECT_EQ(testsupport::ReadAll(target + QStringLiteral("/Bob - Two.mp3")), bobBytes);
    EXPECT_EQ(testsupport::ReadAll(target + QStringLiteral("/Ann - One.mp3")), bobBytes);
    EXPECT_TRUE(base->mnu_PlayList_Export->isEnabled());

    // Entries deleted while the loop yields: it stops at the shorter list. The window last
    // yielded a blink before the command, so its first entry's yield is due.
    const QString third = testsupport::NewScratchFolder(QStringLiteral("export"));
    QTimer::singleShot(0, base.get(), [&] { base->Playlist_Track_Delete(3); base->Playlist_Track_Delete(2); });
    boxes.Folder(third);
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() <= Base::kBlinkMs) {
    }
    base->mnu_PlayList_Export_Click();
    EXPECT_EQ(QDir(third).entryList(QDir::Files), (QStringList{"Ann - One.mp3"}));
    EXPECT_EQ(testsupport::ReadAll(third + QStringLiteral("/Ann - One.mp3")), annBytes);
}

TEST(PlayListFormat, LinesPathsAndTheWrittenForm) {
    EXPECT_EQ(playlistfile::DecodeLine("Caf\xC3\xA9"), QStringLiteral("Café"));
    EXPECT_EQ(playlistfile::DecodeLine("Caf\xE9 \x80"), QStringLiteral("Café €"));
    EXPECT_EQ(playlistfile::ResolvePath(QStringLiteral("/abs/a.mp3"), QStringLiteral("/lists")), QStringLiteral("/abs/a.mp3"));
    EXPECT_EQ(playlistfile::ResolvePath(QStringLiteral("a.mp3"), QStringLiteral("/lists")), QStringLiteral("/lists/a.mp3"));
    EXPECT_EQ(playlistfile::ResolvePath(QStringLiteral("\\\\server\\a.mp3"), QStringLiteral("/l/")),
              QStringLiteral("/l/\\\\server\\a.mp3"));
    // Local file URLs as other players write them; any other URL is no path of ours.
    const struct {
        const char* line;
        const char* path;
    } urls[] = {
        {"file:///music/My%20Song%20%2350%25.mp3", "/music/My Song #50%.mp3"},
        {"file:///music/Zo%C3%AB%20Keating/a.mp3", "/music/Zoë Keating/a.mp3"},
        {"file://localhost/music/a.mp3", "/music/a.mp3"},
        {"file:/music/a.mp3", "/music/a.mp3"},
        {"file:///music/My Song 50%.mp3", "/music/My Song 50%.mp3"},
        {"file://server/music/a.mp3", "/l/file://server/music/a.mp3"},
        {"file:music/a.mp3", "/l/file:music/a.mp3"},
    };
    for (const auto& u : urls)
        EXPECT_EQ(playlistfile::ResolvePath(QString::fromUtf8(u.line), QStringLiteral("/l")), QString::fromUtf8(u.path))
            << u.line;
    playlistfile::Item good, broken;
    good.path = QStringLiteral("/a.mp3");
    good.info = {QStringLiteral("A\nB"), QStringLiteral("C"), QString(), QStringLiteral("D\r")};
    broken.path = QStringLiteral("/b\n.mp3");
    EXPECT_EQ(playlistfile::WriteMarked({good, broken}), QByteArray("#ORVOM3U\r\n#ORVOINF:A B | C |  | D \r\n/a.mp3\r\n"));
}

// The play list's file check reads each file once; it decides as the engine's frame search does.
TEST(PlayListFormat, TheFileCheckAgreesWithTheFrameSearch) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("accept"));
    const QString tone = folder + QStringLiteral("/tone.mp3"), low = folder + QStringLiteral("/low.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(tone, 1.0, {QStringLiteral("-b"), QStringLiteral("128")}));
    ASSERT_TRUE(testsupport::MakeMp3(low, 1.0, {QStringLiteral("-b"), QStringLiteral("32")}));  // MPEG-2
    // Free format: every frame has bit-rate index 0; only the next header tells its length.
    const QString free = folder + QStringLiteral("/free-source.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(free, 1.0, {QStringLiteral("--freeformat"), QStringLiteral("-b"), QStringLiteral("400")}));
    const QByteArray audio = testsupport::ReadAll(tone);
    const auto tag = [](char version, const QByteArray& body) {
        const int n = int(body.size());
        return QByteArray("ID3", 3) + version + QByteArray(2, '\0') + char((n >> 21) & 0x7F) +
               char((n >> 14) & 0x7F) + char((n >> 7) & 0x7F) + char(n & 0x7F) + body;
    };
    const auto v23 = [&](const QByteArray& body) { return tag(3, body); };
    const QByteArray sync = QByteArray("\xFF\xFB\x90\x64", 4);
    const struct {
        const char* name;
        QByteArray bytes;
        bool accepted;
    } cases[] = {
        {"bare.mp3", audio, true},
        {"small-tag.mp3", v23(QByteArray("TIT2\0\0\0\x04\0\0\0One", 14) + QByteArray(100, '\0')) + audio, true},
        {"large-tag.mp3", v23(QByteArray(20000, '\0')) + audio, true},
        // A sync pattern inside a tag that the search skips, and one of another version.
        {"sync-in-tag.mp3", v23(sync + QByteArray(50, '\0')) + testsupport::ReadAll(low), false},
        {"sync-in-v24-tag.mp3", tag(4, sync + QByteArray(50, '\0')) + testsupport::ReadAll(low), false},
        {"sync-in-v22-tag.mp3", tag(2, sync + QByteArray(50, '\0')) + testsupport::ReadAll(low), false},
        {"v24-tag.mp3", QByteArray("ID3\x04\0\0\0\0\0\x08", 10) + sync + QByteArray(4, '\0') + audio, true},
        {"mpeg2.mp3", testsupport::ReadAll(low), false},
        {"late-frame.mp3", QByteArray(9000, 'x') + audio, true},
        {"tag-beyond-end.mp3", v23(QByteArray()).left(7) + sync, false},
        {"short.mp3", QByteArray("ID3\x03", 4) + sync, false},
        {"empty.mp3", QByteArray(), false},
        {"text.mp3", QByteArray(5000, 'w'), false},
        {"free-format.mp3", testsupport::ReadAll(free), true},
        {"tagged-free-format.mp3", v23(QByteArray(100, '\0')) + testsupport::ReadAll(free), true},
        // A lone free-format header before the real first frame.
        {"lone-free-header.mp3", QByteArray("\xFF\xFB\x04\x64", 4) + QByteArray(60, 'x') + audio, true},
        // First frames about the end of the file's first 4 KB: the header whole in it, cut by
        // it, just behind it, and further on behind a tag that fills most of it.
        {"frame-ends-at-4k.mp3", v23(QByteArray(4082, '\0')) + audio, true},
        {"frame-at-4k-2.mp3", v23(QByteArray(4084, '\0')) + audio, true},
        {"frame-at-4k-1.mp3", v23(QByteArray(4085, '\0')) + audio, true},
        {"frame-at-4k.mp3", v23(QByteArray(4086, '\0')) + audio, true},
        {"mpeg2-at-4k-1.mp3", v23(QByteArray(4085, '\0')) + testsupport::ReadAll(low), false},
        {"mpeg2-at-4k-2.mp3", v23(QByteArray(4084, '\0')) + testsupport::ReadAll(low), false},
        {"late-frame-behind-tag.mp3", v23(QByteArray(3000, '\0')) + QByteArray(2000, 'x') + audio, true},
        {"mpeg2-late-behind-tag.mp3", v23(QByteArray(3000, '\0')) + QByteArray(2000, 'x') + testsupport::ReadAll(low), false},
        {"no-frame-in-block.mp3", v23(QByteArray(3000, '\0')) + QByteArray(4100, 'x') + audio, true},
        // Files that end in a header's first bytes just after the first 4 KB: its first
        // three bytes decide (the fourth, which reads as zero, does not).
        {"ends-in-header-after-4k.mp3", v23(QByteArray(4085, '\0')) + sync.left(3), true},
        {"ends-at-sync-after-4k.mp3", v23(QByteArray(4085, '\0')) + sync.left(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(testsupport::WriteAll(path, c.bytes));
        EXPECT_EQ(playlistfile::AcceptPath(path), c.accepted);
        EXPECT_EQ(playlistfile::AcceptPath(path), IsMpeg1Layer3(path));
    }
    // Not regular files, and no file at all.
    const QString fifo = folder + QStringLiteral("/pipe.mp3");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(playlistfile::AcceptPath(fifo));
    EXPECT_FALSE(playlistfile::AcceptPath(folder));
    EXPECT_FALSE(playlistfile::AcceptPath(folder + QStringLiteral("/gone.mp3")));
    EXPECT_FALSE(playlistfile::AcceptPath(QString()));
}

// The check of a list's paths one after another answers as AcceptPath does for each, whatever
// folders the paths come from and in what order: files of one name in two folders, a folder
// left and come back to, a linked file and a linked folder, ".." on the way, names of folders.
TEST(PlayListFormat, TheListsFileCheckAnswersPathByPath) {
    const QString root = testsupport::NewScratchFolder(QStringLiteral("check"));
    const QString a = root + QStringLiteral("/a"), b = root + QStringLiteral("/b");
    ASSERT_TRUE(QDir().mkpath(a + QStringLiteral("/sub.mp3")) && QDir().mkpath(b));
    ASSERT_TRUE(testsupport::MakeMp3(a + QStringLiteral("/one.mp3"), 1.0, {QStringLiteral("-b"), QStringLiteral("128")}));
    ASSERT_TRUE(testsupport::MakeMp3(b + QStringLiteral("/one.mp3"), 1.0, {QStringLiteral("-b"), QStringLiteral("32")}));
    const QByteArray good = testsupport::ReadAll(a + QStringLiteral("/one.mp3"));
    const QByteArray mpeg2 = testsupport::ReadAll(b + QStringLiteral("/one.mp3"));
    ASSERT_TRUE(testsupport::WriteAll(a + QStringLiteral("/two.mp3"), good));
    ASSERT_TRUE(testsupport::WriteAll(b + QStringLiteral("/two.mp3"), mpeg2));
    ASSERT_TRUE(testsupport::WriteAll(a + QStringLiteral("/text.mp3"), QByteArray(5000, 'w')));
    ASSERT_TRUE(testsupport::WriteAll(b + QStringLiteral("/three.mp3"), good));
    ASSERT_EQ(mkfifo(QFile::encodeName(a + QStringLiteral("/pipe.mp3")).constData(), 0600), 0);
    ASSERT_EQ(symlink("one.mp3", QFile::encodeName(a + QStringLiteral("/link.mp3")).constData()), 0);
    ASSERT_EQ(symlink("b", QFile::encodeName(root + QStringLiteral("/linked")).constData()), 0);
    const struct {
        const char* path;  // under the scratch folder
        bool accepted;
    } paths[] = {
        {"/a/one.mp3", true},       {"/a/two.mp3", true},         {"/a/text.mp3", false},
        {"/a/pipe.mp3", false},     {"/a/sub.mp3", false},        {"/a/gone.mp3", false},
        {"/a/link.mp3", true},      {"/a/", false},               {"/b/one.mp3", false},
        {"/b/two.mp3", false},      {"/b/three.mp3", true},       {"/a/two.mp3", true},
        {"/a/one.mp3", true},       {"/linked/one.mp3", false},   {"/linked/three.mp3", true},
        {"/a/../b/one.mp3", false}, {"/a/../b/three.mp3", true},  {"/a/sub.mp3/../one.mp3", true},
        {"/a/sub.mp3/../two.mp3", true}, {"/b/two.mp3", false},   {"/gone/one.mp3", false},
        {"/gone/two.mp3", false},   {"/a/one.mp3", true},
    };
    playlistfile::FileCheck check;
    for (const auto& p : paths) {
        const QString path = root + QString::fromLatin1(p.path);
        EXPECT_EQ(check.Accept(path), p.accepted) << p.path;
        EXPECT_EQ(playlistfile::AcceptPath(path), p.accepted) << p.path;
    }
    // A folder taken away and made again between two paths of it, with the check told so: the
    // second is looked for where the path names it now.
    EXPECT_TRUE(check.Accept(b + QStringLiteral("/three.mp3")));
    EXPECT_TRUE(check.Accept(b + QStringLiteral("/three.mp3")));
    ASSERT_TRUE(QDir(b).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(b) && testsupport::WriteAll(b + QStringLiteral("/four.mp3"), good));
    check.Forget();
    EXPECT_TRUE(check.Accept(b + QStringLiteral("/four.mp3")));
    EXPECT_FALSE(check.Accept(QString()));
}

// Work that runs in the reader's yield may take a folder away and make it again: the entries
// after it are looked for where their paths name them now.
TEST(PlayListFormat, TheReaderLooksFoldersUpAgainAfterAYield) {
    const QString root = testsupport::NewScratchFolder(QStringLiteral("yield"));
    const QString folder = root + QStringLiteral("/album");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(testsupport::MakeMp3(folder + QStringLiteral("/one.mp3"), 1.0, {QStringLiteral("-b"), QStringLiteral("128")}));
    const QByteArray good = testsupport::ReadAll(folder + QStringLiteral("/one.mp3"));
    ASSERT_TRUE(testsupport::WriteAll(folder + QStringLiteral("/two.mp3"), good));
    const QString list = root + QStringLiteral("/list.m3u");
    ASSERT_TRUE(testsupport::WriteAll(list, "album/one.mp3\r\nalbum/two.mp3\r\nalbum/three.mp3\r\n"));
    playlistfile::Reader reader(list, root);
    int lines = 0;
    reader.yield = [&] {
        if (++lines != 3) return false;
        EXPECT_TRUE(QDir(folder).removeRecursively());
        EXPECT_TRUE(QDir().mkpath(folder) && testsupport::WriteAll(folder + QStringLiteral("/three.mp3"), good));
        return true;
    };
    QStringList taken;
    playlistfile::Item item;
    while (reader.Next(&item)) taken << item.path.mid(root.size());
    EXPECT_EQ(taken, (QStringList{"/album/one.mp3", "/album/two.mp3", "/album/three.mp3"}));
}

// The reader takes the file in pieces of a megabyte: a line that crosses a piece's end, whose CR
// and LF fall into two pieces, that ends or starts exactly at a piece's end, and a last line
// without its end come out whole.
TEST(PlayListFormat, LinesAcrossTheReadPiecesComeOutWhole) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("pieces"));
    const QString track = folder + QStringLiteral("/Tone.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(track, 0.5, {QStringLiteral("-b"), QStringLiteral("128")}));
    constexpr qsizetype kPiece = qsizetype(1) << 20;
    const QByteArray header = "#EXTM3U\r\n", first = "Tone.mp3\n", second = track.toUtf8() + "\r\n";
    // Comment lines of exactly `bytes` bytes in all.
    const auto comments = [](qsizetype bytes) {
        QByteArray out;
        while (bytes - out.size() > 4000) out += "#" + QByteArray(3997, 'x') + "\r\n";
        return out + "#" + QByteArray(bytes - out.size() - 2, 'x') + "\n";
    };
    // Where the second entry's line starts.
    const struct {
        const char* name;
        qsizetype start;
    } cases[] = {{"CR and LF in two pieces", kPiece + 1 - second.size()},
                 {"ends at a piece's end", kPiece - second.size()},
                 {"crosses a piece's end", kPiece - 3},
                 {"starts a piece", kPiece},
                 {"the first line starts a piece", kPiece + first.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes =
            header + comments(c.start - header.size() - first.size()) + first + second + "Tone.mp3";
        ASSERT_EQ(bytes.indexOf(second), c.start);
        const QString list = folder + QStringLiteral("/List.m3u");
        ASSERT_TRUE(testsupport::WriteAll(list, bytes));
        playlistfile::Reader reader(list, folder);
        QStringList paths;
        playlistfile::Item item;
        while (reader.Next(&item)) paths << item.path;
        EXPECT_EQ(paths, QStringList({track, track, track}));
    }
}

}  // namespace

namespace {

// The highest resident memory of this process so far, in kB (0 when unknown).
// Sets the process's peak resident size back to what it holds now, so that the next peak is
// the code's that runs after, not an earlier test's.
void ResetPeakResident() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

qint64 PeakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// A file of `holeBytes` zero bytes (a sparse file: no disk space) and then `tail`.
bool WriteAfterHole(const QString& path, qint64 holeBytes, const QByteArray& tail) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(holeBytes) || !file.seek(holeBytes))
        return false;
    return file.write(tail) == tail.size();
}

}  // namespace

// A line longer than the longest path names no file: it is passed over and the lines after it
// are read; a line of exactly that length is read. Also the first and the last line.
TEST(PlayListFormat, LinesLongerThanAPathArePassedOver) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("long"));
    const QString track = folder + QStringLiteral("/Tone.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(track, 0.5, {QStringLiteral("-b"), QStringLiteral("128")}));
    const QByteArray path = track.toUtf8();
    const auto info = [](qsizetype bytes) {
        QByteArray line = "#ORVOINF:";
        return line + QByteArray(bytes - line.size(), 'a');
    };
    const QString list = folder + QStringLiteral("/List.m3u");
    const struct {
        const char* name;
        QByteArray bytes;
        QList<qsizetype> infoSizes;  // per entry: the Artist text's length, -1 without information
    } cases[] = {
        {"longest info line with CR", "#ORVOM3U\r\n" + info(playlistfile::kLongestLine) + "\r\n" + path + "\r\n",
         {playlistfile::kLongestLine - 9}},
        {"longest info line with LF", "#ORVOM3U\n" + info(playlistfile::kLongestLine) + "\n" + path + "\n",
         {playlistfile::kLongestLine - 9}},
        {"one byte more", "#ORVOM3U\r\n" + info(playlistfile::kLongestLine + 1) + "\r\n" + path + "\r\n", {-1}},
        {"one byte more with LF", "#ORVOM3U\n" + info(playlistfile::kLongestLine + 1) + "\n" + path + "\n", {-1}},
        {"far more, then more entries",
         "#ORVOM3U\r\n" + info(10 * playlistfile::kLongestLine) + "\r\n" + path + "\r\n" + info(20) + "\r\n" + path +
             "\r\n",
         {-1, 11}},
        {"an over-long first line", QByteArray(70000, 'x') + "\n" + path + "\n" + path, {-1, -1}},
        {"an over-long last line without its end", path + "\n" + QByteArray(70000, '/'), {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::WriteAll(list, c.bytes));
        playlistfile::Reader reader(list, folder);
        QList<qsizetype> sizes;
        playlistfile::Item item;
        while (reader.Next(&item)) {
            EXPECT_EQ(item.path, track);
            sizes << (item.hasInfo ? item.info[0].size() : -1);
        }
        EXPECT_EQ(sizes, c.infoSizes);
    }
}

// A list without line breaks (here 2 GB of zero bytes before one entry) is read once, in little
// memory, and the reader offers its caller a yield while it passes over the long line.
TEST(PlayListFormat, AListWithoutLineBreaksIsReadOnceInLittleMemory) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("nobreaks"));
    const QString track = folder + QStringLiteral("/Tone.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(track, 0.5, {QStringLiteral("-b"), QStringLiteral("128")}));
    const QString list = folder + QStringLiteral("/Zeros.m3u");
    ASSERT_TRUE(WriteAfterHole(list, qint64(2) << 30, "\nTone.mp3\n"));
    ResetPeakResident();
    const qint64 peakBefore = PeakResidentKb();
    playlistfile::Reader reader(list, folder);
    int yields = 0;
    reader.yield = [&yields] {
        ++yields;
        return false;
    };
    QStringList paths;
    playlistfile::Item item;
    while (reader.Next(&item)) paths << item.path;
    EXPECT_EQ(paths, QStringList{track});
    EXPECT_GT(yields, 1000);
    EXPECT_LT(PeakResidentKb() - peakBefore, 64 * 1024);
}

// Lists that once held Open for minutes: the window answers while Open reads a list without
// line breaks, and while it looks for an entry that starts in a list of distinct files none of
// which can (each lasts less than a second). Open ends when every entry has failed once; a
// Stop meanwhile ends the search at once.
TEST_F(PlayListFiles_, HostileListsOpenWhileTheWindowAnswers) {
    int ticks = 0;
    int graphsAtTick = -1;  // the graphs built by this Open when the timer last fired
    int graphsBefore = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        graphsAtTick = media::Graph::RenderCount() - graphsBefore;
    });

    // No line breaks: 256 MB of zero bytes, then one entry.
    const QString zeros = lists + QStringLiteral("/Zeros.m3u");
    ASSERT_TRUE(WriteAfterHole(zeros, qint64(256) << 20, "\n" + files->ann.toUtf8() + "\n"));
    timer.start();
    Open(zeros);
    timer.stop();
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(PlayListCount, 1);
    EXPECT_TRUE(IsPlaying);
    base->Stop_Track_Click();

    // Distinct files shorter than a second: every start fails.
    const QString shortFolder = testsupport::NewScratchFolder(QStringLiteral("short"));
    const QString first = shortFolder + QStringLiteral("/s0.mp3");
    ASSERT_TRUE(testsupport::MakeMp3(first, 0.3, {QStringLiteral("-b"), QStringLiteral("128")}));
    constexpr int kEntries = 12;
    QByteArray distinct;
    for (int i = 0; i < kEntries; ++i) {
        const QString copy = shortFolder + QStringLiteral("/s%1.mp3").arg(i);
        if (i > 0) {
            ASSERT_TRUE(QFile::copy(first, copy));
        }
        distinct += copy.toUtf8() + "\n";
    }
    const QString shortList = List(QStringLiteral("Short.m3u"), distinct);
    QVector<int> graphsSeen;
    QObject::connect(&timer, &QTimer::timeout, [&] { graphsSeen << graphsAtTick; });
    graphsBefore = media::Graph::RenderCount();
    timer.start();
    Open(shortList);
    timer.stop();
    EXPECT_EQ(PlayListCount, kEntries);
    EXPECT_FALSE(IsPlaying);
    EXPECT_FALSE(base->PlayListLoading);
    EXPECT_EQ(media::Graph::RenderCount() - graphsBefore, kEntries);
    // The timer fired between the failed starts.
    EXPECT_TRUE(std::any_of(graphsSeen.begin(), graphsSeen.end(), [](int g) { return g >= 1 && g < kEntries; }))
        << graphsSeen.size();

    // A Stop while the search yields ends it there.
    int stoppedAt = -1;
    QTimer stopper;
    stopper.setInterval(0);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        const int graphs = media::Graph::RenderCount() - graphsBefore;
        if (stoppedAt < 0 && graphs >= 3) {
            stoppedAt = graphs;
            base->Stop_Track_Click();
        }
    });
    graphsBefore = media::Graph::RenderCount();
    stopper.start();
    Open(shortList);
    stopper.stop();
    EXPECT_EQ(stoppedAt, 3);
    EXPECT_EQ(media::Graph::RenderCount() - graphsBefore, 3);
    EXPECT_FALSE(IsPlaying);
    EXPECT_FALSE(base->PlayListLoading);
}
