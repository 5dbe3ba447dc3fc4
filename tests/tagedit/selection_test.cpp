// Tag selection on three selected rows (one with a missing file) and the genre picker.

#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/folders.h"
#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "app/tagedit/genre_picker.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tagedittest {
namespace {

class SelectionTest : public TagEditTest {
protected:
    void SetUp() override {
        TagEditTest::SetUp();
        for (int i = 1; i <= 3; ++i) {
            Track t{QStringLiteral("Artist %1").arg(i), QStringLiteral("Album"), QString::number(i),
                    QStringLiteral("Title %1").arg(i), QStringLiteral("2001")};
            t.lengthMs = QStringLiteral("61000");
            rows << Add(QStringLiteral("sel/%1.mp3").arg(i), t);
        }
        // The middle row's file is gone.
        missing = RowPath(rows[1]);
        QFile::remove(missing);
        for (const int r : rows) List().SetSelected(r, true);
        FillPlayList({RowPath(rows[2]), RowPath(rows[2])});
    }
    frmGenre* Picker() const { return static_cast<frmGenre*>(window->GenrePicker()); }
    // Runs the Genre command, answering the picker with `answer` once it shows.
    void PickGenre(const std::function<void(frmGenre*)>& answer) {
        QTimer::singleShot(0, window.get(), [this, answer] {
            ASSERT_TRUE(Picker()->isVisible());
            answer(Picker());
        });
        window->mnu_Tag_sel_Genre->trigger();
        EXPECT_FALSE(Picker()->isVisible());
    }
    // The three rows' files as TagLib and mutagen see them (the missing one skipped).
    void ExpectBothTags(const QString& frame, const QString& value, int v1Offset = -1, const QByteArray& v1 = {}) {
        for (const int r : {rows[0], rows[2]}) {
            EXPECT_EQ(MutagenFrames(RowPath(r)).value(frame), value) << r;
            if (v1Offset >= 0) {
                EXPECT_EQ(testsupport::ReadAll(RowPath(r)).right(128).mid(v1Offset, v1.size()), v1);
            }
            EXPECT_EQ(StoredRecord(r), JoinTrackRecord(List().RowTexts(r)));
        }
    }
    int NotFoundBoxes() const {
        int n = 0;
        for (const auto& s : boxes.History())
            if (s.title == QStringLiteral("File not found")) {
                EXPECT_EQ(s.text, missing);
                ++n;
            }
        return n;
    }
    QVector<int> rows;
    QString missing;
};

// A row whose file is there but holds no MPEG audio is said to be so, not "File not found"; the
// file is left as it is and the other rows are tagged.
TEST_F(SelectionTest, AFileWithoutMpegAudioIsSaidToBeSo) {
    const QByteArray notAudio(4096, 'x');
    ASSERT_TRUE(testsupport::WriteAll(missing, notAudio));
    boxes.Input(QStringLiteral("New Artist"));
    window->mnu_Tag_sel_Artist->trigger();
    EXPECT_EQ(NotFoundBoxes(), 0);
    int said = 0;
    for (const auto& s : boxes.History()) {
        if (s.kind != QStringLiteral("msgbox")) continue;
        EXPECT_EQ(s.title, QStringLiteral("No MPEG audio"));
        EXPECT_TRUE(s.text.startsWith(missing)) << s.text.toStdString();
        ++said;
    }
    EXPECT_EQ(said, 1);
    EXPECT_EQ(testsupport::ReadAll(missing), notAudio);
    EXPECT_EQ(List().Text(rows[1]), QStringLiteral("Artist 2"));
    ExpectBothTags(QStringLiteral("TPE1"), QStringLiteral("New Artist"), 33, "New Artist                    ");
}

TEST_F(SelectionTest, ArtistAlbumAndYearReachFileRowRecordSearchAndFirstPlayListRow) {
    boxes.Input(QStringLiteral(" New Artist "));
    window->mnu_Tag_sel_Artist->trigger();
    ExpectBothTags(QStringLiteral("TPE1"), QStringLiteral("New Artist"), 33, "New Artist                    ");
    EXPECT_EQ(List().Text(rows[0]), QStringLiteral("New Artist"));
    EXPECT_EQ(List().Text(rows[1]), QStringLiteral("Artist 2"));
    EXPECT_EQ(NotFoundBoxes(), 1);
    EXPECT_TRUE(ArtistList.Items().contains(QStringLiteral("New Artist")));
    // The search panel's artist list follows, searched once at the command's end.
    EXPECT_FALSE(window->ListSearchResult->findItems(QStringLiteral("New Artist"), Qt::MatchExactly).isEmpty());
    EXPECT_EQ(window->Play_List->RowTexts(1), (QStringList{"New Artist", "Album", "Title 3", "01:01"}));
    EXPECT_EQ(window->Play_List->Text(2), QStringLiteral("old artist"));
    // Last Changed and Filelength keep what they were before the write.
    const QString lengthBefore = List().SubItem(rows[2], FieldFilelength);

    // Year: the question comes back until four digits (or nothing) are given.
    boxes.Clear();
    boxes.Input(QStringLiteral("99")).Input(QStringLiteral("19a9")).Input(QStringLiteral("19 9"))
        .Input(QStringLiteral("19999")).Input(QStringLiteral("1999"));
    window->mnu_Tag_sel_Year->trigger();
    int asked = 0;
    for (const auto& s : boxes.History())
        if (s.kind == QStringLiteral("input")) {
            ++asked;
            EXPECT_EQ(s.title, QStringLiteral("Tag Year"));
            EXPECT_EQ(s.text, QStringLiteral("Please fill in the year of the album"));
        }
    EXPECT_EQ(asked, 5);
    ExpectBothTags(QStringLiteral("TYER"), QStringLiteral("1999"), 93, "1999");
    EXPECT_EQ(List().SubItem(rows[0], FieldYear), QStringLiteral("1999"));
    EXPECT_EQ(List().SubItem(rows[2], FieldFilelength), lengthBefore);

    // An answer of blanks empties the album; an empty answer (Cancel) ends before any track.
    boxes.Clear();
    boxes.Input(QStringLiteral("   "));
    window->mnu_Tag_sel_Album->trigger();
    for (const int r : {rows[0], rows[2]}) EXPECT_FALSE(MutagenFrames(RowPath(r)).contains(QStringLiteral("TALB")));
    EXPECT_EQ(List().SubItem(rows[0], FieldAlbum), QString());
    boxes.Clear();
    const QByteArray before = testsupport::ReadAll(RowPath(rows[0]));
    boxes.Input(QString());
    window->mnu_Tag_sel_Artist->trigger();
    boxes.Input(QString());
    window->mnu_Tag_sel_Year->trigger();
    EXPECT_EQ(boxes.Count(), 2);
    EXPECT_EQ(testsupport::ReadAll(RowPath(rows[0])), before);

    // No selected row: nothing is asked.
    List().SetSelectedItem(0);
    boxes.Clear();
    window->mnu_Tag_sel_Artist->trigger();
    window->mnu_Tag_sel_Genre->trigger();
    EXPECT_EQ(boxes.Count(), 0);
    EXPECT_FALSE(Picker()->isVisible());
}

TEST_F(SelectionTest, AFailedId3v23WriteIsReportedAndLeavesRowRecordAndPlayListAsTheyWere) {
    // The tracks' folder takes no new name: the rewritten copy cannot replace a track, while
    // the ID3v1.1 record is patched in place.
    const QString folder = Music(QStringLiteral("sel"));
    const QString record = StoredRecord(rows[2]);
    const QByteArray tagBefore = testsupport::ReadAll(RowPath(rows[2])).chopped(128);
    if (!SetFolderLocked(folder, true)) GTEST_SKIP() << "folders cannot be locked here";
    boxes.Input(QStringLiteral("New Artist"));
    window->mnu_Tag_sel_Artist->trigger();
    SetFolderLocked(folder, false);

    int failures = 0;
    for (const auto& s : boxes.History()) {
        if (s.title != QStringLiteral("Tag update error")) continue;
        ++failures;
        EXPECT_EQ(s.text, QStringLiteral("An error occured whilst trying updating Tag3v2, changes are discarded"));
    }
    EXPECT_EQ(failures, 2);  // one per track that is there
    EXPECT_EQ(NotFoundBoxes(), 1);
    for (const int r : {rows[0], rows[2]}) EXPECT_EQ(MutagenFrames(RowPath(r)).value(QStringLiteral("TPE1")),
                                                     QStringLiteral("Artist %1").arg(r == rows[0] ? 1 : 3));
    EXPECT_EQ(testsupport::ReadAll(RowPath(rows[2])).chopped(128), tagBefore);
    EXPECT_EQ(List().Text(rows[0]), QStringLiteral("Artist 1"));
    EXPECT_EQ(List().Text(rows[2]), QStringLiteral("Artist 3"));
    EXPECT_EQ(StoredRecord(rows[2]), record);
    EXPECT_EQ(window->Play_List->Text(1), QStringLiteral("old artist"));
    // The panels show the last track as its file holds it.
    EXPECT_EQ(window->Tag2_Text_Artist->text(), QStringLiteral("Artist 3"));
    EXPECT_FALSE(QFile::exists(TempTagFile()));
}

TEST_F(SelectionTest, GenrePickerUserDefinedStandardGenreMemoryAndCancel) {
    // "User Defined" with a typed text: the ID3v2.3 genre and the column take the text,
    // the ID3v1.1 genre is "Unknown".
    PickGenre([](frmGenre* p) {
        p->Tag2_Combo_Genre->setCurrentIndex(149);
        emit p->Tag2_Combo_Genre->activated(149);
        EXPECT_TRUE(p->Tag2_Text_Genre->isEnabled());
        p->Tag2_Text_Genre->setText(QStringLiteral("Chiptune"));
        p->Command1->click();
    });
    EXPECT_EQ(Picker()->Tag, QStringLiteral("149Chiptune"));
    ExpectBothTags(QStringLiteral("TCON"), QStringLiteral("Chiptune"), 127, QByteArray(1, char(255)));
    EXPECT_EQ(List().SubItem(rows[0], FieldGenre), QStringLiteral("Chiptune"));

    // The picker remembers: it shows "User Defined" and the text again. A standard genre uses
    // the list's own name whatever the text field holds.
    PickGenre([](frmGenre* p) {
        EXPECT_EQ(p->Tag2_Combo_Genre->currentIndex(), 149);
        EXPECT_EQ(p->Tag2_Text_Genre->text(), QStringLiteral("Chiptune"));
        p->Tag2_Combo_Genre->setCurrentIndex(7);
        emit p->Tag2_Combo_Genre->activated(7);
        EXPECT_FALSE(p->Tag2_Text_Genre->isEnabled());
        p->Tag2_Text_Genre->setText(QStringLiteral("ignored"));
        p->Command1->click();
    });
    EXPECT_EQ(Picker()->Tag, QStringLiteral("007ignored"));
    ExpectBothTags(QStringLiteral("TCON"), QStringLiteral("Hip-Hop"), 127, QByteArray(1, char(7)));
    EXPECT_EQ(List().SubItem(rows[2], FieldGenre), QStringLiteral("Hip-Hop"));

    // Cancel, the frame's close and OK without a chosen genre all end the command.
    const QByteArray before = testsupport::ReadAll(RowPath(rows[0]));
    PickGenre([](frmGenre* p) { p->Command2->click(); });
    EXPECT_EQ(Picker()->Tag, QStringLiteral("Cancel"));
    PickGenre([](frmGenre* p) { p->close(); });
    EXPECT_EQ(Picker()->Tag, QStringLiteral("Cancel"));
    PickGenre([](frmGenre* p) {
        p->Tag2_Combo_Genre->setCurrentIndex(-1);
        p->Command1->click();
    });
    EXPECT_EQ(Picker()->Tag, QStringLiteral("Cancel"));
    EXPECT_EQ(testsupport::ReadAll(RowPath(rows[0])), before);
    EXPECT_EQ(Picker()->windowTitle(), QStringLiteral("Select Genre"));
    EXPECT_EQ(Picker()->parentWidget(), nullptr);
}

TEST_F(SelectionTest, VariousArtistsSwitchesAndTheCoverCopiedOncePerTrack) {
    window->mnu_Tag_sel_VA_On->trigger();
    ExpectBothTags(QStringLiteral("TPE2"), QStringLiteral("Various Artists"));
    EXPECT_EQ(List().SubItem(rows[0], FieldVA), QStringLiteral("Yes"));
    window->mnu_Tag_sel_VA_Off->trigger();
    for (const int r : {rows[0], rows[2]}) EXPECT_FALSE(MutagenFrames(RowPath(r)).contains(QStringLiteral("TPE2")));
    EXPECT_EQ(List().SubItem(rows[2], FieldVA), QStringLiteral("No"));
    EXPECT_EQ(NotFoundBoxes(), 2);

    const QString picture = testsupport::NewScratchFolder(QStringLiteral("pic")) + QStringLiteral("/p.jpg");
    WriteJpeg(picture, qRgb(0, 200, 0));
    const QStringList columns = List().RowTexts(rows[0]);
    boxes.Clear();
    boxes.File(picture);
    window->mnu_Tag_sel_Cover->trigger();
    const QString size = QString::number(QFileInfo(picture).size());
    ExpectBothTags(QStringLiteral("APIC"), QStringLiteral("3:") + size);
    EXPECT_EQ(testsupport::ReadAll(DataFolder + QStringLiteral("Cover.jpg")), testsupport::ReadAll(picture));
    EXPECT_EQ(List().RowTexts(rows[0]), columns);
    EXPECT_EQ(ChosenPicturePath, picture);
    EXPECT_EQ(boxes.History().first().title, QStringLiteral("Open"));
}

// The list paints the rows a Tag Selection has written while it runs (a command over many
// tracks otherwise leaves the window as it was, a closed menu drawn over the list); from its
// first yield on, the controls are locked, and they are enabled again at its end. Each track
// here takes a blink (as on a slow disk), so that the window's yields come due.
TEST_F(SelectionTest, TheListPaintsWhileATagSelectionRunsWithTheControlsLocked) {
    QCoreApplication::processEvents();
    testsupport::PaintCounter counter;
    List().viewport()->installEventFilter(&counter);
    QVector<bool> menusEnabled;
    FilenameTaggingOpen = true;
    InitFilenameTag = [&](const QString&, const QString&, const QString&, bool, int) {
        menusEnabled << window->mnu_Tracks->isEnabled();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() <= Base::kBlinkMs) {
        }
    };
    window->mnu_Tag_sel_VA_On->trigger();
    FilenameTaggingOpen = false;
    InitFilenameTag = nullptr;
    List().viewport()->removeEventFilter(&counter);
    EXPECT_GT(counter.paints, 0);
    EXPECT_EQ(List().SubItem(rows[0], FieldVA), QStringLiteral("Yes"));
    ASSERT_EQ(menusEnabled.size(), 2);
    EXPECT_FALSE(menusEnabled[1]) << "locked at the first yield";
    EXPECT_TRUE(window->mnu_Tracks->isEnabled());
    EXPECT_TRUE(List().isEnabled());
}

