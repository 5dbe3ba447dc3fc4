// Names in every script a tag can hold, drawn in the library list and the tag panel of a real
// offscreen window with the fonts the machine has (fontconfig): each character is judged by
// the pixels drawn for it, against the box drawn for a character that no font has.

#include "tests/window/fixture.h"

#include "app/library/global.h"
#include "platform/listview/listview.h"

#include <QFontDatabase>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

using namespace mainwindow;

namespace {

struct ScriptName {
    const char* script;
    QString artist, title;
};

const QList<ScriptName>& Names() {
    static const QList<ScriptName> names = {
        {"Chinese", QStringLiteral("王菲"), QStringLiteral("红豆")},
        {"Japanese", QStringLiteral("宇多田ヒカル"), QStringLiteral("花束を君に")},
        {"Korean", QStringLiteral("아이유"), QStringLiteral("밤편지")},
        {"Cyrillic", QStringLiteral("Кино"), QStringLiteral("Группа крови")},
        {"Greek", QStringLiteral("Βαγγέλης Παπαθανασίου"), QStringLiteral("Χορός")},
        {"Arabic", QStringLiteral("فيروز"), QStringLiteral("نسم علينا الهوى")},
        {"Hebrew", QStringLiteral("עומר אדם"), QStringLiteral("תל אביב")},
    };
    return names;
}

const char* const kFontsHint = "drawn as boxes: scripts/install-deps installs the fonts these names need";

// A character no font has: U+0378 is not assigned to any script.
const QString kNoGlyph = QString(QChar(0x0378));

// What `control` draws of `text`, shown there by `show`.
QImage Drawn(QWidget* control, const QRect& area, const std::function<void(const QString&)>& show, const QString& text) {
    show(text);
    return control->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// True when what `drawn` has beyond `blank` is the outline of a rectangle and nothing else: the
// box a font draws for a character it has not. Which font draws the box depends on the
// character's script (a script no font covers gets the box of the font the fallback ends at),
// so a box is told by its shape, not by one picture.
bool IsBox(const QImage& drawn, const QImage& blank) {
    // Ink: a pixel well away from the background; the faint shades that smoothing puts beside
    // a line are not.
    const auto ink = [&](int x, int y) {
        const QRgb a = drawn.pixel(x, y), b = blank.pixel(x, y);
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) > 64;
    };
    QRect inked;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (ink(x, y)) inked |= QRect(x, y, 1, 1);
    if (inked.width() < 3 || inked.height() < 3) return false;
    for (int y = inked.top(); y <= inked.bottom(); ++y) {
        for (int x = inked.left(); x <= inked.right(); ++x) {
            const bool border = y == inked.top() || y == inked.bottom() || x == inked.left() || x == inked.right();
            if (border != ink(x, y)) return false;
        }
    }
    return true;
}

// Each character of `texts` that `control` draws as a box, or not at all, as "U+XXXX (script)",
// joined with ", ".
std::string BoxedCharacters(QWidget* control, const QRect& area, const std::function<void(const QString&)>& show,
                            const QList<std::pair<const char*, QString>>& texts) {
    const QImage blank = Drawn(control, area, show, QString());
    QStringList boxed;
    QSet<uint> judged;
    for (const auto& [script, text] : texts) {
        for (const uint c : text.toUcs4()) {
            if (c == ' ' || judged.contains(c)) continue;
            judged.insert(c);
            const QImage drawn = Drawn(control, area, show, QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1));
            if (drawn == blank || IsBox(drawn, blank))
                boxed << QStringLiteral("U+%1 (%2)").arg(c, 4, 16, QLatin1Char('0')).arg(QString::fromLatin1(script));
        }
    }
    return boxed.join(QStringLiteral(", ")).toStdString();
}

QList<std::pair<const char*, QString>> AllTexts() {
    QList<std::pair<const char*, QString>> texts;
    for (const ScriptName& n : Names()) texts << std::make_pair(n.script, n.artist) << std::make_pair(n.script, n.title);
    return texts;
}

class Scripts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QVector<TrackSpec> tracks;
        int number = 0;
        for (const ScriptName& n : Names()) {
            TrackSpec t;
            t.artist = n.artist, t.album = QStringLiteral("Names"), t.title = n.title;
            t.track = QString::number(++number);
            tracks << t;
        }
        library_ = new TestLibrary(MakeLibrary(tracks));
    }
    static void TearDownTestSuite() { delete library_; }

    void SetUp() override {
        ResetProgram();
        boxes = std::make_unique<ui::script::Session>();
        base = StartProgram(library_->otl);
        ASSERT_TRUE(base);
        ASSERT_EQ(base->MP3_List->Count(), Names().size());
        base->Main_Timer->stop();
        base->resize(1200, 860);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(base.get()));
    }
    void TearDown() override {
        base.reset();
        boxes.reset();
    }

    static TestLibrary* library_;
    std::unique_ptr<ui::script::Session> boxes;
    std::unique_ptr<Base> base;
};

TestLibrary* Scripts::library_ = nullptr;

}  // namespace

TEST_F(Scripts, TheListDrawsEveryScriptInRealGlyphs) {
    listview::ListView* list = base->MP3_List;
    list->SetSorted(false);
    QStringList artists;
    for (int row = 1; row <= list->Count(); ++row) artists << list->SubItem(row, 0);
    for (const ScriptName& n : Names()) EXPECT_TRUE(artists.contains(n.artist)) << n.script;

    // One row, not selected and not the current one, shows each character in turn.
    list->SetSelectedItem(1);
    const int row = list->Count();
    list->Model()->FlushPending();
    const QRect cell = list->visualRect(list->Model()->index(row - 1, 0));
    ASSERT_FALSE(cell.isEmpty());
    const auto show = [list, row](const QString& text) {
        list->SetSubItem(row, 0, text);
        list->Model()->FlushPending();
    };
    EXPECT_EQ(BoxedCharacters(list->viewport(), cell, show, AllTexts()), "") << kFontsHint;

    // The judgement sees a box: that of a character no font has, and that of a script no
    // font here covers (the fallback ends at another font, whose box is another shape).
    EXPECT_EQ(BoxedCharacters(list->viewport(), cell, show, {{"none", kNoGlyph}}), "U+0378 (none)");
    if (QFontDatabase::families(QFontDatabase::Sinhala).isEmpty()) {
        EXPECT_EQ(BoxedCharacters(list->viewport(), cell, show, {{"Sinhala", QStringLiteral("අ")}}),
                  "U+0d85 (Sinhala)");
    }
}

TEST_F(Scripts, TheTagPanelDrawsEveryScriptInRealGlyphs) {
    // A click on a row shows its names in the panel.
    base->MP3_List->SetSelectedItem(2);
    base->MP3_List_Click();
    EXPECT_EQ(boxes->Count(), 0);
    EXPECT_EQ(base->Tag2_Text_Artist->text(), Names().at(1).artist);
    EXPECT_EQ(base->Tag2_Text_Title->text(), Names().at(1).title);

    QLineEdit* edit = base->Tag2_Text_Artist;
    const auto show = [edit](const QString& text) { edit->setText(text); };
    EXPECT_EQ(BoxedCharacters(edit, edit->rect(), show, AllTexts()), "") << kFontsHint;
    EXPECT_EQ(BoxedCharacters(edit, edit->rect(), show, {{"none", kNoGlyph}}), "U+0378 (none)");
}
