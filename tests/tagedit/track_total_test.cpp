// Track texts with a total ("1/12") through every tag-editing writer: the tag panels, tag
// selection, the album tagging window, the filename tagging window and quick retag, read back
// by TagLib and mutagen, with the ID3v1.1 track byte and the library row.

#include "tests/tagedit/super_tagging_fixture.h"

#include "app/core/services.h"
#include "app/library/store/records.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/tagedit.h"
#include "app/tagedit/tagedit_internal.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <functional>

namespace tagedittest {
namespace {

// A number is padded to two digits and a total is kept only when it is a positive number. Spaces
// around either part are dropped, and leading zeros of the total are removed: " 3 / 12 " gives
// "03/12" and "07/012" gives "07/12". A total that is missing, 0 or not a number is dropped ("5/0"
// gives "05"). A text that does not start with a number gives "00", and an empty or blank text
// gives "".
TEST(TrackTextToWrite, NumberAsTwoDigitsWithTheTotalKept) {
    struct Case {
        const char* text;
        const char* written;
        const char* total;
    };
    const Case cases[] = {
        {"1/12", "01/12", "12"},       {"5/10", "05/10", "10"},   {"7", "07", ""},
        {" 3 / 12 ", "03/12", "12"},   {"07/012", "07/12", "12"}, {"123/200", "123/200", "200"},
        {"5/", "05", ""},              {"5/0", "05", ""},         {"5/x", "05", ""},
        {"abc", "00", ""},             {"abc/12", "00", ""},      {"/12", "00", ""},
        {"", "", ""},                  {"   ", "", ""},          {"12/99999", "12/99999", "99999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tagedit::TrackTextToWrite(QString::fromLatin1(c.text)), QString::fromLatin1(c.written)) << c.text;
        EXPECT_EQ(tagedit::TrackTotal(QString::fromLatin1(c.text)), QString::fromLatin1(c.total)) << c.text;
    }
}

// The arguments are the field's text, what the window showed and what was read. When the field is
// still as shown and read, only a plain number or number/total is rewritten in the program's form.
// "5/0" stays as read here, unlike TrackTextToWrite's "05", because rewriting it would lose the
// total. Once the user has changed the field, it is written as TrackTextToWrite gives it: "7" over
// a shown "A1" becomes "07".
TEST(TrackToWrite, ATextLeftAsReadIsWrittenAsReadUnlessItIsAPlainNumber) {
    struct Case {
        const char* field;
        const char* shown;
        const char* read;
        const char* written;
    };
    const Case cases[] = {
        {"A1", "A1", "A1", "A1"},                  // a record side and track: kept
        {"1 of 12", "1 of 12", "1 of 12", "1 of 12"},
        {"1/12", "1/12", "1/12", "01/12"},         // plain numbers take the program's form
        {"123/150", "123/150", "123/150", "123/150"},
        {"123", "123", "123", "123"},
        {"5/0", "5/0", "5/0", "5/0"},              // a total of 0 would be lost: kept
        {"7", "A1", "A1", "07"},                   // changed by the user
        {"", "A1", "A1", ""},                      // emptied
        {"3", "", "", "03"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tagedit::TrackToWrite(QString::fromLatin1(c.field), QString::fromLatin1(c.shown),
                                        QString::fromLatin1(c.read)),
                  QString::fromLatin1(c.written))
            << c.field << " / " << c.read;
}

// A field that differs from the read comment only by blanks around it keeps the read text, leading
// blank included. Any other change is written trimmed, and a blank field gives DefaultTagComment.
TEST(CommentToWrite, BlanksAroundTheReadCommentLeaveItAsRead) {
    const QString norm = QStringLiteral(" 000002C8 000002A5 00001D2F");
    EXPECT_EQ(tagedit::CommentToWrite(norm.trimmed(), norm), norm);
    EXPECT_EQ(tagedit::CommentToWrite(QStringLiteral("  Hello "), QStringLiteral("Hello")), QStringLiteral("Hello"));
    EXPECT_EQ(tagedit::CommentToWrite(QStringLiteral("Hello!"), QStringLiteral("Hello")), QStringLiteral("Hello!"));
    EXPECT_EQ(tagedit::CommentToWrite(QStringLiteral("   "), QStringLiteral("Hello")), DefaultTagComment);
    EXPECT_EQ(tagedit::CommentToWrite(QStringLiteral(" New "), QString()), QStringLiteral("New"));
}

// A compilation always gets "Various Artists". Any other track gets its own album artist, but
// "Various Artists" itself is written as none.
TEST(AlbumArtistToWrite, ACompilationIsVariousArtistsAnyOtherTrackKeepsItsOwn) {
    const QString va = QStringLiteral("Various Artists");
    EXPECT_EQ(tagedit::AlbumArtistToWrite(true, QStringLiteral("The Band")), va);
    EXPECT_EQ(tagedit::AlbumArtistToWrite(true, QString()), va);
    EXPECT_EQ(tagedit::AlbumArtistToWrite(false, QStringLiteral("The Band")), QStringLiteral("The Band"));
    EXPECT_EQ(tagedit::AlbumArtistToWrite(false, va), QString());
    EXPECT_EQ(tagedit::AlbumArtistToWrite(false, QString()), QString());
}

class TrackTotalTest : public AlbumTest {
protected:
    void TearDown() override {
        FilenameTaggingOpen = false;
        AlbumTest::TearDown();
    }
    // A library track whose ID3v2.3 TRCK is `track`, the only selected row.
    int AddOnly(const QString& name, const QString& track) {
        // Aggregate order is artist, album, track, title, year; genre stays "Rock" and an ID3v1
        // block is written by default.
        Track t{QStringLiteral("Artist"), QStringLiteral("Album"), track, QStringLiteral("Title ") + name,
                QStringLiteral("2004")};
        t.lengthMs = QStringLiteral("61000");
        const int row = Add(QStringLiteral("totals/%1.mp3").arg(name), t);
        // Every other row is cleared so the writers, which act on the selection, see only this
        // track.
        for (int r = 1; r <= List().Count(); ++r) List().SetSelected(r, false);
        List().SetSelectedItem(row);
        return row;
    }
    FilenameTag* FilenameWindow() {
        window->mnu_Extra_Filename_Tag->trigger();
        auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
        // When the window is not open, this expectation fails and a null pointer is returned.
        EXPECT_TRUE(ft);
        return ft;
    }
};

TEST_F(TrackTotalTest, EveryWriterKeepsTheTotal) {
    struct Writer {
        const char* name;
        std::function<void(int row)> write;
        // What the writer makes of "1/12", "5/10" and "7" (the album window numbers by place).
        QStringList written;
        bool writesId3v1;
        // When false, the library row keeps the text the track was made with, since that writer
        // does not update the track column.
        bool setsRowTrack;
    };
    const QList<Writer> writers = {
        {"panels",
         [this](int row) {
             ClickRow(row);
             window->CommandCopyTagv2->click();
             window->Command_Write_Tag1->click();
             window->Command_Write_Tag2->click();
         },
         {"01/12", "05/10", "07"},
         true,
         true},
        {"tag selection",
         [this](int) {
             boxes.Input(QStringLiteral("New Artist"));
             window->mnu_Tag_sel_Artist->trigger();
         },
         {"01/12", "05/10", "07"},
         false,
         false},
        // A track of its own number keeps it (with its total).
        {"album window",
         [this](int) {
             album->Form_Activate();
             album->CommandOK_Click();
         },
         {"01/12", "05/10", "07"},
         true,
         true},
        {"filename window",
         [this](int row) {
             FilenameTag* ft = FilenameWindow();
             ft->FT_Check_Autoselect->setChecked(false);
             ft->FT_Option1[2]->setChecked(true);
             ClickRow(row);
             // Checked before writing, so the write goes to this row's file and not to one loaded
             // earlier.
             ASSERT_EQ(ft->LoadedTrack(), RowPath(row));
             ft->FT_Command_Write_Tag->click();
         },
         {"01/12", "05/10", "07"},
         true,
         true},
        // Quick retag writes the track text as it read it.
        {"quick retag", [this](int) { window->mnu_Retag_Track->trigger(); }, {"1/12", "5/10", "7"}, false, true},
    };
    const QStringList texts{QStringLiteral("1/12"), QStringLiteral("5/10"), QStringLiteral("7")};
    int n = 0;
    for (const Writer& w : writers) {
        for (int i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(std::string(w.name) + " " + texts[i].toStdString());
            // n runs 1 to 15 over all writers and texts, so each case has a file of its own.
            const int row = AddOnly(QString::number(++n), texts[i]);
            const QString path = RowPath(row);
            // Taken before the write, for the byte-for-byte audio check at the end.
            const QByteArray audio = AudioBytes(path);
            w.write(row);
            // No message: the input box of tag selection is the only box shown.
            for (const auto& b : boxes.History())
                EXPECT_EQ(b.kind, QStringLiteral("input")) << b.title.toStdString() << ": " << b.text.toStdString();
            boxes.Clear();
            const QString expected = w.written[i];
            EXPECT_EQ(TagLibFrames(path).value(QStringLiteral("TRCK")), expected);
            EXPECT_EQ(MutagenFrames(path).value(QStringLiteral("TRCK")), expected);
            EXPECT_EQ(List().SubItem(row, FieldTrack), w.setsRowTrack ? expected : texts[i]);
            // The record file must match the row as it now shows.
            EXPECT_EQ(StoredRecord(row), JoinTrackRecord(List().RowTexts(row)));
            if (w.writesId3v1) {
                const QByteArray v1 = testsupport::ReadAll(path).right(128);
                ASSERT_TRUE(v1.startsWith("TAG"));
                // Byte 126 of the 128-byte block is the ID3v1.1 track number; it must hold the
                // leading number of the text written.
                EXPECT_EQ(quint8(v1[126]), NumberAtStart(expected));
            }
            EXPECT_EQ(AudioBytes(path), audio);
        }
    }
}

// The track field shows a text as it would be written: "3/12" appears as "03/12" with room for 5
// characters. A plain "7" stays "7", and a side text such as "B12" is kept. The rows alternate so
// the field's maximum length is seen to widen for a longer text and to return to 2 afterwards. The
// window's FileNameTagSet must carry the same text as the field.
TEST_F(TrackTotalTest, FilenameWindowShowsATrackWithItsTotalAsItWillBeWritten) {
    const int total = AddOnly(QStringLiteral("a"), QStringLiteral("3/12"));
    const int plain = AddOnly(QStringLiteral("b"), QStringLiteral("7"));
    const int hundreds = AddOnly(QStringLiteral("c"), QStringLiteral("123"));
    const int side = AddOnly(QStringLiteral("d"), QStringLiteral("B12"));
    FilenameTag* ft = FilenameWindow();
    ft->FT_Check_Autoselect->setChecked(false);
    struct Case {
        int row;
        const char* shown;
        int width;
    };
    // The field widens for a longer text, shown whole, and gets its two-digit width back after.
    for (const Case& c : {Case{total, "03/12", 5}, Case{plain, "7", 2}, Case{total, "03/12", 5}, Case{hundreds, "123", 3},
                          Case{side, "B12", 3}, Case{plain, "7", 2}}) {
        SCOPED_TRACE(c.shown);
        ClickRow(c.row);
        EXPECT_EQ(ft->FT_Tag2_Text_Track->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(FileNameTagSet.Track, QString::fromLatin1(c.shown));
        EXPECT_EQ(ft->FT_Tag2_Text_Track->maxLength(), c.width);
    }
}

}  // namespace
}  // namespace tagedittest
