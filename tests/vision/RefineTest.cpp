// From the network's probability map to numbered instances, without the network: synthetic maps.
#include "Platform/Vision/DnnSegmenter.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int side = DnnSegmenter::inputSide;

// A probability map at the network's size from a mask drawn at the still's size (1 inside, 0 outside),
// softened as the network's output is.
cv::Mat probabilityFrom(const cv::Mat &mask, double blur = 3.0)
{
    cv::Mat p;
    mask.convertTo(p, CV_32F, 1.0 / 255.0);
    cv::resize(p, p, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    if (blur > 0)
        cv::GaussianBlur(p, p, cv::Size(0, 0), blur);
    return p;
}

cv::Mat plainRgba(cv::Size size, cv::Scalar colour = cv::Scalar(120, 130, 140, 255))
{
    return cv::Mat(size, CV_8UC4, colour);
}

} // namespace

TEST(Refine, RegionsBecomeInstancesFromLeftToRightWithoutSpecks)
{
    const cv::Size size(640, 360);
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(mask, {450, 100}, 70, 255, cv::FILLED);              // right, higher: second
    cv::circle(mask, {150, 250}, 80, 255, cv::FILLED);              // left, lower: first
    cv::rectangle(mask, cv::Rect(600, 320, 6, 6), 255, cv::FILLED); // a speck
    const InstanceMasks m = DnnSegmenter::refine(probabilityFrom(mask, 1.0), plainRgba(size));
    ASSERT_EQ(m.labels.size(), size);
    ASSERT_EQ(m.alpha.size(), size);
    ASSERT_EQ(m.instances(), (std::vector<int>{1, 2}));
    EXPECT_EQ(m.labels.at<int>(250, 150), 1);
    EXPECT_EQ(m.labels.at<int>(100, 450), 2);
    EXPECT_EQ(m.labels.at<int>(323, 603), 0);
    EXPECT_EQ(m.alpha.at<uchar>(250, 150), 255);
    // Coverage only inside instances, and some everywhere inside them.
    EXPECT_EQ(cv::countNonZero(m.alpha & (m.labels == 0)), 0);
    EXPECT_EQ(cv::countNonZero((m.alpha == 0) & (m.labels > 0)), 0);
}

TEST(Refine, EdgeSnapsToTheStillWhereTheMapIsAPixelOff)
{
    // The still changes colour sharply at x = 301; the map's soft edge lies a pixel off, on either side.
    const cv::Size size(1500, 400);
    cv::Mat rgba = plainRgba(size, cv::Scalar(200, 40, 30, 255));
    rgba(cv::Rect(301, 0, size.width - 301, size.height)).setTo(cv::Scalar(30, 60, 210, 255));
    for (int offset : {-1, 1}) {
        SCOPED_TRACE(offset);
        cv::Mat coarse = cv::Mat::zeros(size, CV_8UC1);
        coarse(cv::Rect(0, 0, 301 + offset, size.height)).setTo(255);
        const InstanceMasks m = DnnSegmenter::refine(probabilityFrom(coarse, 2.0), rgba);
        ASSERT_EQ(m.instances(), std::vector<int>{1});
        const cv::Rect box = cv::boundingRect(m.labels > 0);
        EXPECT_EQ(box.x, 0);
        EXPECT_EQ(box.x + box.width, 301);
        // Along a middle row: opaque well inside, nothing past the colour edge.
        EXPECT_EQ(m.alpha.at<uchar>(200, 296), 255);
        EXPECT_EQ(m.alpha.at<uchar>(200, 301), 0);
    }
}

TEST(Refine, EdgeFarOffTheStillStaysBetweenTheMapAndTheStill)
{
    // Where the map is several pixels off, the network is trusted where it is sure (so thin parts whose shading
    // the still's colours cannot explain are kept); the edge never ends up beyond either edge.
    const cv::Size size(1500, 400);
    cv::Mat rgba = plainRgba(size, cv::Scalar(200, 40, 30, 255));
    rgba(cv::Rect(301, 0, size.width - 301, size.height)).setTo(cv::Scalar(30, 60, 210, 255));
    for (int offset : {-3, 3, -6, 6}) {
        SCOPED_TRACE(offset);
        cv::Mat coarse = cv::Mat::zeros(size, CV_8UC1);
        coarse(cv::Rect(0, 0, 301 + offset, size.height)).setTo(255);
        const InstanceMasks m = DnnSegmenter::refine(probabilityFrom(coarse, 2.0), rgba);
        ASSERT_EQ(m.instances(), std::vector<int>{1});
        const cv::Rect box = cv::boundingRect(m.labels > 0);
        const int right = box.x + box.width;
        EXPECT_GE(right, std::min(301, 301 + offset) - 1);
        EXPECT_LE(right, std::max(301, 301 + offset) + 1);
    }
}

TEST(Refine, OddAndTinyStillsKeepTheirSize)
{
    const std::vector<cv::Size> sizes = {{1, 1}, {3, 2}, {1, 500}, {700, 1}, {1023, 1025}, {4000, 90}};
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        cv::Mat full = cv::Mat::zeros(size, CV_8UC1);
        full.setTo(255);
        const InstanceMasks m = DnnSegmenter::refine(probabilityFrom(full, 0), plainRgba(size));
        ASSERT_EQ(m.labels.size(), size);
        ASSERT_EQ(m.alpha.size(), size);
        EXPECT_EQ(m.labels.type(), CV_32SC1);
        EXPECT_EQ(m.alpha.type(), CV_8UC1);
        // A still that is all subject is one instance, unless it is too small to be more than a speck.
        const bool speck = size.area() < DnnSegmenter::minimumArea(size) || size.area() < 16;
        EXPECT_EQ(m.instances().size(), speck ? 0u : 1u);
    }
}

TEST(Refine, NothingAboveTheThresholdIsNoInstance)
{
    const cv::Size size(320, 240);
    for (float level : {0.0f, 0.3f, 0.5f}) {
        SCOPED_TRACE(level);
        const InstanceMasks m = DnnSegmenter::refine(cv::Mat(side, side, CV_32FC1, cv::Scalar(level)), plainRgba(size));
        EXPECT_TRUE(m.instances().empty());
        EXPECT_EQ(cv::countNonZero(m.alpha), 0);
    }
}

TEST(Refine, InputBlobIsPlanarRgbCentredOnZero)
{
    cv::Mat rgba(2, 3, CV_8UC4, cv::Scalar(255, 0, 51, 77));
    const cv::Mat blob = DnnSegmenter::inputBlob(rgba);
    ASSERT_EQ(blob.dims, 4);
    EXPECT_EQ(blob.size[0], 1);
    EXPECT_EQ(blob.size[1], 3);
    EXPECT_EQ(blob.size[2], side);
    EXPECT_EQ(blob.size[3], side);
    const float *p = blob.ptr<float>();
    const size_t plane = size_t(side) * side;
    for (size_t at : {size_t(0), plane / 2 + 17, plane - 1}) {
        EXPECT_FLOAT_EQ(p[at], 0.5f);
        EXPECT_FLOAT_EQ(p[plane + at], -0.5f);
        EXPECT_NEAR(p[2 * plane + at], 51.0f / 255.0f - 0.5f, 1e-6);
    }
}
