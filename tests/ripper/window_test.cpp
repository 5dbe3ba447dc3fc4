// The ripper window "Jack": opening (no drive, no disc, no audio track), the rows of the discs,
// editing the tracks and the album fields, the cover, the buttons and closing while busy, and
// the Extra menu lock while it is open.

#include "tests/ripper/window_fixture.h"

#include "app/cd/cd.h"
#include "app/core/folders.h"
#include "app/settings/options.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tags/tables.h"
#include "app/core/services.h"

#include <QCheckBox>
#include <QImage>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace riptest;

namespace {

TEST_F(RipperWindow, NoDriveShowsTheMessageAndDoesNotOpen) {
    UseDiscs({});
    if (!cdrom::Drives().isEmpty()) GTEST_SKIP() << "this machine has a CD drive";
    EXPECT_EQ(Open(), nullptr);
    const auto shown = boxes->Last();
    EXPECT_EQ(shown.text, QStringLiteral("No CD-rom station found."));
    EXPECT_EQ(shown.title, QStringLiteral("Error"));
    EXPECT_EQ(shown.icon, ui::Exclamation);
    EXPECT_TRUE(main->mnu_Extra_Rip->isEnabled());
    EXPECT_TRUE(main->mnu_Extra_CD_Player->isEnabled());
    EXPECT_FALSE(RipperMenuLock);
    EXPECT_FALSE(RipperWindowOpen);
}

TEST_F(RipperWindow, OpeningLocksTheMenusAndClosingFreesThem) {
    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    EXPECT_TRUE(j->isVisible());
    EXPECT_EQ(j->windowTitle(), QStringLiteral("Yarl The Ripper!!!"));
    EXPECT_FALSE(main->mnu_Extra_Rip->isEnabled());
    EXPECT_FALSE(main->mnu_Extra_CD_Player->isEnabled());
    EXPECT_TRUE(RipperMenuLock);
    EXPECT_TRUE(RipperWindowOpen);
    // The main timer's menu refresh leaves both items disabled.
    main->UpdateMenus();
    EXPECT_FALSE(main->mnu_Extra_CD_Player->isEnabled());
    // Centred on the main window.
    EXPECT_EQ(j->x(), main->x() + (main->width() - j->width()) / 2);
    EXPECT_EQ(j->y(), main->y() + (main->height() - j->height()) / 2);
    // The drive list in the table's order, none chosen; nothing read yet.
    ASSERT_EQ(j->Combo_CD_Drives->count(), cdrom::Drives().size());
    for (int i = 0; i < cdrom::Drives().size(); ++i) EXPECT_EQ(j->Combo_CD_Drives->itemText(i).at(0), cdrom::Drives()[i].letter);
    EXPECT_EQ(j->Combo_CD_Drives->currentIndex(), -1);
    EXPECT_FALSE(j->CommandRefresh->isEnabled());
    EXPECT_EQ(j->List_CD_Tracks->topLevelItemCount(), 0);
    // Genre "Unknown", not editable; the year box; the track boxes.
    ASSERT_EQ(j->Combo_Genre->count(), 150);
    EXPECT_EQ(j->Combo_Genre->currentIndex(), 148);
    EXPECT_EQ(j->LabelGenre->text(), QStringLiteral("Unknown"));
    EXPECT_FALSE(j->LabelGenre->isEnabled());
    EXPECT_EQ(j->LabelYear->maxLength(), 4);
    EXPECT_FALSE(j->TextTrackArtist->isEnabled());
    EXPECT_FALSE(j->CommandApplyArtist->isEnabled());
    EXPECT_FALSE(j->CommandCancel->isEnabled());
    EXPECT_TRUE(j->CommandRip->text().startsWith(QStringLiteral("Rip As ")));
    // A second Extra > CD Ripper keeps the one window.
    main->mnu_Extra_Rip_Click();
    EXPECT_EQ(Jack::Current(), j);

    // The options dialog brings the rip caption and status up to date while the window is open.
    ASSERT_TRUE(SetRipperCommandRipCaption);
    SetRipperCommandRipCaption(QStringLiteral("Rip As WAV"));
    EXPECT_EQ(j->CommandRip->text(), QStringLiteral("Rip As WAV"));
    SetRipperStatusText(QStringLiteral("Target Folder: /music"));
    EXPECT_EQ(j->StatusPanel1->text(), QStringLiteral("Target Folder: /music"));

    j->CommandClose_Click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Jack::Current(), nullptr);
    EXPECT_TRUE(main->mnu_Extra_Rip->isEnabled());
    EXPECT_TRUE(main->mnu_Extra_CD_Player->isEnabled());
    EXPECT_FALSE(RipperMenuLock);
    EXPECT_FALSE(RipperWindowOpen);
    EXPECT_FALSE(SetRipperCommandRipCaption);
}

