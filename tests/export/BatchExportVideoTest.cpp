/*
 * Exports a small generated video through the default segmenter and checks the pixels of the PNG
 * files that come out. Both tests follow the same path: make sure the model is there, make the
 * video, choose an output folder, build a service on the video, run it and read the files back.
 * One covers merged export at full picture size, the other cropped export per subject. The pixel
 * positions checked in the merged test belong to the 320 by 240 picture, so changing its size
 * means working them out again.
 */
#include "export/ExportTestSupport.h"
#include "export/SubjectVideo.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Vision/ForegroundSegmenter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

MediaTime at(double seconds)
{
    return MediaTime::fromSeconds(seconds, 600);
}

// Skips when the model is not installed, except on CI where it must be.
#define REQUIRE_MODEL()                                                                                                \
    do {                                                                                                               \
        if (SegmentationModel::locate().isEmpty()) {                                                                   \
            if (qEnvironmentVariableIsSet("CI"))                                                                       \
                FAIL() << "segmentation model missing (scripts/prepare-model.sh)";                                     \
            GTEST_SKIP() << "segmentation model missing: run scripts/prepare-model.sh";                                \
        }                                                                                                              \
    } while (false)

// The output folder: a temporary one, or TINDRAL_EXPORT_KEEP/<name> to look at the files afterwards.
struct OutputFolder {
    // A kept folder is emptied first, because files from an earlier run would otherwise be counted
    // among the new ones. The temporary folder is created in both cases and is simply not used
    // when a kept one is chosen.
    explicit OutputFolder(const QString &name)
    {
        const QString keep = qEnvironmentVariable("TINDRAL_EXPORT_KEEP");
        if (keep.isEmpty()) {
            path = temp.path();
        } else {
            path = QDir(keep).filePath(name);
            QDir(path).removeRecursively();
            QDir().mkpath(path);
        }
    }
    // Deletes its folder when destroyed, so path may only be used while this object lives.
    QTemporaryDir temp;
    QString path;
};

// The ends are fractions of the picture. At 320 by 240 the line runs from x 16 to x 96 at y 228,
// below and left of the figure, where nothing else is opaque.
Annotation redLine()
{
    Annotation mark;
    mark.kind = AnnotationKind::line;
    mark.start = {0.05, 0.95};
    mark.end = {0.3, 0.95};
    mark.r = 1;
    mark.g = 0;
    mark.b = 0;
    mark.a = 1;
    mark.lineWidth = 0.02;
    return mark;
}

// SubjectExtractionService gets no segmenter here and uses its default one, so callers check for
// the model first.
BatchExportService realService(const QString &video)
{
    VideoFrameExtractorService extractor;
    extractor.prepare(MovieAsset::create(video));
    return BatchExportService(extractor, std::make_shared<SubjectExtractionService>(),
                              std::make_shared<ImageExportService>(), ExtractRenderer(nullptr, nullptr));
}

