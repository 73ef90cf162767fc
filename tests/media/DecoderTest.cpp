// The decoder's inner parts that the speed work added: the threaded colour conversion, the store of
// decoded frames and its memory, and the decoding ahead of steps back.
#include "MediaTestSupport.h"

#include "fixtures/ProcessStats.h"
#include "fixtures/VideoFixtures.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/FrameStore.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/StepBackPrefetcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>
#include <cstring>

namespace {

using Ffmpeg::FrameStore;
using Ffmpeg::StepBackPrefetcher;
using Ffmpeg::VideoDecoder;

// A short lossless clip (FFV1 in Matroska) of a test pattern in a given size and pixel format.
QString losslessClip(const QString &size, const QString &pixelFormat)
{
    const QString path =
        QDir(VideoFixtures::cacheDir()).filePath(QStringLiteral("pattern_%1_%2_v1.mkv").arg(size, pixelFormat));
    if (QFileInfo::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".%1.part.mkv").arg(QCoreApplication::applicationPid());
    QProcess process;
    process.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=" + size + ":rate=30", "-frames:v", "4", "-pix_fmt", pixelFormat, "-c:v",
                             "ffv1", partial});
    process.waitForFinished(-1);
    if (process.exitCode() != 0)
        return {};
    QFile::rename(partial, path); // another test program may have made it meanwhile: either copy will do
    QFile::remove(partial);
    return path;
}

int64_t ptsOf(const VideoDecoder &decoder, int frame)
{
    return decoder.toPts(MediaTime(frame, 30));
}

template <typename F> bool waitUntil(F condition, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

// Two decoded pictures with the same samples in every plane.
bool samePicture(const AVFrame *a, const AVFrame *b)
{
    if (a->format != b->format || a->width != b->width || a->height != b->height)
        return false;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(a->format));
    for (int plane = 0; plane < 4 && a->data[plane]; ++plane) {
        const int bytes = av_image_get_linesize(AVPixelFormat(a->format), a->width, plane);
        const int rows = plane == 1 || plane == 2 ? -((-a->height) >> desc->log2_chroma_h) : a->height;
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(a->data[plane] + y * a->linesize[plane], b->data[plane] + y * b->linesize[plane],
                            size_t(bytes)) != 0)
                return false;
    }
    return true;
}

// Every frame that the store can give for a time is the frame a fresh decoder gives, sample for sample.
void expectStoreMatchesFreshDecode(const QString &path, const std::shared_ptr<FrameStore> &store, int frames,
                                   const char *what)
{
    VideoDecoder fresh(path, 2);
    int checked = 0;
    for (int i = 0; i < frames; ++i) {
        const std::optional<VideoDecoder::Frame> kept = store->shownAt(ptsOf(fresh, i));
        if (!kept)
            continue;
        ++checked;
        QString error;
        const std::optional<VideoDecoder::Frame> decoded = fresh.frameAt(ptsOf(fresh, i), &error);
        ASSERT_TRUE(decoded) << what << ": frame " << i << ": " << error.toStdString();
        EXPECT_EQ(kept->pts, decoded->pts) << what << ": frame " << i;
        EXPECT_TRUE(samePicture(kept->frame.get(), decoded->frame.get())) << what << ": frame " << i;
        if (i % 20 == 0) {
            EXPECT_EQ(VideoFixtures::frameIndexOf(fresh.toImage(*kept)), i) << what;
        }
    }
    EXPECT_GT(checked, 0) << what;
}

// The player's arrangement for steps back: the screen's decoder and the prefetcher fill one store.
struct StepBackRig {
    const QString path = VideoFixtures::sd360(); // 640x360, key frames at 0, 60, 120, 180
    const std::shared_ptr<FrameStore> store = std::make_shared<FrameStore>(256ll << 20, 3);
    VideoDecoder screen{path, 4, store};
    StepBackPrefetcher prefetcher{MovieAsset::create(path), store, 4, screen.firstPts()};
    StepBackRig() { screen.setWaitsForFills(true); }
};

} // namespace

