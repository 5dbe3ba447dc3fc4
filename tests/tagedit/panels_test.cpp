// The tag panels on a real offscreen main window: showing the ID3v1.1 record, the copy
// buttons, the key rules of the fields with real key events, the genre rules of both lists
// and the cover button.

#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/folders.h"
#include "app/settings/store.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "app/tags/tables.h"
#include "platform/fs/fs.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

class PanelsTest : public TagEditTest {
protected:
    void SetUp() override {
        TagEditTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
    }
};

TEST_F(PanelsTest, ShowTag1AndTheCopyButtonsFillTheRecordAndTheFields) {
    // A file without an ID3v1.1 block: blank-filled texts, track 00 and no genre ("Unknown",
    // not the cleared record's 0, "Blues", which a write would put into the file).
    Track plain{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("7"), QStringLiteral("T")};
    plain.id3v1 = false;
    const int noV1 = Add(QStringLiteral("x/plain.mp3"), plain);
    window->Show_Tag1(RowPath(noV1));
    EXPECT_EQ(window->Tag1_Text_Artist->text(), QString(30, QLatin1Char(' ')));
    EXPECT_EQ(window->Tag1_Text_Year->text(), QStringLiteral("    "));
    EXPECT_EQ(window->Tag1_Text_Track->text(), QStringLiteral("00"));
    EXPECT_EQ(window->Tag1_Combo_Genre->currentText(), QStringLiteral("Unknown"));

    // Genre bytes: 200 shows "Unknown", 149 "User Defined"; track 123 shows 23.
    struct GenreCase {
        quint8 genre, track;
        const char* shownGenre;
        const char* shownTrack;
    } genres[] = {{200, 5, "Unknown", "05"}, {149, 123, "User Defined", "23"}, {17, 0, "Rock", "00"}};
    for (const GenreCase& c : genres) {
        Track t{QStringLiteral("Artist"), QStringLiteral("Album"), QString::number(c.track), QStringLiteral("Title")};
        t.v1Genre = c.genre;
        const QString path = Music(QStringLiteral("g/%1.mp3").arg(c.genre));
        MakeTaggedTrack(path, t);
        {
            // The byte as another program left it (our writer stores no byte for "User Defined").
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(f.size() - 1));
            ASSERT_EQ(f.write(QByteArray(1, char(c.genre))), 1);
        }
        window->Show_Tag1(path);
        EXPECT_EQ(window->Tag1_Combo_Genre->currentText(), QString::fromLatin1(c.shownGenre)) << int(c.genre);
        EXPECT_EQ(window->Tag1_Text_Track->text(), QString::fromLatin1(c.shownTrack)) << int(c.genre);
    }

    // Copy from Tag v2.3: trimmed, cut to 30 characters; track 7 -> 07, empty -> empty; a
    // pasted track outside the byte counts as 0; the comment stays the record's own.
    struct CopyCase {
        QString artist, track;
        QString wantArtist, wantTrack;
    } copies[] = {
        {QStringLiteral("  ") + QString(40, QLatin1Char('x')), QStringLiteral("7"), QString(30, QLatin1Char('x')),
         QStringLiteral("07")},
        {QStringLiteral(" Solo "), QString(), QStringLiteral("Solo"), QString()},
        {QStringLiteral("Neg"), QStringLiteral("-5"), QStringLiteral("Neg"), QString()},
    };
    for (const CopyCase& c : copies) {
        window->Show_Tag1(Music(QStringLiteral("g/17.mp3")));
        window->Tag2_Text_Artist->setText(c.artist);
        window->Tag2_Text_Track->setMaxLength(3);
        window->Tag2_Text_Track->setText(c.track);
        window->Tag2_Text_Year->setText(QStringLiteral("1999"));
        window->Tag2_Combo_Genre->setCurrentIndex(31);
        window->CommandCopyTagv2->click();
        EXPECT_EQ(window->Tag1_Text_Artist->text(), c.wantArtist);
        EXPECT_EQ(Id3v1Record.Artist.Text(), c.wantArtist.leftJustified(30, QLatin1Char(' ')));
        EXPECT_EQ(window->Tag1_Text_Track->text(), c.wantTrack) << c.track.toStdString();
        EXPECT_EQ(window->Tag1_Text_Year->text(), QStringLiteral("1999"));
        EXPECT_EQ(window->Tag1_Text_Comment->text(), QStringLiteral("v1 comment"));
        EXPECT_EQ(window->Tag1_Combo_Genre->currentText(), QStringLiteral("Trance"));
    }
    window->Tag2_Text_Track->setMaxLength(2);

    // Copy from Tag v1.1: "Other" keeps the ID3v2.3 genre; "Rock" selects it and locks the text.
    window->Tag2_Combo_Genre->setCurrentIndex(149);
    window->Tag2_Text_Genre->setEnabled(true);
    window->Tag2_Text_Genre->setText(QStringLiteral("Mine"));
    window->Tag1_Text_Artist->setText(QStringLiteral(" Padded "));
    window->Tag1_Text_Track->setText(QStringLiteral("9"));
    window->Tag1_Combo_Genre->setCurrentIndex(12);
    window->CommandCopyTagv1->click();
    EXPECT_EQ(window->Tag2_Text_Artist->text(), QStringLiteral("Padded"));
    EXPECT_EQ(window->Tag2_Text_Track->text(), QStringLiteral("09"));
    EXPECT_EQ(window->Tag2_Combo_Genre->currentIndex(), 149);
    EXPECT_EQ(window->Tag2_Text_Genre->text(), QStringLiteral("Mine"));
    EXPECT_TRUE(window->Tag2_Text_Genre->isEnabled());
    window->Tag1_Combo_Genre->setCurrentIndex(17);
    window->CommandCopyTagv1->click();
    EXPECT_EQ(window->Tag2_Combo_Genre->currentText(), QStringLiteral("Rock"));
    EXPECT_EQ(window->Tag2_Text_Genre->text(), QStringLiteral("Rock"));
    EXPECT_FALSE(window->Tag2_Text_Genre->isEnabled());
}

