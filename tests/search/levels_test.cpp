// The level searches over hand-made name lists, the fields of each level and the
// case-insensitive comparisons they rest on.

#include "app/search/searches.h"
#include "tests/search/search_support.h"
#include "app/window/base.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

#include <gtest/gtest.h>

#include <functional>

namespace {

using searchtest::Items;

TEST(SearchFields, EachLevelTakesTheFieldOfTheTable) {
    struct Row {
        int option1, option2, level1, level2, level3;
    };
    const Row table[] = {
        {0, 0, SearchArtist, SearchAlbum, SearchTitle}, {0, 1, SearchArtist, SearchTitle, SearchAlbum},
        {1, 0, SearchAlbum, SearchArtist, SearchTitle}, {1, 1, SearchAlbum, SearchTitle, SearchArtist},
        {2, 0, SearchTitle, SearchArtist, SearchAlbum}, {2, 1, SearchTitle, SearchAlbum, SearchArtist},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(testing::Message() << r.option1 << "/" << r.option2);
        EXPECT_EQ(Level1Field(r.option1), r.level1);
        EXPECT_EQ(Level2Field(r.option1, r.option2), r.level2);
        EXPECT_EQ(Level3Field(r.option1, r.option2), r.level3);
    }
    // Options outside their range name no field.
    EXPECT_EQ(Level1Field(3), SearchNoField);
    EXPECT_EQ(Level2Field(-1, 0), SearchNoField);
    EXPECT_EQ(Level2Field(0, 2), SearchNoField);
    EXPECT_EQ(Level3Field(1, -1), SearchNoField);
    EXPECT_EQ(SearchFieldName(SearchAlbum), QStringLiteral("Album"));
}

TEST(SearchFields, LowerCaseComparisonsMatchToLower) {
    struct Case {
        const char16_t* text;
        const char16_t* lowered;
        bool equal, prefix;
    };
    const Case cases[] = {
        {u"ABBA", u"abba", true, true},
        {u"Abba ", u"abba", false, true},    // whole comparison: the blank counts
        {u"Abb", u"abba", false, false},     // shorter than the text
        {u"ÉMILE", u"émile", true, true},    // beyond ASCII: the full lower-case mapping
        {u"Ærø Kvartet", u"ærø", false, true},
        {u"Straße", u"strasse", false, false},
        {u"\u0130x", u"i\u0307x", true, true},   // a character that lower-cases to two
        {u"\u0130", u"i\u0307", true, true},
        {u"", u"", true, true},
        {u"x", u"", false, true},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text), lowered = QString::fromUtf16(c.lowered);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(LowerCaseEquals(text, lowered), c.equal);
        EXPECT_EQ(LowerCaseEquals(text, lowered), text.toLower() == lowered);
        EXPECT_EQ(LowerCasePrefixEquals(text, lowered), c.prefix);
        EXPECT_EQ(LowerCasePrefixEquals(text, lowered), text.left(lowered.size()).toLower() == lowered);
    }
}

