/*
 * Checks the filter styles by their properties rather than against stored pictures. The painted
 * styles share one test for size, format and transparency, then each gets an image built to bring
 * out its own look: a sharp edge for the sketch, a gradient for the poster, a flat grey with a
 * dark square for the comic. The style that does nothing must return its input, and an input in
 * another format must still come out as premultiplied RGBA.
 */
#include "ImagingTestSupport.h"
#include "Services/ImageFilterService.h"

#include <gtest/gtest.h>

#include <set>

using namespace imaging_test;

namespace {
const ImageFilterService service;
// The none style is left out because it returns its input untouched, whatever the format. A new
// painted style has to be added here to be covered by the common checks.
const FilterStyle painted[] = {FilterStyle::sketch, FilterStyle::comic, FilterStyle::poster};
} // namespace

TEST(ImageFilter, NoneReturnsTheVeryImage)
{
    const QImage in = softDisc(20, 20, 6);
    EXPECT_TRUE(sameImage(service.apply(FilterStyle::none, in), in));
}

TEST(ImageFilter, EveryStyleKeepsTheSizeAndTheTransparency)
{
    const QImage inputs[] = {softDisc(64, 48, 18), randomImage(33, 17, 3), blank(5, 9)};
    for (const QImage &in : inputs) {
        for (FilterStyle style : painted) {
            SCOPED_TRACE(testing::Message() << FilterStyles::rawValue(style).toStdString() << " " << in.width());
            const QImage out = service.apply(style, in);
            // Fatal, because the loops below use the input's coordinates on the output.
            ASSERT_EQ(out.size(), in.size());
            EXPECT_EQ(out.format(), QImage::Format_RGBA8888_Premultiplied);
            EXPECT_TRUE(alphaNeverAbove(out, in));
            EXPECT_TRUE(validPremultiplied(out));
            for (int y = 0; y < in.height(); ++y) {
                for (int x = 0; x < in.width(); ++x) {
                    if (alphaAt(in, x, y) == 0) {
                        ASSERT_EQ(alphaAt(out, x, y), 0) << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(ImageFilter, SketchIsBlackLinesOnlyAtEdges)
{
    // Opaque: left half black, right half white; a sharp vertical edge at x = 20.
    QImage in = blank(40, 30, Qt::white);
    // Columns 0 to 19 turn black, so the edge lies between columns 19 and 20, and both are checked
    // below.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x)
            setPixel(in, x, y, 0, 0, 0, 255);
    const QImage out = service.apply(FilterStyle::sketch, in);
    // The colour bytes must be zero everywhere, even where nothing is drawn: the alpha channel
    // alone carries the lines.
    for (int y = 0; y < 30; ++y) {
        const uchar *row = out.constScanLine(y);
        for (int x = 0; x < 40; ++x)
            ASSERT_TRUE(row[4 * x] == 0 && row[4 * x + 1] == 0 && row[4 * x + 2] == 0) << x << "," << y;
    }
    EXPECT_EQ(alphaAt(out, 20, 15), 255); // on the edge
    EXPECT_EQ(alphaAt(out, 19, 15), 255);
    EXPECT_EQ(alphaAt(out, 8, 15), 0); // flat areas stay clear
    EXPECT_EQ(alphaAt(out, 32, 15), 0);
}

TEST(ImageFilter, PosterHasSixLevelsPerComponent)
{
    const QImage in = softDisc(80, 80, 30);
    const QImage out = service.apply(FilterStyle::poster, in);
    // Six levels from 0 to 255 are 255 / 5 = 51 apart.
    const std::set<int> levels{0, 51, 102, 153, 204, 255};
    std::set<int> seen[3];
    for (int y = 0; y < 80; ++y) {
        const uchar *row = out.constScanLine(y);
        for (int x = 0; x < 80; ++x) {
            // Stored bytes equal the straight colour only at full alpha. At alpha 128, level 153
            // would be stored as about 77, which is not in the set.
            if (row[4 * x + 3] != 255)
                continue;
            for (int c = 0; c < 3; ++c) {
                ASSERT_TRUE(levels.count(row[4 * x + c])) << int(row[4 * x + c]);
                seen[c].insert(row[4 * x + c]);
            }
        }
    }
    EXPECT_GE(seen[0].size(), 5u); // the red gradient crosses the levels
    // Half-transparent pixels keep the input's alpha and a levelled straight colour.
    EXPECT_EQ(alphaAt(out, 40, 9), alphaAt(in, 40, 9));
}

TEST(ImageFilter, ComicIsOpaqueOutlinedHalftone)
{
    // An opaque mid-grey field with a dark square in it.
    QImage in = blank(60, 60, QColor(128, 128, 128));
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            setPixel(in, x, y, 30, 30, 30, 255);
    const QImage out = service.apply(FilterStyle::comic, in);
    int darkOnEdge = 0;
    int lightest = 0, darkest = 255;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            ASSERT_EQ(alphaAt(out, x, y), 255);
            // This outer frame stops six columns or rows short of the square (14 against 20, 45
            // against 39), so that the outline is not mistaken for the dots.
            if (x < 15 || y < 15 || x > 44 || y > 44) {
                lightest = std::max(lightest, int(out.constScanLine(y)[4 * x + 1]));
                darkest = std::min(darkest, int(out.constScanLine(y)[4 * x + 1]));
            }
        }
    // Looks down column 20, the square's first, over 16 rows that leave out the corners. The limit
    // of 20 is below the square's own 30, so its plain fill can't pass for an outline.
    for (int y = 22; y < 38; ++y)
        darkOnEdge += out.constScanLine(y)[4 * 20] < 20;
    EXPECT_GT(darkOnEdge, 10);         // the square's edge is outlined in black
    EXPECT_GT(lightest - darkest, 60); // the flat grey is screened into dots
}

TEST(ImageFilter, OtherFormatsAreConvertedFirst)
{
    QImage in(16, 16, QImage::Format_RGB32);
    in.fill(QColor(250, 10, 10));
    const QImage out = service.apply(FilterStyle::poster, in);
    ASSERT_EQ(out.format(), QImage::Format_RGBA8888_Premultiplied);
    // Four bytes per pixel put offset 32 at column 8, in the middle of the row. Red 250 goes to
    // the nearest level, 255, and green 10 to 0.
    const uchar *p = out.constScanLine(8) + 32;
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[3], 255);
}