TEST(Conversion, ThreadedConversionIsBitIdenticalToTheSingleThreadedOne)
{
    // swscale's slice threads against its single-threaded path, with the accurate flags of the stills, on
    // one decoded frame each time: sizes that do not split evenly, every chroma layout, full range, 10 bits,
    // the anamorphic widening and the rotation.
    VideoFixtures::Recipe anamorphic;
    anamorphic.sar = "2:1";
    anamorphic.frames = 10;
    VideoFixtures::Recipe hd;
    hd.width = 1280;
    hd.height = 720;
    hd.frames = 6;
    const struct {
        QString path;
        const char *what;
    } clips[] = {
        {VideoFixtures::basic(), "160x120 H.264"},
        {VideoFixtures::make(anamorphic), "anamorphic"},
        {VideoFixtures::make(hd), "1280x720 H.264"},
        {VideoFixtures::rotated90(), "rotated"},
        {losslessClip("1920x1080", "yuv420p"), "1080p 4:2:0"},
        {losslessClip("161x121", "yuv420p"), "odd size 4:2:0"},
        {losslessClip("1280x720", "yuv422p"), "4:2:2"},
        {losslessClip("640x363", "yuv444p"), "4:4:4"},
        {losslessClip("333x199", "yuvj420p"), "full range"},
        {losslessClip("720x480", "yuv420p10le"), "10 bits"},
    };
    for (const auto &clip : clips) {
        ASSERT_FALSE(clip.path.isEmpty()) << clip.what;
        VideoDecoder single(clip.path, 1);
        VideoDecoder threaded(clip.path, 1);
        single.setConversionThreads(1);
        for (int frame : {0, 3}) {
            QString error;
            const std::optional<VideoDecoder::Frame> f = single.frameAt(ptsOf(single, frame), &error);
            ASSERT_TRUE(f) << clip.what << ": " << error.toStdString();
            const QImage reference = single.toImage(*f);
            ASSERT_FALSE(reference.isNull()) << clip.what;
            for (int threads : {2, 3, 7, 16, 0}) {
                threaded.setConversionThreads(threads);
                EXPECT_TRUE(sameBits(threaded.toImage(*f), reference))
                    << clip.what << ", frame " << frame << ", " << threads << " threads";
            }
        }
    }
}

TEST(FrameStore, KeepsWithinItsBudgetDroppingTheFarthestAndWhatIsAheadFirst)
{
    const QString path = VideoFixtures::basic(); // key frames at 0 and 60
    auto store = std::make_shared<FrameStore>(int64_t(1) << 40, 3);
    VideoDecoder decoder(path, 2, store);
    QString error;
    ASSERT_TRUE(decoder.frameAt(ptsOf(decoder, 0), &error));
    store->clear();
    ASSERT_TRUE(decoder.frameAt(ptsOf(decoder, 89), &error)); // frames of equal size
    const int64_t frame = store->bytes() / int64_t(store->size());
    store->clear();

    store->setBudget(12 * frame);
    ASSERT_TRUE(decoder.frameAt(ptsOf(decoder, 45), &error)); // decodes 0..46
    EXPECT_LE(store->bytes(), 12 * frame);
    EXPECT_EQ(store->size(), 12u);
    for (int i = 35; i <= 46; ++i)
        EXPECT_TRUE(store->find(ptsOf(decoder, i))) << i;

    // Around frame 40, a frame ahead weighs three frames behind.
    store->setFocus(ptsOf(decoder, 40));
    store->setBudget(6 * frame);
    EXPECT_EQ(store->size(), 6u);
    for (int i = 36; i <= 41; ++i)
        EXPECT_TRUE(store->find(ptsOf(decoder, i))) << i;
    EXPECT_FALSE(store->find(ptsOf(decoder, 35)));
    EXPECT_FALSE(store->find(ptsOf(decoder, 42)));
    // What is known of the neighbours stays with the kept frames.
    for (int i = 36; i <= 41; ++i)
        EXPECT_EQ(VideoFixtures::frameIndexOf(decoder.toImage(*store->shownAt(ptsOf(decoder, i)))), i);

    // A number of frames bounds it too.
    auto few = std::make_shared<FrameStore>(int64_t(1) << 40, 1, 8);
    VideoDecoder counted(path, 2, few);
    ASSERT_TRUE(counted.frameAt(ptsOf(counted, 50), &error));
    EXPECT_EQ(few->size(), 8u);
}

