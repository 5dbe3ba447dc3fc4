// The filename tagging window on real files: the words of a file name offered as choices, tags
// written by mutagen read into the window, writes read back by TagLib and mutagen with the
// library, search lists and play list following, moving through a folder and the library,
// failures that leave the file whole, and hostile tags.

#include "tests/tagedit/tagedit_fixture.h"

#include "app/core/folders.h"
#include "app/library/store/records.h"
#include "app/player/player.h"
#include "app/search/searches.h"
#include "app/tagedit/filename_tag.h"
#include "app/tagedit/filename_tag_read.h"
#include "app/tagedit/tagedit.h"
#include "app/tags/id3.h"
#include "app/tags/tables.h"
#include "platform/listview/listview.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tagedittest {
namespace {

// Gathers every entry of a combo box in list order, so a test can compare the whole list of
// offered choices in one check. An empty box gives an empty list.
QStringList Items(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

// A plain MP3 file at `path` with an ID3v2.3 tag written by mutagen: text frames as given,
// "COMM" as an English comment, "APIC" naming a JPEG file to embed as front cover.
void MutagenTrack(const QString& path, const QList<QPair<QString, QString>>& frames) {
    // The pairs arrive as a JSON list in the second argument. A known frame id gets mutagen's own
    // frame class. Any other four-letter id gets a new TextFrame subclass named after it, so the
    // tests can write ids such as TFRM as plain text. Encoding 0 writes Latin-1 text, and
    // v2_version=3 saves the tag as ID3v2.3.
    static const char kScript[] = R"(
import sys, json
from mutagen.id3 import ID3, Frames, APIC, COMM, TextFrame
tag = ID3()
for fid, val in json.loads(sys.argv[2]):
    if fid == "APIC":
        tag.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=open(val, "rb").read()))
    elif fid == "COMM":
        tag.add(COMM(encoding=0, lang="eng", desc="", text=[val]))
    else:
        tag.add((Frames.get(fid) or type(fid, (TextFrame,), {}))(encoding=0, text=[val]))
tag.save(sys.argv[1], v2_version=3)
)";
    // The folder is created first so that nested paths such as "t/case1.mp3" can be copied into.
    // The old file is removed because QFile::copy does not overwrite an existing file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(librarytest::PlainMp3(), path));
    // Owner read and write are set whatever the source file allowed, so that mutagen and the
    // window can both rewrite the copy.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // With no frames the copy stays a bare MP3 with no tag. The ".mp3" case and the "no tag at
    // all" case depend on this.
    if (frames.isEmpty()) return;
    QJsonArray list;
    // Each pair becomes a two-item array: {"TPE1", "Band"} gives ["TPE1","Band"]. This matches the
    // script's `for fid, val in` loop.
    for (const auto& f : frames) list.append(QJsonArray{f.first, f.second});
    // Compact output keeps the JSON on one line, and it is passed as a single process argument.
    const QString json = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    const auto r = testsupport::Python(QString::fromLatin1(kScript), {path, json});
    // A failing script stops this helper and reports the script's error output in the failure.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Each test gets the tag-editing fixture plus a reset of the global FileNameTagSet, which the
// window reads and writes while it loads, cycles covers and writes.
class FilenameTagTest : public TagEditTest {
protected:
    void SetUp() override {
        TagEditTest::SetUp();
        // FileNameTagSet outlives a test. It is cleared here so that a cover slot or track left
        // behind by one test cannot change the next.
        FileNameTagSet = FileNameTagSetType{};
        // The three entries line up with the cover choices the tests cycle through: 0 none, 1
        // original, 2 new. Only slot 1 names a file, the DataFolder file that a tag's embedded
        // picture is extracted into and that the cover tests compare byte for byte.
        FileNameTagSet.CoverFiles = {QString(), DataFolder + QStringLiteral("FT_Cover.jpg"), QString()};
    }
    void TearDown() override {
        // The open flag is global too. It is cleared so the next test starts with the menu item
        // free.
        FilenameTaggingOpen = false;
        TagEditTest::TearDown();
    }
    // Extra > Filename Tagging.
    FilenameTag* Open() {
        // Triggering the menu item creates or shows the window. The reopen test shows a second
        // trigger hands back the same object. EXPECT is used instead of ASSERT because gtest's
        // ASSERT cannot be used in a function that returns a value.
        window->mnu_Extra_Filename_Tag->trigger();
        auto* ft = qobject_cast<FilenameTag*>(window->FilenameTag.data());
        EXPECT_TRUE(ft);
        return ft;
    }
    // Loads a file in folder mode as the folder dialog and the auto-select do.
    static void LoadFile(FilenameTag* ft, const QString& path) {
        // The full path is split into its absolute folder and its file name, the two parts
        // InitFilenameTag takes next to the path.
        ft->InitFilenameTag(path, QFileInfo(path).absolutePath(), QFileInfo(path).fileName(), false, 0);
    }
};

// The table shows how names are cleaned. Underscores, hyphens, "%20" and a bare "%" all separate
// words. The phrases are every run of consecutive words, ordered by first word and then by length.
// For "a%2" the words are "a" and "2", giving "a", "a 2", "2". A name with no words gives one
// empty phrase.
TEST(FilenamePhrases, CleaningOrderAndCount) {
    struct Case {
        const char* name;
        QStringList phrases;
    };
    const Case cases[] = {
        {"Artist_-_Album_-_01_-_Title",
         {"Artist", "Artist Album", "Artist Album 01", "Artist Album 01 Title", "Album", "Album 01", "Album 01 Title",
          "01", "01 Title", "Title"}},
        {"a%2", {"a", "a 2", "2"}},
        {"a%20b", {"a", "a b", "b"}},
        {"   x   ", {"x"}},
        {"%%20x", {"x"}},
        {"", {""}},
        {"__--", {""}},
    };
    // Streaming the case name makes a failing row say which name it was.
    for (const Case& c : cases) EXPECT_EQ(filenametag::NamePhrases(QString::fromLatin1(c.name)), c.phrases) << c.name;

    const QStringList band = filenametag::NamePhrases(QStringLiteral("The_Band - Best%20Of - 01 - Song"));
    // CleanName joins the cleaned words with single spaces: "The_Band", " - " and "%20" all
    // collapse to one space.
    EXPECT_EQ(filenametag::CleanName(QStringLiteral("The_Band - Best%20Of - 01 - Song")),
              QStringLiteral("The Band Best Of 01 Song"));
    // Six words give 6*7/2 = 21 phrases.
    ASSERT_EQ(band.size(), 21);
    // The first eight are the six phrases starting at "The", then the first two starting at
    // "Band".
    EXPECT_EQ(band.mid(0, 8), (QStringList{"The", "The Band", "The Band Best", "The Band Best Of", "The Band Best Of 01",
                                           "The Band Best Of 01 Song", "Band", "Band Best"}));
    // Indexes 18 to 20 are the last three: two phrases starting at the fifth word "01" and the
    // single word "Song".
    EXPECT_EQ(band.mid(18), (QStringList{"01", "01 Song", "Song"}));
    // k words give k(k+1)/2 phrases with no limit on k.
    EXPECT_EQ(filenametag::NamePhrases(QString(QStringLiteral("w ")).repeated(60)).size(), 60 * 61 / 2);
}

