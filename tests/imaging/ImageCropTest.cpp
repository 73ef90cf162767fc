/*
 * Checks that trimming cuts an image down to the smallest rectangle holding its visible pixels,
 * those whose alpha is strictly above a threshold. A table of small pictures goes through one
 * loop, which compares each result with the expected rectangle copied out of the input. When no
 * pixel passes, the input itself has to come back. A second test pins down the default threshold
 * and feeds in another pixel format.
 */
#include "Services/ImageCrop.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace imaging_test;

TEST(ImageCrop, TrimmedToContent)
{
    struct Case {
        const char *name;
        std::function<QImage()> make;
        uint8_t threshold;
        QRect expected; // in the input; empty: the input itself comes back
    } cases[] = {
        {"fully transparent", [] { return blank(30, 20); }, 8, {}},
        {"single pixel at column 10, row 4",
         [] {
             QImage i = blank(30, 20);
             setPixel(i, 10, 4, 255, 255, 255, 255);
             return i;
         },
         8,
         {10, 4, 1, 1}},
        {"alpha 8 is not visible",
         [] {
             QImage i = blank(30, 20);
             setPixel(i, 10, 4, 8, 8, 8, 8);
             return i;
         },
         8,
         {}},
        {"alpha 9 is visible",
         [] {
             QImage i = blank(30, 20);
             setPixel(i, 10, 4, 9, 0, 0, 9);
             return i;
         },
         8,
         {10, 4, 1, 1}},
        {"box spanning several pixels includes its last row and column",
         [] {
             QImage i = blank(30, 20);
             // The visible pixels span columns 3 to 25 and rows 2 to 15. Both ends count, so the
             // box is 25 - 3 + 1 = 23 wide and 15 - 2 + 1 = 14 high.
             setPixel(i, 3, 15, 0, 0, 0, 200);
             setPixel(i, 25, 2, 0, 0, 0, 9);
             setPixel(i, 12, 7, 8, 8, 8, 8); // below the threshold, inside anyway
             return i;
         },
         8,
         {3, 2, 23, 14}},
        {"fully opaque", [] { return blank(30, 20, Qt::black); }, 8, {0, 0, 30, 20}},
        {"threshold 255", [] { return blank(30, 20, Qt::black); }, 255, {}},
        {"threshold 0 counts alpha 1",
         [] {
             QImage i = blank(30, 20);
             setPixel(i, 29, 19, 0, 0, 0, 1);
             return i;
         },
         0,
         {29, 19, 1, 1}},
        {"empty image", [] { return QImage(); }, 8, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage in = c.make();
        const QImage out = ImageCrop::trimmedToContent(in, c.threshold);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(sameImage(out, in));
            continue;
        }
        ASSERT_EQ(out.size(), c.expected.size());
        EXPECT_EQ(out, in.copy(c.expected));
    }
}

TEST(ImageCrop, DefaultThresholdIsEightAndOtherFormatsWork)
{
    QImage in(16, 12, QImage::Format_ARGB32);
    in.fill(Qt::transparent);
    // Alpha 9 must count and alpha 8 must not, which leaves 8 as the only default that gives a 1x1
    // result. A default of 7 would take in both pixels and give 5x5.
    in.setPixelColor(5, 6, QColor(0, 0, 0, 9));
    in.setPixelColor(9, 2, QColor(0, 0, 0, 8));
    const QImage out = ImageCrop::trimmedToContent(in);
    EXPECT_EQ(out.size(), QSize(1, 1));
    EXPECT_EQ(out.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(alphaAt(out, 0, 0), 9);
}
