// The album sheet's layout, read back from the PDF file: block geometry in both forms, page
// breaks, covers and the cover work file.

#include "tests/print/printfixture.h"

#include "app/core/folders.h"
#include "app/core/services.h"
#include "platform/print/print.h"
#include "tests/player/tagbuild.h"
#include "tests/support/support.h"

#include <QFile>

#include <cmath>

using namespace printtest;

namespace {

const QColor kRed(230, 20, 20);
const QColor kBlue(20, 40, 220);
const QColor kDefaultGrey(72, 72, 80);

// The item of a line at a column (x in mm), or "<none>".
QString At(const Line& line, double x) {
    for (const Item& i : line.items)
        if (std::abs(i.x - x) < 0.4) return i.text;
    return QStringLiteral("<none>");
}

}  // namespace

class Sheet : public PrintTest {};

TEST_F(Sheet, BlockGeometryInBothFormsAndTheNextBlockStart) {
    Row("Ann", "First", "1", "Opening", "No", kRed, "03:15", "Jazz", "1999");
    Row("Ann", "Second", "2", "Closing", "No", kBlue, "04:01", "Pop", "2004");
    Row("Bob", "Mixed", "1", "Uno", "Yes", kBlue, "01:00", "Dance", "2010");
    Row("Cy", "Mixed", "2", "Dos", "Yes", QColor(), "02:00", "Dance", "2010");
    const QString pdf = PrintPdf(&Base::mnu_Library_Print_All_Click);
    ASSERT_EQ(PageCount(pdf), 1);
    const QVector<Line> lines = Lines(Words(pdf));
    const QVector<Block> blocks = Blocks(lines);
    ASSERT_EQ(blocks.size(), 3);
    const double lineHeight = LineHeight();
    EXPECT_GT(lineHeight, 3.0);
    EXPECT_LT(lineHeight, 4.0);

    // Artist form on an empty page: header at 45 / 15, 20, 25, 30, the track line at 45.
    struct Expect {
        double y, x;
        const char* text;
    };
    const double y2 = std::nearbyint(45 + lineHeight + 2);
    const double y3 = std::nearbyint(y2 + 45 + lineHeight + 2);
    const Expect expected[] = {
        {15, 45, "Ann"}, {20, 45, "First"}, {25, 45, "Jazz"}, {30, 45, "1999"},
        {45, 15, "01"}, {45, 25, "Opening"}, {45, 175, "03:15"},
        {y2 + 15, 45, "Ann"}, {y2 + 20, 45, "Second"}, {y2 + 25, 45, "Pop"}, {y2 + 30, 45, "2004"},
        {y2 + 45, 15, "02"}, {y2 + 45, 25, "Closing"}, {y2 + 45, 175, "04:01"},
        // Various-artists form: album, "Various Artists", genre and year of the first track;
        // lines with the track's artist at 25 and the title at 85.
        {y3 + 15, 45, "Mixed"}, {y3 + 20, 45, "Various Artists"}, {y3 + 25, 45, "Dance"}, {y3 + 30, 45, "2010"},
        {y3 + 45, 15, "01"}, {y3 + 45, 25, "Bob"}, {y3 + 45, 85, "Uno"}, {y3 + 45, 175, "01:00"},
        {y3 + 49, 15, "02"}, {y3 + 49, 25, "Cy"}, {y3 + 49, 85, "Dos"}, {y3 + 49, 175, "02:00"},
    };
    for (const Expect& e : expected) {
        const Line* found = nullptr;
        for (const Line& l : lines)
            if (std::abs(l.y - e.y) < 0.4) found = &l;
        ASSERT_TRUE(found) << "no line at y " << e.y << " for " << e.text;
        EXPECT_EQ(At(*found, e.x), QString::fromUtf8(e.text)) << "y " << e.y << " x " << e.x;
    }
    EXPECT_EQ(lines.size(), 4 + 1 + 4 + 1 + 4 + 2);

    // The covers: 25 x 25 mm at 15 / Y + 15; the compilation's cover is its first track's.
    const QImage page = RenderPage(pdf, 1);
    const QRectF red = ColorBox(page, kRed);
    EXPECT_NEAR(red.left(), 15, 0.5);
    EXPECT_NEAR(red.top(), 15, 0.5);
    EXPECT_NEAR(red.width(), 25, 0.5);
    EXPECT_NEAR(red.height(), 25, 0.5);
    const QRectF blue = ColorBox(page, kBlue);
    EXPECT_NEAR(blue.left(), 15, 0.5);
    EXPECT_NEAR(blue.top(), y2 + 15, 0.5);
    EXPECT_NEAR(blue.bottom(), y3 + 15 + 25, 0.5);  // both blue covers
    EXPECT_FALSE(FileExists(DataFolder + QStringLiteral("PrintCover.jpg")));
    // "Arial" prints as Liberation Sans, 9 points.
    const auto fonts = testsupport::Run(QStringLiteral("pdffonts"), {pdf});
    EXPECT_TRUE(fonts.out.contains("LiberationSans")) << fonts.out.constData();
    EXPECT_FALSE(fonts.out.contains("Bold"));
}