TEST_F(RipperWindow, DiscsWithoutAudioAndWithoutADisc) {
    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    struct Case {
        const char* what;
        std::function<int()> drive;
        QString text, title;
    };
    const Case cases[] = {
        {"data only", [&] { return IndexOf(dataOnly); },
         QStringLiteral("Couldn't get any audio tracks. Make sure there's a good Audio CD present in the drive."),
         QStringLiteral("Drive / Audio CD Error")},
        {"no disc",
         [&] {
             QFile::remove(good.cue);
             return IndexOf(good);
         },
         QStringLiteral("No or bad CD in CD-rom Drive or CD-rom Drive not ready."), QStringLiteral("Drive / CD Error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes->Clear();
        Pick(j, c.drive());
        ASSERT_EQ(boxes->History().size(), 1);
        EXPECT_EQ(boxes->Last().text, c.text);
        EXPECT_EQ(boxes->Last().title, c.title);
        EXPECT_EQ(boxes->Last().icon, ui::Exclamation);
        EXPECT_EQ(j->List_CD_Tracks->topLevelItemCount(), 0);
        EXPECT_FALSE(j->RipBusy);
        EXPECT_TRUE(j->CommandRefresh->isEnabled());
    }
}

TEST_F(RipperWindow, DataFirstDiscRowsAndRefreshDiscardsEdits) {
    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    Pick(j, IndexOf(dataFirst));
    EXPECT_TRUE(boxes->History().isEmpty());
    EXPECT_EQ(Rows(j), (QStringList{"2|Artist 2|Title 2|00:03|x", "3|Artist 3|Title 3|01:02|x"}));
    EXPECT_TRUE(j->Check_RipAll->isChecked());
    EXPECT_EQ(j->List_CD_Tracks->currentItem(), j->List_CD_Tracks->topLevelItem(0));
    EXPECT_EQ(j->TextTrackArtist->text(), QStringLiteral("Artist 2"));
    EXPECT_EQ(j->TextTrackTitle->text(), QStringLiteral("Title 2"));
    // The disc id came from the CD information control while the disc was read.
    EXPECT_EQ(j->RipDiscId.size(), 8);
    EXPECT_NE(j->RipDiscId, QStringLiteral("00000000"));
    EXPECT_EQ(j->LabelCDDB_ID->text(), j->RipDiscId);
    EXPECT_EQ(j->ProgressBar1->maximum(), 100);
    EXPECT_EQ(j->ProgressBar1->value(), 0);

    // Edits, then Refresh reads the disc again and drops them.
    j->LabelAlbum->setText(QStringLiteral("Edited"));
    j->LabelYear->setText(QStringLiteral("1999"));
    j->List_CD_Tracks->topLevelItem(0)->setText(2, QStringLiteral("Changed"));
    j->CommandRefresh_Click();
    EXPECT_EQ(Rows(j), (QStringList{"2|Artist 2|Title 2|00:03|x", "3|Artist 3|Title 3|01:02|x"}));
    EXPECT_EQ(j->LabelAlbum->text(), QStringLiteral("Album"));
    EXPECT_EQ(j->LabelArtist->text(), QStringLiteral("Artist"));
    EXPECT_EQ(j->LabelGenre->text(), QStringLiteral("Genre"));
    EXPECT_EQ(j->LabelYear->text(), QStringLiteral("0000"));

    // Rip all: clears and checks every row.
    j->Check_RipAll->click();
    EXPECT_EQ(Rows(j), (QStringList{"2|Artist 2|Title 2|00:03|-", "3|Artist 3|Title 3|01:02|-"}));
    j->Check_RipAll->click();
    EXPECT_EQ(Rows(j), (QStringList{"2|Artist 2|Title 2|00:03|x", "3|Artist 3|Title 3|01:02|x"}));
}

TEST_F(RipperWindow, EditingTracksWithTheKeysAndTheApplyButtons) {
    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    j->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(j));
    Pick(j, IndexOf(good));
    ASSERT_EQ(j->List_CD_Tracks->topLevelItemCount(), 3);

    // Typing changes the row at once; Enter moves to the next row, and after the last row into
    // the genre list.
    j->TextTrackTitle->setFocus();
    j->TextTrackTitle->clear();
    QTest::keyClicks(j->TextTrackTitle, QStringLiteral("One"));
    EXPECT_EQ(j->List_CD_Tracks->topLevelItem(0)->text(2), QStringLiteral("One"));
    QTest::keyClick(j->TextTrackTitle, Qt::Key_Return);
    EXPECT_EQ(j->List_CD_Tracks->currentItem(), j->List_CD_Tracks->topLevelItem(1));
    EXPECT_EQ(j->TextTrackTitle->text(), QStringLiteral("Title 2"));
    EXPECT_EQ(j->TextTrackTitle->selectedText(), QStringLiteral("Title 2"));
    EXPECT_EQ(QApplication::focusWidget(), j->TextTrackTitle);
    QTest::keyClick(j->TextTrackTitle, Qt::Key_Enter);
    EXPECT_EQ(j->List_CD_Tracks->currentItem(), j->List_CD_Tracks->topLevelItem(2));
    QTest::keyClick(j->TextTrackTitle, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), j->Combo_Genre);

    // Various artists: the album artist box gives way to the label, the track artist box opens;
    // Enter in the artist box goes on to the title box, Enter there to the next row's artist.
    j->CheckVA->click();
    EXPECT_TRUE(j->LabelArtist->isHidden());
    EXPECT_FALSE(j->LabelVA->isHidden());
    EXPECT_TRUE(j->TextTrackArtist->isEnabled());
    EXPECT_TRUE(j->CommandApplyArtist->isEnabled());
    j->List_CD_Tracks->setCurrentItem(j->List_CD_Tracks->topLevelItem(0));
    j->List_CD_Tracks_Click();
    j->TextTrackArtist->setFocus();
    j->TextTrackArtist->clear();
    QTest::keyClicks(j->TextTrackArtist, QStringLiteral("Someone"));
    QTest::keyClick(j->TextTrackArtist, Qt::Key_Return);
    EXPECT_EQ(j->List_CD_Tracks->topLevelItem(0)->text(1), QStringLiteral("Someone"));
    EXPECT_EQ(QApplication::focusWidget(), j->TextTrackTitle);
    QTest::keyClick(j->TextTrackTitle, Qt::Key_Return);
    EXPECT_EQ(j->List_CD_Tracks->currentItem(), j->List_CD_Tracks->topLevelItem(1));
    EXPECT_EQ(QApplication::focusWidget(), j->TextTrackArtist);
    j->CheckVA->click();
    EXPECT_FALSE(j->LabelArtist->isHidden());
    EXPECT_TRUE(j->LabelVA->isHidden());
    EXPECT_FALSE(j->TextTrackArtist->isEnabled());

    // The Apply buttons, and nothing while busy.
    j->TextTrackTitle->setText(QStringLiteral("Applied"));
    j->RipBusy = true;
    j->CommandApplyTitle->click();
    EXPECT_EQ(j->List_CD_Tracks->topLevelItem(1)->text(2), QStringLiteral("Title 2"));
    j->RipBusy = false;
    j->CommandApplyTitle->click();
    EXPECT_EQ(j->List_CD_Tracks->topLevelItem(1)->text(2), QStringLiteral("Applied"));
    j->TextTrackArtist->setText(QStringLiteral("Artist X"));
    j->CommandApplyArtist_Click();
    EXPECT_EQ(j->List_CD_Tracks->topLevelItem(1)->text(1), QStringLiteral("Artist X"));

    // Focus selects a box's whole text.
    j->LabelAlbum->setText(QStringLiteral("Some Album"));
    j->LabelAlbum->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(j->LabelAlbum->selectedText(), QStringLiteral("Some Album"));
}