// Each combo lists the tag's value first and the name's phrases after it. The current text comes
// from the tag, and a combo whose frame is missing gets no current text.
TEST_F(FilenameTagTest, LoadingPutsTheTagValueFirstAndPreselectsNoPhrase) {
    const QString path = Music(QStringLiteral("in/The_Band - Best%20Of - 01 - Song.mp3"));
    // The title carries markup to check that tag text is shown literally, not rendered.
    MutagenTrack(path, {{"TPE1", "Band"}, {"TIT2", "<b>Song</b>"}});
    FilenameTag* ft = Open();
    LoadFile(ft, path);
    // The name box shows the file name without its extension and without cleaning.
    EXPECT_EQ(ft->FilenameText->toPlainText(), QStringLiteral("The_Band - Best%20Of - 01 - Song"));
    const QStringList artists = Items(ft->FT_Tag2_Combo_Artist);
    // 22 entries: the tag value "Band" plus the name's 21 phrases.
    ASSERT_EQ(artists.size(), 22);
    EXPECT_EQ(artists.first(), QStringLiteral("Band"));
    EXPECT_EQ(artists.mid(1), filenametag::NamePhrases(QStringLiteral("The_Band - Best%20Of - 01 - Song")));
    EXPECT_TRUE(artists.mid(1).contains(QStringLiteral("Band")));  // the name's phrase stands again
    EXPECT_EQ(ft->FT_Tag2_Combo_Artist->currentText(), QStringLiteral("Band"));
    // With no TALB frame the album list holds only the 21 phrases and no current text.
    EXPECT_EQ(Items(ft->FT_Tag2_Combo_Album).size(), 21);
    EXPECT_EQ(ft->FT_Tag2_Combo_Album->currentText(), QString());
    EXPECT_EQ(ft->FT_Tag2_Combo_Title->currentText(), QStringLiteral("<b>Song</b>"));

    // The empty name ".mp3" offers one empty phrase.
    const QString empty = Music(QStringLiteral("in/.mp3"));
    // An empty tag list leaves the file untagged, so the title combo gets no tag value either.
    MutagenTrack(empty, {});
    LoadFile(ft, empty);
    // With no tag and an empty base name, the only entry is the single empty phrase that
    // NamePhrases("") gives.
    EXPECT_EQ(Items(ft->FT_Tag2_Combo_Title), QStringList{QString()});
    EXPECT_EQ(ft->FT_Tag2_Combo_Title->currentText(), QString());
}

TEST_F(FilenameTagTest, TagsWrittenByMutagenFillTheWindow) {
    struct Case {
        QList<QPair<QString, QString>> frames;
        QString track, year;
        bool va;
        int genre;
        QString genreText;
        bool genreEnabled;
        QString comment, tlen, time, frames_;
    };
    // A missing or blank comment frame shows this default text; only "hello" is shown as written.
    const QString def = DefaultTagComment;
    // With no TCON frame the genre sits at index 149 with this text, and the text field is left
    // enabled.
    const QString ud = QStringLiteral("User defined");
    // In the cases, "3/12" is shown as "03/12" while a lone "7" stays "7". A year of the form YYYY
    // or YYYY-… keeps its first four digits, and anything else becomes "0000". The VA box is
    // ticked only for "Various Artists" exactly; "various artists" leaves it off.
    const QList<Case> cases = {
        {{{"TRCK", "3/12"}, {"TYER", "2010-05-01"}, {"TPE2", "various artists"}, {"TCON", "Rock"}},
         "03/12", "2010", false, 17, "Rock", false, def, "", "", ""},
        // A track text no number holds is shown whole; a year that is no date stands for none.
        {{{"TRCK", "A1"}, {"TYER", "19999"}}, "A1", "0000", false, 149, ud, true, def, "", "", ""},
        {{{"TRCK", "123/150"}, {"TYER", "1999-12"}}, "123/150", "1999", false, 149, ud, true, def, "", "", ""},
        {{{"TRCK", "B12"}, {"TYER", "abcd-01-02"}}, "B12", "0000", false, 149, ud, true, def, "", "", ""},
        {{{"TRCK", "7"}, {"TYER", "1999"}, {"TPE2", "Various Artists"}, {"TCON", "rock"}},
         "7", "1999", true, 149, "rock", true, def, "", "", ""},
        {{{"TCON", "(17)"}}, "", "", false, 17, "Rock", false, def, "", "", ""},
        {{{"TCON", "(5)"}}, "", "", false, 5, GenreNames[5], false, def, "", "", ""},
        {{{"TCON", "(RX)"}}, "", "", false, 149, "Remix", true, def, "", "", ""},
        {{{"TCON", "(CR)"}}, "", "", false, 149, "Cover", true, def, "", "", ""},
        {{{"TCON", "(255)"}}, "", "", false, 148, "Unknown", false, def, "", "", ""},
        {{{"TCON", "(147)"}}, "", "", false, 147, GenreNames[147], false, def, "", "", ""},
        {{{"TCON", "(17)Rock"}}, "", "", false, 17, "Rock", false, def, "", "", ""},
        {{{"TCON", "Unknown"}}, "", "", false, 149, "Unknown", true, def, "", "", ""},
        {{{"TCON", "(-1)"}}, "", "", false, 148, "Unknown", false, def, "", "", ""},
        {{{"TCON", "(ab)"}}, "", "", false, 148, "Unknown", false, def, "", "", ""},
        {{{"TCON", "(a)"}}, "", "", false, 148, "Unknown", false, def, "", "", ""},
        {{{"TCON", "(-12)"}}, "", "", false, 148, "Unknown", false, def, "", "", ""},
        {{{"TCON", "(1234)"}}, "", "", false, 148, "Unknown", false, def, "", "", ""},
        {{{"COMM", "   "}}, "", "", false, 149, ud, true, def, "", "", ""},
        {{{"COMM", "hello"}}, "", "", false, 149, ud, true, "hello", "", "", ""},
        {{{"TLEN", "999"}, {"TFRM", "50"}}, "", "", false, 149, ud, true, def, "", "", ""},
        {{{"TLEN", "180000"}, {"TFRM", "50"}}, "", "", false, 149, ud, true, def, "180000", "03:00", "50"},
        {{{"TLEN", "2500"}, {"TFRM", "0"}}, "", "", false, 149, ud, true, def, "2500", "00:02", ""},
        {{{"TLEN", "abcd"}, {"TFRM", "50"}}, "", "", false, 149, ud, true, def, "", "", ""},
        {{}, "", "", false, 149, ud, true, def, "", "", ""},  // no tag at all
    };
    // One window serves every case. Each load must therefore overwrite everything the previous
    // file set, which the VA box set below tests.
    FilenameTag* ft = Open();
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own file, case1.mp3 onward, and n doubles as the trace number.
        const QString path = Music(QStringLiteral("t/case%1.mp3").arg(++n));
        MutagenTrack(path, c.frames);
        // A checked VA box from the file before never stays.
        ft->FT_Tag2_VA->setChecked(true);
        LoadFile(ft, path);
        // Failures are tagged with the 1-based position of the case in the table.
        SCOPED_TRACE(n);
        EXPECT_EQ(ft->FT_Tag2_Text_Track->text(), c.track);
        // The loader also keeps the shown track text in the global set.
        EXPECT_EQ(FileNameTagSet.Track, c.track);
        EXPECT_EQ(ft->FT_Tag2_Text_Year->text(), c.year);
        EXPECT_EQ(ft->FT_Tag2_VA->isChecked(), c.va);
        // Genre rows in the table: "(17)" and "Rock" pick index 17 with the text field disabled.
        // "(RX)" and "(CR)" become 149 "Remix" and "Cover". Numbers outside 0 to 147 or
        // non-numbers in brackets fall to 148 "Unknown". Free text such as "rock" or "Unknown" is
        // kept at 149 with the field enabled.
        EXPECT_EQ(ft->FT_Tag2_Combo_Genre->currentIndex(), c.genre);
        EXPECT_EQ(ft->FT_Tag2_Text_Genre->text(), c.genreText);
        EXPECT_EQ(ft->FT_Tag2_Text_Genre->isEnabled(), c.genreEnabled);
        EXPECT_EQ(ft->FT_Tag2_Text_Comment->text(), c.comment);
        // The length rows show that TLEN "180000" gives "03:00" and TFRM "50" is kept. "2500"
        // gives "00:02" because whole seconds are shown, and a TFRM of "0" gives no frame count. A
        // TLEN of "999" or "abcd" clears all three values, even with TFRM present.
        EXPECT_EQ(FileNameTagSet.LengthMs, c.tlen);
        EXPECT_EQ(FileNameTagSet.TimeText, c.time);
        EXPECT_EQ(FileNameTagSet.FrameCount, c.frames_);
    }
}

