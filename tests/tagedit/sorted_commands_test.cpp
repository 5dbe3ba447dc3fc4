// The commands that change many rows of a sorted library list put the rows they changed where
// sorting the whole list again (stably) would, without sorting it: for each command, the order
// afterwards is the order of the rows before it, stably sorted by their new texts.

#include "tests/tagedit/tagedit_fixture.h"

#include "app/library/global.h"
#include "app/library/store/records.h"
#include "app/tagedit/super_tagging.h"
#include "platform/listview/listview.h"

#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tagedittest {
namespace {

using SortedCommandsTest = TagEditTest;

Track Song(const char* artist, const char* album, int track, const char* title) {
    Track t{QString::fromUtf8(artist), QString::fromUtf8(album), QString::number(track), QString::fromUtf8(title),
            QStringLiteral("2001")};
    return t;
}

TEST_F(SortedCommandsTest, ChangedRowsEndWhereAWholeSortPutsThem) {
    struct Case {
        const char* name;
        int column;                                      // the list's sort column
        std::function<void()> run;  // selects its rows and runs the command
    };
    // The rows of a title.
    const auto rowOf = [this](const char* title) {
        for (int r = 1; r <= List().Count(); ++r)
            if (List().SubItem(r, FieldTitle) == QString::fromUtf8(title)) return r;
        return 0;
    };
    const auto select = [this, rowOf](std::initializer_list<const char*> titles) {
        List().SetSelectedItem(0);
        List().SetSelectedItem(rowOf(*titles.begin()));
        for (const char* title : titles) List().SetSelected(rowOf(title), true);
    };
    const Case cases[] = {
        {"Quick Retag > Album", FieldArtist,
         [&] {
             List().SetSelectedItem(rowOf("Two"));
             window->mnu_Retag_Album_Click();
         }},
        {"Quick Retag > Selection", FieldArtist,
         [&] {
             select({"One", "Five", "Eight"});
             window->mnu_Retag_Selection_Click();
         }},
        {"Quick Retag > All", FieldArtist,
         [&] {
             List().SetSelectedItem(1);
             window->mnu_Retag_All_Click();
         }},
        {"Tag Selection > Artist", FieldArtist,
         [&] {
             select({"Three", "Six", "Nine"});
             boxes.Input(QStringLiteral("Blondie"));
             window->mnu_Tag_sel_Artist->trigger();
         }},
        {"album window", FieldArtist,
         [&] {
             select({"Two", "Seven", "Ten"});
             SuperTagging* album = window->AlbumTagWindow();
             album->SettleMilliseconds = 0;
             QTimer::singleShot(0, album, [album] {
                 album->TextArtist->setText(QStringLiteral("Cure"));
                 album->TextAlbum->setText(QStringLiteral("Wish"));
                 album->CommandOK_Click();
             });
             window->CommandSuperTag_Click();
         }},
        {"Rename > Album", FieldFilename,
         [&] {
             List().SetSelectedItem(rowOf("One"));
             window->mnu_Library_Rename_Album_Click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List().Clear();
        // Rows whose file's tag names another artist than the row (a Quick Retag moves them),
        // rows of equal texts in the sort column (their order must hold), an album of four.
        const char* titles[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"};
        const char* artists[] = {"Abba", "Queen", "Abba", "Queen", "Cure", "Abba", "Queen", "Cure", "Abba", "Queen"};
        const char* albums[] = {"Gold", "Hits", "Gold", "Hits", "Wish", "Gold", "Hits", "Wish", "Gold", "Hits"};
        for (int i = 0; i < 10; ++i)
            Add(QStringLiteral("%1/%2.mp3").arg(QString::fromUtf8(c.name).left(5)).arg(9 - i),
                Song(artists[i], albums[i], i + 1, titles[i]));
        // The files of some tracks tagged anew behind the list's back.
        for (const int i : {1, 3, 4, 7, 9}) {
            const int row = rowOf(titles[i]);
            MakeTaggedTrack(List().SubItem(row, FieldFolder) + QLatin1Char('/') + List().SubItem(row, FieldFilename),
                            Song(i % 2 ? "Abba" : "Zappa", albums[i], i + 1, titles[i]));
        }
        // Sorted by the column, rows equal there by title (the order a stable sort must keep).
        List().SortBy({c.column, FieldTitle}, listview::SortAscending);
        QStringList before;
        for (int r = 1; r <= List().Count(); ++r) before.append(List().SubItem(r, FieldId));

        c.run();

        for (const auto& shown : boxes.History()) EXPECT_NE(shown.kind, QStringLiteral("msgbox")) << shown.text.toStdString();
        boxes.Clear();
        EXPECT_TRUE(List().Sorted());
        QHash<QString, QString> keyOf;  // ID -> the sort column's text now
        QStringList after;
        for (int r = 1; r <= List().Count(); ++r) {
            after.append(List().SubItem(r, FieldId));
            keyOf.insert(after.last(), List().SubItem(r, c.column));
        }
        const listview::ListModel* model = List().Model();
        QStringList expected = before;
        std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
            return model->CompareCells(c.column, keyOf.value(a), keyOf.value(b)) < 0;
        });
        EXPECT_EQ(after, expected);
        // The command moved rows (the case is not one that changes no sort text).
        EXPECT_NE(after, before);
    }
}

}  // namespace
}  // namespace tagedittest