// One table over the three levels: which list is searched follows the field options, the
// text is trimmed of blanks and compared lower-cased as a prefix, entries are listed as they
// were added and in their order, and an empty name list leaves the panel as it was.
TEST(SearchLevels, PrefixSearchOverEachLevelsNameList) {
    Base window;
    ResetSearch();
    struct Level {
        QLineEdit* box;
        ui::TextListBox* list;
        QLabel* label;
        std::function<void()> search;
    };
    const Level levels[4] = {{},
                             {window.TextSearch, window.ListSearchResult, window.LabelCount, SearchLevel1},
                             {window.TextSearch2, window.ListSearchResult2, window.LabelCount2, SearchLevel2},
                             {window.TextSearch3, window.ListSearchResult3, window.LabelCount3, SearchLevel3}};
    NameList* const level1Lists[3] = {&ArtistList, &AlbumList, &TitleList};
    NameList* const level2Lists[3] = {&Level2ArtistList, &Level2AlbumList, &Level2TitleList};
    NameList* const level3Lists[3] = {&Level3ArtistList, &Level3AlbumList, &Level3TitleList};
    NameList* const level1Matches[3] = {&ArtistMatches, &AlbumMatches, &TitleMatches};
    NameList* const level2Matches[3] = {&Level2ArtistMatches, &Level2AlbumMatches, &Level2TitleMatches};
    NameList* const level3Matches[3] = {&Level3ArtistMatches, &Level3AlbumMatches, &Level3TitleMatches};

    struct Case {
        int level, option1, option2;
        QStringList names;  // added to the list that the level searches (none: it stays empty)
        const char* text;
        QStringList expected;
    };
    const QStringList abba = {"Abba", "ABC", "Bob", " Abba", "abbey road"};
    const Case cases[] = {
        {1, 0, 0, {"Abba", "Bob", "Alice"}, "", {"Abba", "Bob", "Alice"}},
        {1, 0, 0, abba, " aB ", {"Abba", "ABC", "abbey road"}},
        {1, 1, 0, abba, "abbas", {}},
        {1, 2, 0, abba, "ABBEY", {"abbey road"}},
        {1, 2, 0, {"Ça ira", "ça va", "Cat"}, "ÇA", {"Ça ira", "ça va"}},
        // First characters beyond ASCII whose lower-case forms begin with an ASCII letter: the
        // first characters of a name, as many as the text has, are lower-cased (İ to two).
        {1, 0, 0, {"\u212Aing", "Kong", "\u0130stanbul", "istanbul", ""}, "ki", {"\u212Aing"}},
        {1, 0, 0, {"\u212Aing", "Kong", "\u0130stanbul", "istanbul"}, "i", {"istanbul"}},
        {1, 0, 0, abba, "  ", abba},
        {2, 1, 0, abba, "b", {"Bob"}},          // level 1 Album, button 0: artists
        {2, 1, 1, abba, "A", {"Abba", "ABC", "abbey road"}},  // button 1: titles
        {2, 0, 1, abba, " abbey r", {"abbey road"}},
        {3, 2, 0, abba, "", abba},               // level 1 Title, option 0: albums
        {3, 2, 1, abba, "AB", {"Abba", "ABC", "abbey road"}},  // option 1: artists
        {3, 0, 0, abba, "bo", {"Bob"}},          // titles
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " options " << c.option1 << "/" << c.option2
                                        << " text '" << c.text << "'");
        for (NameList* list : level1Lists) list->Clear();
        ClearSearchLevel2();
        // The options the searches read: the level-1 and level-2 buttons and the stored choices
        // (set without the click handling, which would reset the levels).
        window.OptionSearchOn[c.option1]->setChecked(true);
        window.OptionSearchOn2[c.option2]->setChecked(true);
        SearchOption1 = static_cast<qint16>(c.option1);
        SearchOption2 = static_cast<qint16>(c.option2);
        const int field = c.level == 1 ? Level1Field(c.option1)
                          : c.level == 2 ? Level2Field(c.option1, c.option2)
                                         : Level3Field(c.option1, c.option2);
        NameList* names = (c.level == 1 ? level1Lists : c.level == 2 ? level2Lists : level3Lists)[field];
        NameList* matches = (c.level == 1 ? level1Matches : c.level == 2 ? level2Matches : level3Matches)[field];
        for (const QString& n : c.names) names->AddUnique(n);
        const Level& l = levels[c.level];
        {
            const QSignalBlocker quiet(l.box);
            l.box->setText(QString::fromUtf8(c.text));
        }
        l.search();
        EXPECT_EQ(Items(l.list), c.expected);
        EXPECT_EQ(matches->Items(), c.expected);
        EXPECT_EQ(l.label->text(), QStringLiteral("Match count: %1").arg(c.expected.size()));

        // The same search over an emptied name list changes neither the list box nor the label.
        names->Clear();
        {
            const QSignalBlocker quiet(l.box);
            l.box->setText(QStringLiteral("zzz"));
        }
        l.search();
        EXPECT_EQ(Items(l.list), c.expected);
        EXPECT_EQ(l.label->text(), QStringLiteral("Match count: %1").arg(c.expected.size()));
    }
}

// A search asked for while tracks are added one by one runs at once, or, under a hold, once
// when the outermost hold ends, over the name lists as they are then.
TEST(SearchLevels, SearchAskedForUnderAHoldRunsOnceWhenTheHoldEnds) {
    Base window;
    ResetSearch();
    window.OptionSearchOn[0]->setChecked(true);
    AddUniqueArtist(QStringLiteral("Abba"));
    SearchLevel1Soon();
    EXPECT_EQ(Items(window.ListSearchResult), QStringList{"Abba"});
    {
        SearchLevel1Hold outer;
        {
            SearchLevel1Hold inner;
            AddUniqueArtist(QStringLiteral("Bob"));
            SearchLevel1Soon();
        }
        // The inner hold's end does not search: the outer hold still holds it back.
        EXPECT_EQ(Items(window.ListSearchResult), QStringList{"Abba"});
        EXPECT_EQ(window.LabelCount->text(), QStringLiteral("Match count: 1"));
        AddUniqueArtist(QStringLiteral("Alice"));
        SearchLevel1Soon();
        window.ListSearchResult->setCurrentRow(0);
    }
    EXPECT_EQ(Items(window.ListSearchResult), (QStringList{"Abba", "Bob", "Alice"}));
    EXPECT_EQ(ArtistMatches.Items(), (QStringList{"Abba", "Bob", "Alice"}));
    EXPECT_EQ(window.LabelCount->text(), QStringLiteral("Match count: 3"));
    EXPECT_EQ(window.ListSearchResult->currentRow(), -1);  // refilled, as a search does

    // A hold that nobody asked to search through leaves the panel as it is.
    window.ListSearchResult->setCurrentRow(1);
    { SearchLevel1Hold unused; }
    EXPECT_EQ(window.ListSearchResult->currentRow(), 1);
    // Without a hold the search runs at once again.
    AddUniqueArtist(QStringLiteral("Cher"));
    SearchLevel1Soon();
    EXPECT_EQ(window.LabelCount->text(), QStringLiteral("Match count: 4"));
    ResetSearch();
}

// Match counts are not cut at 32,767.
TEST(SearchLevels, LargeListsCountEveryMatch) {
    Base window;
    ResetSearch();
    for (int i = 0; i < 40000; ++i) AddUniqueTitle(QStringLiteral("Song %1").arg(i));
    window.OptionSearchOn[2]->setChecked(true);
    {
        const QSignalBlocker quiet(window.TextSearch);
        window.TextSearch->setText(QStringLiteral("song"));
    }
    SearchLevel1();
    EXPECT_EQ(TitleMatches.Count(), 40000);
    EXPECT_EQ(window.ListSearchResult->count(), 40000);
    EXPECT_EQ(window.LabelCount->text(), QStringLiteral("Match count: 40000"));
    ResetSearch();
}

}  // namespace