TEST_F(RipperWindow, GenreListRules) {
    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    j->Combo_Genre->setCurrentIndex(17);
    EXPECT_EQ(j->LabelGenre->text(), GenreNames.at(17));
    EXPECT_FALSE(j->LabelGenre->isEnabled());
    j->Combo_Genre->setCurrentIndex(149);  // "User Defined": typed genre, the text stays
    EXPECT_EQ(j->Combo_Genre->currentText(), QStringLiteral("User Defined"));
    EXPECT_TRUE(j->LabelGenre->isEnabled());
    EXPECT_EQ(j->LabelGenre->text(), GenreNames.at(17));
    j->LabelGenre->setText(QStringLiteral("Chiptune"));
    j->Combo_Genre->setCurrentIndex(148);
    EXPECT_EQ(j->LabelGenre->text(), QStringLiteral("Unknown"));
    EXPECT_FALSE(j->LabelGenre->isEnabled());
    // The year box takes at most four characters.
    j->LabelYear->clear();
    QTest::keyClicks(j->LabelYear, QStringLiteral("199912"));
    EXPECT_EQ(j->LabelYear->text(), QStringLiteral("1999"));
}

TEST_F(RipperWindow, CoverRules) {
    const QString data = testsupport::NewScratchFolder(QStringLiteral("data")) + QStringLiteral("/");
    const QString savedData = DataFolder;
    DataFolder = data;
    const QString pictures = testsupport::NewScratchFolder(QStringLiteral("pictures"));
    const QString jpg = pictures + QStringLiteral("/front.jpg");
    const QString png = pictures + QStringLiteral("/front.png");
    const QString jpeg = pictures + QStringLiteral("/front.jpeg");
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(jpg, "JPG"));
    ASSERT_TRUE(img.save(png, "PNG"));
    ASSERT_TRUE(img.save(jpeg, "JPG"));
    ArtFolder.clear();

    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    const QString copy = data + QStringLiteral("RipCover.jpg");
    // Only ".jpg" files are taken (a cancelled dialog changes nothing either).
    for (const QString& refused : {png, jpeg, QString(), pictures + QStringLiteral("/missing.jpg")}) {
        boxes->File(refused);
        j->CommandCover_Click();
        EXPECT_TRUE(j->RipCoverFile.isEmpty());
        EXPECT_FALSE(QFile::exists(copy));
    }
    // The first dialog started in the pictures folder.
    ASSERT_FALSE(boxes->History().isEmpty());
    const auto dialog = boxes->History().first();
    EXPECT_EQ(dialog.title, QStringLiteral("Open"));
    EXPECT_EQ(dialog.folder, GetSpecialFolder(39));
    EXPECT_EQ(dialog.defaultExtension, QStringLiteral("jpg"));
    EXPECT_TRUE(dialog.filter.startsWith(QStringLiteral("JPEG Image Files (*.jpg)")));

    boxes->File(jpg);
    j->CommandCover_Click();
    EXPECT_EQ(j->RipCoverFile, copy);
    EXPECT_EQ(testsupport::ReadAll(copy), testsupport::ReadAll(jpg));
    EXPECT_FALSE(j->CoverImage->pixmap().isNull());
    // The art folder is remembered, in the settings too, and the next dialog starts there.
    EXPECT_EQ(ArtFolder, pictures);
    EXPECT_EQ(ReadSetting(QStringLiteral("Folders"), QStringLiteral("Art")), pictures);
    boxes->Clear();
    // Choosing the copy itself keeps it whole.
    boxes->File(copy);
    j->CommandCover_Click();
    EXPECT_EQ(boxes->Last().folder, pictures);
    EXPECT_EQ(testsupport::ReadAll(copy), testsupport::ReadAll(jpg));
    EXPECT_EQ(j->RipCoverFile, copy);
    DataFolder = savedData;
}

