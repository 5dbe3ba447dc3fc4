/*
 * Reads printed PDF reports back into geometry that tests can compare. Words runs pdftotext -bbox
 * and turns each word box into millimetres of the printable area. Lines groups words of one page
 * and height into rows and merges touching words into items. Blocks then groups rows into album
 * blocks by a left edge near 45 mm. RenderPage, ColorBox and ColorAt do the same for pixels
 * through pdftoppm. PrintTest starts a main window with its timer stopped, records captions,
 * builds tagged track files behind library rows and prints through the scripted PDF printer.
 */
#include "tests/print/printfixture.h"

#include "app/core/folders.h"
#include "platform/listview/listview.h"
#include "platform/print/print.h"
#include "tests/player/tagbuild.h"
#include "tests/support/support.h"
#include "tests/window/fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace printtest {
namespace {

// A PDF point is 1/72 inch, so multiplying a pdftotext coordinate by this gives millimetres: 72 pt
// gives 25.4 mm.
constexpr double kPointMm = 25.4 / 72;

// Replaces &amp; last, so an escaped entity such as "&amp;lt;" comes out as the literal text
// "&lt;" and is not turned into "<".
QString Unescape(QString text) {
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// The default 0.4 mm absorbs rounding in PDF coordinates; line grouping passes a tighter 0.2 mm so
// that neighbouring rows stay apart.
bool Near(double a, double b, double tolerance = 0.4) { return std::abs(a - b) <= tolerance; }

}  // namespace

QString Line::Text() const {
    QStringList texts;
    for (const Item& i : items) texts << i.text;
    return texts.join(QLatin1Char(' '));
}

QString Block::Summary() const {
    return header[0] + QLatin1Char('/') + header[1] + QStringLiteral(": ") + tracks.join(QStringLiteral("; "));
}

QVector<Word> Words(const QString& pdf) {
    const QString out = pdf + QStringLiteral(".bbox.html");
    const auto run = testsupport::Run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, out});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const QString html = QString::fromUtf8(testsupport::ReadAll(out));
    static const QRegularExpression tag(
        QStringLiteral(R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QVector<Word> words;
    int page = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // The first regex alternative has no capture groups, so comparing the whole match tells a
        // page tag from a word; each page tag raises the counter, so the first page's words get
        // page 1.
        if (m.captured(0) == QLatin1String("<page ")) {
            ++page;
            continue;
        }
        Word w;
        w.page = page;
        // The shift by kMarginMm puts (0,0) at the printable area's top left corner, the frame
        // every fixture helper uses.
        w.x = m.captured(1).toDouble() * kPointMm - kMarginMm;
        w.y = m.captured(2).toDouble() * kPointMm - kMarginMm;
        w.right = m.captured(3).toDouble() * kPointMm - kMarginMm;
        w.bottom = m.captured(4).toDouble() * kPointMm - kMarginMm;
        w.text = Unescape(m.captured(5));
        words << w;
    }
    return words;
}

QVector<Line> Lines(const QVector<Word>& words) {
    QVector<Word> sorted = words;
    // Heights within 0.2 mm sort as equal, so words on one baseline order by x even when their y
    // differs slightly.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Word& a, const Word& b) {
        if (a.page != b.page) return a.page < b.page;
        if (!Near(a.y, b.y, 0.2)) return a.y < b.y;
        return a.x < b.x;
    });
    QVector<Line> lines;
    double lastRight = 0;
    for (const Word& w : sorted) {
        if (lines.isEmpty() || lines.last().page != w.page || !Near(lines.last().y, w.y, 0.2)) {
            lines.append(Line{w.page, w.y, {}});
            // The previous line's last right edge must not count as a gap in the new line.
            lastRight = -100;
        }
        Line& line = lines.last();
        // Words less than a wide blank apart belong to one printed text.
        if (!line.items.isEmpty() && w.x - lastRight < 1.5)
            line.items.last().text += QLatin1Char(' ') + w.text;
        else
            line.items.append(Item{w.x, w.text});
        // The gap is measured from the last word's right edge, not from the item's start. For
        // example, a word ending at 30.0 and the next starting at 31.2 leave a 1.2 mm gap, so they
        // join as one item.
        lastRight = w.right;
    }
    return lines;
}

