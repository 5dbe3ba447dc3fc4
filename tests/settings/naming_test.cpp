/*
 * Tests how target folders and file names are built from tag texts, and how the schemes behind
 * them load from and save to the DETAILS section of a library file. Lists 2 and 3 are the folder
 * schemes, and lists 0 and 1 are the file name schemes. Each test starts with a fresh scratch
 * folder whose Music/ is LibraryFolder, and with both schemes reset to their defaults. Cases then
 * set ticks, the separator or the prefix in the global OptionsValues before calling the builders.
 * BuildTargetFolder creates the folder it returns, so a case can check that the folder exists.
 */
#include "app/core/services.h"
#include "app/settings/naming.h"
#include "platform/ini/ini.h"
#include "tests/settings/settings_fixture.h"

#include <QDir>
#include <QDirIterator>

using testsupport::NewScratchFolder;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

class NamingTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        root_ = NewScratchFolder("naming");
        // LibraryFolder keeps its trailing slash while Base() has none; the expected paths are
        // Base() + "/" + level, so the builder must not double the slash.
        LibraryFolder = root_ + "/Music/";
        QDir().mkpath(LibraryFolder);
        // The schemes are globals, so they are reset here; otherwise one test's ticks and
        // separators would carry into the next.
        ResetFileNameScheme();
        ResetFolderScheme();
    }
    QString Base() const { return root_ + "/Music"; }
    QString root_;
};

// Ticks of a list (empty: keep the defaults).
void SetUsed(int list, const QVector<bool>& used) {
    // Index i ticks item i of the list. An empty vector changes nothing, which leaves the list's
    // defaults in force.
    for (int i = 0; i < used.size(); ++i) OptionsValues.Details_List[list].items[i].checked = used.at(i);
}

}  // namespace

