// MP3 rips: into the open library (tagged with ID3v1.1 and ID3v2.3 as mutagen reads them, the
// record appended, the row added and selected, ALBUM_COUNT), and into a folder (tagged, not
// added).

#include "tests/ripper/window_fixture.h"

#include "app/core/folders.h"
#include "app/library/global.h"
#include "app/search/searches.h"
#include "app/settings/naming.h"
#include "app/settings/options_data.h"
#include "app/settings/store.h"
#include "app/tags/id3.h"
#include "platform/ini/ini.h"
#include "platform/listview/listview.h"
#include "tests/doubles/cddb_server.h"
#include "tests/library/frozen_folder.h"
#include "tests/support/library_support.h"

#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

using namespace riptest;

namespace {

const char* kReadTags = R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], translate=False)
assert t.version[:2] == (2, 3), t.version
for k in ("TPE1", "TALB", "TRCK", "TIT2", "TYER", "TCON", "TPE2", "TLEN", "TFRM"):
    print(k + "=" + (str(t[k].text[0]) if k in t else ""))
c = t.getall("COMM")
print("COMM=" + (c[0].text[0] if c else ""))
)";

class Mp3Rip : public RipperWindow {
protected:
    void SetUp() override {
        RipperWindow::SetUp();
        saved = RipSettings;
        savedMp3 = {OptionsValues.cboBitrateMP3, OptionsValues.cboMaxVBRBitrateMP3, OptionsValues.cboVBRQualityMP3};
        DataFolder = folder + QStringLiteral("/data/");
        QDir().mkpath(DataFolder);
        for (qint16 list = 0; list < 4; ++list) SetDefaultSchemeList(list);
        OptionsValues.cboBitrateMP3.items = {"128", "192"};
        OptionsValues.cboBitrateMP3.listIndex = 0;
        OptionsValues.cboMaxVBRBitrateMP3.items = {"320"};
        OptionsValues.cboMaxVBRBitrateMP3.listIndex = 0;
        OptionsValues.cboVBRQualityMP3.items = {"0", "1", "2", "3", "4"};
        OptionsValues.cboVBRQualityMP3.listIndex = 4;
        RipSettings.Rip_As = 0;
        RipSettings.MP3_VBR = false;
    }
    void TearDown() override {
        RipSettings = saved;
        OptionsValues.cboBitrateMP3 = savedMp3[0];
        OptionsValues.cboMaxVBRBitrateMP3 = savedMp3[1];
        OptionsValues.cboVBRQualityMP3 = savedMp3[2];
        RipperWindow::TearDown();
        librarytest::ResetLibraryGlobals();
    }
    // Opens the window on the good disc with only row 2 checked.
    Jack* OpenWithRow2() {
        Jack* j = Open();
        if (!j) return nullptr;
        Pick(j, IndexOf(good));
        for (int p : {1, 3}) j->List_CD_Tracks->topLevelItem(p - 1)->setCheckState(0, Qt::Unchecked);
        return j;
    }
    // Opens an empty library over `music` and makes MP3 rips go into it.
    librarytest::LibraryFileSet OpenEmptyLibrary(const QString& music) {
        QDir().mkpath(music);
        const auto set = librarytest::WriteLibraryFileSet(folder, music, {}, {}, 0, 0);
        if (set.written) main->OpenLibrary(set.otl);
        RipSettings.MP3_Rip_To = true;
        return set;
    }
    static QMap<QString, QString> Tags(const QString& path) {
        const auto r = testsupport::Python(QString::fromLatin1(kReadTags), {path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QMap<QString, QString> out;
        for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        return out;
    }
    static QStringList Mp3Files(const QString& root) {
        QStringList out;
        QDirIterator it(root, {QStringLiteral("*.mp3")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    }

    RipSettingsType saved;
    std::array<OptionsCombo, 3> savedMp3;
};

TEST_F(Mp3Rip, LibraryRipIsTaggedAddedAndSelected) {
    const QString music = folder + QStringLiteral("/music");
    const auto set = OpenEmptyLibrary(music);
    ASSERT_EQ(LibraryFile, set.otl);

    Jack* j = OpenWithRow2();
    ASSERT_NE(j, nullptr);
    j->LabelArtist->setText(QStringLiteral("Band"));
    j->LabelAlbum->setText(QStringLiteral("Record"));
    j->LabelYear->setText(QStringLiteral("1999"));
    j->Combo_Genre->setCurrentIndex(148);
    QStringList captions;
    QObject::connect(j, &QWidget::windowTitleChanged, j, [&](const QString& t) { captions << t; });
    j->CommandRip->click();

    const QStringList files = Mp3Files(music);
    ASSERT_EQ(files.size(), 1);
    const QString path = files.first();
    EXPECT_TRUE(path.startsWith(music + QLatin1Char('/')));
    for (const char* c : {"Ripping track 2", "Updating ID3v2.3 Tag", "Adding to Library"})
        EXPECT_TRUE(captions.contains(QStringLiteral("Yarl The Ripper!!! - ") + QLatin1String(c))) << c;

    const auto tags = Tags(path);
    EXPECT_EQ(tags.value("TPE1"), QStringLiteral("Band"));
    EXPECT_EQ(tags.value("TALB"), QStringLiteral("Record"));
    EXPECT_EQ(tags.value("TRCK"), QStringLiteral("02"));
    EXPECT_EQ(tags.value("TIT2"), QStringLiteral("Title 2"));
    EXPECT_EQ(tags.value("TYER"), QStringLiteral("1999"));
    EXPECT_FALSE(tags.value("TLEN").isEmpty());
    EXPECT_EQ(tags.value("COMM"), DefaultTagComment);
    // TagLib reads the same ID3v2.3 tag.
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        ASSERT_TRUE(file.isValid());
        TagLib::ID3v2::Tag* v2 = file.ID3v2Tag();
        ASSERT_NE(v2, nullptr);
        EXPECT_EQ(v2->header()->majorVersion(), 3u);
        EXPECT_EQ(QString::fromStdString(v2->artist().to8Bit(true)), QStringLiteral("Band"));
        EXPECT_EQ(QString::fromStdString(v2->album().to8Bit(true)), QStringLiteral("Record"));
        EXPECT_EQ(QString::fromStdString(v2->title().to8Bit(true)), QStringLiteral("Title 2"));
        EXPECT_EQ(v2->track(), 2u);
        EXPECT_EQ(v2->year(), 1999u);
        TagLib::ID3v1::Tag* v1 = file.ID3v1Tag();
        ASSERT_NE(v1, nullptr);
        EXPECT_EQ(QString::fromStdString(v1->title().to8Bit(true)), QStringLiteral("Title 2"));
        EXPECT_EQ(v1->track(), 2u);
    }
    // The ID3v1.1 record at the end: track byte 2, genre byte 255 ("Unknown": no genre).
    const QByteArray all = testsupport::ReadAll(path);
    // TFRM is not a frame mutagen knows: it is looked for in the bytes.
    EXPECT_TRUE(all.contains("TFRM"));
    const QByteArray v1 = all.right(128);
    ASSERT_TRUE(v1.startsWith("TAG"));
    EXPECT_EQ(v1.mid(3, 7), QByteArray("Title 2"));
    EXPECT_EQ(quint8(v1.at(126)), 2);
    EXPECT_EQ(quint8(v1.at(127)), 255);

    // The record, the row (selected), ALBUM_COUNT; the row is cleared.
    const auto recs = librarytest::ReadRecords(set.records);
    ASSERT_EQ(recs.size(), 1);
    const QStringList fields = recs.first().text.split(QLatin1Char('|'));
    ASSERT_EQ(fields.size(), 13);
    EXPECT_EQ(fields.at(0), QStringLiteral("Band"));
    EXPECT_EQ(fields.at(2), QStringLiteral("02"));
    EXPECT_EQ(fields.at(7), QStringLiteral("No"));
    EXPECT_EQ(fields.at(10), QStringLiteral("TRACK 1"));
    EXPECT_EQ(main->MP3_List->Count(), 1);
    EXPECT_EQ(ini::Read(LibraryFile, QStringLiteral("GENERAL"), QStringLiteral("ALBUM_COUNT")), QStringLiteral("1"));
    EXPECT_EQ(j->List_CD_Tracks->topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(main->MP3_List->Selected(1));
    // The search panel was reset to the level-1 list of artists, the new one among them.
    EXPECT_EQ(CurrentSearchLevel, 0);
    EXPECT_TRUE(main->TextSearch->text().isEmpty());
    EXPECT_EQ(main->CommandPlay->text(), QStringLiteral("Play Artist"));
    EXPECT_FALSE(main->CommandPlay->isEnabled());
    EXPECT_FALSE(main->TextSearch2->isEnabled());
    EXPECT_FALSE(main->ListSearchResult->findItems(QStringLiteral("Band"), Qt::MatchExactly).isEmpty());
    EXPECT_EQ(main->LabelCount->text(), QStringLiteral("Match count: ") + QString::number(main->ListSearchResult->count()));
}

// Library rips land where the naming schemes say: file-name scheme 0 and folder scheme 2 for an
// artist album (with and without the first-letter folder), scheme 1 and folder scheme 3 for a
// various-artists album; the file is numbered by the row's position and named by the album's
// artist (the row's on a various-artists album) and the row's title.
TEST_F(Mp3Rip, LibraryTargetsFollowTheSchemes) {
    const QString music = folder + QStringLiteral("/music");
    const auto set = OpenEmptyLibrary(music);
    ASSERT_EQ(LibraryFile, set.otl);
    const QString savedPrefix = FolderPrefix;
    struct Case {
        const char* what;
        bool va;
        const char* prefix;
    };
    const Case cases[] = {{"artist album", false, "False"},
                          {"artist album under its first letter", false, "True"},
                          {"various artists", true, "False"}};
    int ripped = 0;
    Jack* j = OpenWithRow2();
    ASSERT_NE(j, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderPrefix = QLatin1String(c.prefix);
        j->List_CD_Tracks->topLevelItem(1)->setCheckState(0, Qt::Checked);
        j->LabelArtist->setText(QStringLiteral("Band"));
        j->LabelAlbum->setText(QStringLiteral("Record %1").arg(ripped));
        j->LabelYear->setText(QStringLiteral("1999"));
        j->CheckVA->setChecked(c.va);
        const QTreeWidgetItem* row = j->List_CD_Tracks->topLevelItem(1);
        const QString expected =
            BuildTargetFolder(c.va ? 3 : 2, j->LabelArtist->text(), j->LabelAlbum->text(), j->LabelGenre->text(),
                              j->LabelYear->text()) +
            QLatin1Char('/') +
            BuildTargetFileName(c.va ? 1 : 0, qint16(2), c.va ? row->text(1) : j->LabelArtist->text(),
                                j->LabelAlbum->text(), row->text(2),
                                j->LabelGenre->text(), j->LabelYear->text());
        j->CommandRip->click();
        ++ripped;
        EXPECT_TRUE(QFileInfo(expected).isFile()) << expected.toStdString();
        if (c.prefix == QLatin1String("True")) { EXPECT_TRUE(expected.startsWith(music + QStringLiteral("/B/"))); }
        if (c.va) { EXPECT_TRUE(expected.contains(QStringLiteral("Various Artists"))) << expected.toStdString(); }
        EXPECT_EQ(Mp3Files(music).size(), ripped);
        EXPECT_EQ(main->MP3_List->Count(), ripped);
    }
    FolderPrefix = savedPrefix;
}

// A disc named by hand: the file name, the folder and the tag take the same artist, the typed
// album artist unless the disc holds various artists.
TEST_F(Mp3Rip, HandNamedDiscGivesNameFolderAndTagOneArtist) {
    const QString music = folder + QStringLiteral("/music");
    const auto set = OpenEmptyLibrary(music);
    ASSERT_EQ(LibraryFile, set.otl);
    struct Case {
        bool va;
        const char* album;
        const char* artist;  // in the file name and the tag
        const char* name;
    };
    const Case cases[] = {
        {false, "Record", "Band", "Band - Record - 02 - Song Two.mp3"},
        {true, "Mix", "Guest", nullptr},
    };
    Jack* j = OpenWithRow2();
    ASSERT_NE(j, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.album);
        QTreeWidgetItem* row = j->List_CD_Tracks->topLevelItem(1);
        row->setCheckState(0, Qt::Checked);
        row->setText(1, QStringLiteral("Guest"));
        row->setText(2, QStringLiteral("Song Two"));
        j->LabelArtist->setText(QStringLiteral("Band"));
        j->LabelAlbum->setText(QLatin1String(c.album));
        j->CheckVA->setChecked(c.va);
        const QStringList before = Mp3Files(music);
        j->CommandRip->click();
        QStringList files = Mp3Files(music);
        for (const QString& f : before) files.removeAll(f);
        ASSERT_EQ(files.size(), 1);
        const QFileInfo file(files.first());
        const QString expectedName =
            c.name ? QLatin1String(c.name)
                   : BuildTargetFileName(1, qint16(2), QStringLiteral("Guest"), j->LabelAlbum->text(),
                                         QStringLiteral("Song Two"), j->LabelGenre->text(), j->LabelYear->text());
        EXPECT_EQ(file.fileName(), expectedName);
        EXPECT_TRUE(file.fileName().contains(QLatin1String(c.artist)));
        EXPECT_EQ(file.absolutePath(), BuildTargetFolder(c.va ? 3 : 2, QStringLiteral("Band"), j->LabelAlbum->text(),
                                                         j->LabelGenre->text(), j->LabelYear->text()));
        EXPECT_EQ(Tags(file.filePath()).value("TPE1"), QLatin1String(c.artist));
        // The name no longer holds the row's artist for an artist album.
        if (!c.va) { EXPECT_FALSE(file.fileName().contains(QStringLiteral("Guest"))); }
    }
}

// The cover chosen in the window is embedded as the front cover of a library rip.
TEST_F(Mp3Rip, LibraryRipEmbedsTheChosenCover) {
    const QString music = folder + QStringLiteral("/music");
    const auto set = OpenEmptyLibrary(music);
    ASSERT_EQ(LibraryFile, set.otl);
    const QString jpg = folder + QStringLiteral("/front.jpg");
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(jpg, "JPG"));
    Jack* j = OpenWithRow2();
    ASSERT_NE(j, nullptr);
    boxes->File(jpg);
    j->CommandCover_Click();
    ASSERT_FALSE(j->RipCoverFile.isEmpty());
    j->CommandRip->click();
    const QStringList files = Mp3Files(music);
    ASSERT_EQ(files.size(), 1);
    const auto r = testsupport::Python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
pics = ID3(sys.argv[1]).getall("APIC")
print(len(pics), int(pics[0].type) if pics else -1, pics[0].mime if pics else "", len(pics[0].data) if pics else 0)
)"), {files.first()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(),
              QStringLiteral("1 3 image/jpeg %1").arg(QFileInfo(jpg).size()));
}

