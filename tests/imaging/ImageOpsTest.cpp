/*
 * Tests the low-level operations on OpenCV mats and Qt images that imaging code builds on. Where
 * OpenCV has a matching operation it serves as the reference, over seeded random mats for the disc
 * morphology and over all byte pairs for the integer product. The rest is checked on tiny inputs
 * whose results can be worked out by hand, with attention to rounding, clamping and what happens
 * at or beyond the borders.
 */
#include "Platform/Imaging/ImageOps.h"
#include "ImagingTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>

using namespace ImageOps;

namespace {

cv::Mat randomChannel(int rows, int cols, unsigned seed)
{
    cv::Mat m(rows, cols, CV_8UC1);
    // A fixed seed gives the same mat on each run. The upper bound of a uniform fill is exclusive,
    // so 256 lets the value 255 appear.
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

} // namespace

TEST(ImageOps, DiscKernelIsTheSetOfPointsWithinTheRadius)
{
    struct Case {
        double radius;
        int side;
        // With radius 1 only the centre and its four neighbours fit, which makes 5. With 1.5 the
        // diagonals fit too, as their squared distance 2 is within 2.25, which makes 9.
        int ones;
    } cases[] = {
        {0, 1, 1}, {0.5, 1, 1}, {1, 3, 5}, {1.5, 3, 9}, {2, 5, 13}, {2.5, 5, 21}, {6, 13, 113},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.radius);
        const cv::Mat k = discKernel(c.radius);
        EXPECT_EQ(k.rows, c.side);
        EXPECT_EQ(k.cols, c.side);
        EXPECT_EQ(cv::countNonZero(k), c.ones);
        const int centre = c.side / 2;
        for (int y = 0; y < k.rows; ++y)
            for (int x = 0; x < k.cols; ++x) {
                const double d2 = double(x - centre) * (x - centre) + double(y - centre) * (y - centre);
                // Squared distances avoid a square root, and a point exactly on the radius belongs
                // to the disc.
                EXPECT_EQ(k.at<uchar>(y, x) != 0, d2 <= c.radius * c.radius) << x << "," << y;
            }
    }
}

// Our disc morphology must match OpenCV's over the same disc, with everything outside counting as 0,
// for small radii, radii taking the long-window path, and radii larger than the mat.
TEST(ImageOps, DiscMorphologyMatchesOpenCvWithAZeroBorder)
{
    const double radii[] = {0.7, 1, 1.5, 2, 3.7, 6, 12.9, 13, 20, 31.5, 70};
    const cv::Size sizes[] = {{64, 48}, {25, 70}, {9, 5}, {160, 150}};
    unsigned seed = 1;
    for (const cv::Size &size : sizes) {
        for (double r : radii) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " r=" << r);
            const cv::Mat src = randomChannel(size.height, size.width, seed++);
            const cv::Mat kernel = discKernel(r);
            cv::Mat expectedMin, expectedMax;
            // The border value has to be given: by default OpenCV's erosion lets pixels outside
            // the mat have no effect, instead of counting them as 0. The anchor {-1, -1} is the
            // kernel's centre.
            cv::erode(src, expectedMin, kernel, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            cv::dilate(src, expectedMax, kernel, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
            // The infinity norm is the largest difference at any pixel, so 0 means that the mats
            // are equal.
            EXPECT_EQ(cv::norm(erodeDisc(src, r), expectedMin, cv::NORM_INF), 0);
            EXPECT_EQ(cv::norm(dilateDisc(src, r), expectedMax, cv::NORM_INF), 0);
        }
    }
}

TEST(ImageOps, GaussianBlurRepeatsTheEdgeSoAConstantStaysConstant)
{
    // If pixels outside counted as 0, the values near the border would fall below 1 and the
    // minimum would show it.
    const cv::Mat ones(40, 30, CV_32FC1, cv::Scalar(1));
    const cv::Mat blurred = gaussianBlurClamped(ones, 5);
    double lo, hi;
    cv::minMaxLoc(blurred, &lo, &hi);
    EXPECT_NEAR(lo, 1, 1e-5);
    EXPECT_NEAR(hi, 1, 1e-5);
}

