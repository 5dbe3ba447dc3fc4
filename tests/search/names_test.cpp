// The search name lists, their reset and the level-1 search over them.

#include "app/window/base.h"
#include "app/search/searches.h"
#include "tests/search/search_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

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