TEST_F(Mp3Rip, FolderRipIsTaggedAndNotAdded) {
    const QString out = folder + QStringLiteral("/mp3");
    QDir().mkpath(out);
    RipSettings.MP3_Rip_To = false;
    RipSettings.MP3_Rip_To_Folder = out;
    Jack* j = OpenWithRow2();
    ASSERT_NE(j, nullptr);
    j->CheckVA->setChecked(true);
    // "User Defined" with a typed genre: TCON holds the text, the ID3v1.1 genre byte is 255 (no genre:
    // other programs read 149 as another genre).
    j->Combo_Genre->setCurrentIndex(149);
    j->LabelGenre->setText(QStringLiteral("Chillwave"));
    j->CommandRip->click();
    const QStringList files = Mp3Files(out);
    ASSERT_EQ(files.size(), 1);
    const auto tags = Tags(files.first());
    EXPECT_EQ(tags.value("TPE1"), QStringLiteral("Artist 2"));
    EXPECT_EQ(tags.value("TPE2"), QStringLiteral("Various Artists"));
    EXPECT_EQ(tags.value("TCON"), QStringLiteral("Chillwave"));
    EXPECT_EQ(quint8(testsupport::ReadAll(files.first()).right(1).at(0)), 255);
    EXPECT_EQ(main->MP3_List->Count(), 0);
}

