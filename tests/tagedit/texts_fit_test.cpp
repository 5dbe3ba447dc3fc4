// Every label, button, check box, option button and frame caption of the tag windows (the album
// window in both modes, the filename window, the genre picker) shows its whole text with the
// fonts the program is installed with: each text is measured with its widget's font against
// the room the style leaves it. At the normal scale here, and at 200 % in a child process.

#include "tests/tagedit/tagedit_fixture.h"

#include "app/tagedit/filename_tag.h"
#include "app/tagedit/super_tagging.h"
#include "tests/support/support.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <gtest/gtest.h>

namespace tagedittest {
namespace {

// The text of a widget that shows one and is cut: "<window>/<class> '<text>' needs N, has M".
QStringList CutTexts(const QString& windowName, QWidget* top) {
    QStringList cut;
    const auto check = [&](const QWidget* w, const QString& text, int room) {
        const int needed = w->fontMetrics().horizontalAdvance(text);
        if (needed > room)
            cut << QStringLiteral("%1/%2 '%3' needs %4 px, has %5")
                       .arg(windowName, QString::fromLatin1(w->metaObject()->className()), text)
                       .arg(needed)
                       .arg(room);
    };
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->wordWrap() || !label->pixmap().isNull()) continue;
            const int room = label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
            check(label, label->text(), room);
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            check(box, box->text(), box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width());
        } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton option;
            option.initFrom(radio);
            option.text = radio->text();
            check(radio, radio->text(),
                  radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio).width());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            if (button->text().isEmpty()) continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
            check(button, button->text(), contents.width() - margin);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty()) continue;
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect title =
                group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            check(group, group->title(), std::min(title.width(), group->width() - title.left()));
        }
    }
    return cut;
}

using TextsFit = TagEditTest;

TEST_F(TextsFit, EveryTextOfTheTagWindowsShowsWhole) {
    QStringList cut;
    SuperTagging* album = window->AlbumTagWindow();
    album->SettleMilliseconds = 0;
    for (const bool convert : {false, true}) {
        AlbumConvertMode = convert;
        album->Form_Activate();
        cut << CutTexts(convert ? QStringLiteral("album window (convert)") : QStringLiteral("album window"), album);
    }
    AlbumConvertMode = false;
    window->mnu_Extra_Filename_Tag->trigger();
    auto* filename = qobject_cast<FilenameTag*>(window->FilenameTag.data());
    ASSERT_TRUE(filename);
    cut << CutTexts(QStringLiteral("filename window"), filename);
    filename->Command2_Click();
    cut << CutTexts(QStringLiteral("genre picker"), window->GenrePicker());
    EXPECT_TRUE(cut.isEmpty()) << "scale " << qgetenv("QT_SCALE_FACTOR").toStdString() << ":\n"
                               << cut.join(QLatin1Char('\n')).toStdString();
}

// The same at 200 %, in a child process of this program (the scale is fixed at start-up).
TEST(TextsFitScaled, EveryTextOfTheTagWindowsShowsWholeAtTwiceTheSize) {
    if (qgetenv("QT_SCALE_FACTOR") == "2") GTEST_SKIP() << "this is the scaled child";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TextsFit.EveryTextOfTheTagWindowsShowsWhole")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
}  // namespace tagedittest
