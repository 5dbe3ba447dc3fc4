// Takes pictures of the tag panels with a track shown and of the genre picker:
//   tunarium_tagedit_screenshot <folder>
// writes <folder>/tag_panels.png and <folder>/genre_picker.png. It runs in a temporary home
// (the user's settings and data are not touched).

#include "tests/window/fixture.h"

#include "app/tagedit/genre_picker.h"
#include "app/tags/id3.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    mainwindow::ScreenshotStart start(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    if (!start.Open()) return 1;
    const QTemporaryDir& home = start.home;
    std::unique_ptr<Base>& base = start.base;
    QTest::qWait(100);
    base->MP3_List->SetSelectedItem(1);
    base->MP3_List->setFocus();
    base->MP3_List_Click();
    // A track with its total, as taggers write it, shown as a read shows it.
    Tag2Panel.Track = QStringLiteral("10/10");
    base->Show_Tag2_Panel();

    // A cover picture chosen through "Browse Cover Art...".
    const QString coverFile = home.path() + QStringLiteral("/night.jpg");
    mainwindow::SaveCoverPicture(coverFile, QColor(30, 90, 160), QStringLiteral("Night\nMusic"));
    {
        ui::script::Session boxes;
        boxes.File(coverFile);
        base->CommandCover->click();
    }
    QTest::qWait(300);
    const QRect panels = base->FrameTag1->geometry().united(base->FrameTag2->geometry()).adjusted(-4, -4, 4, 4);
    const QPoint origin = base->FrameTag1->parentWidget()->mapTo(base.get(), QPoint(0, 0));
    const QImage panelPicture = base->grab(panels.translated(origin)).toImage();
    const QString panelsFile = folder + QStringLiteral("/tag_panels.png");
    if (!panelPicture.save(panelsFile)) return 1;
    std::printf("%s\n", qPrintable(panelsFile));

    auto* picker = static_cast<frmGenre*>(base->GenrePicker());
    picker->Tag2_Combo_Genre->setCurrentIndex(149);
    picker->Tag2_Combo_Genre_Click();
    picker->Tag2_Text_Genre->setText(QStringLiteral("Chiptune"));
    picker->show();
    QTest::qWait(200);
    const QString pickerFile = folder + QStringLiteral("/genre_picker.png");
    if (!picker->grab().toImage().save(pickerFile)) return 1;
    std::printf("%s\n", qPrintable(pickerFile));
    picker->hide();
    return 0;
}