QVector<Block> Blocks(const QVector<Line>& lines) {
    QVector<Block> blocks;
    for (const Line& line : lines) {
        const double x = line.items.first().x;
        // A first item near 45 mm marks a header line; any other line is a track line of the
        // current block. This relies on Lines never producing a line without items.
        const bool header = Near(x, 45);
        // A header opens a new block when no block exists, when the page changed, when the current
        // block already has tracks, or when it lies more than 31 mm below the block's top.
        // Otherwise it is a further header line of the same block.
        const bool startsBlock = header && (blocks.isEmpty() || blocks.last().page != line.page ||
                                            !blocks.last().tracks.isEmpty() || line.y > blocks.last().top + 31);
        if (startsBlock) {
            Block b;
            b.page = line.page;
            b.top = line.y - 15;
            blocks << b;
        }
        // Track lines before the first header line belong to no block and are dropped.
        if (blocks.isEmpty()) continue;
        Block& b = blocks.last();
        if (header) {
            const int k = static_cast<int>(std::lround((line.y - b.top - 15) / 5));
            if (k >= 0 && k < 4) b.header[k] = line.Text();
        } else {
            b.tracks << line.Text();
            // ExpectChained uses the last track line's height to work out where the next block
            // must start.
            b.lastLineY = line.y;
        }
    }
    return blocks;
}