TEST_F(Sheet, FiftySixTracksFitOnePageAndTheFiftySeventhGoesUnderARepeatedHead) {
    for (int t = 1; t <= 56; ++t) Row("Ann", "Long", QString::number(t), QStringLiteral("T%1").arg(t), "No", kRed);
    for (int t = 1; t <= 57; ++t) Row("Bob", "Longer", QString::number(t), QStringLiteral("U%1").arg(t), "No", kBlue);

    base->MP3_List->SetSelectedItem(1);
    const QString fits = PrintPdf(&Base::mnu_Library_Print_CurrentAlbum_Click);
    ASSERT_EQ(PageCount(fits), 1);
    QVector<Block> blocks = BlocksOf(fits);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].tracks.size(), 56);
    EXPECT_EQ(blocks[0].tracks.last(), QStringLiteral("56 T56"));
    EXPECT_NEAR(blocks[0].lastLineY, 265, 0.4);

    // 57 tracks: no blank sheet first; lines 1 to 56 on the first page, the 57th on the second
    // under the repeated head.
    base->MP3_List->SetSelectedItem(57);
    const QString over = PrintPdf(&Base::mnu_Library_Print_CurrentAlbum_Click);
    ASSERT_EQ(PageCount(over), 2);
    blocks = BlocksOf(over);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].page, 1);
    EXPECT_EQ(blocks[0].tracks.size(), 56);
    EXPECT_EQ(blocks[1].page, 2);
    EXPECT_NEAR(blocks[1].top, 0, 0.4);
    EXPECT_EQ(blocks[1].Summary(), QStringLiteral("Bob/Longer: 57 U57"));
    EXPECT_EQ(blocks[1].header[2], QStringLiteral("Rock"));
    EXPECT_NEAR(blocks[1].lastLineY, 45, 0.4);
    const QRectF cover = ColorBox(RenderPage(over, 2), kBlue);
    EXPECT_NEAR(cover.top(), 15, 0.5);
    EXPECT_NEAR(cover.height(), 25, 0.5);
}

TEST_F(Sheet, AnAlbumThatDoesNotFitMovesWholeAndACompilationRepeatsItsHead) {
    for (int t = 1; t <= 40; ++t) Row("Ann", "Big", QString::number(t), QStringLiteral("B%1").arg(t));
    for (int t = 1; t <= 10; ++t) Row("Ann", "Small", QString::number(t), QStringLiteral("S%1").arg(t));
    // 30 lines fit below the small album; the compilation of 60 moves to a page of its own
    // and runs on to the next one.
    for (int t = 1; t <= 60; ++t)
        Row(QStringLiteral("A%1").arg(t), "Comp", QString::number(t), QStringLiteral("C%1").arg(t), "Yes", kRed,
            QString(), "Soul", "1970");
    const QString pdf = PrintPdf(&Base::mnu_Library_Print_All_Click);
    const QVector<Block> blocks = BlocksOf(pdf);
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(PageCount(pdf), 4);
    EXPECT_EQ(blocks[0].header[1], QStringLiteral("Big"));
    EXPECT_EQ(blocks[0].page, 1);
    EXPECT_EQ(blocks[1].header[1], QStringLiteral("Small"));
    EXPECT_EQ(blocks[1].page, 2);  // moved whole: 40 lines and its 10 do not fit together
    EXPECT_EQ(blocks[1].tracks.size(), 10);
    EXPECT_EQ(blocks[2].page, 3);  // 60 lines never fit: a new page even below a short block
    EXPECT_EQ(blocks[2].tracks.size(), 56);
    EXPECT_EQ(blocks[3].page, 4);
    for (const Block& b : {blocks[2], blocks[3]}) {
        EXPECT_EQ(b.header[0], QStringLiteral("Comp"));
        EXPECT_EQ(b.header[1], QStringLiteral("Various Artists"));
        EXPECT_EQ(b.header[2], QStringLiteral("Soul"));
        EXPECT_EQ(b.header[3], QStringLiteral("1970"));
    }
    EXPECT_EQ(blocks[3].tracks, (QStringList{"57 A57 C57", "58 A58 C58", "59 A59 C59", "60 A60 C60"}));
    EXPECT_NEAR(blocks[3].top, 0, 0.4);
    const QRectF cover = ColorBox(RenderPage(pdf, 4), kRed);
    EXPECT_NEAR(cover.left(), 15, 0.5);
    EXPECT_NEAR(cover.top(), 15, 0.5);
    ExpectChained(blocks);
}