TEST(FrameStore, DroppedFramesGiveTheirMemoryBack)
{
    // FFmpeg's own frame pool would keep every buffer until the decoder closes.
    const QString path = VideoFixtures::sd360();
    auto store = std::make_shared<FrameStore>(int64_t(1) << 40, 1, 1000);
    VideoDecoder decoder(path, 4, store);
    QString error;
    const long before = ProcessStats::residentKiB();
    ASSERT_TRUE(decoder.frameAt(ptsOf(decoder, 0), &error));
    int frames = 1;
    while (decoder.next(&error))
        ++frames;
    EXPECT_EQ(frames, 240);
    const long kept = store->bytes() / 1024;
    const long holding = ProcessStats::residentKiB();
    EXPECT_GT(holding - before, kept * 8 / 10);
    store->clear();
    const long after = ProcessStats::residentKiB();
    // Up to 8 buffers are kept for reuse, and the decoder holds its last frames.
    EXPECT_LT(after - before, kept / 4) << "before " << before << " KiB, holding " << holding << " KiB, after " << after
                                        << " KiB, kept " << kept << " KiB";
}

TEST(StepBack, TheGroupsOfPicturesBehindTheFollowedFrameAreDecodedAhead)
{
    StepBackRig rig;
    auto &[path, store, screen, prefetcher] = rig;
    QString error;
    const std::optional<VideoDecoder::Frame> landed = screen.frameAt(ptsOf(screen, 185), &error);
    ASSERT_TRUE(landed);
    prefetcher.follow(landed->pts);
    ASSERT_TRUE(waitUntil([&] { return prefetcher.isIdle(); }));
    // The whole way back to the start is kept: 186 small frames take far less than the marks.
    const FrameStore::Run run = store->runEndingAt(landed->pts);
    EXPECT_EQ(run.oldest, ptsOf(screen, 0));
    EXPECT_EQ(run.frames, 186);
    expectStoreMatchesFreshDecode(path, store, 240, "after the fills");
    // Steps back across the key frames find their frames without a decode of their own.
    int64_t at = landed->pts;
    for (int i = 184; i >= 110; --i) {
        const std::optional<VideoDecoder::Frame> frame = screen.step(at, -1, &error);
        ASSERT_TRUE(frame) << error.toStdString();
        EXPECT_EQ(frame->pts, ptsOf(screen, i));
        at = frame->pts;
    }
}

TEST(StepBack, AStepIntoTheFillUnderWayWaitsForIt)
{
    for (int round = 0; round < 4; ++round) {
        StepBackRig rig;
        auto &[path, store, screen, prefetcher] = rig;
        QString error;
        const std::optional<VideoDecoder::Frame> landed = screen.frameAt(ptsOf(screen, 180 + round), &error);
        ASSERT_TRUE(landed);
        prefetcher.follow(landed->pts);
        // Straight onto the last frame of the previous group, while its group is being decoded (or not yet).
        const std::optional<VideoDecoder::Frame> before = screen.step(ptsOf(screen, 180), -1, &error);
        ASSERT_TRUE(before) << error.toStdString();
        EXPECT_EQ(before->pts, ptsOf(screen, 179));
        EXPECT_EQ(VideoFixtures::frameIndexOf(screen.toImage(*before)), 179);
        ASSERT_TRUE(waitUntil([&] { return prefetcher.isIdle(); }));
        expectStoreMatchesFreshDecode(path, store, 240, "after a step into the fill");
    }
}