TEST_F(NamingTest, FolderAndFileNamesOfTheWorkedExamples) {
    struct FolderCase {
        qint16 list;
        bool prefix;
        QVector<bool> used;
        QString artist, album, genre, year;
        QString expected;  // below the library folder; "" is the library folder itself
    };
    // Worked folder examples. Empty levels are dropped: artist "?" becomes "" after '?' is
    // removed, so even its letter folder goes, leaving just "Gold". An empty album leaves
    // "A/Aster". List 3 always starts with "Various Artists". With nothing ticked and the prefix
    // on, only the letter folder "A" remains. In the {true,false,true,true} case, list 3's order
    // is Various Artists, Album, Genre, Year, so the unticked Album is left out.
    const FolderCase folders[] = {
        {2, true, {}, "Aster", "Gold", "Rock", "1999", "A/Aster/Gold"},
        {2, true, {}, "7 Rivers", "Gold", "", "", "0-9/7 Rivers/Gold"},
        {2, true, {}, "(Paren) Band", "Gold", "", "", "_#_/(Paren) Band/Gold"},
        {2, true, {}, "  aster  ", "  Gold ", "", "", "A/aster/Gold"},
        {2, true, {}, "Élan", "Gold", "", "", "_#_/Élan/Gold"},
        {2, true, {}, "A/B", "Gold", "", "", "A/A_B/Gold"},
        {2, true, {}, "?", "Gold", "", "", "Gold"},
        {2, true, {}, "Aster", "", "", "", "A/Aster"},
        {3, true, {}, "Aster", "Hits", "", "", "Various Artists/Hits"},
        {3, true, {}, "", "Hits", "", "", "Various Artists/Hits"},
        {2, false, {}, "Aster", "Gold", "", "", "Aster/Gold"},
        {2, false, {false, false, false, false}, "Aster", "Gold", "Rock", "1999", ""},
        {2, true, {false, false, false, false}, "Aster", "Gold", "Rock", "1999", "A"},
        {2, false, {true, true, true, true}, "Aster", "Gold", "", "1999", "Aster/Gold/1999"},
        {3, false, {true, false, true, true}, "Aster", "Gold", "Pop: Live", "1999", "Various Artists/Pop_ Live/1999"},
        {2, true, {}, "Who?", "Why<>|*\"", "", "", "W/Who/Why_____"},
    };
    // The scheme is reset for each case, so the prefix and ticks of one case do not leak into the
    // next.
    for (const FolderCase& c : folders) {
        ResetFolderScheme();
        OptionsValues.CheckPrefix.checked = c.prefix;
        SetUsed(c.list, c.used);
        const QString got = BuildTargetFolder(c.list, c.artist, c.album, c.genre, c.year);
        // An empty expectation means the library folder itself, with no level below it.
        const QString want = c.expected.isEmpty() ? Base() : Base() + "/" + c.expected;
        EXPECT_EQ(got, want) << c.artist.toStdString() << " / " << c.album.toStdString();
        EXPECT_TRUE(QDir(got).exists()) << got.toStdString();
    }

    struct NameCase {
        qint16 list;
        int separator;
        QVector<bool> used;
        qint16 track;
        QString artist, album, title, genre, year;
        QString expected;
    };
    // Worked name examples. Separator 5 is " - ", 0 is none, 1 a space, 2 "-", 3 ".", 4 "_", 6 " .
    // " and 7 " _ ". The track keeps its last two digits: 123 gives "23", and 100 or 0 give "00".
    // Unlike folder levels, an empty field keeps its slot, as in "Aster -  - 03" and " - 2001".
    // List 0 runs Artist, Album, Track, Title, Genre, Year, and list 1 starts Album, Track,
    // Artist, Title.
    const NameCase names[] = {
        {0, 5, {}, 3, "Aster", "Gold", "Rain", "Rock", "1999", "Aster - Gold - 03 - Rain.mp3"},
        {1, 5, {}, 3, "Aster", "Gold", "Rain", "Rock", "1999", "Gold - 03 - Aster - Rain.mp3"},
        {0, 5, {}, 3, "Aster", "", "Rain", "", "", "Aster -  - 03 - Rain.mp3"},
        {0, 5, {}, 12, "Aster", "Gold", "Why?", "", "", "Aster - Gold - 12 - Why.mp3"},
        {0, 5, {}, 0, "A/B", "Gold", "Rain", "", "", "A_B - Gold - 00 - Rain.mp3"},
        {0, 5, {}, 123, "Aster", "Gold", "Rain", "", "", "Aster - Gold - 23 - Rain.mp3"},
        {0, 5, {}, 100, " Aster ", "Gold", "Rain", "", "", "Aster - Gold - 00 - Rain.mp3"},
        {0, 0, {}, 5, "Aster", "Gold", "Rain", "", "", "AsterGold05Rain.mp3"},
        {0, 1, {}, 5, "Aster", "Gold", "Rain", "", "", "Aster Gold 05 Rain.mp3"},
        {0, 2, {true, true, true, true, true, true}, 5, "Aster", "Gold", "Rain", "Rock", "1999",
         "Aster-Gold-05-Rain-Rock-1999.mp3"},
        {0, 3, {}, 5, "Aster", "Gold", "Rain", "", "", "Aster.Gold.05.Rain.mp3"},
        {1, 4, {}, 5, "Aster", "Gold", "Rain", "", "", "Gold_05_Aster_Rain.mp3"},
        {1, 6, {}, 5, "Aster", "Gold", "Rain", "", "", "Gold . 05 . Aster . Rain.mp3"},
        {1, 7, {}, 5, "Aster", "Gold", "Rain", "", "", "Gold _ 05 _ Aster _ Rain.mp3"},
        {0, 5, {false, false, false, true, false, false}, 5, "Aster", "Gold", "Rain", "", "", "Rain.mp3"},
        {0, 5, {false, false, false, false, true, true}, 5, "Aster", "Gold", "Rain", "", "2001", " - 2001.mp3"},
    };
    for (const NameCase& c : names) {
        ResetFileNameScheme();
        SetUsed(c.list, c.used);
        // Select fails for an index the combo lacks, and the assertion then ends the test before a
        // wrong name is compared.
        ASSERT_TRUE(OptionsValues.Combo_Separator[c.list].Select(c.separator));
        EXPECT_EQ(BuildTargetFileName(c.list, c.track, c.artist, c.album, c.title, c.genre, c.year), c.expected)
            << c.expected.toStdString();
    }
}

