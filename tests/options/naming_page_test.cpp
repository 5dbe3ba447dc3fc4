// The "Rename Options" and "Relocate Options" pages: the four lists, their buttons, the tick
// rule, the separators and the prefix box, the previews, and OK writing section DETAILS.

#include "tests/options/options_fixture.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

TEST_F(OptionsTest, PreviewsFollowTicksSeparatorsAndThePrefixBox) {
    StartUp();
    OpenDialog([&](Options& d) {
        EXPECT_EQ(d.Details_List[0]->headerItem()->text(0), "FileName Details");
        EXPECT_EQ(d.Label_Preview[0]->text(), "Artist - Album - Tracknumber - Title.mp3");
        EXPECT_EQ(d.Label_Preview[1]->text(), "Album - Tracknumber - Artist - Title.mp3");
        EXPECT_EQ(d.Label_Preview[2]->text(), "LIBRARY_FOLDER/A/Artist/Album/");
        EXPECT_EQ(d.Label_Preview[3]->text(), "LIBRARY_FOLDER/Various Artists/Album/");

        // Separators stand only between ticked fields.
        Tick(d.Details_List[0], 4, true);
        Tick(d.Details_List[0], 5, true);
        d.Combo_Separator[0]->setCurrentIndex(2);
        EXPECT_EQ(d.Label_Preview[0]->text(), "Artist-Album-Tracknumber-Title-Genre-Year.mp3");
        Tick(d.Details_List[0], 4, false);
        Tick(d.Details_List[0], 5, false);
        const struct {
            int separator;
            const char* preview;
        } separators[] = {{0, "ArtistAlbumTracknumberTitle.mp3"},
                          {1, "Artist Album Tracknumber Title.mp3"},
                          {3, "Artist.Album.Tracknumber.Title.mp3"},
                          {4, "Artist_Album_Tracknumber_Title.mp3"},
                          {6, "Artist . Album . Tracknumber . Title.mp3"},
                          {7, "Artist _ Album _ Tracknumber _ Title.mp3"}};
        for (const auto& c : separators) {
            d.Combo_Separator[0]->setCurrentIndex(c.separator);
            EXPECT_EQ(d.Label_Preview[0]->text(), c.preview) << c.separator;
        }

        // Folder lists: nothing ticked, with and without the prefix; list 3 ignores the prefix.
        for (int r = 0; r < 4; ++r) Tick(d.Details_List[2], r, false);
        EXPECT_EQ(d.Label_Preview[2]->text(), "LIBRARY_FOLDER/A/");
        d.CheckPrefix->click();
        EXPECT_EQ(d.Label_Preview[2]->text(), "LIBRARY_FOLDER/");
        Tick(d.Details_List[2], 3, true);
        EXPECT_EQ(d.Label_Preview[2]->text(), "LIBRARY_FOLDER/Year/");
        EXPECT_EQ(d.Label_Preview[3]->text(), "LIBRARY_FOLDER/Various Artists/Album/");
        d.CheckPrefix->click();
        EXPECT_EQ(d.Label_Preview[3]->text(), "LIBRARY_FOLDER/Various Artists/Album/");
        d.CommandCancel->click();
    });
}

TEST_F(OptionsTest, TheLastTickedFileNameFieldStaysTickedAlsoAfterItMoved) {
    StartUp();
    OpenDialog([&](Options& d) {
        QTreeWidget* list = d.Details_List[0];
        for (int r : {0, 1, 2}) Tick(list, r, false);
        EXPECT_EQ(d.Label_Preview[0]->text(), "Title.mp3");
        Tick(list, 3, false);
        EXPECT_EQ(Ticks(list), QVector<bool>({false, false, false, true, false, false}));
        EXPECT_EQ(d.Label_Preview[0]->text(), "Title.mp3");

        // The only ticked field moves up twice; unticking it at its new place is undone there.
        Select(list, 3);
        d.CommandUp[0]->click();
        d.CommandUp[0]->click();
        EXPECT_EQ(Items(list), QStringList({"Artist", "Title", "Album", "Tracknumber", "Genre", "Year"}));
        Tick(list, 1, false);
        EXPECT_EQ(Ticks(list), QVector<bool>({false, true, false, false, false, false}));
        EXPECT_EQ(d.Label_Preview[0]->text(), "Title.mp3");

        // Another field moved onto the ticked one's place takes the single tick's place with it.
        Select(list, 0);
        d.CommandDown[0]->click();
        EXPECT_EQ(Items(list), QStringList({"Title", "Artist", "Album", "Tracknumber", "Genre", "Year"}));
        Tick(list, 0, false);
        EXPECT_EQ(Ticks(list), QVector<bool>({true, false, false, false, false, false}));

        // Folder lists may lose every tick.
        for (int r = 0; r < 4; ++r) Tick(d.Details_List[3], r, false);
        EXPECT_EQ(Ticks(d.Details_List[3]), QVector<bool>({false, false, false, false}));
        d.CommandCancel->click();
    });
}