// A record that cannot be written: the message, the new slot given back, no row; the rip stays.
TEST_F(Mp3Rip, FailingRecordWriteGivesTheIdBack) {
    const QString music = folder + QStringLiteral("/music");
    const auto set = OpenEmptyLibrary(music);
    ASSERT_EQ(LibraryFile, set.otl);
    // A record file that ends in a cut record is never appended to.
    QFile f(set.records);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray("TRACK", 5));
    f.close();
    Jack* j = OpenWithRow2();
    ASSERT_NE(j, nullptr);
    j->CommandRip->click();
    const auto shown = boxes->Last();
    EXPECT_EQ(shown.title, QStringLiteral("Add MP3 Error"));
    EXPECT_TRUE(shown.text.endsWith(QStringLiteral(" failed on importing to the Library.")));
    EXPECT_EQ(IdCount, 0);
    EXPECT_EQ(ini::Read(LibraryFile, QStringLiteral("GENERAL"), QStringLiteral("ID_COUNT")), QStringLiteral("0"));
    EXPECT_EQ(main->MP3_List->Count(), 0);
    EXPECT_EQ(Mp3Files(music).size(), 1);
}

// A reused free slot whose record cannot be written (the library's folder refuses every write):
// the message, the ID listed as free again, no row, and still one record for the slot.
TEST_F(Mp3Rip, FailingWritesIntoAReusedSlotGiveTheIdBack) {
    const QString music = folder + QStringLiteral("/music");
    const QString lib = folder + QStringLiteral("/lib");
    QDir().mkpath(music);
    QDir().mkpath(lib);
    const auto set = librarytest::WriteLibraryFileSet(lib, music, librarytest::RecordBytes(1, QString()),
                                                      librarytest::FreeIdBytes({1}), 0, 1);
    ASSERT_TRUE(set.written);
    main->OpenLibrary(set.otl);
    ASSERT_EQ(LibraryFile, set.otl);
    ASSERT_EQ(FreeIdCount, 1);
    RipSettings.MP3_Rip_To = true;
    Jack* j = OpenWithRow2();
    ASSERT_NE(j, nullptr);
    {
        librarytest::FrozenFolder frozen(lib);
        if (!frozen.Available()) GTEST_SKIP() << "no way to make a folder refuse writes here";
        j->CommandRip->click();
    }
    EXPECT_EQ(boxes->Last().title, QStringLiteral("Add MP3 Error"));
    EXPECT_EQ(FreeIdCount, 1);
    EXPECT_EQ(FreeIds.value(1), 1);
    EXPECT_EQ(main->MP3_List->Count(), 0);
    EXPECT_EQ(librarytest::ReadRecords(set.records).size(), 1);
    EXPECT_EQ(Mp3Files(music).size(), 1);
}

