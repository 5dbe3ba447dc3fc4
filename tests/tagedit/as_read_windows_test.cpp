// The windows' own reads and writes follow the tag engine's rules: the filename window shows
// the first frame of an ID and writes a year it shows otherwise as read; the album window keeps
// each track's own comment and, with nothing changed, every track number; Tag Selection keeps an
// ID3v1.0 block's comment and writes no track number into it.

#include "tests/tagedit/super_tagging_fixture.h"

#include "app/tagedit/filename_tag.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "app/tags/id3frames.h"
#include "app/tags/tables.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

QByteArray BigEndian(quint32 n) {
    return QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n);
}

QByteArray TextFrame(const char* id, const QByteArray& latin1) {
    return QByteArray(id, 4) + BigEndian(quint32(latin1.size() + 1)) + QByteArray(3, '\0') + latin1;
}

QByteArray CommentFrame(const QByteArray& text) {
    const QByteArray body = QByteArray("\0eng\0", 5) + text;
    return QByteArray("COMM", 4) + BigEndian(quint32(body.size())) + QByteArray(2, '\0') + body;
}

QByteArray Tag23(const QByteArray& frames) {
    const quint32 n = quint32(frames.size());
    return QByteArrayLiteral("ID3\x03\x00\x00") + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) +
           char((n >> 7) & 0x7F) + char(n & 0x7F) + frames;
}

// The texts of every frame with the ID in the file's tag, as the engine reads them.
QStringList Texts(const QString& path, const char* id) {
    Id3v2Frames tag;
    tag.Read(path, false);
    QStringList out;
    for (const Id3v2Frame& f : tag.Frames())
        if (f.Id == id) out << (f.Id == "COMM" ? ReadCommentFrame(f) : ReadTextFrame(f));
    return out;
}