TEST_F(FilenameTagTest, CoverIsExtractedCycledAndKeptForAFileWithoutOne) {
    const QString picture = testsupport::NewScratchFolder(QStringLiteral("pic")) + QStringLiteral("/front.jpg");
    // The picture is mostly red, so the shown cover can be told apart from any default picture by
    // its centre pixel.
    WriteJpeg(picture, qRgb(200, 0, 0));
    const QString with = Music(QStringLiteral("c/with.mp3"));
    const QString without = Music(QStringLiteral("c/without.mp3"));
    MutagenTrack(with, {{"TPE1", "A"}, {"APIC", picture}});
    MutagenTrack(without, {{"TPE1", "B"}});
    FilenameTag* ft = Open();
    // The slot starts at 0 so the check below shows that loading a file with a cover moves it to
    // 1.
    FileNameTagSet.CoverSlot = 0;
    LoadFile(ft, with);
    const QString extracted = DataFolder + QStringLiteral("FT_Cover.jpg");
    EXPECT_EQ(FileNameTagSet.CoverSlot, 1);
    // The extracted file must equal the embedded JPEG byte for byte.
    EXPECT_EQ(testsupport::ReadAll(extracted), testsupport::ReadAll(picture));
    const QImage shown = ft->FT_Cover_Tag->pixmap().toImage();
    // A red channel over 150 at the centre shows the label holds the extracted picture; the margin
    // allows for JPEG rounding.
    EXPECT_GT(qRed(shown.pixel(shown.width() / 2, shown.height() / 2)), 150);

    // Double-clicks cycle none, original, new.
    QList<int> choices;
    // Starting from slot 1, four double-clicks give 2, 0, 1, 2, so the cycle runs 1 → 2 → 0 → 1.
    for (int i = 0; i < 4; ++i) {
        ft->FT_Cover_Tag_DblClick();
        choices << FileNameTagSet.CoverSlot;
    }
    EXPECT_EQ(choices, (QList<int>{2, 0, 1, 2}));
    // From slot 2, the next click goes to 0.
    ft->FT_Cover_Tag_DblClick();
    ft->FT_Cover_Tag_DblClick();  // back at 1

    // A file without a cover keeps choice 1 and the picture shown; the extracted file is gone.
    LoadFile(ft, without);
    EXPECT_EQ(FileNameTagSet.CoverSlot, 1);
    EXPECT_FALSE(QFile::exists(extracted));
    EXPECT_EQ(ft->FT_Cover_Tag->pixmap().toImage(), shown);
    // With the file gone the choice shows the default picture.
    ft->Load_FT_Cover();
    EXPECT_NE(ft->FT_Cover_Tag->pixmap().toImage(), shown);
}