TEST(BatchExportVideo, MergedExportOfARealVideo)
{
    REQUIRE_MODEL();
    const QString video = SubjectVideo::make(320, 240, 30, false);
    OutputFolder out("merged");
    BatchExportService service = realService(video);
    // The first frame has a note and a mark, the second has neither, so the two images of Plan A
    // can be compared with each other.
    std::vector<ExportGroup> groups{{"Plan A",
                                     "",
                                     {CapturedFrame(at(0.2), std::nullopt, std::nullopt, false, "Debout", {redLine()}),
                                      CapturedFrame(at(0.5), std::nullopt, std::nullopt)},
                                     true},
                                    {"Plan B", "", {CapturedFrame(at(0.8), std::nullopt, std::nullopt)}, true}};
    const ExportRecord record = runAndWait([&](auto onProgress, auto onFailure) {
        return service.run(groups, "sujet", out.path, ExportMode::merged, false, FilterStyle::none, EdgeParams{},
                           onProgress, onFailure);
    });
    EXPECT_EQ(record.events, (QStringList{"progress 1", "progress 2", "progress 3"}));
    EXPECT_TRUE(record.summary.errors.empty());

    // Without cropping the images keep the full size of the video, which is why the same fixed
    // positions serve for all three.
    for (const char *name :
         {"Plan A/sujet_00-00-00-200.png", "Plan A/sujet_00-00-00-500.png", "Plan B/sujet_00-00-00-800.png"}) {
        SCOPED_TRACE(name);
        // A null image stays null through the conversion, so the assertion that follows still
        // catches a file that is missing or unreadable.
        const QImage image = QImage(QDir(out.path).filePath(name)).convertToFormat(QImage::Format_RGBA8888);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(320, 240));
        EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);       // background, top left
        EXPECT_EQ(qAlpha(image.pixel(300, 120)), 0);   // background, right
        EXPECT_GT(qAlpha(image.pixel(160, 140)), 250); // the figure's body
        EXPECT_GT(qAlpha(image.pixel(160, 62)), 250);  // its head
    }
    // y is 0.95 × 240 = 228, and x 50 lies between the line's ends at 16 and 96.
    const QImage marked(QDir(out.path).filePath("Plan A/sujet_00-00-00-200.png"));
    EXPECT_EQ(marked.pixel(50, 228), qRgba(255, 0, 0, 255)); // the mark, drawn over the background
    // The same spot is transparent without a mark, which shows that the red came from the mark and
    // did not carry over to the next frame.
    const QImage unmarked(QDir(out.path).filePath("Plan A/sujet_00-00-00-500.png"));
    EXPECT_EQ(qAlpha(unmarked.pixel(50, 228)), 0);

    QFile markdown(QDir(out.path).filePath("Plan A/Plan A.md"));
    ASSERT_TRUE(markdown.open(QIODevice::ReadOnly));
    EXPECT_EQ(markdown.readAll().toStdString(), "# Plan A\n\n## Images\n"
                                                "- [sujet_00-00-00-200.png](sujet_00-00-00-200.png) — 00:00.200\n"
                                                "  > Debout\n"
                                                "- [sujet_00-00-00-500.png](sujet_00-00-00-500.png) — 00:00.500\n");
}

TEST(BatchExportVideo, PerSubjectCroppedExportOfARealVideo)
{
    REQUIRE_MODEL();
    const QString video = SubjectVideo::make(320, 240, 30, false);
    OutputFolder out("per-subject");
    BatchExportService service = realService(video);
    // With no notes and no subfolder no Markdown is written, so the loop below can treat each file
    // found as a subject's PNG.
    std::vector<ExportGroup> groups{
        {"G", "", {CapturedFrame(at(0.4), std::nullopt, std::nullopt, false, {}, {redLine()})}, false}};
    const ExportRecord record = runAndWait([&](auto onProgress, auto onFailure) {
        return service.run(groups, "sujet", out.path, ExportMode::perSubject, true, FilterStyle::none, EdgeParams{},
                           onProgress, onFailure);
    });
    EXPECT_EQ(record.events, QStringList{"progress 1"});

    // The figure comes out as one or more subjects (head, body), each cut to its own extent, with no mark.
    const std::map<QString, QByteArray> files = filesUnder(out.path);
    ASSERT_FALSE(files.empty());
    // The map is sorted by name, so the running number matches as long as there are fewer than ten
    // subjects; _s10 would sort before _s2.
    int number = 0;
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(name, QStringLiteral("sujet_00-00-00-400_s%1.png").arg(++number));
        QImage image;
        ASSERT_TRUE(image.loadFromData(bytes, "PNG"));
        image = image.convertToFormat(QImage::Format_RGBA8888);
        // Both limits are below the 320 by 240 of the video, so an image that was not cropped
        // fails here.
        EXPECT_LT(image.width(), 160);
        EXPECT_LT(image.height(), 220);
        EXPECT_GT(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 250);
        int transparent = 0, markPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                transparent += qAlpha(c) == 0;
                // The mark is pure opaque red. The looser limits also count pixels that scaling or
                // smoothing has softened a little.
                markPixels += qAlpha(c) > 128 && qRed(c) > 200 && qGreen(c) < 50;
            }
        EXPECT_GT(transparent, 0); // the corners beside a rounded shape
        EXPECT_EQ(markPixels, 0);
    }
}

} // namespace