TEST_F(SelectionTest, FilenameTaggingWindowSeesEachTrackBeforeItsFieldChanges) {
    struct Call {
        QString path, folder, file, artistInFile;
        bool library;
        int row;
    };
    QVector<Call> calls;
    FilenameTaggingOpen = true;
    InitFilenameTag = [&](const QString& path, const QString& folder, const QString& file, bool library, int row) {
        calls.append({path, folder, file, MutagenFrames(path).value(QStringLiteral("TPE1")), library, row});
    };
    boxes.Input(QStringLiteral("Renamed"));
    window->mnu_Tag_sel_Artist->trigger();
    FilenameTaggingOpen = false;
    InitFilenameTag = nullptr;
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].path, RowPath(rows[0]));
    EXPECT_EQ(calls[0].folder, List().SubItem(rows[0], FieldFolder));
    EXPECT_EQ(calls[0].file, QStringLiteral("1.mp3"));
    EXPECT_EQ(calls[0].artistInFile, QStringLiteral("Artist 1"));
    EXPECT_TRUE(calls[0].library);
    EXPECT_EQ(calls[1].row, rows[2]);
    EXPECT_EQ(List().Text(rows[2]), QStringLiteral("Renamed"));
    // The panels show the last processed track.
    EXPECT_EQ(window->Tag2_Text_Title->text(), QStringLiteral("Title 3"));
}

}  // namespace
}  // namespace tagedittest

namespace tagedittest {
namespace {

// Untagged files get no genre from a Tag Selection that sets another field: their ID3v1.1
// genre byte is not 0, which every other program shows as "Blues".
TEST_F(TagEditTest, TagSelectionGivesUntaggedFilesNoGenre) {
    QVector<int> untagged;
    for (int i = 1; i <= 2; ++i) untagged << AddTrack(QStringLiteral("plain/%1.mp3").arg(i), std::nullopt);
    List().SetSelectedItem(untagged[0]);
    List().SetSelected(untagged[1], true);
    boxes.Input(QStringLiteral("Artist"));
    window->mnu_Tag_sel_Artist->trigger();
    for (const int r : untagged) {
        const QByteArray block = testsupport::ReadAll(RowPath(r)).right(128);
        ASSERT_TRUE(block.startsWith("TAG")) << r;
        EXPECT_EQ(block.mid(33, 6), QByteArray("Artist"));
        // 148 is the program's "Unknown", 255 "no genre": never a genre of its own.
        const int genre = quint8(block.at(127));
        EXPECT_TRUE(genre == 148 || genre == 255) << genre;
    }
}

}  // namespace
}  // namespace tagedittest
