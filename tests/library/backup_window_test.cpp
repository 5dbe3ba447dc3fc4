// Library > Backup started from its menu item in a main window that started up with a library,
// as a user runs it: the boxes it shows, in order.

#include "tests/window/fixture.h"

#include "app/library/global.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

TEST(BackupWindow, TheMenuItemShowsOnlyTheBoxesOfTheBackup) {
    ResetProgram();
    ui::script::Session boxes;
    const TestLibrary lib = MakeLibrary(SampleTracks());
    auto base = StartProgram(QLatin1Char('"') + lib.otl + QLatin1Char('"'));
    ASSERT_TRUE(base);
    base->show();
    ASSERT_EQ(base->MP3_List->Count(), 5);
    const QString bak = lib.dir + QStringLiteral("/bak");
    QDir().mkpath(bak);
    boxes.Clear();
    boxes.Answer(ui::Yes).Answer(ui::OK).Folder(bak).Answer(ui::OK);
    ASSERT_TRUE(base->mnu_Library_Backup->isEnabled());
    base->mnu_Library_Backup->trigger();

    QStringList shown;
    for (const ui::script::Shown& s : boxes.History()) shown << s.kind + ": " + s.title;
    EXPECT_EQ(shown, (QStringList{"msgbox: Location check!", "msgbox: Info", "folder: ", "msgbox: Backup report"}));
    for (const ui::script::Shown& s : boxes.History())
        if (s.kind == QLatin1String("msgbox")) {
            EXPECT_FALSE(s.text.isEmpty()) << s.title.toStdString();
        }
    for (const QString& path : lib.paths)
        EXPECT_TRUE(QFileInfo::exists(bak + path.mid(lib.music.size()))) << path.toStdString();
}

}  // namespace