TEST_F(FilenameTagTest, WriteBothTagsInLibraryModeKeepsEverythingInStepAndMovesOn) {
    Track sample{QStringLiteral("Old"), QStringLiteral("Old Album"), QStringLiteral("3"), QStringLiteral("Old Song"),
                 QStringLiteral("1990")};
    // 61000 ms later appears as TLEN "61000" and as "01:01" in the library row and the play list.
    sample.lengthMs = QStringLiteral("61000");
    const int row = Add(QStringLiteral("Old/Old Album/Blue_Band - Sky-High - 07.mp3"), sample);
    const int second = Add(QStringLiteral("Old/Old Album/z.mp3"), sample);
    const QString path = RowPath(row);
    // The audio bytes are saved so the write can be shown to change tags only.
    const QByteArray audio = AudioBytes(path);
    // The play list holds the second row's file and then the loaded file twice. The checks below
    // use it to see which entries the write refreshes.
    FillPlayList({RowPath(second), path, path});
    FilenameTag* ft = Open();
    // Clicking the row loads it in library mode, as the LoadedFromLibrary check confirms.
    ClickRow(row);
    EXPECT_EQ(ft->LoadedTrack(), path);
    EXPECT_TRUE(ft->LoadedFromLibrary());

    const QString picture = testsupport::NewScratchFolder(QStringLiteral("pic")) + QStringLiteral("/new.jpg");
    WriteJpeg(picture, qRgb(0, 0, 255));
    // The fake dialog hands back this picture for the next file prompt, and the cover button
    // stores it as choice 2.
    boxes.File(picture);
    ft->FT_CommandCover->click();
    EXPECT_EQ(FileNameTagSet.CoverSlot, 2);
    // The spaces around " Blue Band " are trimmed on write; TPE1, the ID3v1 record and the row all
    // get "Blue Band".
    ft->FT_Tag2_Combo_Artist->setEditText(QStringLiteral(" Blue Band "));
    ft->FT_Tag2_Combo_Album->setEditText(QStringLiteral("Sky High"));
    ft->FT_Tag2_Combo_Title->setEditText(QStringLiteral("Sky"));
    // A track of "7" is written as TRCK "07" and as byte 7 in the ID3v1.1 record.
    ft->FT_Tag2_Text_Track->setText(QStringLiteral("7"));
    ft->FT_Tag2_Text_Year->setText(QStringLiteral("2024"));
    ft->FT_Tag2_VA->setChecked(true);
    // Index 149 plus the click handler makes the genre free text, so TCON gets the typed text and
    // the v1 genre byte is 255.
    ft->FT_Tag2_Combo_Genre->setCurrentIndex(149);
    ft->FT_Tag2_Combo_Genre_Click();
    ft->FT_Tag2_Text_Genre->setText(QStringLiteral("User defined"));
    // A cleared comment is written as the default comment, as the COMM check shows.
    ft->FT_Tag2_Text_Comment->clear();
    ft->FT_Command_Write_Tag->click();
    EXPECT_EQ(boxes.Count(), 1);  // the picture dialog only

    int version = 0;
    // The TagLib helper reports the tag's version; 3 means ID3v2.3.
    const auto t = TagLibFrames(path, &version);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(t.value("TPE1"), "Blue Band");
    EXPECT_EQ(t.value("TALB"), "Sky High");
    EXPECT_EQ(t.value("TRCK"), "07");
    // A ticked VA box writes TPE2 as "Various Artists".
    EXPECT_EQ(t.value("TPE2"), "Various Artists");
    EXPECT_EQ(t.value("TCON"), "User defined");
    EXPECT_EQ(t.value("TLEN"), "61000");
    // The TagLib helper reports the picture's size, so this checks the whole new picture was
    // embedded.
    EXPECT_EQ(t.value("APIC"), QString::number(QFileInfo(picture).size()));
    // Mutagen reads the same file as a second, independent reader.
    const auto m = MutagenFrames(path);
    EXPECT_EQ(m.value("TIT2"), "Sky");
    EXPECT_EQ(m.value("TYER"), "2024");
    EXPECT_EQ(m.value("COMM"), DefaultTagComment);
    // The audio after the tag is unchanged byte for byte.
    EXPECT_EQ(AudioBytes(path), audio);
    // The ID3v1.1 record is the last 128 bytes. The layout is "TAG", title (30 bytes at 3), artist
    // (30 at 33), album (30 at 63), year (4 at 93), comment (28 at 97), a zero at 125, the track
    // at 126 and the genre at 127. The texts are padded with spaces.
    const QByteArray v1 = testsupport::ReadAll(path).right(128);
    ASSERT_TRUE(v1.startsWith("TAG"));
    EXPECT_EQ(v1.mid(3, 30), QByteArray("Sky").leftJustified(30, ' '));
    EXPECT_EQ(v1.mid(33, 30), QByteArray("Blue Band").leftJustified(30, ' '));
    EXPECT_EQ(v1.mid(63, 30), QByteArray("Sky High").leftJustified(30, ' '));
    EXPECT_EQ(v1.mid(93, 4), QByteArray("2024"));
    // The default comment is cut to the 28 bytes that v1.1 leaves for it.
    EXPECT_EQ(v1.mid(97, 28), DefaultTagComment.left(28).toLatin1());
    EXPECT_EQ(quint8(v1[125]), 0);
    EXPECT_EQ(quint8(v1[126]), 7);
    EXPECT_EQ(quint8(v1[127]), 255);  // a user-defined genre has no ID3v1 byte
    // The temporary file used for the replace must be gone after a successful write.
    EXPECT_FALSE(QFile::exists(TempTagFile()));

    // The row's first eight columns are artist, album, track, title, length, year, genre and VA.
    const QStringList texts = List().RowTexts(row);
    EXPECT_EQ(texts.mid(0, 8), (QStringList{"Blue Band", "Sky High", "07", "Sky", "01:01", "2024", "User defined", "Yes"}));
    // The size column must follow the file's new size, because rewriting the tags changes the
    // length of the file.
    EXPECT_EQ(texts.at(FieldFilelength), QString::number(QFileInfo(path).size()));
    // The stored record must equal the row joined the same way, so the store and the list stay in
    // step.
    EXPECT_EQ(StoredRecord(row), JoinTrackRecord(texts));
    // The artist, album and title search lists all take in the new values.
    EXPECT_TRUE(ArtistList.Items().contains(QStringLiteral("Blue Band")));
    EXPECT_TRUE(AlbumList.Items().contains(QStringLiteral("Sky High")));
    EXPECT_TRUE(TitleList.Items().contains(QStringLiteral("Sky")));
    // Only play list entry 2 takes the new texts. Entries 1 and 3 keep the text that FillPlayList
    // gave them.
    EXPECT_EQ(window->Play_List->RowTexts(2), (QStringList{"Blue Band", "Sky High", "Sky", "01:01"}));
    EXPECT_EQ(window->Play_List->Text(1), QStringLiteral("old artist"));
    EXPECT_EQ(window->Play_List->Text(3), QStringLiteral("old artist"));

    // The auto-select loaded the next row; the chosen picture stays the choice.
    EXPECT_EQ(ft->LoadedTrack(), RowPath(second));
    // The loaded index moves to the next row as well as the path.
    EXPECT_EQ(ft->LoadedIndex(), second);
    EXPECT_EQ(FileNameTagSet.CoverSlot, 2);
    // The last row: written, nothing new loaded.
    ft->FT_Command_Write_Tag->click();
    // Nothing further is loaded, so the window still shows the second row.
    EXPECT_EQ(ft->LoadedTrack(), RowPath(second));
}

