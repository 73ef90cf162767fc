/*
 * Pins down what SubjectExtractionService::extract returns and throws, with a fake segmenter
 * supplying known instances. A typical test paints a still with patternStill, hands the service a
 * FakeSegmenter built from rectangles or a label image, and checks the images that come back by
 * count, size and pixel; expectMasked does the pixel comparison. The fakes are held by shared
 * pointer, so a test can still ask one for calls() after the extraction. The error cases catch the
 * exception by type and read its kind or text, and ADD_FAILURE marks the path where nothing was
 * thrown.
 */
#include "fixtures/FakeSegmenter.h"
#include "Services/SubjectExtractionService.h"

#include <gtest/gtest.h>

#include <QRect>

namespace {

// A still whose every pixel is distinct enough to tell where a result's pixels came from.
QImage patternStill(int width, int height, QImage::Format format = QImage::Format_RGBA8888_Premultiplied)
{
    QImage still(width, height, QImage::Format_RGBA8888_Premultiplied);
    // 7 and 11 share no factor with 256, so up to 256x256 red alone tells the column and green the
    // row: (50, 30) gives red 350 - 256 = 94, green 330 - 256 = 74 and blue 80 + 40 = 120. Blue
    // stays within 40 to 239 and the colour is opaque, so a painted pixel never equals the
    // transparent 0.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            still.setPixelColor(x, y, QColor((x * 7) % 256, (y * 11) % 256, (x + y) % 200 + 40));
    // Opaque 8-bit colours pass unchanged into the RGB formats used below, so exact comparison
    // stays possible.
    return still.convertToFormat(format);
}

const QString conversionMessage = QStringLiteral("Conversion du masque en image impossible.");

// Three instances, numbered in this order.
const std::vector<QRect> threeRects = {QRect(2, 3, 10, 8), QRect(20, 5, 6, 12), QRect(35, 20, 15, 10)};

QRect unite(const std::vector<QRect> &rects)
{
    // A null rectangle adds nothing to united(), so the result is the plain bounding box: for
    // threeRects x runs from 2 to 49 and y from 3 to 29, which is 48x27 at (2, 3).
    QRect all;
    for (const QRect &r : rects)
        all = all.united(r);
    return all;
}

// Every pixel of `image` (placed at `origin` in the still) is the still's pixel inside `inside` and fully
// transparent elsewhere.
void expectMasked(const QImage &image, QPoint origin, const QImage &still, const std::vector<QRect> &inside)
{
    // A failed ASSERT leaves only this helper; the calling test goes on with its next image.
    ASSERT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint p(x + origin.x(), y + origin.y());
            const bool in = std::any_of(inside.begin(), inside.end(), [&](const QRect &r) { return r.contains(p); });
            const QRgb got = image.pixel(x, y);
            const QRgb want = in ? still.pixel(p) : 0u;
            // Every mismatch is counted but only the first three are printed, so a wholly wrong
            // 60x40 image does not produce 2400 messages.
            if (got != want && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << p.x() << "," << p.y() << (in ? " inside" : " outside") << ": got "
                              << std::hex << got << " want " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace

TEST(SubjectExtraction, CountsSizesOrderAndTransparencyInEveryModeAndCrop)
{
    const QImage still = patternStill(60, 40);
    const QRect all = unite(threeRects);
    struct Case {
        ExportMode mode;
        bool crop;
        std::vector<QSize> sizes;
    };
    // The length of each size list is also the expected number of images: one when merged, one per
    // instance otherwise.
    const std::vector<Case> cases = {
        {ExportMode::merged, false, {QSize(60, 40)}},
        {ExportMode::merged, true, {all.size()}},
        {ExportMode::perSubject, false, {QSize(60, 40), QSize(60, 40), QSize(60, 40)}},
        {ExportMode::perSubject, true, {QSize(10, 8), QSize(6, 12), QSize(15, 10)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mode == ExportMode::merged ? "merged" : "perSubject")
                                        << (c.crop ? " cropped" : " full"));
        // A fresh fake for each case, so that calls() counts this case alone.
        auto fake = FakeSegmenter::rects(threeRects);
        SubjectExtractionService service(fake);
        const std::vector<QImage> images = service.extract(still, c.mode, c.crop);
        EXPECT_EQ(fake->calls(), 1); // one segmentation per call, also per subject
        // Has to stop the test on a mismatch, since the loop below indexes c.sizes and threeRects
        // with the same i.
        ASSERT_EQ(images.size(), c.sizes.size());
        for (size_t i = 0; i < images.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "image " << i);
            EXPECT_EQ(images[i].size(), c.sizes[i]);
            const std::vector<QRect> inside =
                c.mode == ExportMode::merged ? threeRects : std::vector<QRect>{threeRects[i]};
            // Where the image's pixel (0, 0) lies in the still: for the second subject cropped it
            // is (20, 5), for the merged crop (2, 3). The merged crop also contains the gaps
            // between the rectangles, which must stay transparent.
            const QPoint origin = !c.crop                        ? QPoint(0, 0)
                                  : c.mode == ExportMode::merged ? all.topLeft()
                                                                 : threeRects[i].topLeft();
            expectMasked(images[i], origin, still, inside);
        }
    }
}

TEST(SubjectExtraction, NoSubjectThrowsNoSubjectFound)
{
    // OpenCV takes rows first, so this fits the still of width 60 and height 40. Label 0 is the
    // background.
    cv::Mat onlyBackground = cv::Mat::zeros(40, 60, CV_32SC1);
    const std::vector<std::pair<const char *, std::shared_ptr<FakeSegmenter>>> fakes = {
        {"no instance", FakeSegmenter::none()},
        {"empty label image", FakeSegmenter::labels(onlyBackground)},
        {"instances outside the still", FakeSegmenter::rects({QRect(70, 50, 5, 5)})},
    };
    for (const auto &[name, fake] : fakes) {
        SCOPED_TRACE(name);
        SubjectExtractionService service(fake);
        for (ExportMode mode : {ExportMode::merged, ExportMode::perSubject}) {
            // Caught by hand instead of with EXPECT_THROW because both the kind and the text shown
            // to the user are checked.
            try {
                service.extract(patternStill(60, 40), mode, true);
                ADD_FAILURE() << "no error";
            } catch (const AppError &e) {
                EXPECT_EQ(e.kind(), AppError::Kind::noSubjectFound);
                EXPECT_EQ(e.errorDescription(), QStringLiteral("Aucun sujet détecté dans cette image."));
            }
        }
    }
}

TEST(SubjectExtraction, InstancesComeInAscendingNumberEvenWithGaps)
{
    // Instance 5 is left of instance 2: the numbers, not the places, give the order.
    cv::Mat labels = cv::Mat::zeros(20, 30, CV_32SC1);
    // The two instances differ in size, 4x4 and 6x3, so the size alone tells which one came first.
    // Numbers 1, 3 and 4 are absent and must not yield empty images.
    labels(cv::Rect(20, 2, 4, 4)).setTo(2);
    labels(cv::Rect(1, 10, 6, 3)).setTo(5);
    SubjectExtractionService service(FakeSegmenter::labels(labels));
    const std::vector<QImage> images = service.extract(patternStill(30, 20), ExportMode::perSubject, true);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].size(), QSize(4, 4));
    EXPECT_EQ(images[1].size(), QSize(6, 3));
}