TEST(ImageOps, MaskAndCompositingArithmetic)
{
    // One premultiplied pixel scaled by a mask, then over another.
    cv::Mat px(1, 1, CV_8UC4, cv::Scalar(100, 50, 0, 200));
    cv::Mat half(1, 1, CV_32FC1, cv::Scalar(0.5));
    EXPECT_EQ(blendWithAlphaMask(px, half).at<cv::Vec4b>(0, 0), cv::Vec4b(50, 25, 0, 100));
    // A weight above 1 must act as 1. Unclamped, 1.5 would turn the 100 into 150.
    cv::Mat overflow(1, 1, CV_32FC1, cv::Scalar(1.5));
    EXPECT_EQ(blendWithAlphaMask(px, overflow).at<cv::Vec4b>(0, 0), cv::Vec4b(100, 50, 0, 200));

    cv::Mat bottom(1, 1, CV_8UC4, cv::Scalar(0, 0, 255, 255));
    // 100 + 0 * 55/255, 50 + 0, 0 + 255 * 55/255, 200 + 255 * 55/255
    EXPECT_EQ(sourceOver(px, bottom).at<cv::Vec4b>(0, 0), cv::Vec4b(100, 50, 55, 255));

    cv::Mat mask(1, 2, CV_8UC1);
    mask.at<uchar>(0, 0) = 255;
    mask.at<uchar>(0, 1) = 0;
    // The colour comes out multiplied by the alpha: 1 * 0.5 * 255 = 127.5 gives 128, and 0.5 * 0.5
    // * 255 = 63.75 gives 64.
    const cv::Mat solid = solidThroughMask(mask, 1, 0.5, 0, 0.5);
    EXPECT_EQ(solid.at<cv::Vec4b>(0, 0), cv::Vec4b(128, 64, 0, 128));
    EXPECT_EQ(solid.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 0, 0, 0));
}

TEST(ImageOps, PadAndCrop)
{
    cv::Mat src(3, 4, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    const cv::Mat padded = pad(src, 2);
    // The mat has 3 rows and 4 columns, while cv::Size takes the width first: 4 + 2 * 2 = 8, then
    // 3 + 2 * 2 = 7.
    EXPECT_EQ(padded.size(), cv::Size(8, 7));
    EXPECT_EQ(padded.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
    EXPECT_EQ(padded.at<cv::Vec4b>(2, 2), cv::Vec4b(1, 2, 3, 4));
    EXPECT_EQ(crop(padded, cv::Rect(2, 2, 4, 3)).size(), cv::Size(4, 3));
    EXPECT_EQ(crop(padded, cv::Rect(6, 5, 10, 10)).size(), cv::Size(2, 2)); // clipped to the mat
    // A rectangle wholly outside gives an empty mat, where indexing a cv::Mat with it would throw.
    EXPECT_TRUE(crop(padded, cv::Rect(20, 20, 3, 3)).empty());
}

TEST(ImageOps, ConversionKeepsTheSameImageWhenAlreadyPremultiplied)
{
    const QImage premul = imaging_test::blank(4, 4, Qt::red);
    EXPECT_TRUE(imaging_test::sameImage(premultipliedRGBA(premul), premul));
    QImage argb(4, 4, QImage::Format_ARGB32);
    argb.fill(QColor(255, 0, 0, 128));
    const QImage converted = premultipliedRGBA(argb);
    EXPECT_EQ(converted.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(imaging_test::alphaAt(converted, 1, 1), 128);
    // Byte 4 of the row is the red of column 1.
    EXPECT_EQ(converted.constScanLine(1)[4], 128); // red, premultiplied
}

TEST(ImageOps, SanitisedTurnsNegativeAndNotANumberIntoZero)
{
    EXPECT_EQ(sanitised(-1), 0);
    // Comparisons with NaN are false, so a plain test for values below zero would let it through.
    EXPECT_EQ(sanitised(std::nan("")), 0);
    EXPECT_EQ(sanitised(-INFINITY), 0);
    EXPECT_EQ(sanitised(2.5), 2.5);
}

// The edge cleaning multiplies masks in integers; OpenCV's rounding is the reference.
TEST(ImageOps, Multiply255IsOpenCvsScaledProductForEveryPair)
{
    cv::Mat a(256, 256, CV_8UC1), b(256, 256, CV_8UC1), expected;
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j) {
            // One mat holds its row number and the other its column number, so a single product
            // covers all 65536 pairs.
            a.at<uchar>(i, j) = uchar(i);
            b.at<uchar>(i, j) = uchar(j);
        }
    cv::multiply(a, b, expected, 1.0 / 255.0);
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            ASSERT_EQ(multiply255(uchar(i), uchar(j)), expected.at<uchar>(i, j)) << i << " x " << j;
}