TEST_F(FilenameTagTest, OptionsAndCoverSlots) {
    const QString picture = testsupport::NewScratchFolder(QStringLiteral("pic")) + QStringLiteral("/orig.jpg");
    WriteJpeg(picture, qRgb(0, 200, 0));
    Track sample{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("C"), QStringLiteral("2000")};
    // The row's file gets an embedded cover, so loading it sets choice 1 to that picture.
    sample.coverFile = picture;
    const int row = Add(QStringLiteral("o/x.mp3"), sample);
    const QString path = RowPath(row);
    FilenameTag* ft = Open();
    // With auto-select off the written row stays loaded, though the test clicks it again before
    // each step anyway.
    ft->FT_Check_Autoselect->setChecked(false);

    // Option 0: only the ID3v1.1 record changes; the row keeps its tag columns.
    ClickRow(row);
    const QByteArray before = testsupport::ReadAll(path);
    const QStringList rowBefore = List().RowTexts(row);
    // Option 0 rewrites only the last 128 bytes: the size stays the same and everything before the
    // record is unchanged.
    ft->FT_Option1[0]->setChecked(true);
    ft->FT_Tag2_Combo_Title->setEditText(QStringLiteral("Only v1"));
    // A cleared track writes byte 126 as 0.
    ft->FT_Tag2_Text_Track->clear();
    ft->FT_Command_Write_Tag->click();
    const QByteArray after = testsupport::ReadAll(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.left(after.size() - 128), before.left(before.size() - 128));
    EXPECT_EQ(after.right(128).mid(3, 30), QByteArray("Only v1").leftJustified(30, ' '));
    EXPECT_EQ(quint8(after.right(128)[126]), 0);
    QStringList expected = rowBefore;
    // Only the last-changed column may differ, so its current value is copied into the expected
    // row before comparing.
    expected[FieldLastChanged] = List().SubItem(row, FieldLastChanged);
    EXPECT_EQ(List().RowTexts(row), expected);
    EXPECT_EQ(StoredRecord(row), JoinTrackRecord(expected));

    // Option 1 with choice 1 keeps the original cover; the ID3v1.1 record stays.
    ft->FT_Option1[1]->setChecked(true);
    ClickRow(row);
    EXPECT_EQ(FileNameTagSet.CoverSlot, 1);
    ft->FT_Tag2_Combo_Title->setEditText(QStringLiteral("Only v2"));
    ft->FT_Command_Write_Tag->click();
    // The mutagen helper gives APIC as "type:size". Picture type 3 with the original picture's
    // size shows choice 1 kept the file's own cover.
    EXPECT_EQ(MutagenFrames(path).value("APIC"), QStringLiteral("3:%1").arg(QFileInfo(picture).size()));
    EXPECT_EQ(MutagenFrames(path).value("TIT2"), "Only v2");
    EXPECT_EQ(testsupport::ReadAll(path).right(128).mid(3, 30), QByteArray("Only v1").leftJustified(30, ' '));

    // Choice 0 writes no picture.
    ClickRow(row);
    // From choice 1, two double-clicks go to 2 and then to 0.
    ft->FT_Cover_Tag_DblClick();
    ft->FT_Cover_Tag_DblClick();
    EXPECT_EQ(FileNameTagSet.CoverSlot, 0);
    ft->FT_Command_Write_Tag->click();
    // Writing with choice 0 leaves the tag without any APIC frame, so the earlier cover is
    // removed.
    EXPECT_FALSE(MutagenFrames(path).contains("APIC"));
    // The row's artist column still holds its first value.
    EXPECT_EQ(List().Text(row), QStringLiteral("A"));
}

TEST_F(FilenameTagTest, FolderModeWalksTheFolderAndAutoSelectStopsAtTheLastFile) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("walk"));
    // The files are created in the order b, a, C with an upper-case extension, and a text file
    // sits beside them. Each file's artist is its own name, so the loaded file can be told apart
    // in the combo. The walk below visits a, b, C and skips notes.txt.
    for (const char* name : {"b.mp3", "a.mp3", "C.MP3"}) MutagenTrack(folder + "/" + name, {{"TPE1", name}});
    testsupport::WriteAll(folder + QStringLiteral("/notes.txt"), "x");
    FilenameTag* ft = Open();
    // Nothing to write or walk before a file is loaded.
    EXPECT_FALSE(ft->FT_Command_Write_Tag->isEnabled());
    EXPECT_FALSE(ft->FT_Command_Previous->isEnabled());
    EXPECT_FALSE(ft->FT_Command_Next->isEnabled());

    // The fake dialog answers the next folder prompt. Double-clicking the name box asks for a
    // folder and loads its first file in name order, not creation order.
    boxes.Folder(folder);
    ft->FilenameText_DblClick();
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("a.mp3"));
    EXPECT_EQ(ft->LoadedPath(), folder);
    EXPECT_FALSE(ft->LoadedFromLibrary());
    EXPECT_TRUE(ft->FT_Command_Write_Tag->isEnabled());
    // Previous on the first file and Next on the last file both stay where they are.
    ft->FT_Command_Previous_Click();
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("a.mp3"));
    ft->FT_Command_Next_Click();
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("b.mp3"));
    EXPECT_EQ(ft->FT_Tag2_Combo_Artist->currentText(), QStringLiteral("b.mp3"));
    ft->FT_Command_Next_Click();
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("C.MP3"));
    ft->FT_Command_Next_Click();
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("C.MP3"));
    ft->FT_Command_Previous_Click();
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("b.mp3"));

    // Writing moves on; writing the last file loads nothing new.
    ft->FT_Tag2_Combo_Title->setEditText(QStringLiteral("written b"));
    // Auto-select is on by default, so writing b loads C. Writing C, the last file, keeps C
    // loaded.
    ft->FT_Command_Write_Tag->click();
    EXPECT_EQ(MutagenFrames(folder + QStringLiteral("/b.mp3")).value("TIT2"), "written b");
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("C.MP3"));
    ft->FT_Tag2_Combo_Title->setEditText(QStringLiteral("written c"));
    ft->FT_Command_Write_Tag->click();
    EXPECT_EQ(MutagenFrames(folder + QStringLiteral("/C.MP3")).value("TIT2"), "written c");
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("C.MP3"));
    EXPECT_EQ(boxes.Count(), 1);  // the folder dialog only

    // A folder without MP3 files: the message, the window keeps its file.
    const QString empty = testsupport::NewScratchFolder(QStringLiteral("none"));
    // An empty folder gives the message box and leaves the loaded file as it was.
    boxes.Folder(empty);
    ft->FilenameText_DblClick();
    EXPECT_EQ(boxes.Last().text, QStringLiteral("There are no mp3-tracks in this folder!"));
    EXPECT_EQ(boxes.Last().title, QStringLiteral("File error"));
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("C.MP3"));
    // A cancelled dialog changes nothing.
    boxes.Folder(QString());
    ft->FilenameText_DblClick();
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("C.MP3"));
}