class AsReadWindowsTest : public AlbumTest {
protected:
    void TearDown() override {
        FilenameTaggingOpen = false;
        AlbumTest::TearDown();
    }
    // A track of the tag's bytes, the plain audio and `tail` in the library; its row.
    int AddRaw(const QString& name, const QByteArray& tag, const QByteArray& tail = QByteArray()) {
        const QString path = Music(QStringLiteral("raw/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(testsupport::WriteAll(path, tag + testsupport::ReadAll(librarytest::PlainMp3()) + tail));
        EXPECT_TRUE(window->Add_MP3(path));
        paths << path;
        return List().Count();
    }
    void SelectOnly(const QList<int>& rows) {
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, false);
        for (const int r : rows) List().SetSelected(r, true);
    }
    QStringList paths;
};

TEST_F(AsReadWindowsTest, FilenameWindowShowsTheFirstFrameAndWritesTheYearAsRead) {
    const int twoArtists = AddRaw(QStringLiteral("artists.mp3"), Tag23(TextFrame("TPE1", "First Artist") +
                                                                      TextFrame("TPE1", "Second Artist") +
                                                                      TextFrame("TIT2", "Song")));
    const int circa = AddRaw(QStringLiteral("circa.mp3"), Tag23(TextFrame("TYER", "c1954") + TextFrame("TIT2", "Old")));
    const int date = AddRaw(QStringLiteral("date.mp3"), Tag23(TextFrame("TYER", "1974-05-12") + TextFrame("TIT2", "D")));
    FilenameTag* ft = OpenFilenameWindow();
    ASSERT_TRUE(ft);
    ClickRow(twoArtists);
    EXPECT_EQ(ft->FT_Tag2_Combo_Artist->currentText(), QStringLiteral("First Artist"));
    ft->FT_Command_Write_Tag->click();
    // v2.3 holds one frame of a text ID: the artist left as shown keeps both values, joined.
    EXPECT_EQ(Texts(paths[0], "TPE1"), (QStringList{"First Artist/Second Artist"}));
    ClickRow(circa);
    ft->FT_Command_Write_Tag->click();
    EXPECT_EQ(Texts(paths[1], "TYER"), QStringList{"c1954"});
    ClickRow(date);
    EXPECT_EQ(ft->FT_Tag2_Text_Year->text(), QStringLiteral("1974"));
    ft->FT_Command_Write_Tag->click();
    EXPECT_EQ(Texts(paths[2], "TYER"), QStringList{"1974-05-12"});
    // A year the user changes is written as given.
    ClickRow(date);
    ft->FT_Tag2_Text_Year->setText(QStringLiteral("1975"));
    ft->FT_Command_Write_Tag->click();
    EXPECT_EQ(Texts(paths[2], "TYER"), QStringList{"1975"});
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(AsReadWindowsTest, AlbumWindowKeepsEachTracksCommentAndNumbers) {
    // An album whose third track has no number, and one of two discs numbered 1, 2 and 1, 2.
    const QList<int> album1 = {
        AddRaw(QStringLiteral("a1.mp3"), Tag23(TextFrame("TRCK", "1/4") + TextFrame("TALB", "A") +
                                               CommentFrame("My own comment"))),
        AddRaw(QStringLiteral("a2.mp3"), Tag23(TextFrame("TRCK", "2/4") + TextFrame("TALB", "A"))),
        AddRaw(QStringLiteral("a3.mp3"), Tag23(TextFrame("TALB", "A") + TextFrame("TIT2", "No number"))),
        AddRaw(QStringLiteral("a4.mp3"), Tag23(TextFrame("TRCK", "3/4") + TextFrame("TALB", "A")))};
    SelectOnly(album1);
    album->Form_Activate();
    album->CommandOK_Click();
    QStringList tracks;
    for (int k = 0; k < 4; ++k) tracks << Texts(paths[k], "TRCK").join(QLatin1Char('+'));
    // Each number stays (in the writers' two-digit form); the track without one gets the lowest
    // number no other track holds (never a second "01").
    EXPECT_EQ(tracks, (QStringList{"01/4", "02/4", "04", "03/4"}));
    EXPECT_EQ(Texts(paths[0], "COMM"), QStringList{"My own comment"});
    // A track without a comment gets the program's.
    EXPECT_EQ(Texts(paths[1], "COMM"), QStringList{DefaultTagComment});

    QList<int> discs;
    for (const char* disc : {"1", "2"})
        for (const char* number : {"1", "2"})
            discs << AddRaw(QStringLiteral("d%1_%2.mp3").arg(disc, number),
                            Tag23(TextFrame("TRCK", number) + TextFrame("TPOS", disc) + TextFrame("TALB", "D")));
    SelectOnly(discs);
    album->Form_Activate();
    album->CommandOK_Click();
    tracks.clear();
    for (int k = 4; k < 8; ++k) tracks << Texts(paths[k], "TRCK").join(QLatin1Char('+'));
    EXPECT_EQ(tracks, (QStringList{"01", "02", "01", "02"}));
    EXPECT_EQ(boxes.Count(), 0);
}

TEST_F(AsReadWindowsTest, TagSelectionKeepsAnId3v10Block) {
    QByteArray block("TAG", 3);
    block += QByteArray("Title").leftJustified(30, ' ') + QByteArray("Artist").leftJustified(30, ' ') +
             QByteArray("Album").leftJustified(30, ' ') + "1999" + QByteArray("Thirty letters of comment!!!!!");
    block.append(char(17));
    ASSERT_EQ(block.size(), 128);
    const int row = AddRaw(QStringLiteral("v10.mp3"), Tag23(TextFrame("TPE1", "Artist")), block);
    SelectOnly({row});
    List().SetSelectedItem(row);
    boxes.Input(QStringLiteral("New Artist"));
    window->mnu_Tag_sel_Artist->trigger();
    const QByteArray written = testsupport::ReadAll(paths[0]).right(128);
    EXPECT_EQ(written.mid(33, 30), QByteArray("New Artist").leftJustified(30, ' '));
    // The comment's last two letters stay where an ID3v1.1 block keeps its track number.
    EXPECT_EQ(written.mid(97, 30), QByteArray("Thirty letters of comment!!!!!"));
    EXPECT_EQ(Texts(paths[0], "TPE1"), QStringList{"New Artist"});
}


// An ID3v1.1 block as other programs leave it: texts padded with zeros, a track of 100 or more
// (shown by its last two digits), a genre byte of another program's list; and one with no track
// and the program's own default comment, which is no ID3v1.0 block.
QByteArray Id3v1Block(const QByteArray& comment, quint8 track, quint8 genre) {
    const auto zeros = [](const QByteArray& text, int width) { return text + QByteArray(width - text.size(), '\0'); };
    QByteArray block("TAG", 3);
    block += zeros("Title", 30) + zeros("Artist", 30) + zeros("Album", 30) + "1999" + zeros(comment.left(28), 28);
    block += char(0);
    block += char(track);
    block += char(genre);
    return block;
}

TEST_F(AsReadWindowsTest, EveryWriterKeepsTheId3v1FieldsItDoesNotChange) {
    const struct {
        const char* name;
        QByteArray comment;
        quint8 track, genre;
        QByteArray trck;
    } shapes[] = {
        {"track 102, genre 150", "A comment", 102, 150, "102"},
        {"no track, default comment", DefaultTagComment.toLatin1(), 0, 255, ""},
        {"genre 191", "A comment", 7, 191, "7"},
    };
    FilenameTag* ft = nullptr;
    const struct {
        const char* name;
        std::function<void(int row)> setArtist;
    } writers[] = {
        {"panel ID3v1.1 Write", [&](int row) {
             ClickRow(row);
             window->Tag1_Text_Artist->setText(QStringLiteral("New Artist"));
             window->Command_Write_Tag1->click();
         }},
        {"Tag Selection", [&](int row) {
             SelectOnly({row});
             List().SetSelectedItem(row);
             boxes.Input(QStringLiteral("New Artist"));
             window->mnu_Tag_sel_Artist->trigger();
         }},
        {"album window", [&](int row) {
             SelectOnly({row});
             List().SetSelectedItem(row);
             album->Form_Activate();
             album->TextArtist->setText(QStringLiteral("New Artist"));
             album->CommandOK_Click();
         }},
        {"filename window", [&](int row) {
             if (!ft) ft = OpenFilenameWindow();
             ASSERT_TRUE(ft);
             ClickRow(row);
             ft->FT_Tag2_Combo_Artist->setEditText(QStringLiteral("New Artist"));
             ft->FT_Command_Write_Tag->click();
         }},
    };
    for (const auto& w : writers) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(w.name) + ", " + shape.name);
            // The ID3v2.3 tag holds the same texts: the windows that fill the block from it give
            // the fields as read.
            QByteArray frames = TextFrame("TPE1", "Artist") + TextFrame("TIT2", "Title") + TextFrame("TALB", "Album") +
                                TextFrame("TYER", "1999") + CommentFrame(shape.comment);
            if (!shape.trck.isEmpty()) frames += TextFrame("TRCK", shape.trck);
            const QByteArray block = Id3v1Block(shape.comment, shape.track, shape.genre);
            const int row = AddRaw(QStringLiteral("v1_%1.mp3").arg(paths.size()), Tag23(frames), block);
            boxes.Clear();
            w.setArtist(row);
            for (const auto& box : boxes.History()) EXPECT_NE(box.kind, QStringLiteral("msgbox")) << box.text.toStdString();
            // Only the artist's 30 bytes are new; every other byte of the block is as read.
            QByteArray expected = block;
            expected.replace(33, 30, QByteArray("New Artist").leftJustified(30, ' '));
            // The album window numbers a track without a number (the lowest number free).
            if (w.name == std::string("album window") && shape.track == 0) expected[126] = 1;
            EXPECT_EQ(testsupport::ReadAll(paths.last()).right(128).toHex(' ').toStdString(), expected.toHex(' ').toStdString());
        }
    }
}

