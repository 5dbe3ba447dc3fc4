#pragma once
// Helpers of the print tests: a main window whose library list is filled with rows over real
// track files (with or without a front cover), reports printed into PDF files, and the pages
// read back with poppler-utils (pdftotext -bbox for text positions, pdftoppm for pictures), all
// positions in millimetres from the top left corner of the printable area.

#include "app/window/base.h"
#include "platform/listview/listview.h"
#include "platform/ui/ui.h"

#include <QAction>
#include <QColor>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QMenu>
#include <QProgressBar>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVector>

#include <gtest/gtest.h>

#include <memory>

namespace printtest {

// The margin of the PDF printer's page (the printable area starts there).
constexpr double kMarginMm = 10;

// One word of a page.
struct Word {
    int page = 0;  // from 1
    double x = 0, y = 0, right = 0, bottom = 0;
    QString text;
};
// A line: the words of one page at one height, joined into items where they touch.
struct Item {
    double x = 0;
    QString text;
};
struct Line {
    int page = 0;
    double y = 0;
    QVector<Item> items;
    QString Text() const;  // the items joined by one blank
};
// An album block found on the pages: its top (cover and first header line 15 mm lower), the
// four header lines ("" where nothing was printed) and its track lines.
struct Block {
    int page = 0;
    double top = 0;
    QString header[4];
    QStringList tracks;
    double lastLineY = 0;
    QString Summary() const;  // "h1/h2: line; line"
};

QVector<Word> Words(const QString& pdf);
QVector<Line> Lines(const QVector<Word>& words);
QVector<Block> Blocks(const QVector<Line>& lines);
int PageCount(const QString& pdf);
// The page rendered at `dpi`.
QImage RenderPage(const QString& pdf, int page, int dpi = 100);
// The bounding box (mm of the printable area) of the pixels near `color`; empty when none.
QRectF ColorBox(const QImage& page, const QColor& color, int dpi = 100, int tolerance = 40);
// The colour at a point given in mm of the printable area.
QColor ColorAt(const QImage& page, double xMm, double yMm, int dpi = 100);

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Appends a library row over a new track file; `cover` valid: the file's tag holds a front
    // cover of that colour. Returns the row.
    int Row(const QString& artist, const QString& album, const QString& track, const QString& title,
            const QString& va = QStringLiteral("No"), const QColor& cover = QColor(), const QString& time = QString(),
            const QString& genre = QStringLiteral("Rock"), const QString& year = QStringLiteral("2001"));
    // Runs `handler` with the PDF printer chosen in the dialog; returns the PDF file's path.
    QString PrintPdf(void (Base::*handler)());
    // The blocks of a printed file.
    static QVector<Block> BlocksOf(const QString& pdf) { return Blocks(Lines(Words(pdf))); }
    static QStringList Summaries(const QVector<Block>& blocks);
    // The line height of the sheet's font on the printer, in mm.
    static double LineHeight();
    // Checks that each block starts where the one before leaves the running position (2 mm
    // below the line after its last track line, rounded) or at the top of a new page.
    static void ExpectChained(const QVector<Block>& blocks);

    ui::script::Session boxes;
    std::unique_ptr<Base> base;
    QString folder;                 // the track files and PDF files
    QStringList phases, items;      // every non-empty Label17 and Label18 text, in order
    int files = 0;
};

}  // namespace printtest