TEST(SubjectExtraction, SoftCoverageIsKeptInsideAndNothingShowsOutside)
{
    const QImage still = patternStill(30, 20);
    auto fake = FakeSegmenter::rects({QRect(5, 5, 10, 10)});
    // The soft mask spills over the whole still; only the instance may show.
    cv::Mat alpha(20, 30, CV_8UC1, cv::Scalar(200));
    // Two different coverages, 128 inside and 200 outside, so that a leak from outside cannot pass
    // for the instance's own value.
    alpha(cv::Rect(5, 5, 10, 10)).setTo(128);
    fake->setAlpha(alpha);
    SubjectExtractionService service(fake);
    // Without cropping the result has the still's size, so x and y below index both images
    // directly.
    const QImage image = service.extract(still, ExportMode::merged, false).at(0);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            const QRgb got = image.pixel(x, y); // premultiplied ARGB
            if (!QRect(5, 5, 10, 10).contains(x, y)) {
                // Comparing with 0 demands cleared colour channels as well as zero alpha.
                ASSERT_EQ(got, 0u) << x << "," << y;
                continue;
            }
            const QRgb src = still.pixel(x, y);
            // Premultiplication by 128/255, rounded: 239 becomes (30592 + 127) / 255 = 120. The
            // tolerance of 1 below allows for another way of rounding.
            auto scaled = [](int v) { return (v * 128 + 127) / 255; };
            ASSERT_EQ(qAlpha(got), 128) << x << "," << y;
            ASSERT_NEAR(qRed(got), scaled(qRed(src)), 1) << x << "," << y;
            ASSERT_NEAR(qGreen(got), scaled(qGreen(src)), 1) << x << "," << y;
            ASSERT_NEAR(qBlue(got), scaled(qBlue(src)), 1) << x << "," << y;
            // In premultiplied form a colour channel may not exceed its alpha.
            ASSERT_LE(qRed(got), qAlpha(got));
        }
    }
}