// The first-letter folder: only A-Z (by character code, after upper-casing a-z only) and
// 0-9 count; every other first character, also one whose Unicode capital is a Latin letter,
// goes to "_#_".
TEST_F(NamingTest, FirstLetterFolderByCharacterCode) {
    struct Case {
        QString artist, folder;
    };
    const Case cases[] = {
        {"aster", "A"},
        {"Zoë", "Z"},
        {"zed", "Z"},
        {"0ne", "0-9"},
        {"9", "0-9"},
        {QStringLiteral("\u0131b"), "_#_"},        // dotless i: its capital is "I"
        {QStringLiteral("\u017Fun"), "_#_"},       // long s: its capital is "S"
        {QStringLiteral("\u0130stanbul"), "_#_"},  // capital I with a dot
        {QStringLiteral("\u212Aelvin"), "_#_"},    // the Kelvin sign
        {QStringLiteral("\uFF21rt"), "_#_"},       // fullwidth A
        {QStringLiteral("\u0663x"), "_#_"},        // Arabic-Indic digit three
        {QStringLiteral("\u00E9lan"), "_#_"},
        {QStringLiteral("\u00DFx"), "_#_"},
        {QStringLiteral("\u041Aино"), "_#_"},
        {QStringLiteral("\U0001F3B5x"), "_#_"},
        {"[x]", "_#_"},
        {"`x", "_#_"},
        {"{x", "_#_"},
        {"@x", "_#_"},
    };
    for (const Case& c : cases) {
        ResetFolderScheme();
        // Genre and year are empty, so only the letter, artist and album levels appear.
        const QString got = BuildTargetFolder(2, c.artist, "Gold", "", "");
        // The artist level keeps the text unchanged, even when its first character sends it to
        // "_#_".
        EXPECT_EQ(got, Base() + "/" + c.folder + "/" + c.artist + "/Gold") << c.artist.toStdString();
    }
}