TEST_F(FilenameTagTest, FailedReplaceLeavesTheFileWholeAndStillMovesOn) {
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("locked"));
    MutagenTrack(folder + QStringLiteral("/1.mp3"), {{"TIT2", "one"}});
    MutagenTrack(folder + QStringLiteral("/2.mp3"), {{"TIT2", "two"}});
    FilenameTag* ft = Open();
    LoadFile(ft, folder + QStringLiteral("/1.mp3"));
    const QByteArray before = testsupport::ReadAll(folder + QStringLiteral("/1.mp3"));
    // Where the folder cannot be locked the test is skipped rather than failed.
    if (!SetFolderLocked(folder, true)) GTEST_SKIP() << "the folder cannot be locked here";
    // Option 1 writes the v2 tag. In the locked folder the replace fails, which gives the error
    // box below.
    ft->FT_Option1[1]->setChecked(true);
    ft->FT_Tag2_Combo_Title->setEditText(QStringLiteral("changed"));
    ft->FT_Command_Write_Tag->click();
    // The folder is unlocked before the checks so the rest of the test and the cleanup can use it.
    SetFolderLocked(folder, false);
    EXPECT_EQ(boxes.Last().text, QStringLiteral("An error occured whilst trying updating Tag3v2, changes are discarded"));
    EXPECT_EQ(boxes.Last().title, QStringLiteral("Tag update error"));
    // After the failure the file is unchanged, no temporary file is left behind, and the window
    // still moves on to 2.mp3.
    EXPECT_EQ(testsupport::ReadAll(folder + QStringLiteral("/1.mp3")), before);
    EXPECT_FALSE(QFile::exists(TempTagFile()));
    EXPECT_EQ(ft->LoadedFile(), QStringLiteral("2.mp3"));
}

TEST_F(FilenameTagTest, LibraryClicksSelectionStepsLockCloseAndReopen) {
    Track sample{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("C"), QStringLiteral("2000")};
    const int first = Add(QStringLiteral("l/1.mp3"), sample);
    const int second = Add(QStringLiteral("l/2.mp3"), sample);
    // Closed: a click loads nothing.
    ClickRow(first);
    // The window may not exist yet, so its pointer is checked before the loaded track is read.
    EXPECT_FALSE(window->FilenameTag && qobject_cast<FilenameTag*>(window->FilenameTag.data())->LoadedTrack() ==
                                            RowPath(first));
    FilenameTag* ft = Open();
    EXPECT_TRUE(ft->isVisible());
    EXPECT_EQ(ft->windowTitle(), QStringLiteral("Filename Tagging"));
    EXPECT_EQ(ft->parentWidget(), window.get());
    // While the window is open the menu item is disabled and the global open flag is set.
    EXPECT_FALSE(window->mnu_Extra_Filename_Tag->isEnabled());
    EXPECT_TRUE(FilenameTaggingOpen);
    // A fresh window starts at genre 148 "Unknown" with the text field disabled and an empty
    // comment.
    EXPECT_EQ(ft->FT_Tag2_Combo_Genre->currentIndex(), 148);
    EXPECT_EQ(ft->FT_Tag2_Text_Genre->text(), QStringLiteral("Unknown"));
    EXPECT_FALSE(ft->FT_Tag2_Text_Genre->isEnabled());
    EXPECT_EQ(ft->FT_Tag2_Text_Comment->text(), QString());

    ClickRow(second);
    EXPECT_EQ(ft->LoadedTrack(), RowPath(second));
    EXPECT_EQ(ft->LoadedIndex(), second);
    ft->FT_Command_Next_Click();  // the last row has no next one
    EXPECT_EQ(ft->LoadedTrack(), RowPath(second));
    ft->FT_Command_Previous_Click();
    EXPECT_EQ(ft->LoadedTrack(), RowPath(first));
    ft->FT_Command_Previous_Click();
    EXPECT_EQ(ft->LoadedTrack(), RowPath(first));

    // A tag-selection step loads its row.
    List().SetSelectedItem(second);
    List().SetSelected(first, false);
    List().SetSelected(second, true);
    boxes.Input(QStringLiteral("1977"));
    window->mnu_Tag_sel_Year_Click();
    EXPECT_EQ(ft->LoadedTrack(), RowPath(second));

    // The control lock disables the whole window.
    window->DisableControls();
    EXPECT_FALSE(ft->isEnabled());
    window->EnableControls();
    EXPECT_TRUE(ft->isEnabled());

    // The close box is refused; Close hides the window and frees the menu item.
    EXPECT_FALSE(ft->close());
    EXPECT_TRUE(ft->isVisible());
    // Choice 2 is set before closing so the reopen can be shown to keep it.
    const qint16 slot = FileNameTagSet.CoverSlot = 2;
    // Command2 is the close button: it hides the window, clears the flag and enables the menu item
    // again.
    ft->Command2->click();
    EXPECT_FALSE(ft->isVisible());
    EXPECT_FALSE(FilenameTaggingOpen);
    EXPECT_TRUE(window->mnu_Extra_Filename_Tag->isEnabled());

    // Reopening empties the fields but keeps the file, the mode and the cover choice.
    ft->FT_Tag2_Text_Year->setText(QStringLiteral("1111"));
    // Reopening gives back the same object rather than a new window.
    EXPECT_EQ(Open(), ft);
    EXPECT_EQ(ft->FT_Tag2_Text_Year->text(), QString());
    // The combos are empty after the reopen, and Write and Next stay disabled until a file is
    // loaded again, even though the path and mode are kept.
    EXPECT_EQ(ft->FT_Tag2_Combo_Artist->count(), 0);
    EXPECT_EQ(ft->LoadedTrack(), RowPath(second));
    EXPECT_TRUE(ft->LoadedFromLibrary());
    EXPECT_EQ(FileNameTagSet.CoverSlot, slot);
    EXPECT_FALSE(ft->FT_Command_Write_Tag->isEnabled());
    EXPECT_FALSE(ft->FT_Command_Next->isEnabled());
}

// The X server's view of a window (under Xvfb): the window it is kept above (WM_TRANSIENT_FOR,
// 0 for none), whether it is a tool (utility) window, and its place among the screen's windows
// from the bottom (-1: not there).
struct XWindowView {
    quint32 transientFor = 0;
    bool utility = false;
    int stackPlace = -1;
};

// XViewOf opens its own XCB connection to the default display, separate from Qt's. It reads the
// window's WM_TRANSIENT_FOR and _NET_WM_WINDOW_TYPE properties and its index among the root
// window's children. With no server it records a failure and returns the defaults.
XWindowView XViewOf(WId id) {
    XWindowView view;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error is checked and the
    // object must still be disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        ADD_FAILURE() << "no X server";
        return view;
    }
    const auto window = xcb_window_t(id);
    // Looks an atom up by name, creating it if needed because only_if_exists is 0. A failed reply
    // gives XCB_ATOM_NONE, and the reply is freed with free as XCB expects.
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    // At most one 32-bit value of type WINDOW is asked for, which is the id of the window this one
    // is kept above.
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr)) {
        // A missing property has no value, so the length check leaves transientFor at 0.
        if (xcb_get_property_value_length(r) >= 4) view.transientFor = *static_cast<quint32*>(xcb_get_property_value(r));
        free(r);
    }
    const xcb_atom_t utility = atom("_NET_WM_WINDOW_TYPE_UTILITY");
    // At most 32 type atoms are read. The value length is in bytes, so it is divided by 4 to get
    // the atom count.
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 32), nullptr)) {
        const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) view.utility = view.utility || types[i] == utility;
        free(r);
    }
    // The root is taken from the first screen.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The X server lists a window's children from bottom to top. A higher index therefore means
    // stacked higher, and a window that is not a direct child of the root keeps -1.
    if (xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(r);
        for (int i = 0; i < xcb_query_tree_children_length(r); ++i)
            if (children[i] == window) view.stackPlace = i;
        free(r);
    }
    xcb_disconnect(c);
    return view;
}