TEST_F(RipperWindow, ButtonsAndClosingWhileBusy) {
    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    // Cancel Rip: the message, then the request.
    j->CommandCancel_Click();
    EXPECT_EQ(boxes->Last().text, QStringLiteral("Ripping will be canceled after current track."));
    EXPECT_EQ(boxes->Last().title, QStringLiteral("Cancel Rip"));
    EXPECT_EQ(boxes->Last().buttons, ui::OKOnly);
    EXPECT_TRUE(j->CancelAfterTrack);

    // Options opens the options dialog (closed again here).
    bool shown = false;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        Options* dialog = OptionsWindow();
        if (dialog->isVisible()) {
            shown = true;
            dialog->CommandCancel->click();
        }
    });
    closer.start();
    j->CommandOptions_Click();
    EXPECT_TRUE(shown);

    // While busy: no Options, no close by button or close box.
    j->RipBusy = true;
    shown = false;
    j->CommandOptions_Click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    closer.stop();
    j->CommandClose_Click();
    EXPECT_FALSE(j->close());
    QCoreApplication::processEvents();
    ASSERT_EQ(Jack::Current(), j);
    EXPECT_TRUE(j->isVisible());
    EXPECT_TRUE(RipperMenuLock);
    j->RipBusy = false;
    EXPECT_TRUE(j->close());
    QCoreApplication::processEvents();
    EXPECT_EQ(Jack::Current(), nullptr);
}

}  // namespace
