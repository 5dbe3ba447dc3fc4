// Takes a picture of the filename tagging window with a library track loaded:
//   tunarium_filename_tag_screenshot <folder>
// writes <folder>/filename_tag.png. It runs in a temporary home
// (the user's settings and data are not touched).

#include "tests/window/fixture.h"

#include "app/tagedit/filename_tag.h"
#include "platform/listview/listview.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    mainwindow::UseHomeIn(home.path());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvoTunarium"));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    mainwindow::ResetProgram();
    Base::EndProcess = [](int code) { std::exit(code); };
    const mainwindow::TestLibrary lib = mainwindow::MakeLibrary(mainwindow::SampleTracks(), QStringLiteral("My Music.otl"));
    std::unique_ptr<Base> base = mainwindow::StartProgram(lib.otl);
    if (!base) return 1;
    base->resize(base->ToPixels(18615 - Base::kNonClientWidthTwips), base->ToPixels(13215 - Base::kNonClientHeightTwips));
    QTest::qWait(100);
    base->MP3_List->SetSelectedItem(1);

    base->mnu_Extra_Filename_Tag->trigger();
    auto* ft = qobject_cast<FilenameTag*>(base->FilenameTag.data());
    if (!ft) return 1;
    base->MP3_List->SetSelectedItem(1);
    base->MP3_List->setFocus();
    base->MP3_List_Click();
    ft->FT_Tag2_Combo_Album->showPopup();
    QTest::qWait(300);
    const QString file = folder + QStringLiteral("/filename_tag.png");
    // The window with the Album list opened, so that the offered words show.
    QImage picture(ft->size().grownBy(QMargins(0, 0, 0, 260)), QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        p.drawImage(0, 0, ft->grab().toImage());
        for (QWidget* popup : QApplication::topLevelWidgets()) {
            if (!popup->isVisible() || popup == ft || popup == base.get()) continue;
            const QPoint at = popup->mapToGlobal(QPoint(0, 0)) - ft->mapToGlobal(QPoint(0, 0));
            p.drawImage(at, popup->grab().toImage());
        }
    }
    if (!picture.save(file)) return 1;
    std::printf("%s\n", qPrintable(file));
    std::printf("artist list: %s\n", qPrintable(ft->FT_Tag2_Combo_Artist->itemText(0)));
    return 0;
}