// The track number of a file name is the number at the start of the track text: "1/5", as
// nearly every tagger writes track and total, names the file "01".
TEST_F(NamingTest, TrackTextsGiveTheirLeadingNumber) {
    struct Case {
        QString text;
        qint32 number;
        QString name;
    };
    // Leading blanks and tabs are skipped and a sign is read, and reading stops at the first
    // character that is not 0-9. Overflow saturates to the qint32 limits, so twenty nines give
    // 2147483647, whose last two digits name the file "67". Any negative number names the file
    // "00".
    const Case cases[] = {
        {"1/5", 1, "Aster - Gold - 01 - Rain.mp3"},
        {"7/12", 7, "Aster - Gold - 07 - Rain.mp3"},
        {"12", 12, "Aster - Gold - 12 - Rain.mp3"},
        {" 03", 3, "Aster - Gold - 03 - Rain.mp3"},
        {"\t4 of 9", 4, "Aster - Gold - 04 - Rain.mp3"},
        {"112/120", 112, "Aster - Gold - 12 - Rain.mp3"},
        {"+8", 8, "Aster - Gold - 08 - Rain.mp3"},
        {"", 0, "Aster - Gold - 00 - Rain.mp3"},
        {"/5", 0, "Aster - Gold - 00 - Rain.mp3"},
        {"x7", 0, "Aster - Gold - 00 - Rain.mp3"},
        {"A1", 0, "Aster - Gold - 00 - Rain.mp3"},
        {"-3", -3, "Aster - Gold - 00 - Rain.mp3"},
        {QStringLiteral("\u0663"), 0, "Aster - Gold - 00 - Rain.mp3"},
        {"99999999999999999999", 2147483647, "Aster - Gold - 67 - Rain.mp3"},
        {"-99999999999999999999", -2147483647 - 1, "Aster - Gold - 00 - Rain.mp3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberAtStart(c.text), c.number) << c.text.toStdString();
        EXPECT_EQ(BuildTargetFileName(0, c.text, "Aster", "Gold", "Rain", "", ""), c.name) << c.text.toStdString();
    }
    // Two tracks of one album never share a name through their totals.
    EXPECT_NE(BuildTargetFileName(1, QStringLiteral("1/5"), "Aster", "Gold", "Rain", "", ""),
              BuildTargetFileName(1, QStringLiteral("2/5"), "Aster", "Gold", "Rain", "", ""));
}

TEST_F(NamingTest, MakeLegalFileNameKeepsLegalNamesAndRefusesClimbing) {
    struct Case {
        QString in, out;
    };
    // '?' is dropped, while the other illegal characters, slashes and backslashes each become '_'.
    // A name made only of dots becomes "_", but dots mixed with other characters stay ("...And
    // Justice", " .. "). Control characters, including NUL and DEL, are removed, and other
    // non-ASCII text is kept.
    const Case cases[] = {
        {"Aster", "Aster"},       {"", ""},           {"???", ""},       {"a/b\\c", "a_b_c"},
        {"x*<>|:\"y", "x______y"}, {"..", "_"},        {".", "_"},        {"....", "_"},
        {"...And Justice", "...And Justice"}, {"Mr. Big.", "Mr. Big."}, {" .. ", " .. "},
        {QStringLiteral("a") + QChar(0) + "b", "ab"}, {"line\nbreak\r\ttab", "linebreaktab"},
        {QStringLiteral("del") + QChar(0x7F), "del"}, {"Björk – Ø", "Björk – Ø"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeLegalFileName(c.in), c.out) << c.in.toStdString();
}

TEST_F(NamingTest, TagTextsNeverMakeAPathOutsideTheLibraryFolder) {
    const QStringList hostile = {"..", ".", "a/b", "\\", QString(QChar(0)), "\n", "../..", "/etc", "...", " .. ",
                                 "../../outside", QStringLiteral("..") + QChar(0), "\t..", ". ."};
    const QString base = QDir::cleanPath(Base());
    // Both folder lists are tried with all four ticks, so every hostile text reaches every level.
    for (qint16 list : {qint16(2), qint16(3)}) {
        ResetFolderScheme();
        SetUsed(list, {true, true, true, true});
        for (const QString& text : hostile) {
            const QString folder = BuildTargetFolder(list, text, text, text, text);
            const QString clean = QDir::cleanPath(folder);
            EXPECT_TRUE(clean == base || clean.startsWith(base + "/")) << folder.toStdString();
            // cleanPath leaves the path unchanged only when no level is ".", ".." or empty.
            EXPECT_EQ(clean, folder) << "no '.', '..' or empty levels: " << folder.toStdString();
            const QString name = BuildTargetFileName(0, 1, text, text, text, text, text);
            EXPECT_FALSE(name.contains('/')) << name.toStdString();
            EXPECT_EQ(QDir::cleanPath(folder + "/" + name), folder + "/" + name);
        }
    }
    // Nothing was made beside or above the library folder.
    EXPECT_EQ(QDir(root_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Music"}));
    // Walks every folder the builds created below the library folder.
    QDirIterator it(Base(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        EXPECT_FALSE(name.isEmpty() || name == "." || name == "..");
    }

    // With no library folder set nothing is built or created.
    LibraryFolder.clear();
    // With LibraryFolder empty the builder returns "" instead of a path relative to the current
    // folder.
    EXPECT_EQ(BuildTargetFolder(2, "Aster", "Gold", "", ""), "");
}

TEST_F(NamingTest, DetailsSectionLoadsSavesAndResetsWithItsKeysInOrder) {
    const QString lib = NewScratchFolder("libs") + "/Lib.otl";
    // The file has only GENERAL, so loading finds no DETAILS keys and falls back to the defaults,
    // which the save then writes.
    ASSERT_TRUE(WriteAll(lib, "[GENERAL]\r\nLIB_FOLDER=/music/\r\n"));
    LibraryFile = lib;
    LoadFileNameScheme();
    ShowFileNameScheme();
    SaveFileNameScheme();
    LoadFolderScheme();
    ShowFolderScheme();
    SaveFolderScheme();

    QStringList expectedKeys;
    for (const char* letter : {"A", "B"}) {
        for (int i = 1; i <= 6; ++i) expectedKeys << QStringLiteral("DETAIL_%1%2").arg(letter).arg(i);
        for (int i = 1; i <= 6; ++i) expectedKeys << QStringLiteral("DETAIL_%1%2_STATE").arg(letter).arg(i);
        expectedKeys << QStringLiteral("SEPARATOR_%1").arg(letter);
    }
    for (const char* letter : {"C", "D"}) {
        for (int i = 1; i <= 4; ++i) expectedKeys << QStringLiteral("DETAIL_%1%2").arg(letter).arg(i);
        for (int i = 1; i <= 4; ++i) expectedKeys << QStringLiteral("DETAIL_%1%2_STATE").arg(letter).arg(i);
        if (QLatin1String(letter) == QLatin1String("C")) expectedKeys << "PREFIX";
    }
    // Lists A and B each give 6 names, 6 states and a separator, which is 13 × 2 = 26 keys. Lists
    // C and D give 4 + 4 each, which is 16, and PREFIX adds one after C, for 43 in all.
    ASSERT_EQ(expectedKeys.size(), 43);
    EXPECT_EQ(ini::Keys(lib, "DETAILS"), expectedKeys);
    EXPECT_EQ(ini::Read(lib, "DETAILS", "DETAIL_B1"), "Album");
    EXPECT_EQ(ini::Read(lib, "DETAILS", "DETAIL_A5_STATE"), "False");
    EXPECT_EQ(ini::Read(lib, "DETAILS", "SEPARATOR_A"), "5");
    EXPECT_EQ(ini::Read(lib, "DETAILS", "DETAIL_D1"), "Various Artists");
    EXPECT_EQ(ini::Read(lib, "DETAILS", "PREFIX"), "True");
    // Saving DETAILS leaves the GENERAL section as it was.
    EXPECT_EQ(ini::Read(lib, "GENERAL", "LIB_FOLDER"), "/music/");

    // A rearranged scheme is saved in that order and read back the same.
    FileNameSchemeA.entries = {{{"Title", true}, {"Artist", true}, {"Year", true}, {"Album", false},
                                {"Tracknumber", false}, {"Genre", false}}};
    FileNameSchemeA.separator = 2;
    FolderSchemeD.entries = {{{"Album", true}, {"Various Artists", false}, {"Year", true}, {"Genre", false}}};
    FolderPrefix = "False";
    SaveFileNameScheme();
    SaveFolderScheme();
    // These copies are what the schemes must equal after the reset and reload below.
    const auto savedNames = FileNameSchemes;
    const auto savedFolders = FolderSchemes;
    const QByteArray fileBefore = ReadAll(lib);

    // The reset comes before reloading, so the values compared next can only have come from the
    // file.
    ResetFileNameScheme();
    ResetFolderScheme();
    LoadFileNameScheme();
    ShowFileNameScheme();
    SaveFileNameScheme();
    LoadFolderScheme();
    ShowFolderScheme();
    SaveFolderScheme();
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(FileNameSchemes[n].separator, savedNames[n].separator);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(FileNameSchemes[n].entries[i].name, savedNames[n].entries[i].name);
            EXPECT_EQ(FileNameSchemes[n].entries[i].used, savedNames[n].entries[i].used);
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(FolderSchemes[n].entries[i].name, savedFolders[n].entries[i].name);
            EXPECT_EQ(FolderSchemes[n].entries[i].used, savedFolders[n].entries[i].used);
        }
    }
    // Saving the reloaded schemes writes the same bytes again.
    EXPECT_EQ(ReadAll(lib), fileBefore);
    EXPECT_FALSE(OptionsValues.CheckPrefix.checked);
    EXPECT_EQ(OptionsValues.Combo_Separator[0].Text(), "-(Strip)");
    EXPECT_EQ(OptionsValues.Details_List[0].items[0].text, "Title");
    // Title, Artist and Year are joined by "-", and the unticked fields are left out.
    EXPECT_EQ(BuildTargetFileName(0, 1, "Aster", "Gold", "Rain", "", "2001"), "Rain-Aster-2001.mp3");
    // List 3 now ticks Album and Year but not Various Artists, so the folder is Hits/1999.
    EXPECT_EQ(BuildTargetFolder(3, "Aster", "Hits", "", "1999"), Base() + "/Hits/1999");
}

TEST_F(NamingTest, PrefixOnlyForTheExactTextTrue) {
    const QString lib = NewScratchFolder("libs") + "/Lib.otl";
    // PREFIX holds "true" in lower case.
    ASSERT_TRUE(WriteAll(lib, "[DETAILS]\nPREFIX=true\n"));
    LibraryFile = lib;
    LoadFolderScheme();
    ShowFolderScheme();
    EXPECT_EQ(FolderPrefix, "true");
    // Only the exact text "True" ticks the prefix: "true" is kept as text, but the box stays clear
    // and no letter folder is made.
    EXPECT_FALSE(OptionsValues.CheckPrefix.checked);
    EXPECT_EQ(BuildTargetFolder(2, "Aster", "Gold", "", ""), Base() + "/Aster/Gold");
}

TEST_F(NamingTest, WithoutALibraryTheDefaultsAreUsedAndNothingIsWritten) {
    FileNameSchemeA.entries[0].name = "Year";
    FolderPrefix = "False";
    // With no library file, loading replaces the changed values with the defaults.
    LoadFileNameScheme();
    LoadFolderScheme();
    EXPECT_EQ(FileNameSchemeA.entries[0].name, "Artist");
    EXPECT_EQ(FolderPrefix, "True");
    EXPECT_EQ(FileNameSchemeB.entries[0].name, "Album");
    EXPECT_EQ(FolderSchemeD.entries[0].name, "Various Artists");
    SaveFileNameScheme();
    SaveFolderScheme();
    // Saving without a library file writes no .otl into the current folder.
    EXPECT_TRUE(QDir(QDir::currentPath()).entryList({"*.otl"}).isEmpty());

    // Separator lists that are still empty are filled when the schemes are shown.
    OptionsValues.Combo_Separator[0] = OptionsCombo();
    OptionsValues.Combo_Separator[1] = OptionsCombo();
    FileNameSchemeB.separator = 3;
    ShowFileNameScheme();
    EXPECT_EQ(OptionsValues.Combo_Separator[0].items.size(), 8);
    EXPECT_EQ(OptionsValues.Combo_Separator[0].Text(), " - (Space+Strip+Space)");
    EXPECT_EQ(OptionsValues.Combo_Separator[1].Text(), ".(Dot)");
}