TEST_F(PanelsTest, EnterMovesAlongTheChainAndDigitFieldsRefuseLetters) {
    Base& w = *window;
    struct Step {
        QWidget* from;
        QWidget* to;
    } chain[] = {
        {w.Tag1_Text_Artist, w.Tag1_Text_Album},   {w.Tag1_Text_Album, w.Tag1_Text_Track},
        {w.Tag1_Text_Track, w.Tag1_Text_Year},     {w.Tag1_Text_Year, w.Tag1_Text_Title},
        {w.Tag1_Text_Title, w.Tag1_Combo_Genre},   {w.Tag1_Combo_Genre, w.Tag1_Text_Comment},
        {w.Tag1_Text_Comment, w.Command_Write_Tag1}, {w.Tag2_Text_Artist, w.Tag2_Text_Album},
        {w.Tag2_Text_Album, w.Tag2_Text_Track},    {w.Tag2_Text_Track, w.Tag2_Text_Year},
        {w.Tag2_Text_Year, w.Tag2_Combo_VA},       {w.Tag2_Combo_VA, w.Tag2_Text_Title},
        {w.Tag2_Text_Title, w.Tag2_Combo_Genre},   {w.Tag2_Text_Comment, w.Command_Write_Tag2},
    };
    int writes = 0;
    QObject::connect(w.Command_Write_Tag1, &QPushButton::clicked, [&] { ++writes; });
    QObject::connect(w.Command_Write_Tag2, &QPushButton::clicked, [&] { ++writes; });
    for (const Step& s : chain) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            s.from->setFocus();
            QApplication::processEvents();
            ASSERT_TRUE(s.from->hasFocus()) << s.from->metaObject()->className();
            const QString before = qobject_cast<QLineEdit*>(s.from) ? qobject_cast<QLineEdit*>(s.from)->text() : QString();
            QTest::keyClick(s.from, key);
            EXPECT_TRUE(s.to->hasFocus()) << "after Enter in field " << (&s - chain);
            if (auto* edit = qobject_cast<QLineEdit*>(s.from)) {
                EXPECT_EQ(edit->text(), before);
            }
        }
    }
    // Enter on the comments reaches the Write buttons but never presses them.
    w.Command_Write_Tag2->setFocus();
    EXPECT_EQ(writes, 0);

    // "User Defined" frees the genre text: Enter in the title then goes there, and on to the list.
    w.Tag2_Combo_Genre->setCurrentIndex(149);
    w.Tag2_Combo_Genre_Click();
    w.Tag2_Text_Title->setFocus();
    QTest::keyClick(w.Tag2_Text_Title, Qt::Key_Return);
    EXPECT_TRUE(w.Tag2_Text_Genre->hasFocus());
    QTest::keyClick(w.Tag2_Text_Genre, Qt::Key_Return);
    EXPECT_TRUE(w.Tag2_Combo_Genre->hasFocus());

    // Digits only: letters and blanks are refused, Backspace works, the width holds.
    for (QLineEdit* field : {w.Tag1_Text_Year, w.Tag2_Text_Year, w.Tag1_Text_Track, w.Tag2_Text_Track}) {
        field->clear();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("1a9 b8x7z6"));
        EXPECT_EQ(field->text(), QStringLiteral("1987").left(field->maxLength()));
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), QStringLiteral("1987").left(field->maxLength() - 1));
        // Pasted text is not filtered (the width still holds).
        field->clear();
        field->insert(QStringLiteral("x-5y"));
        EXPECT_EQ(field->text(), QStringLiteral("x-5y").left(field->maxLength()));
    }
    // Other fields take every character; the ID3v1.1 widths hold.
    w.Tag1_Text_Title->clear();
    w.Tag1_Text_Title->setFocus();
    QTest::keyClicks(w.Tag1_Text_Title, QString(35, QLatin1Char('a')) + QStringLiteral(" b"));
    EXPECT_EQ(w.Tag1_Text_Title->text(), QString(30, QLatin1Char('a')));

    // Getting the focus selects the whole text.
    w.Tag2_Text_Artist->setText(QStringLiteral("Selected"));
    w.Tag1_Text_Artist->setFocus();
    w.Tag2_Text_Artist->setFocus();
    EXPECT_EQ(w.Tag2_Text_Artist->selectedText(), QStringLiteral("Selected"));
}

