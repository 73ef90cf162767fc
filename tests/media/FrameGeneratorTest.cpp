/*
 * Checks the stills that the extraction service takes from real video files against two
 * references: the frame number read back from the picture, and the same frame as extracted by
 * ffmpeg. Each test makes or fetches a fixture file, prepares a service for it and asks for stills
 * by time. The times cover exact frame starts, the moments around them, key frames and both ends
 * of the video. Other tests cover rotation, pixel shape, colour conversion, unusable files and
 * requests from two threads.
 */
#include "MediaTestSupport.h"

#include "fixtures/VideoFixtures.h"
#include "Models/Models.h"
#include "Platform/Media/FfmpegFrameGenerator.h"
#include "Platform/Media/MovieAsset.h"
#include "Services/VideoFrameExtractorService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

// ffmpeg's accurate seek gives the first frame that starts at or after the time asked for; just before
// a frame's start it therefore gives that frame.
QImage ffmpegFrame(const QString &path, int index, double fps, const QString &filter = {})
{
    // Frame 30 at 30 fps is asked for at 0.9999 s. The limit at zero keeps the first frame from
    // being asked for at a negative time.
    return VideoFixtures::ffmpegStill(path, std::max(0.0, index / fps - 0.0001), filter);
}

// Preparing works even for a path that is missing or is no video; the failure comes with the first
// still.
VideoFrameExtractorService preparedFor(const QString &path)
{
    VideoFrameExtractorService service;
    service.prepare(MovieAsset::create(path));
    return service;
}

// A fatal check returns only from this helper, so the calling test goes on with its next case.
void expectSameImage(const QImage &actual, const QImage &expected, const char *what)
{
    const ImageDifference d = difference(actual, expected);
    ASSERT_TRUE(d.sameSize) << what << ": " << actual.width() << "x" << actual.height() << " vs " << expected.width()
                            << "x" << expected.height();
    // One channel may be off by up to 12, but the mean difference must stay within 1. This leaves
    // room for rounding in the colour conversion but not for another frame or colour matrix.
    EXPECT_LE(d.maximum, 12) << what;
    EXPECT_LE(d.mean, 1.0) << what;
}

struct StillCase {
    const char *what;
    MediaTime time;
    int frame;
};

} // namespace

TEST(FrameGenerator, StillIsTheFrameShownAtTheTime)
{
    // 30 fps, key frames at 0 s and 2 s, 90 frames.
    const QString path = VideoFixtures::basic();
    const VideoFrameExtractorService service = preparedFor(path);
    // A still is the frame whose span holds the time. 1.05 s is 31.5 frames, so frame 31; 1199/600
    // s is 59.95 frames, so 59, and 1201/600 s is 60.05, so 60. At 3 s, where no frame starts, the
    // last one is given.
    const StillCase cases[] = {
        {"start of the video", MediaTime::zero(), 0},
        {"frame start", MediaTime(1, 1), 30},
        {"frame start in another timescale", MediaTime(20, 600), 1},
        {"middle of a frame", MediaTime::fromSeconds(1.05), 31},
        {"just before a frame's end", MediaTime(1023, 1000 * 30), 1},
        {"just before the next key frame", MediaTime(1199, 600), 59},
        {"on the key frame", MediaTime(2, 1), 60},
        {"just after the key frame", MediaTime(1201, 600), 60},
        {"last frame", MediaTime(89, 30), 89},
        {"inside the last frame", MediaTime::fromSeconds(2.99), 89},
        {"the very end", MediaTime(3, 1), 89},
    };
    for (const StillCase &c : cases) {
        const QImage still = service.grab(c.time);
        EXPECT_EQ(still.format(), QImage::Format_RGBA8888_Premultiplied) << c.what;
        EXPECT_EQ(still.size(), QSize(160, 120)) << c.what;
        // The number is read from the picture itself, so this check does not depend on ffmpeg's
        // seeking.
        EXPECT_EQ(VideoFixtures::frameIndexOf(still), c.frame) << c.what;
        EXPECT_TRUE(isOpaque(still)) << c.what;
        expectSameImage(still, ffmpegFrame(path, c.frame, 30.0), c.what);
    }
}

