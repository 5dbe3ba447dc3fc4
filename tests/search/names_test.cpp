// The search name lists, their reset and the level-1 search over them.

#include "app/window/base.h"
#include "app/search/searches.h"
#include "tests/search/search_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>

#include <random>

#include <gtest/gtest.h>

namespace {

using searchtest::Items;

TEST(NameLists, UniqueAddsIgnoreCaseAndKeepTheFirstName) {
    ResetSearch();
    AddUniqueArtist(QStringLiteral("B"));
    AddUniqueArtist(QStringLiteral("a"));
    AddUniqueArtist(QStringLiteral("b"));
    AddUniqueArtist(QString());  // empty: ignored
    EXPECT_EQ(ArtistList.Items(), (QStringList{"B", "a"}));

    AddUniqueAlbum(QStringLiteral("Abba"));
    AddUniqueAlbum(QStringLiteral("ABBA"));
    AddUniqueAlbum(QStringLiteral(" Abba"));  // not trimmed before comparing: a second entry
    AddUniqueAlbum(QStringLiteral("   "));    // blanks only: kept at level 1
    EXPECT_EQ(AlbumList.Items(), (QStringList{"Abba", " Abba", "   "}));

    // Levels 2 and 3 ignore names of blanks only.
    Level2ArtistList.Clear();
    AddLevel2Artist(QStringLiteral("   "));
    AddLevel2Artist(QStringLiteral("Abba"));
    AddLevel2Artist(QStringLiteral(" Abba"));
    EXPECT_EQ(Level2ArtistList.Items(), (QStringList{"Abba", " Abba"}));

    // Emptied lists start anew.
    ResetSearch();
    EXPECT_EQ(ArtistList.Count(), 0);
    AddUniqueArtist(QStringLiteral("X"));
    EXPECT_EQ(ArtistList.Items(), (QStringList{"X"}));
}

TEST(NameLists, LargeLibrariesStayUnique) {
    ResetSearch();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 50000; ++i) AddUniqueTitle(round ? QStringLiteral("TITLE %1").arg(i) : QStringLiteral("Title %1").arg(i));
    EXPECT_EQ(TitleList.Count(), 50000);
    EXPECT_EQ(TitleList.Item(1), QStringLiteral("Title 0"));
    EXPECT_EQ(TitleList.Item(50000), QStringLiteral("Title 49999"));
}

// The names share blocks of text: every entry reads back as it was added, across the blocks'
// edges and for names longer than a block takes, each ends in a zero where C-style callers
// read it, and a name changed or kept after its list is emptied leaves the others as they are.
TEST(NameLists, NamesKeptInSharedBlocksStayWhole) {
    ResetSearch();
    QStringList added;
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        // Mostly short names, some that fill much of a block, a few longer than any block.
        const int length = i % 97 == 0 ? 5000 + i : i % 13 == 0 ? 1000 + int(random() % 3000) : 1 + int(random() % 60);
        QString name = QStringLiteral("%1:").arg(i);  // every name differs
        while (name.size() < length) name += QChar(u'a' + char16_t(random() % 26));
        added.append(name);
        AddUniqueTitle(name);
    }
    ASSERT_EQ(TitleList.Items(), added);
    for (int k = 1; k <= TitleList.Count(); ++k) ASSERT_EQ(TitleList.Item(k).utf16()[TitleList.Item(k).size()], 0) << k;

    QString changed = TitleList.Item(5);
    changed += QStringLiteral("XYZ");
    changed[0] = QLatin1Char('#');
    EXPECT_EQ(TitleList.Item(5), added.at(4));
    EXPECT_EQ(TitleList.Item(6), added.at(5));

    const QString kept = TitleList.Item(2);
    QString keptAndGrown = TitleList.Item(3);
    ResetSearch();
    keptAndGrown += QStringLiteral("-grown");
    AddUniqueTitle(QStringLiteral("after"));
    EXPECT_EQ(kept, added.at(1));
    EXPECT_EQ(keptAndGrown, added.at(2) + QStringLiteral("-grown"));
    EXPECT_EQ(TitleList.Items(), QStringList{QStringLiteral("after")});
}