TEST_F(OptionsTest, MoveButtonsFollowTheSelectedPositionAndDefaultsLeaveThem) {
    StartUp();
    OpenDialog([&](Options& d) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(d.CommandUp[i]->isEnabled()) << i;
            EXPECT_FALSE(d.CommandDown[i]->isEnabled()) << i;
        }
        QTreeWidget* list = d.Details_List[2];
        Select(list, 0);
        EXPECT_FALSE(d.CommandUp[2]->isEnabled());
        EXPECT_TRUE(d.CommandDown[2]->isEnabled());
        Select(list, 3);
        EXPECT_TRUE(d.CommandUp[2]->isEnabled());
        EXPECT_FALSE(d.CommandDown[2]->isEnabled());
        Select(list, 1);
        EXPECT_TRUE(d.CommandUp[2]->isEnabled());
        EXPECT_TRUE(d.CommandDown[2]->isEnabled());
        d.CommandUp[2]->click();
        EXPECT_EQ(Items(list), QStringList({"Album", "Artist", "Genre", "Year"}));
        EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
        EXPECT_FALSE(d.CommandUp[2]->isEnabled());
        EXPECT_TRUE(d.CommandDown[2]->isEnabled());
        EXPECT_EQ(d.focusWidget(), list);
        EXPECT_EQ(d.Label_Preview[2]->text(), "LIBRARY_FOLDER/A/Album/Artist/");

        // Defaults rebuilds the list (nothing selected) and leaves the buttons as they were;
        // the enabled "Move Down" then changes nothing.
        d.CheckPrefix->click();
        d.CommandDefault[2]->click();
        EXPECT_EQ(Items(list), QStringList({"Artist", "Album", "Genre", "Year"}));
        EXPECT_TRUE(d.CheckPrefix->isChecked());
        EXPECT_EQ(d.Label_Preview[2]->text(), "LIBRARY_FOLDER/A/Artist/Album/");
        EXPECT_FALSE(d.CommandUp[2]->isEnabled());
        EXPECT_TRUE(d.CommandDown[2]->isEnabled());
        d.CommandDown[2]->click();
        EXPECT_EQ(Items(list), QStringList({"Artist", "Album", "Genre", "Year"}));

        // Defaults of a file-name list also chooses " - " and moves the focus to the list.
        d.Combo_Separator[1]->setCurrentIndex(0);
        Tick(d.Details_List[1], 5, true);
        d.CommandOK->setFocus();
        d.CommandDefault[1]->click();
        EXPECT_EQ(d.Combo_Separator[1]->currentIndex(), 5);
        EXPECT_EQ(d.Label_Preview[1]->text(), "Album - Tracknumber - Artist - Title.mp3");
        EXPECT_EQ(d.focusWidget(), d.Details_List[1]);
        d.CommandCancel->click();
    });
}