TEST(FrameGenerator, StillOnAFrameStartEqualsFfmpegAtThatTime)
{
    const QString path = VideoFixtures::basic();
    const VideoFrameExtractorService service = preparedFor(path);
    // These times fall exactly on frames 0, 30, 60 and 75, so ffmpeg can be asked for the same
    // time without the small step back.
    for (double seconds : {0.0, 1.0, 2.0, 2.5}) {
        const QImage still = service.grab(MediaTime::fromSeconds(seconds));
        expectSameImage(still, VideoFixtures::ffmpegStill(path, seconds), "frame start");
    }
}

TEST(FrameGenerator, RandomOrderOfRequestsGivesTheSameStills)
{
    // Forward, backward and repeated requests go through the kept frames and the decoder's position.
    const QString path = VideoFixtures::basic();
    const VideoFrameExtractorService service = preparedFor(path);
    // Includes single steps back, a repeated frame, and moves in both directions across the key
    // frame at 60.
    const int order[] = {45, 44, 46, 10, 89, 0, 59, 60, 58, 61, 61, 30, 29, 88, 1};
    for (int frame : order) {
        const QImage still = service.grab(MediaTime(frame, 30));
        EXPECT_EQ(VideoFixtures::frameIndexOf(still), frame);
    }
}

TEST(FrameGenerator, NtscTimesSelectTheFrameThatStartsAtOrBeforeThem)
{
    // 30000/1001 fps: frame k starts at k * 1001 / 30000 s.
    const QString path = VideoFixtures::ntsc();
    const VideoFrameExtractorService service = preparedFor(path);
    // Frame 30 starts at 30 * 1001 / 30000 = 1.001 s, which milliseconds hold exactly. At 1 s only
    // 29.97 frames have passed, so frame 29 is still shown. Turning times into frame numbers at a
    // rounded 30 fps would give 30 there.
    const StillCase cases[] = {
        {"frame 30 start, exact", MediaTime(30 * 1001, 30000), 30},
        {"frame 30 start in milliseconds", MediaTime(1001, 1000), 30},
        {"a microsecond before frame 30", MediaTime(1000999, 1000000), 29},
        {"one second (timescale 600)", MediaTime(600, 600), 29},
        {"frame 61 start, exact", MediaTime(61 * 1001, 30000), 61},
        {"last frame start", MediaTime(119 * 1001, 30000), 119},
        {"end", MediaTime(120 * 1001, 30000), 119},
    };
    const double fps = 30000.0 / 1001.0;
    for (const StillCase &c : cases) {
        const QImage still = service.grab(c.time);
        EXPECT_EQ(VideoFixtures::frameIndexOf(still), c.frame) << c.what;
        expectSameImage(still, ffmpegFrame(path, c.frame, fps), c.what);
    }
}

TEST(FrameGenerator, TimesOutsideTheVideoFail)
{
    const VideoFrameExtractorService service = preparedFor(VideoFixtures::basic());
    // The video is 3 s long: 3 s itself still gives the last frame, but 3.01 s must fail. The
    // invalid, infinite and indefinite times have no place on the timeline and must fail in the
    // same way.
    const MediaTime times[] = {
        MediaTime::fromSeconds(3.01),  MediaTime(100, 1),      MediaTime(-1, 30), MediaTime::invalid(),
        MediaTime::positiveInfinity(), MediaTime::indefinite()};
    for (const MediaTime &t : times) {
        try {
            service.grab(t);
            // Records the failure without leaving the test, so the remaining times are still
            // tried.
            ADD_FAILURE() << "a still at " << t.value << "/" << t.timescale;
        } catch (const AppError &error) {
            EXPECT_EQ(error.kind(), AppError::Kind::frameExtractionFailed);
            EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("Échec de l'extraction de l'image : ")));
            EXPECT_FALSE(error.payload().isEmpty());
        }
    }
    // The generator still works after failures.
    EXPECT_EQ(VideoFixtures::frameIndexOf(service.grab(MediaTime(2, 1))), 60);
}

TEST(FrameGenerator, PortraitVideoIsUpright)
{
    const QString path = VideoFixtures::rotated90();
    const QImage still = preparedFor(path).grab(MediaTime(5, 30));
    // The stored picture is 160 by 120; a quarter turn swaps its sides.
    EXPECT_EQ(still.size(), QSize(120, 160));
    expectSameImage(still, ffmpegFrame(path, 5, 30.0), "rotated");
}