TEST(StepBack, ASeekElsewhereStopsTheFillAndTheStoreStaysRight)
{
    StepBackRig rig;
    auto &[path, store, screen, prefetcher] = rig;
    QString error;
    for (int round = 0; round < 3; ++round) {
        store->clear();
        const std::optional<VideoDecoder::Frame> landed = screen.frameAt(ptsOf(screen, 230 - round), &error);
        ASSERT_TRUE(landed);
        prefetcher.follow(landed->pts);
        waitUntil([&] { return store->isFilling(); }, 2000);
        // A seek to another place: the fill that leads nowhere near it stops.
        prefetcher.expect(ptsOf(screen, 30 + round));
        const std::optional<VideoDecoder::Frame> elsewhere = screen.frameAt(ptsOf(screen, 30 + round), &error);
        ASSERT_TRUE(elsewhere);
        EXPECT_EQ(VideoFixtures::frameIndexOf(screen.toImage(*elsewhere)), 30 + round);
        prefetcher.follow(elsewhere->pts);
        ASSERT_TRUE(waitUntil([&] { return prefetcher.isIdle(); }));
        EXPECT_EQ(store->runEndingAt(elsewhere->pts).oldest, ptsOf(screen, 0));
        expectStoreMatchesFreshDecode(path, store, 240, "after a seek during a fill");
        int64_t at = elsewhere->pts;
        for (int i = 29 + round; i >= 0; --i) {
            const std::optional<VideoDecoder::Frame> frame = screen.step(at, -1, &error);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->pts, ptsOf(screen, i));
            at = frame->pts;
        }
    }
}

TEST(StepBack, PlaybackStopsTheFillAndADroppedPrefetcherStopsAtOnce)
{
    const QString path = VideoFixtures::sd360();
    auto store = std::make_shared<FrameStore>(256ll << 20, 3);
    VideoDecoder screen(path, 4, store);
    QString error;
    const std::optional<VideoDecoder::Frame> landed = screen.frameAt(ptsOf(screen, 235), &error);
    ASSERT_TRUE(landed);
    {
        StepBackPrefetcher prefetcher(MovieAsset::create(path), store, 4, screen.firstPts());
        prefetcher.follow(landed->pts);
        waitUntil([&] { return store->isFilling(); }, 2000);
        prefetcher.stop();
        ASSERT_TRUE(waitUntil([&] { return prefetcher.isIdle(); }));
        EXPECT_FALSE(store->isFilling());
        prefetcher.follow(landed->pts);
    } // destroyed while it may be filling
    EXPECT_FALSE(store->isFilling());
    expectStoreMatchesFreshDecode(path, store, 240, "after a stop");
}