// Names of any script keep one entry per lower-case form as QString::toLower makes it, also
// where that form is not made letter by letter: U+0130 lowers into two units, letters beyond
// the first plane are surrogate pairs, and U+212A (Kelvin) lowers to an ASCII "k".
TEST(NameLists, UniqueAddsFollowTheWholeLowerCaseFormInEveryScript) {
    const QStringList pieces = {
        "a", "A", "k", "K", QString(QChar(0x212A)), "\u00c9", "\u00e9", "\u00df", "\u1e9e", "\u0130", "i", "I",
        "\u0131", "i\u0307", "\u03a3", "\u03c3", "\u03c2", "\u0416", "\u0436", "\u01c5", "\u01c4", "\u01c6",
        QString::fromUcs4(U"\U00010400"), QString::fromUcs4(U"\U00010428"), "\u2c65", "\u023a", " ", "-"};
    std::mt19937 random(58);
    for (int round = 0; round < 40; ++round) {
        QStringList names;
        for (int n = 0; n < 300; ++n) {
            QString name;
            const int length = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < length; ++i) name += pieces.at(static_cast<int>(random() % pieces.size()));
            names << name;
        }
        QStringList expected;
        QSet<QString> seen;
        for (const QString& name : std::as_const(names))
            if (!seen.contains(name.toLower())) {
                seen.insert(name.toLower());
                expected << name;
            }
        NameList list;
        for (const QString& name : std::as_const(names)) list.AddUnique(name);
        ASSERT_EQ(list.Items(), expected) << "round " << round;
        // A list copied without its index (match lists) is indexed anew at its next add.
        NameList copy;
        copy.Assign(list);
        for (const QString& name : std::as_const(names)) copy.AddUnique(name);
        ASSERT_EQ(copy.Items(), expected) << "round " << round;
    }
}

TEST(SearchPanel, ResetAndLevelOneSearch) {
    Base window;
    // Some state from an earlier search.
    window.OptionSearchOn[1]->setChecked(true);
    window.TextSearch->setText(QStringLiteral("zz"));
    window.ListSearchResult->addItem(QStringLiteral("old"));
    window.CommandPlay->setEnabled(true);
    window.TextSearch2->setEnabled(true);
    CurrentSearchLevel = 3;
    SearchOption1 = 1;
    QSignalSpy artistClicked(window.OptionSearchOn[0], &QRadioButton::clicked);

    ResetSearch();

    EXPECT_EQ(window.ListSearchResult->count(), 0);
    EXPECT_TRUE(window.TextSearch->text().isEmpty());
    EXPECT_TRUE(window.OptionSearchOn[0]->isChecked());
    EXPECT_EQ(artistClicked.count(), 1);  // the field changed: its click handling runs
    EXPECT_EQ(SearchOption1, 0);
    EXPECT_EQ(CurrentSearchLevel, 0);
    EXPECT_FALSE(window.TextSearch2->isEnabled());
    EXPECT_FALSE(window.OptionSearchOn2[0]->isEnabled());
    EXPECT_FALSE(window.CommandPlay->isEnabled());
    EXPECT_EQ(window.CommandPlay->text(), QStringLiteral("Play Artist"));
    EXPECT_EQ(window.CommandAdd->text(), QStringLiteral("Add Artist to PlayList"));
    ResetSearch();
    EXPECT_EQ(artistClicked.count(), 1);  // already selected: no click

    for (const char* name : {"Abba", "ABC", "Bob", " Abba"}) AddUniqueArtist(QString::fromLatin1(name));
    struct Case {
        const char* text;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {"Abba", "ABC", "Bob", " Abba"}},
        {" aB ", {"Abba", "ABC"}},
        {"abbas", {}},
        {"b", {"Bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window.TextSearch->setText(QString::fromLatin1(c.text));
        SearchLevel1();
        EXPECT_EQ(Items(window.ListSearchResult), c.expected);
        EXPECT_EQ(window.LabelCount->text(), QStringLiteral("Match count: %1").arg(c.expected.size()));
        EXPECT_EQ(ArtistMatches.Items(), c.expected);
    }
    // An empty name list leaves the panel as it was.
    window.OptionSearchOn[2]->setChecked(true);
    SearchLevel1();
    EXPECT_EQ(Items(window.ListSearchResult), (QStringList{"Bob"}));
    EXPECT_EQ(window.LabelCount->text(), QStringLiteral("Match count: 1"));
}

}  // namespace

TEST(SearchPanel, AnAmpersandInANameIsShownNotTakenAsAShortcut) {
    Base window;
    SearchText1 = QStringLiteral("Simon & Garfunkel");
    SearchText2 = QStringLiteral("Bridge");
    ShowLevel2Captions(&window);
    EXPECT_EQ(window.CommandPlay->text(), QStringLiteral("Play Simon && Garfunkel - Bridge"));
    EXPECT_EQ(window.CommandAdd->text(), QStringLiteral("Add Simon && Garfunkel - Bridge to PlayList"));
    ResetSearch();
}
