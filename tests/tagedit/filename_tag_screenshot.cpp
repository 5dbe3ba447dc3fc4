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
    mainwindow::ScreenshotStart start(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    if (!start.Open()) return 1;
    std::unique_ptr<Base>& base = start.base;
    QTest::qWait(100);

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
    QList<QWidget*> popups;
    QRect area = ft->rect();
    for (QWidget* popup : QApplication::topLevelWidgets()) {
        if (!popup->isVisible() || popup == ft || popup == base.get()) continue;
        popups << popup;
        area |= QRect(popup->mapToGlobal(QPoint(0, 0)) - ft->mapToGlobal(QPoint(0, 0)), popup->size());
    }
    QImage picture(area.bottomRight().x() + 1, area.bottomRight().y() + 1, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        p.drawImage(0, 0, ft->grab().toImage());
        for (QWidget* popup : popups)
            p.drawImage(popup->mapToGlobal(QPoint(0, 0)) - ft->mapToGlobal(QPoint(0, 0)), popup->grab().toImage());
    }
    if (!picture.save(file)) return 1;
    std::printf("%s\n", qPrintable(file));
    std::printf("artist list: %s\n", qPrintable(ft->FT_Tag2_Combo_Artist->itemText(0)));
    return 0;
}