int PageCount(const QString& pdf) {
    const auto run = testsupport::Run(QStringLiteral("pdfinfo"), {pdf});
    static const QRegularExpression pages(QStringLiteral(R"(Pages:\s+(\d+))"));
    const auto m = pages.match(QString::fromUtf8(run.out));
    // Returns -1 when pdfinfo prints no Pages line, for example for a missing file, so a
    // comparison with a real count fails.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QImage RenderPage(const QString& pdf, int page, int dpi) {
    const QString prefix = pdf + QStringLiteral(".page%1").arg(page);
    // Setting -f and -l to the same page together with -singlefile makes pdftoppm write exactly
    // prefix.png, with no page-number suffix.
    const auto run = testsupport::Run(QStringLiteral("pdftoppm"),
                                      {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                       QString::number(page), QStringLiteral("-l"), QString::number(page),
                                       QStringLiteral("-singlefile"), QStringLiteral("-png"), pdf, prefix});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    // RGB32 lets ColorBox read each scanline directly as QRgb values.
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

QRectF ColorBox(const QImage& page, const QColor& color, int dpi, int tolerance) {
    // The start values are inverted extremes, so any match narrows them; right stays -1 when no
    // pixel matches.
    int left = page.width(), top = page.height(), right = -1, bottom = -1;
    for (int y = 0; y < page.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            const QRgb p = row[x];
            if (std::abs(qRed(p) - color.red()) <= tolerance && std::abs(qGreen(p) - color.green()) <= tolerance &&
                std::abs(qBlue(p) - color.blue()) <= tolerance) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) return QRectF();
    const double mm = 25.4 / dpi;
    // The +1 makes a single matching pixel one pixel wide: at 100 dpi that is 0.254 mm.
    return QRectF(left * mm - kMarginMm, top * mm - kMarginMm, (right - left + 1) * mm, (bottom - top + 1) * mm);
}

QColor ColorAt(const QImage& page, double xMm, double yMm, int dpi) {
    const double px = dpi / 25.4;
    // This inverts ColorBox's mapping. At 100 dpi, the point 0 mm, 0 mm is pixel (39, 39), because
    // 10 mm × 3.937 px/mm = 39.37 is truncated.
    return page.pixelColor(static_cast<int>((xMm + kMarginMm) * px), static_cast<int>((yMm + kMarginMm) * px));
}

void PrintTest::SetUp() {
    mainwindow::ResetProgram();
    base = mainwindow::StartProgram();
    ASSERT_TRUE(base);
    // With the timer stopped, nothing runs between test steps except what the test calls.
    base->Main_Timer->stop();
    boxes.Clear();
    folder = testsupport::NewScratchFolder(QStringLiteral("print"));
    // base.get() is the connection's context, so destroying the window in TearDown drops these
    // recorders.
    QObject::connect(base->Label17, &CaptionLabel::CaptionSet, base.get(), [this](const QString& t) {
        if (!t.isEmpty()) phases << t;
    });
    QObject::connect(base->Label18, &CaptionLabel::CaptionSet, base.get(), [this](const QString& t) {
        if (!t.isEmpty()) items << t;
    });
}

void PrintTest::TearDown() {
    base.reset();
}

int PrintTest::Row(const QString& artist, const QString& album, const QString& track, const QString& title,
                   const QString& va, const QColor& cover, const QString& time, const QString& genre,
                   const QString& year) {
    using namespace tagbuild;
    // Row and PrintPdf share the counter, so track files and PDFs never reuse a name, and the
    // "TRACK n" column follows the same number.
    const QString file = QStringLiteral("t%1.mp3").arg(++files);
    QByteArray frames = TextFrame("TPE1", artist) + TextFrame("TIT2", title);
    if (cover.isValid()) frames += PictureFrame("image/jpeg", 3, Jpeg(cover, 48));
    // The tag holds only artist, title and an optional cover, padded with 256 zero bytes. The list
    // columns come from the arguments, not from the tag.
    EXPECT_TRUE(testsupport::WriteAll(folder + QLatin1Char('/') + file, Tag(frames) + QByteArray(256, '\0')));
    return base->MP3_List->AddRow({artist, album, track, title, time, year, genre, va, folder, file,
                                   QStringLiteral("TRACK %1").arg(files), QStringLiteral("2020-01-01"),
                                   QStringLiteral("1000")});
}

QString PrintTest::PrintPdf(void (Base::*handler)()) {
    const QString pdf = folder + QStringLiteral("/out%1.pdf").arg(++files);
    // The printer choice is queued before the handler runs, because the handler opens the dialog.
    // The path is returned even when nothing was printed, so callers can check that the file is
    // absent.
    boxes.Printer(printing::kPdfPrinterName, pdf);
    (base.get()->*handler)();
    return pdf;
}

QStringList PrintTest::Summaries(const QVector<Block>& blocks) {
    QStringList out;
    for (const Block& b : blocks) out << b.Summary();
    return out;
}

double PrintTest::LineHeight() {
    printing::Printer probe;
    probe.SetFont(QStringLiteral("Arial"), 9, false);
    return probe.LineHeight();
}

void PrintTest::ExpectChained(const QVector<Block>& blocks) {
    const double lineHeight = LineHeight();
    for (int k = 1; k < blocks.size(); ++k) {
        const Block& before = blocks[k - 1];
        const Block& b = blocks[k];
        // The expected top is the rounded last track height plus one line height plus 2 mm,
        // rounded again. For example, lastLineY 100.3 and a height of 4.2 give 100 + 6.2 = 106.2,
        // which becomes 106.
        const double next = std::nearbyint(std::round(before.lastLineY) + lineHeight + 2);
        if (b.page != before.page) {
            // A new page only when the whole block would not fit below the one before (or
            // when the block before runs on).
            EXPECT_EQ(b.page, before.page + 1);
            EXPECT_NEAR(b.top, 0, 0.4) << b.Summary().toStdString();
            // A block of exactly 56 track lines, followed by one with the same first two header
            // lines, counts as running on to the next page.
            const bool continues = before.tracks.size() == 56 && b.header[0] == before.header[0] &&
                                   b.header[1] == before.header[1];
            // Otherwise the break must have been needed: starting at next, 45 mm plus 4 mm for
            // each further track would pass 265 mm.
            if (!continues) { EXPECT_GT(next + 45 + 4 * (b.tracks.size() - 1), 265) << b.Summary().toStdString(); }
            continue;
        }
        EXPECT_NEAR(b.top, next, 0.4) << b.Summary().toStdString();
    }
}

}  // namespace printtest
