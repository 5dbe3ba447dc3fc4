// The main timer and the menu state: the 29 items of the menu refresh for the library and
// play-list states, the timer's dispatch and the light colours; every menu item's command.

#include "tests/window/fixture.h"

#include "app/library/global.h"
#include "app/player/player.h"
#include "app/settings/options_data.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace mainwindow;

namespace {

class Menus : public ::testing::Test {
protected:
    void SetUp() override { ResetProgram(); }
    ui::script::Session boxes;
};

// The items of the refresh, in its order, with their captions.
std::vector<std::pair<QAction*, QString>> Items(Base& b) {
    return {{b.mnu_Library_New, QStringLiteral("&New")},
            {b.mnu_Library_Open, QStringLiteral("&Open...")},
            {b.mnu_Library_Delete, QStringLiteral("&Delete...")},
            {b.mnu_Library_Move, QStringLiteral("&Move...")},
            {b.mnu_Library_Refresh, QStringLiteral("Re&fresh")},
            {b.mnu_Library_Sort, QStringLiteral("Sor&t")},
            {b.mnu_Library_Backup, QStringLiteral("&Backup...")},
            {b.mnu_Library_Restore, QStringLiteral("R&estore")},
            {b.mnu_Library_Print, QStringLiteral("&Print")},
            {b.mnu_Library_Exit, QStringLiteral("E&xit")},
            {b.mnu_Library_Add, QStringLiteral("&Import")},
            {b.mnu_Library_Remove, QStringLiteral("Re&move")},
            {b.mnu_Tracks_Copy, QStringLiteral("&Copy")},
            {b.mnu_Tracks_Delete, QStringLiteral("&ERASE ! ! !")},
            {b.mnu_Library_Relocate, QStringLiteral("Re&locate")},
            {b.mnu_Library_Rename, QStringLiteral("&Rename")},
            {b.mnu_Extra_Search, QStringLiteral("&Search...")},
            {b.mnu_PlayList_Open, QStringLiteral("&Open...")},
            {b.mnu_PlayList_Save, QStringLiteral("&Save")},
            {b.mnu_PlayList_Save_As, QStringLiteral("Save &As...")},
            {b.mnu_PlayList_Export, QStringLiteral("&Export Tracks to...")},
            {b.mnu_play, QStringLiteral("&Play")},
            {b.mnu_add, QStringLiteral("&Add")},
            {b.mnu_Track_Delete, QStringLiteral("&Delete Track")},
            {b.mnu_PlayList_Clear, QStringLiteral("&Clear PlayList")},
            {b.mnu_Extra_CD_Player, QStringLiteral("CD &Player")},
            {b.mnu_Extra_Filename_Tag, QStringLiteral("&Filename Tagging...")},
            {b.mnu_Extra_Options, QStringLiteral("&Options...")}};
}

// How many slots a signal of `object` runs (QObject::receivers, which only a subclass may call).
struct Receivers : QObject {
    static int Of(const QObject* object, const char* signal) { return (object->*&Receivers::receivers)(signal); }
};

}  // namespace

// Each item of the menu bar runs one command, connected where the item is made: an item left
// without one would do nothing, an item connected twice would run its command twice. Only Check
// Track Count's Selected Albums and All Albums run none.
TEST_F(Menus, EveryItemRunsOneCommand) {
    auto base = StartProgram();
    ASSERT_TRUE(base);
    const QSet<QAction*> withoutCommand = {base->mnu_Check_Selected_Albums, base->mnu_Check_All_Albums};
    // The menu that holds an item listens to it itself.
    QMenu plain;
    const int menuOwn = Receivers::Of(plain.addAction(QStringLiteral("item")), SIGNAL(triggered(bool)));
    int items = 0;
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            if (action->menu()) {
                // A submenu's own item opens it and runs nothing.
                EXPECT_EQ(Receivers::Of(action, SIGNAL(triggered(bool))), menuOwn) << action->text().toStdString();
                walk(action->menu());
                continue;
            }
            ++items;
            EXPECT_EQ(Receivers::Of(action, SIGNAL(triggered(bool))), menuOwn + (withoutCommand.contains(action) ? 0 : 1))
                << menu->title().toStdString() << " > " << action->text().toStdString();
        }
    };
    for (QAction* menu : base->menuBar()->actions()) walk(menu->menu());
    EXPECT_EQ(items, 89);
}

