#pragma once
// Helpers of the search tests: the entries of a result list, readable test output for texts,
// and a real offscreen main window started over a test library.

#include "tests/window/fixture.h"

#include "app/library/store/records.h"
#include "app/search/searches.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace searchtest {

inline QStringList Items(const ui::TextListBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out.append(list->text(i));
    return out;
}

// A main window that has started over a library, its main timer stopped, message boxes
// answered by script; the player stops at the end of each test.
class SearchWindowTest : public ::testing::Test {
protected:
    void Start(const mainwindow::TestLibrary& library, int rows) {
        mainwindow::ResetProgram();
        // The results picked at each level live as long as the process, as in the program:
        // a test starts with none picked, as the program does.
        SearchText1.clear();
        SearchText2.clear();
        SearchText3.clear();
        base = mainwindow::StartProgram(library.otl);
        ASSERT_TRUE(base);
        ASSERT_EQ(base->MP3_List->Count(), rows);
        base->Main_Timer->stop();
    }
    // The library load lists rows with their names trimmed: this gives the Artist of the row
    // whose Title is `title` a trailing blank, as a row can show it.
    void GiveArtistATrailingBlank(const QString& title) {
        for (int row = 1; row <= base->MP3_List->Count(); ++row)
            if (base->MP3_List->SubItem(row, FieldTitle) == title)
                base->MP3_List->SetText(row, base->MP3_List->Text(row) + QLatin1Char(' '));
    }
    void TearDown() override {
        if (base) base->Stop_Track_Click();
    }

    ui::script::Session boxes;
    std::unique_ptr<Base> base;
};

}  // namespace searchtest