TEST(Conversion, TurnedAndMirroredPicturesAreExactCopies)
{
    // The tiled copy against the plain one, pixel by pixel, for every orientation, on sizes that do not
    // split into whole tiles.
    for (const QSize size : {QSize(130, 67), QSize(64, 64), QSize(1, 200), QSize(257, 129)}) {
        QImage source(size, QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                reinterpret_cast<uint32_t *>(source.scanLine(y))[x] = uint32_t(x) * 7919u + uint32_t(y) * 104729u;
        for (int a : {-1, 0, 1})
            for (int b : {-1, 0, 1})
                for (int c : {-1, 0, 1})
                    for (int d : {-1, 0, 1}) {
                        const bool straight = a != 0 && d != 0 && b == 0 && c == 0;
                        const bool turned = a == 0 && d == 0 && b != 0 && c != 0;
                        if (!straight && !turned)
                            continue;
                        const Ffmpeg::Orientation o{a, b, c, d};
                        const int w = size.width(), h = size.height();
                        const int outW = o.swapsAxes() ? h : w, outH = o.swapsAxes() ? w : h;
                        const int offX = -std::min({0, a * (w - 1), c * (h - 1), a * (w - 1) + c * (h - 1)});
                        const int offY = -std::min({0, b * (w - 1), d * (h - 1), b * (w - 1) + d * (h - 1)});
                        QImage expected(outW, outH, QImage::Format_RGBA8888_Premultiplied);
                        for (int y = 0; y < outH; ++y)
                            for (int x = 0; x < outW; ++x) {
                                const int px = x - offX, qy = y - offY;
                                reinterpret_cast<uint32_t *>(expected.scanLine(y))[x] =
                                    reinterpret_cast<const uint32_t *>(
                                        source.constScanLine(c * px + d * qy))[a * px + b * qy];
                            }
                        EXPECT_TRUE(sameBits(Ffmpeg::oriented(source, o), expected))
                            << size.width() << "x" << size.height() << " " << a << b << c << d;
                    }
    }
}

TEST(StepBack, ASeekStartsTheGroupBeforeItsOwnBesideItsDecoding)
{
    StepBackRig rig;
    auto &[path, store, screen, prefetcher] = rig;
    QString error;
    const int64_t target = ptsOf(screen, 200);
    prefetcher.expect(target);
    const std::optional<VideoDecoder::Frame> landed = screen.frameAt(target, &error);
    ASSERT_TRUE(landed);
    ASSERT_TRUE(waitUntil([&] { return prefetcher.isIdle(); }));
    // Without a frame to follow yet, only the group before the seek's own is decoded.
    EXPECT_EQ(store->runEndingAt(landed->pts).oldest, ptsOf(screen, 120));
    EXPECT_FALSE(store->find(ptsOf(screen, 119)));
    prefetcher.follow(landed->pts);
    ASSERT_TRUE(waitUntil([&] { return prefetcher.isIdle(); }));
    EXPECT_EQ(store->runEndingAt(landed->pts).oldest, ptsOf(screen, 0));
    expectStoreMatchesFreshDecode(path, store, 240, "after a seek and its early fill");
}

TEST(Stills, ADrainedDecoderGivesTheSameFramesAsOneKeptFed)
{
    // Requests in an order that jumps, follows on, goes back, lands between frame starts and meets both ends.
    struct Clip {
        QString path;
        int frames;
        bool upright; // the frame numbers drawn in the picture can be read
    };
    const Clip clips[] = {{VideoFixtures::shortGops(), 120, true},
                          {VideoFixtures::rotatedShortGops(), 72, false},
                          {VideoFixtures::truncated(), 90, true}};
    for (const Clip &clip : clips) {
        VideoDecoder plain(clip.path, 4);
        VideoDecoder drained(clip.path, 4);
        drained.setDrainsAfterTarget(true);
        const int last = clip.frames - 1;
        // Frame, and 1 for halfway to the next one.
        const std::vector<std::pair<int, int>> times = {
            {50, 0}, {51, 0}, {52, 0}, {53, 1}, {7, 0},  {8, 0},    {9, 0},        {10, 0},   {11, 0},
            {12, 0}, {13, 0}, {30, 1}, {29, 0}, {0, 0},  {last, 0}, {last - 1, 0}, {last, 1}, {1, 1},
            {95, 0}, {60, 0}, {96, 0}, {97, 0}, {98, 0}, {59, 0},   {70, 0},       {71, 0},   {73, 0},
            {80, 0}, {81, 0}, {84, 0}, {86, 0}, {87, 0}, {88, 1},   {200, 0}};
        for (const auto &[frame, half] : times) {
            const int64_t pts = plain.toPts(MediaTime(frame * 2 + half, 60));
            QString plainError, drainedError;
            const std::optional<VideoDecoder::Frame> a = plain.frameAt(pts, &plainError);
            const std::optional<VideoDecoder::Frame> b = drained.frameAt(pts, &drainedError);
            const std::string what =
                clip.path.toStdString() + " at frame " + std::to_string(frame) + "+" + std::to_string(half) + "/2";
            ASSERT_EQ(a.has_value(), b.has_value()) << what << ": " << drainedError.toStdString();
            if (!a)
                continue;
            EXPECT_EQ(a->pts, b->pts) << what;
            EXPECT_TRUE(samePicture(a->frame.get(), b->frame.get())) << what;
            EXPECT_EQ(plain.isLast(*a), drained.isLast(*b)) << what;
        }
        // Steps go by the store's links, which a drain must not get wrong.
        QString error;
        int64_t at = ptsOf(drained, 40);
        for (int i = 0; i < 20; ++i) {
            const std::optional<VideoDecoder::Frame> a = plain.step(at, i % 3 == 2 ? -1 : 1, &error);
            const std::optional<VideoDecoder::Frame> b = drained.step(at, i % 3 == 2 ? -1 : 1, &error);
            ASSERT_TRUE(a && b) << error.toStdString();
            EXPECT_EQ(a->pts, b->pts) << clip.path.toStdString() << " step " << i;
            at = b->pts;
        }
        if (clip.upright)
            expectStoreMatchesFreshDecode(clip.path, drained.store(), clip.frames, "after drained stills");
    }
}
