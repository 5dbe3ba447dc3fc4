// Pictures of the five pages, for looking at the layout. They are written to the folder named
// by OPTIONS_SCREENSHOT_DIR, or to a scratch folder when it is not set:
//   OPTIONS_SCREENSHOT_DIR=/some/folder test_options --gtest_filter='*Screenshot*'

#include "tests/options/options_fixture.h"

#include <QImage>
#include <QPixmap>

TEST_F(OptionsTest, ScreenshotOfEveryPage) {
    OpenLibrary();
    StartUp();
    QString folder = qEnvironmentVariable("OPTIONS_SCREENSHOT_DIR");
    if (folder.isEmpty()) folder = testsupport::NewScratchFolder("screenshots");
    QDir().mkpath(folder);

    const char* const names[5] = {"1-main-info", "2-rename", "3-relocate", "4-rip", "5-tags"};
    OpenDialog([&](Options& d) {
        for (int page = 0; page < 5; ++page) {
            d.Tab_Details->setCurrentIndex(page);
            if (page == 1 || page == 2) Select(d.Details_List[page == 1 ? 0 : 2], 1);
            QCoreApplication::processEvents();
            const QPixmap shot = d.grab();
            ASSERT_FALSE(shot.isNull());
            EXPECT_EQ(shot.size(), d.size());
            // Different pages paint differently.
            EXPECT_TRUE(shot.save(folder + "/" + names[page] + ".png")) << names[page];
        }
        d.CommandCancel->click();
    });
    QImage first(folder + "/1-main-info.png"), rip(folder + "/4-rip.png");
    EXPECT_NE(first, rip);
}