TEST_F(Sheet, DefaultCoverEmptyFieldsAndTheCoverWorkFile) {
    // The first printed track has no cover: the default one, though track 2 has a red one.
    Row("Ann", "Plain", "2", "Second", "No", kRed, "02:00");
    Row("Ann", "Plain", "1", "", "No", QColor(), "");
    // A cover that does not load prints as the default cover.
    const int broken = Row("Bob", "Broken", "1", "Only", "No", QColor(), "01:00", "", "");
    {
        using namespace tagbuild;
        const QString path = folder + QStringLiteral("/t%1.mp3").arg(broken);
        ASSERT_TRUE(testsupport::WriteAll(
            path, Tag(TextFrame("TPE1", "Bob") + PictureFrame("image/jpeg", 3, "no picture here")) + QByteArray(64, 0)));
    }
    // A work file left behind by an earlier run is not taken for a track without a cover.
    ASSERT_TRUE(testsupport::WriteAll(DataFolder + QStringLiteral("PrintCover.jpg"), tagbuild::Jpeg(kBlue, 32)));
    bool workFileDuringAlbum = true;
    int albums = 0;
    QObject::connect(base->Label18, &CaptionLabel::CaptionSet, base.get(), [&](const QString& t) {
        if (t.startsWith(QLatin1String("Printing Album ")) && ++albums > 1)
            workFileDuringAlbum = workFileDuringAlbum && !FileExists(DataFolder + QStringLiteral("PrintCover.jpg"));
    });

    const QString pdf = PrintPdf(&Base::mnu_Library_Print_ArtistAlbums_Click);
    EXPECT_FALSE(FileExists(DataFolder + QStringLiteral("PrintCover.jpg")));
    EXPECT_TRUE(workFileDuringAlbum);  // gone before the next album is printed
    const QVector<Line> lines = Lines(Words(pdf));
    const QVector<Block> blocks = Blocks(lines);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].Summary(), QStringLiteral("Ann/Plain: 01; 02 Second 02:00"));
    // The empty title and time print nothing; the next line keeps its place 4 mm lower.
    EXPECT_NEAR(blocks[0].lastLineY, 49, 0.4);
    // Empty genre and year: nothing at Y + 25 and Y + 30, and the track line stays at Y + 45.
    const Block& b = blocks[1];
    EXPECT_EQ(b.header[0], QStringLiteral("Bob"));
    EXPECT_EQ(b.header[2], QString());
    EXPECT_EQ(b.header[3], QString());
    EXPECT_NEAR(b.lastLineY, b.top + 45, 0.4);

    const QImage page = RenderPage(pdf, 1);
    EXPECT_TRUE(ColorBox(page, kRed).isEmpty());
    EXPECT_TRUE(ColorBox(page, kBlue, 100, 30).isEmpty());
    for (const double top : {blocks[0].top, blocks[1].top}) {
        const QColor corner = ColorAt(page, 16, top + 16);
        EXPECT_NEAR(corner.red(), kDefaultGrey.red(), 12) << top;
        EXPECT_NEAR(corner.blue(), kDefaultGrey.blue(), 12) << top;
    }
    // The player's cover picture keeps the last printed album's cover.
    EXPECT_EQ(base->Cover_Pict->pixmap().toImage(), base->DefaultCover->pixmap().toImage());
}