TEST_F(Menus, RefreshFollowsLibraryBackupAndPlayList) {
    const TestLibrary lib = MakeLibrary(SampleTracks().mid(0, 2));
    // Enabled items by state, in the order of Items(); the check box of the options dialog last.
    struct Case {
        const char* what;
        bool library;
        bool backup;
        int playListCount;
        QString enabled;   // one character per item: 1 enabled, 0 disabled
        bool ripBoxEnabled;
    } cases[] = {
        {"no library, empty play list", false, false, 0, QStringLiteral("1110000001000000010000000111"), false},
        {"library, no backup, empty play list", true, false, 0, QStringLiteral("1111111011111111110001100111"), true},
        {"library with backup and a play list", true, true, 3, QStringLiteral("1111111111111111111111111111"), true},
        {"play list without library", false, false, 2, QStringLiteral("1110000001000000011110011111"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetProgram();
        auto base = StartProgram(c.library ? lib.otl : QString());
        ASSERT_TRUE(base);
        ASSERT_EQ(!LibraryFile.isEmpty(), c.library);
        BackupFolder = c.backup ? lib.dir + QStringLiteral("/backup/") : QString();
        PlayListCount = static_cast<qint16>(c.playListCount);
        OptionsValues.chkDestLibrary.checked = true;
        // Every item off first, so the refresh has to switch each one on by itself (the CD
        // Player item comes back because the CD Ripper item is on).
        for (auto& [action, caption] : Items(*base)) action->setEnabled(false);
        ASSERT_TRUE(MenuRefreshPending);
        base->Main_Timer_Timer();
        EXPECT_FALSE(MenuRefreshPending);
        QString enabled;
        for (auto& [action, caption] : Items(*base)) {
            EXPECT_EQ(action->text(), caption);
            enabled += action->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        }
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(OptionsValues.chkDestLibrary.enabled, c.ripBoxEnabled);
        // Without a library the rip-into-library box is cleared; with one its tick stays.
        EXPECT_EQ(OptionsValues.chkDestLibrary.checked, c.ripBoxEnabled);
    }
}

TEST_F(Menus, CdPlayerItemStaysOffWhileTheRipperItemIsOff) {
    auto base = StartProgram();
    ASSERT_TRUE(base);
    base->mnu_Extra_Rip->setEnabled(false);
    base->mnu_Extra_CD_Player->setEnabled(false);
    for (int i = 0; i < 3; ++i) {
        MenuRefreshPending = true;
        base->Main_Timer_Timer();
        EXPECT_FALSE(base->mnu_Extra_CD_Player->isEnabled());
    }
    // The refresh leaves the other menus alone.
    base->mnu_Playlist_Merge->setEnabled(false);
    base->mnu_Extra_Rip->setEnabled(true);
    MenuRefreshPending = true;
    base->Main_Timer_Timer();
    EXPECT_TRUE(base->mnu_Extra_CD_Player->isEnabled());
    EXPECT_FALSE(base->mnu_Playlist_Merge->isEnabled());
}

TEST_F(Menus, TicksStepTheLightsAndServeOneRefreshAtATime) {
    auto base = StartProgram();
    ASSERT_TRUE(base);
    base->Main_Timer->stop();
    base->Main_Timer_Timer();
    EXPECT_EQ(LightColor, (std::array<qint16, 3>{255, 4, 0}));
    EXPECT_EQ(base->Picture2[1]->palette().color(QPalette::Window), QColor(255, 4, 0));
    EXPECT_EQ(base->Picture2[2]->palette().color(QPalette::Window), QColor(0, 251, 255));
    for (int i = 1; i < 64; ++i) base->Main_Timer_Timer();
    EXPECT_EQ(LightColor, (std::array<qint16, 3>{255, 255, 0}));
    base->Main_Timer_Timer();
    EXPECT_EQ(LightColor, (std::array<qint16, 3>{251, 255, 0}));
    // A full turn of the wheel comes back to red.
    LightColor = {255, 0, 0};
    for (int i = 0; i < 384; ++i) base->Main_Timer_Timer();
    EXPECT_EQ(LightColor, (std::array<qint16, 3>{255, 0, 0}));

    // A state change between ticks is served by the next tick only.
    base->mnu_Library_Sort->setEnabled(true);
    base->Main_Timer_Timer();
    EXPECT_TRUE(base->mnu_Library_Sort->isEnabled());
    MenuRefreshPending = true;
    base->Main_Timer_Timer();
    EXPECT_FALSE(base->mnu_Library_Sort->isEnabled());
}