TEST_F(PanelsTest, GenreListRulesOfTheIdv23PanelAndAReadGenreOutsideTheList) {
    Base& w = *window;
    // Choosing by the user (activation) and from code run the same rule.
    w.Tag2_Text_Genre->setText(QStringLiteral("typed"));
    w.Tag2_Combo_Genre->setCurrentIndex(149);
    emit w.Tag2_Combo_Genre->activated(149);
    EXPECT_TRUE(w.Tag2_Text_Genre->isEnabled());
    EXPECT_EQ(w.Tag2_Text_Genre->text(), QStringLiteral("typed"));
    for (const int p : {0, 17, 147, 148}) {
        w.Tag2_Combo_Genre->setCurrentIndex(p);
        emit w.Tag2_Combo_Genre->activated(p);
        EXPECT_EQ(w.Tag2_Text_Genre->text(), GenreNames.at(p));
        EXPECT_FALSE(w.Tag2_Text_Genre->isEnabled());
    }
    // A genre outside the list, as read from a file: "User Defined" with the text free.
    Track t{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("T")};
    t.genre = QStringLiteral("Chiptune");
    ClickRow(Add(QStringLiteral("a/t.mp3"), t));
    EXPECT_EQ(w.Tag2_Combo_Genre->currentIndex(), 149);
    EXPECT_EQ(w.Tag2_Text_Genre->text(), QStringLiteral("Chiptune"));
    EXPECT_TRUE(w.Tag2_Text_Genre->isEnabled());
}

TEST_F(PanelsTest, CoverButtonTakesJpegFilesOnlyAndKeepsTheDataFoldersOwnCover) {
    Track t{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("T")};
    ClickRow(Add(QStringLiteral("a/t.mp3"), t));
    const QString cover = DataFolder + QStringLiteral("Cover.jpg");
    const QString pictures = testsupport::NewScratchFolder(QStringLiteral("pictures"));
    const QString red = pictures + QStringLiteral("/red.jpg");
    WriteJpeg(red, qRgb(255, 0, 0));
    const QString png = pictures + QStringLiteral("/blue.png");
    ASSERT_TRUE(QFile::copy(red, png));

    // Not a ".jpg" name, a missing file and a cancelled dialog change nothing.
    boxes.File(png).File(pictures + QStringLiteral("/missing.jpg")).File(QString());
    for (int i = 0; i < 3; ++i) window->CommandCover->click();
    EXPECT_FALSE(QFile::exists(cover));
    EXPECT_TRUE(EditorTagSet.CoverFile.isEmpty());
    EXPECT_TRUE(ChosenPicturePath.isEmpty());
    const auto dialog = boxes.History().first();
    EXPECT_EQ(dialog.kind, QStringLiteral("file"));
    EXPECT_EQ(dialog.title, QStringLiteral("Open"));
    EXPECT_EQ(dialog.filter, QStringLiteral("JPEG Image Files (*.jpg)") + QChar(0) + QStringLiteral("*.jpg") + QChar(0));

    // A ".JPG" picture is copied to Cover.jpg and becomes the picture to embed.
    const QString upper = pictures + QStringLiteral("/Red.JPG");
    ASSERT_TRUE(QFile::copy(red, upper));
    boxes.File(upper);
    window->CommandCover->click();
    EXPECT_EQ(testsupport::ReadAll(cover), testsupport::ReadAll(red));
    EXPECT_EQ(EditorTagSet.CoverFile, cover);
    EXPECT_EQ(ChosenPicturePath, upper);
    EXPECT_EQ(ArtFolder, pictures);
    EXPECT_FALSE(window->Cover_Tag->pixmap().isNull());

    // Choosing the data folder's own Cover.jpg keeps it (it is not deleted first).
    boxes.File(cover);
    window->CommandCover->click();
    EXPECT_EQ(testsupport::ReadAll(cover), testsupport::ReadAll(red));
    EXPECT_EQ(EditorTagSet.CoverFile, cover);

    // A file named .jpg that is no picture is taken as chosen, and the default picture shows.
    const QString fake = pictures + QStringLiteral("/fake.jpg");
    ASSERT_TRUE(testsupport::WriteAll(fake, "not a picture"));
    boxes.File(fake);
    window->CommandCover->click();
    EXPECT_EQ(testsupport::ReadAll(cover), QByteArray("not a picture"));
    EXPECT_EQ(window->Cover_Tag->pixmap().toImage().pixel(40, 40),
              window->DefaultCover->pixmap()
                  .scaled(window->Cover_Tag->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                  .toImage()
                  .pixel(40, 40));
}

}  // namespace
}  // namespace tagedittest