TEST_F(OptionsTest, TabsBringTheirPageToFrontAndFocusTheFirstList) {
    StartUp();
    OpenDialog([&](Options& d) {
        const char* const captions[] = {"Main Info", "Rename Options", "Relocate Options", "Rip/Conversion Options",
                                        "ID3 Tag v2.3 Options"};
        ASSERT_EQ(d.Tab_Details->count(), 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(d.Tab_Details->tabText(i), captions[i]);
        EXPECT_EQ(d.Tab_Details->currentIndex(), 0);

        d.Tab_Details->setCurrentIndex(1);
        EXPECT_EQ(d.focusWidget(), d.Details_List[0]);
        d.Tab_Details->setCurrentIndex(2);
        EXPECT_EQ(d.focusWidget(), d.Details_List[2]);
        d.Tab_Details->setCurrentIndex(3);
        EXPECT_EQ(d.focusWidget(), d.Details_List[2]);  // no focus change
        // The page in front is the one painted at the pages' place.
        const QPoint middle = d.OptionTab[3]->geometry().center();
        EXPECT_TRUE(d.OptionTab[3]->isAncestorOf(d.childAt(middle)) || d.childAt(middle) == d.OptionTab[3]);
        d.CommandCancel->click();
    });
}

TEST_F(OptionsTest, OkWritesTheShownSchemesIntoTheLibraryAndTheNameBuildersUseThem) {
    OpenLibrary();
    StartUp();
    OpenDialog([&](Options& d) {
        // Scheme A: Title first, Year ticked, "_" between.
        Select(d.Details_List[0], 3);
        for (int n = 0; n < 3; ++n) d.CommandUp[0]->click();
        Tick(d.Details_List[0], 5, true);
        d.Combo_Separator[0]->setCurrentIndex(4);
        // Scheme B untouched; scheme C without the prefix, Genre ticked; scheme D: Album first.
        d.CheckPrefix->click();
        Tick(d.Details_List[2], 2, true);
        Select(d.Details_List[3], 1);
        d.CommandUp[3]->click();
        d.CommandOK->click();
    });

    const struct {
        const char* key;
        const char* value;
    } expected[] = {
        {"DETAIL_A1", "Title"},           {"DETAIL_A2", "Artist"},          {"DETAIL_A3", "Album"},
        {"DETAIL_A4", "Tracknumber"},     {"DETAIL_A5", "Genre"},           {"DETAIL_A6", "Year"},
        {"DETAIL_A1_STATE", "True"},      {"DETAIL_A5_STATE", "False"},     {"DETAIL_A6_STATE", "True"},
        {"SEPARATOR_A", "4"},             {"DETAIL_B1", "Album"},           {"SEPARATOR_B", "5"},
        {"DETAIL_C3", "Genre"},           {"DETAIL_C3_STATE", "True"},      {"PREFIX", "False"},
        {"DETAIL_D1", "Album"},           {"DETAIL_D2", "Various Artists"}, {"DETAIL_D1_STATE", "True"},
    };
    for (const auto& e : expected) EXPECT_EQ(Detail(e.key), e.value) << e.key;
    EXPECT_EQ(FileNameSchemeA.separator, 4);
    EXPECT_EQ(FolderPrefix, "False");

    // The hidden dialog is what the name builders read.
    EXPECT_EQ(BuildTargetFileName(0, 3, "Band", "Disc", "Song", "Pop", "2001"), "Song_Band_Disc_03_2001.mp3");
    EXPECT_EQ(BuildTargetFolder(2, "Band", "Disc", "Pop", "2001"), LibraryFolder + "Band/Disc/Pop");
    EXPECT_EQ(BuildTargetFolder(3, "Band", "Disc", "Pop", "2001"), LibraryFolder + "Disc/Various Artists");

    // Reopening shows what was stored.
    OpenDialog([&](Options& d) {
        EXPECT_EQ(Items(d.Details_List[0]), QStringList({"Title", "Artist", "Album", "Tracknumber", "Genre", "Year"}));
        EXPECT_EQ(d.Combo_Separator[0]->currentText(), "_(Underscore)");
        EXPECT_FALSE(d.CheckPrefix->isChecked());
        EXPECT_EQ(d.Label_Preview[0]->text(), "Title_Artist_Album_Tracknumber_Year.mp3");
        d.CommandCancel->click();
    });
}

// Where the list's delegate puts the check box of a row: the style's rectangle for an item
// view check indicator inside the row's rectangle.
static QRect CheckBoxRect(QTreeWidget* list, int row) {
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(list->topLevelItem(row));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = list->topLevelItem(row)->text(0);
    option.font = list->font();
    option.fontMetrics = list->fontMetrics();
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
}

TEST_F(OptionsTest, EveryEntryShowsItsCheckBoxAndAClickOnItTicksOrUnticks) {
    StartUp();
    OpenDialog([&](Options& d) {
        for (int i = 0; i < 4; ++i) {
            for (int r = 0; r < d.Details_List[i]->topLevelItemCount(); ++r) {
                SCOPED_TRACE(testing::Message() << "list " << i << " row " << r);
                // An entry without a check state draws no box and takes no click on it.
                EXPECT_TRUE(d.Details_List[i]->topLevelItem(r)->data(0, Qt::CheckStateRole).isValid());
            }
        }
        struct Case {
            int page, list, row;
            bool before;
            const char* after;  // preview after the click that ticks the entry
        };
        const Case cases[] = {
            {1, 0, 4, false, "Artist - Album - Tracknumber - Title - Genre.mp3"},
            {2, 2, 3, false, "LIBRARY_FOLDER/A/Artist/Album/Year/"},
            {2, 3, 2, false, "LIBRARY_FOLDER/Various Artists/Album/Genre/"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.after);
            d.Tab_Details->setCurrentIndex(c.page);
            QTreeWidget* list = d.Details_List[c.list];
            QCoreApplication::processEvents();
            ASSERT_TRUE(list->isVisible());
            const QString before = d.Label_Preview[c.list]->text();
            const QRect box = CheckBoxRect(list, c.row);
            ASSERT_TRUE(box.isValid());
            EXPECT_EQ(Ticks(list)[c.row], c.before);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
            EXPECT_EQ(Ticks(list)[c.row], !c.before);
            EXPECT_EQ(d.Label_Preview[c.list]->text(), c.after);
            // A second click unticks it again (a double click is not what the user made).
            QTest::qWait(QApplication::doubleClickInterval() + 50);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
            EXPECT_EQ(Ticks(list)[c.row], c.before);
            EXPECT_EQ(d.Label_Preview[c.list]->text(), before);
        }
        d.CommandCancel->click();
    });
}