TEST(SubjectExtraction, AcceptsStillsInOtherFormats)
{
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888}) {
        SCOPED_TRACE(int(format));
        const QImage still = patternStill(30, 20, format);
        SubjectExtractionService service(FakeSegmenter::rects({QRect(3, 4, 5, 6)}));
        const QImage image = service.extract(still, ExportMode::merged, true).at(0);
        // The expected pixels come from the still converted to the output format, so a swapped
        // channel order in the service's own conversion would show here.
        expectMasked(image, QPoint(3, 4), still.convertToFormat(QImage::Format_RGBA8888_Premultiplied),
                     {QRect(3, 4, 5, 6)});
    }
}

TEST(SubjectExtraction, SegmenterErrorsPassThroughUnchanged)
{
    // Both errors differ from the noSubjectFound and exportFailed that the other tests expect of
    // the service, so wrapping or translating one would be noticed.
    const QImage still = patternStill(30, 20);
    try {
        SubjectExtractionService(FakeSegmenter::failing(PlatformError("Le réseau a échoué.")))
            .extract(still, ExportMode::merged, false);
        ADD_FAILURE() << "no error";
    } catch (const PlatformError &e) {
        EXPECT_EQ(e.description(), QStringLiteral("Le réseau a échoué."));
    }
    try {
        SubjectExtractionService(FakeSegmenter::failing(AppError::frameExtractionFailed("x")))
            .extract(still, ExportMode::perSubject, true);
        ADD_FAILURE() << "no error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.kind(), AppError::Kind::frameExtractionFailed);
    }
}

TEST(SubjectExtraction, MasksThatDoNotFitTheStillAreAConversionFailure)
{
    // A segmenter answering for another still size cannot be turned into images of this one.
    struct WrongSize : ForegroundSegmenter {
        InstanceMasks segment(const QImage &) override
        {
            InstanceMasks m;
            // All ones, so the masks do hold an instance and the failure has to come from the
            // size, not from a missing subject.
            m.labels = cv::Mat::ones(5, 5, CV_32SC1);
            m.alpha = cv::Mat(5, 5, CV_8UC1, cv::Scalar(255));
            return m;
        }
    };
    try {
        SubjectExtractionService(std::make_shared<WrongSize>())
            .extract(patternStill(30, 20), ExportMode::merged, false);
        ADD_FAILURE() << "no error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.kind(), AppError::Kind::exportFailed);
        EXPECT_EQ(e.payload(), conversionMessage);
    }
}

TEST(SubjectExtraction, NullStillHasNoSubject)
{
    // This fake would deliver a subject, so the error can only come from the null still.
    auto fake = FakeSegmenter::rects({QRect(0, 0, 4, 4)});
    try {
        SubjectExtractionService(fake).extract(QImage(), ExportMode::merged, false);
        ADD_FAILURE() << "no error";
    } catch (const AppError &e) {
        EXPECT_EQ(e.kind(), AppError::Kind::noSubjectFound);
    }
    // The null still must be turned away before the segmenter is asked.
    EXPECT_EQ(fake->calls(), 0);
}