// A file without a genre frame shows the genre the library scan gives it, "Unknown", after every
// command that reads its tag again.
TEST_F(AsReadWindowsTest, AFileWithoutAGenreShowsTheSameGenreAfterEveryWriter) {
    const QString unknown = GenreNames.value(148);
    int row = 0;
    FilenameTag* ft = nullptr;
    const struct {
        const char* name;
        std::function<void()> write;
    } writers[] = {
        {"panel Write", [&] {
             ClickRow(row);
             window->Tag2_Text_Title->setText(QStringLiteral("Panel"));
             window->Command_Write_Tag2->click();
         }},
        {"Quick Retag", [&] {
             SelectOnly({row});
             List().SetSelectedItem(row);
             window->mnu_Retag_Track->trigger();
         }},
        {"filename window", [&] {
             ft = OpenFilenameWindow();
             ASSERT_TRUE(ft);
             ClickRow(row);
             ft->FT_Tag2_Combo_Title->setEditText(QStringLiteral("Filename"));
             ft->FT_Command_Write_Tag->click();
             ft->Command2_Click();
         }},
        {"album window", [&] {
             SelectOnly({row});
             List().SetSelectedItem(row);
             album->Form_Activate();
             album->TextAlbum->setText(QStringLiteral("Album"));
             album->CommandOK_Click();
         }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        row = AddRaw(QStringLiteral("nogenre%1.mp3").arg(row), Tag23(TextFrame("TPE1", "Artist") + TextFrame("TIT2", "Song")));
        EXPECT_EQ(List().SubItem(row, FieldGenre), unknown);
        w.write();
        EXPECT_EQ(List().SubItem(row, FieldGenre), unknown);
        ClickRow(row);
        EXPECT_EQ(window->Tag2_Text_Genre->text(), unknown);
    }
}

}  // namespace
}  // namespace tagedittest