// Names from the CD database that could leave a folder or split a record.
TEST_F(Mp3Rip, HostileNamesFromTheDatabaseStayInsideAndKeepTheRecordsWhole) {
    testdoubles::CddbServer server;
    ASSERT_NE(server.Port(), 0);
    Jack::SetLookupServer(QStringLiteral("127.0.0.1"), server.Port());
    server.Greet(QByteArray("201 loopback CDDBP server v1.5PL2 ready\r\n"));
    server.Answer("cddb hello", QByteArray("200 Hello and welcome clsCDDB running clsCDDB v0.5.\r\n"));
    server.Answer("cddb query", QByteArray("200 rock 0a0b0c0d Some / Disc\r\n"));
    server.Answer("cddb read", QByteArray("210 rock 0a0b0c0d CD database entry follows (until terminating `.')\r\n"
                                          "# xmcd\r\nDISCID=0a0b0c0d\r\nDTITLE=.. / a/../../b|c\r\nDYEAR=1999\r\n"
                                          "TTITLE0=|\r\nTTITLE1=../../escape\r\nTTITLE2=x\\ny|z\r\n"
                                          "EXTD=\r\nPLAYORDER=\r\n.\r\n"));

    const QString music = folder + QStringLiteral("/music");
    const auto set = OpenEmptyLibrary(music);
    ASSERT_EQ(LibraryFile, set.otl);

    Jack* j = Open();
    ASSERT_NE(j, nullptr);
    Pick(j, IndexOf(good));
    j->CommandInfo_Click();
    ASSERT_TRUE(WaitFor([&] { return j->LabelAlbum->text() != QStringLiteral("Album") || !boxes->History().isEmpty(); }));
    ASSERT_TRUE(WaitFor([&] { return !j->Timer1.isActive(); }, 3000));
    ASSERT_EQ(j->LabelArtist->text(), QStringLiteral(".."));
    j->CommandRip->click();
    Jack::SetLookupServer(QStringLiteral("gnudb.gnudb.org"), 8880);

    // Every rip is below the library folder; nothing was written beside it.
    const QStringList files = Mp3Files(folder);
    ASSERT_EQ(files.size(), 3) << files.join(',').toStdString();
    const QString root = QDir(music).canonicalPath() + QLatin1Char('/');
    for (const QString& f : files) EXPECT_TRUE(QFileInfo(f).canonicalFilePath().startsWith(root)) << f.toStdString();
    // Three whole records of 13 fields each, loadable again.
    const auto recs = librarytest::ReadRecords(set.records);
    ASSERT_EQ(recs.size(), 3);
    for (const auto& r : recs) EXPECT_EQ(r.text.split(QLatin1Char('|')).size(), 13) << r.text.toStdString();
    EXPECT_EQ(main->MP3_List->Count(), 3);
    main->OpenLibrary(set.otl);
    EXPECT_EQ(main->MP3_List->Count(), 3);
}

}  // namespace