// The window stays above the main window while it is open, as its text asks the user to click
// the library's rows: a tool window of the main window, which every window manager keeps above
// it (offscreen: its window's transient parent; under Xvfb, also run by ctest: the X server's
// WM_TRANSIENT_FOR and window type, and the stacking after a row was clicked).
TEST_F(FilenameTagTest, StaysAboveTheMainWindowWhenARowIsClicked) {
    Track sample{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("C"), QStringLiteral("2000")};
    const int row = Add(QStringLiteral("above/1.mp3"), sample);
    // The main window is shown and exposed first, so the tool window opens over a mapped parent.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    FilenameTag* ft = Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ft));
    // The user clicks the row in the list.
    const QRect rect = List().visualRect(List().model()->index(row - 1, 0));
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {}, rect.center());
    // The click handler is also called directly, and pending events are processed before the
    // loaded track is checked.
    window->MP3_List_Click();
    QCoreApplication::processEvents();
    ASSERT_EQ(ft->LoadedTrack(), RowPath(row));

    EXPECT_TRUE(ft->isVisible());
    EXPECT_TRUE(ft->isWindow());
    // Qt::Tool with the main window as transient parent is what makes the window a utility window
    // kept above its parent.
    EXPECT_EQ(ft->windowType(), Qt::Tool);
    ASSERT_TRUE(ft->windowHandle());
    EXPECT_EQ(ft->windowHandle()->transientParent(), window->windowHandle());
    // The X server checks run only on the xcb platform; offscreen runs stop at the Qt checks.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const XWindowView tool = XViewOf(ft->winId()), main = XViewOf(window->winId());
        EXPECT_EQ(tool.transientFor, quint32(window->winId()));
        EXPECT_TRUE(tool.utility);
        ASSERT_GE(main.stackPlace, 0);
        // A higher place among the root's children means the tool window is stacked above the main
        // window.
        EXPECT_GT(tool.stackPlace, main.stackPlace);
    }
    // Closing through the button hides the window before teardown, the way the user would close
    // it.
    ft->Command2->click();
}

TEST_F(FilenameTagTest, DigitFieldsTakeDigitsOnlyAndEnterPressesNoButton) {
    const QString path = Music(QStringLiteral("k/k.mp3"));
    MutagenTrack(path, {{"TIT2", "keys"}});
    FilenameTag* ft = Open();
    LoadFile(ft, path);
    const QByteArray before = testsupport::ReadAll(path);
    // The digit fields drop the letters: "1a2" becomes "12" and "19x99" becomes "1999".
    QTest::keyClicks(ft->FT_Tag2_Text_Track, QStringLiteral("1a2"));
    QTest::keyClicks(ft->FT_Tag2_Text_Year, QStringLiteral("19x99"));
    EXPECT_EQ(ft->FT_Tag2_Text_Track->text(), QStringLiteral("12"));
    EXPECT_EQ(ft->FT_Tag2_Text_Year->text(), QStringLiteral("1999"));
    // Return is pressed in an editable combo, two line edits and the genre combo. None of them may
    // trigger a write.
    for (QWidget* field : std::initializer_list<QWidget*>{ft->FT_Tag2_Combo_Artist, ft->FT_Tag2_Text_Track,
                                                          ft->FT_Tag2_Text_Comment, ft->FT_Tag2_Combo_Genre})
        QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(testsupport::ReadAll(path), before);  // Write was not pressed
    // An editable QComboBox can add its text as an entry on Return. The artist count still equals
    // the name's phrases alone, so no entry was added.
    EXPECT_EQ(ft->FT_Tag2_Combo_Artist->count(), filenametag::NamePhrases(QStringLiteral("k")).size());
}

TEST_F(FilenameTagTest, HostileTagsLoadWithoutAHang) {
    // Builds an ID3v2.3.0 header: the flags byte, then the size as four 7-bit bytes, most
    // significant first. For example, 100 gives 0,0,0,100.
    auto header = [](quint32 size, quint8 flags = 0) {
        QByteArray h("ID3\x03\x00", 5);
        h.append(char(flags));
        for (int shift : {21, 14, 7, 0}) h.append(char((size >> shift) & 0x7F));
        return h;
    };
    // Builds a v2.3 frame: a four-letter id, a plain 32-bit big-endian size, two zero flag bytes,
    // then the body.
    auto frame = [](const char* id, quint32 size, const QByteArray& body) {
        QByteArray f(id, 4);
        for (int shift : {24, 16, 8, 0}) f.append(char((size >> shift) & 0xFF));
        f.append(QByteArray(2, '\0'));
        return f + body;
    };
    const QByteArray audio = testsupport::ReadAll(librarytest::PlainMp3());
    // The files hold, in order: a frame claiming about 4 GB, a good frame followed by an oversized
    // TXXX, and a tag claiming the largest syncsafe size with the file cut short. Then come
    // zero-size frames, an extended header (flag 0x40) with an all-ones size, a header cut off
    // after four bytes, and a header of 0xFF bytes.
    const QList<QByteArray> files = {
        header(100) + frame("TPE1", 0xFFFFFFFFu, QByteArray("\0x", 2)) + QByteArray(80, '\0') + audio,
        header(100) + frame("TPE1", 3, QByteArray("\0ab", 3)) + frame("TXXX", 0xFFFFFFF0u, {}) + audio,
        header(0x0FFFFFFF) + frame("TPE1", 3, QByteArray("\0ab", 3)),  // tag and file cut short
        header(40) + frame("TIT2", 0, {}) + frame("TPE1", 0, {}) + QByteArray(20, '\0') + audio,
        header(60, 0x40) + QByteArray("\xff\xff\xff\xff\x80\0\0\0", 8) + QByteArray(50, '\x01'),
        QByteArray("ID3\x03") + QByteArray(3, '\xff'),
        QByteArray("ID3") + QByteArray(200, '\xff'),
    };
    FilenameTag* ft = Open();
    const QString folder = testsupport::NewScratchFolder(QStringLiteral("hostile"));
    int n = 0;
    // Each file must load fully, with its name shown, without the reader running past the data or
    // looping.
    for (const QByteArray& bytes : files) {
        const QString path = folder + QStringLiteral("/h%1.mp3").arg(++n);
        ASSERT_TRUE(testsupport::WriteAll(path, bytes));
        LoadFile(ft, path);
        EXPECT_EQ(ft->LoadedFile(), QFileInfo(path).fileName());
    }
    // The second file's first frame is read before the oversized one ends the walk.
    LoadFile(ft, folder + QStringLiteral("/h2.mp3"));
    // The TPE1 body is encoding byte 0 followed by "ab", read before the oversized TXXX frame
    // stops the walk.
    EXPECT_EQ(ft->FT_Tag2_Combo_Artist->currentText(), QStringLiteral("ab"));
}