TEST(FrameGenerator, PixelAspectRatioIsApplied)
{
    VideoFixtures::Recipe recipe;
    recipe.sar = "2:1";
    recipe.frames = 10;
    const QString path = VideoFixtures::make(recipe);
    const QImage still = preparedFor(path).grab(MediaTime(3, 30));
    // Pixels twice as wide as high turn 160 stored columns into 320. The reference needs the same
    // stretch, as a scale filter.
    EXPECT_EQ(still.size(), QSize(320, 120));
    expectSameImage(still, ffmpegFrame(path, 3, 30.0, "scale=iw*2:ih"), "anamorphic");
}

TEST(FrameGenerator, HighDefinitionWithoutColourTagsUsesBt709)
{
    VideoFixtures::Recipe recipe;
    recipe.width = 1280;
    recipe.height = 720;
    recipe.frames = 6;
    const QString path = VideoFixtures::make(recipe);
    const QImage still = preparedFor(path).grab(MediaTime(2, 30));
    expectSameImage(still, ffmpegFrame(path, 2, 30.0, "scale=in_color_matrix=bt709"), "bt709");
    // Shows that the check above can tell the matrices apart: read as BT.601, the same frame
    // differs by more than the helper's limit of 12.
    EXPECT_GT(difference(still, ffmpegFrame(path, 2, 30.0, "scale=in_color_matrix=bt601")).maximum, 12);
}

TEST(FrameGenerator, FilesThatAreNotVideosFailCleanly)
{
    QTemporaryDir dir;
    // A playlist posing as a movie must not make the decoder read the file it names.
    const QString playlist = dir.filePath("playlist.mp4");
    {
        QFile file(playlist);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The playlist names a video that does exist and can be played, so following it would give
        // a still and fail the test.
        file.write("#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" + VideoFixtures::basic().toUtf8() +
                   "\n#EXT-X-ENDLIST\n");
    }
    const QString paths[] = {VideoFixtures::corrupt(), VideoFixtures::empty(), dir.filePath("missing.mp4"), playlist,
                             dir.path()};
    for (const QString &path : paths) {
        const VideoFrameExtractorService service = preparedFor(path);
        // A service with an unusable file still counts as prepared, unlike one that was never
        // given a video.
        EXPECT_TRUE(service.isPrepared());
        try {
            service.grab(MediaTime::zero());
            ADD_FAILURE() << "a still from " << path.toStdString();
        } catch (const AppError &error) {
            EXPECT_EQ(error.kind(), AppError::Kind::frameExtractionFailed) << path.toStdString();
            EXPECT_FALSE(error.payload().isEmpty());
        }
    }
}

TEST(FrameGenerator, TruncatedFileGivesItsFramesAndFailsAfterThem)
{
    const VideoFrameExtractorService service = preparedFor(VideoFixtures::truncated());
    EXPECT_EQ(VideoFixtures::frameIndexOf(service.grab(MediaTime(3, 30))), 3);
    // A frame beyond the cut must be an error, not the last frame that could be read.
    EXPECT_THROW(service.grab(MediaTime(88, 30)), AppError);
}

TEST(FrameGenerator, MissingFileNamesTheProblemInFrench)
{
    const VideoFrameExtractorService service = preparedFor(QDir::temp().filePath("tindral-no-such-file.mp4"));
    try {
        service.grab(MediaTime::zero());
        FAIL();
    } catch (const AppError &error) {
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("Échec de l'extraction de l'image : Le fichier est introuvable."));
    }
}

TEST(FrameGenerator, ConcurrentRequestsOfOneTimeGiveSeparateEqualImages)
{
    const VideoFrameExtractorService service = preparedFor(VideoFixtures::basic());
    QImage a, b;
    // Each thread writes only its own image, and both are joined before the images are read. An
    // error thrown by grab inside a thread would end the whole test program.
    std::thread first([&] { a = service.grab(MediaTime(40, 30)); });
    std::thread second([&] { b = service.grab(MediaTime(40, 30)); });
    first.join();
    second.join();
    EXPECT_EQ(difference(a, b).maximum, 0);
    EXPECT_EQ(VideoFixtures::frameIndexOf(a), 40);
}