// The window's reader takes tags of every version: an ID3v2.4 tag as mutagen writes it by
// default (UTF-8 texts, TDRC, a cover) and an ID3v2.2 tag of an old encoder.
TEST_F(FilenameTagTest, ReaderTakesV24AndV22Tags) {
    const QString picture = testsupport::NewScratchFolder(QStringLiteral("pic")) + QStringLiteral("/front.jpg");
    WriteJpeg(picture, qRgb(0, 0, 200));
    const QString v24 = Music(QStringLiteral("v/v24.mp3"));
    // A bare copy is made first. The script below then saves with mutagen's default v2.4 and UTF-8
    // texts (encoding 3).
    MutagenTrack(v24, {});
    const auto r = testsupport::Python(QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3, TPE1, TALB, TIT2, TRCK, TDRC, TCON, COMM, APIC
t = ID3()
t.add(TPE1(encoding=3, text=["Кино", "Other"]))
t.add(TALB(encoding=3, text="初恋"))
t.add(TIT2(encoding=3, text="Συρτάκι"))
t.add(TRCK(encoding=3, text="1/12"))
t.add(TDRC(encoding=3, text="2004-05-06"))
t.add(TCON(encoding=3, text="17"))
t.add(COMM(encoding=3, lang="rus", desc="описание", text="Хорошая песня"))
t.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="Обложка", data=open(sys.argv[2], "rb").read()))
t.save(sys.argv[1])
)PY"),
                                        {v24, picture});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString cover = DataFolder + QStringLiteral("FT_Cover.jpg");
    // The reader takes the file and the path the embedded picture is written to.
    const FileNameTagFrames f = ReadFileNameTagFrames(v24, cover);
    // Several values of a v2.4 frame are joined as v2.3 holds them.
    EXPECT_EQ(f.artist, QStringLiteral("Кино/Other"));
    EXPECT_EQ(f.album, QStringLiteral("初恋"));
    EXPECT_EQ(f.title, QStringLiteral("Συρτάκι"));
    EXPECT_EQ(f.track, QStringLiteral("1/12"));
    // TDRC "2004-05-06" gives the year "2004".
    EXPECT_EQ(f.year, QStringLiteral("2004"));
    // The bare genre number "17" is returned as "(17)", and the window shows it as "Rock".
    EXPECT_EQ(f.genre, QStringLiteral("(17)"));
    EXPECT_EQ(f.comment, QStringLiteral("Хорошая песня"));
    // The comment's description and language are stored in the global set, not in the returned
    // frames.
    EXPECT_EQ(FileNameTagSet.CommentDescription, QStringLiteral("описание"));
    EXPECT_EQ(FileNameTagSet.CommentLanguage, QStringLiteral("rus"));
    EXPECT_TRUE(f.cover);
    EXPECT_EQ(testsupport::ReadAll(cover), testsupport::ReadAll(picture));

    FilenameTag* ft = Open();
    LoadFile(ft, v24);
    EXPECT_EQ(ft->FT_Tag2_Combo_Artist->currentText(), QStringLiteral("Кино/Other"));
    EXPECT_EQ(ft->FT_Tag2_Combo_Title->currentText(), QStringLiteral("Συρτάκι"));
    EXPECT_EQ(ft->FT_Tag2_Text_Genre->text(), QStringLiteral("Rock"));
    EXPECT_EQ(ft->FT_Tag2_Text_Comment->text(), QStringLiteral("Хорошая песня"));
    // A file with a picture sets cover choice 1.
    EXPECT_EQ(FileNameTagSet.CoverSlot, 1);

    // ID3v2.2: three-letter frames, UTF-16 title, a JPG picture.
    QByteArray frames;
    // A v2.2 frame is a three-letter id and a three-byte big-endian size with no flags. For the
    // 11-byte TP1 body, the size bytes are 0,0,11.
    auto add = [&](const char* id, const QByteArray& body) {
        const quint32 n = quint32(body.size());
        frames += QByteArray(id, 3) + char(n >> 16) + char(n >> 8) + char(n) + body;
    };
    // Encoding 1 with the FF FE byte order mark gives little-endian UTF-16, so each character is
    // written low byte first.
    QByteArray title("\1\xFF\xFE", 3);
    for (QChar c : QStringLiteral("Звезда")) title.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    add("TT2", title);
    // Encoding byte 0 then Latin-1 text: 1 + 10 = 11 bytes.
    add("TP1", QByteArray("\0Old Artist", 11));
    add("TYE", QByteArray("\0" "1987", 5));
    add("TCO", QByteArray("\0(13)", 5));
    // The body is encoding 0, language "eng", description "d" ended by a zero, then the text: 1 +
    // 3 + 2 + 11 = 17 bytes.
    add("COM", QByteArray("\0engd\0Old comment", 17));
    // The PIC body is encoding 0, the three-letter format "JPG", picture type 3, an empty
    // description, then the JPEG bytes.
    add("PIC", QByteArray("\0JPG\3\0", 6) + testsupport::ReadAll(picture));
    // The header gives version 2.2.0 with no flags, followed by the frames' size as four 7-bit
    // bytes.
    QByteArray tag("ID3\2\0\0", 6);
    for (int shift : {21, 14, 7, 0}) tag.append(char((frames.size() >> shift) & 0x7F));
    const QString v22 = Music(QStringLiteral("v/v22.mp3"));
    ASSERT_TRUE(testsupport::WriteAll(v22, tag + frames + testsupport::ReadAll(librarytest::PlainMp3())));
    // The extracted cover is deleted, so its return proves the v2.2 picture was read.
    QFile::remove(cover);
    const FileNameTagFrames g = ReadFileNameTagFrames(v22, cover);
    EXPECT_EQ(g.title, QStringLiteral("Звезда"));
    EXPECT_EQ(g.artist, QStringLiteral("Old Artist"));
    EXPECT_EQ(g.year, QStringLiteral("1987"));
    // The bracketed genre number is returned as written.
    EXPECT_EQ(g.genre, QStringLiteral("(13)"));
    EXPECT_EQ(g.comment, QStringLiteral("Old comment"));
    EXPECT_TRUE(g.cover);
    EXPECT_EQ(testsupport::ReadAll(cover), testsupport::ReadAll(picture));
}

}  // namespace
}  // namespace tagedittest
