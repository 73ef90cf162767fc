// Stills, steps and durations in the containers the window opens, against the ffmpeg tool's decode of every frame;
// broadcast and disc streams against the same streams remuxed into MP4.
#include "MediaTestSupport.h"

#include "fixtures/VideoFixtures.h"
#include "Models/Models.h"
#include "Platform/Media/FfmpegFrameGenerator.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Player.h"
#include "Services/VideoFrameExtractorService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSize>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

namespace {

using Ffmpeg::VideoDecoder;

struct Container {
    const char *name;
    VideoFixtures::Recipe recipe;
};

void PrintTo(const Container &c, std::ostream *os)
{
    *os << c.name;
}

VideoFixtures::Recipe recipe(const char *codec, const char *container, int fps, int gop, QSize size = {160, 120},
                             int startSeconds = 0)
{
    VideoFixtures::Recipe r;
    r.width = size.width();
    r.height = size.height();
    r.codec = codec;
    r.container = container;
    r.rate = QString::number(fps);
    r.frames = 4 * fps;
    r.gop = gop;
    r.startSeconds = startSeconds;
    return r;
}

// Transport and program streams seek by time stamp over the bytes, FLV and this Matroska start late (and are
// larger than what is read whole to find their end), AVI leaves the times of reordered frames out; the others
// seek on an index.
const Container kContainers[] = {
    {"H264InTs", recipe("libx264", "ts", 30, 30, {1280, 720})},
    {"H264InM2ts", recipe("libx264", "m2ts", 25, 25, {1280, 720})},
    {"Mpeg2InTs", recipe("mpeg2video", "ts", 30, 15, {1280, 720})},
    {"Mpeg2InPs", recipe("mpeg2video", "mpg", 25, 15, {160, 120})},
    {"H264InFlv", recipe("libx264", "flv", 30, 30, {1920, 1080})},
    {"H264InMkvFrom10s", recipe("libx264", "mkv", 30, 30, {1920, 1080}, 10)},
    {"H264InAvi", recipe("libx264", "avi", 30, 30)},
    {"Mpeg4InAvi", recipe("mpeg4", "avi", 30, 30)},
    {"Vp9InWebm", recipe("libvpx-vp9", "webm", 30, 30)},
    {"Av1InMkv", recipe("libsvtav1", "mkv", 30, 30)},
    {"HevcInMov", recipe("libx265", "mov", 30, 30)},
    {"H264InMkv", recipe("libx264", "mkv", 30, 30)},
    {"H264InMp4", recipe("libx264", "mp4", 30, 30)},
};

// Every frame of the video in order, with its time from the first frame as the ffmpeg tool decodes them; the
// pictures read once from the start, each checked to be the tool's frame of that rank.
struct Reference {
    explicit Reference(const QString &path) : decoder(path, 1), tool(VideoFixtures::toolFrameTimes(path))
    {
        QString error;
        std::optional<VideoDecoder::Frame> frame = decoder.frameAt(decoder.firstPts(), &error);
        while (frame) {
            frames.push_back(*frame);
            times.push_back(decoder.toMediaTime(frame->pts) - decoder.toMediaTime(decoder.firstPts()));
            frame = decoder.next(&error);
        }
    }
    // The frame shown at t: the last one starting at or before it.
    int dueAt(const MediaTime &t) const
    {
        int due = 0;
        while (due + 1 < int(times.size()) && times[due + 1] <= t)
            ++due;
        return due;
    }
    QImage image(int index) { return decoder.toImage(frames[index]); }

    VideoDecoder decoder;
    std::vector<std::optional<double>> tool; // the tool's times, printed to the microsecond
    std::vector<VideoDecoder::Frame> frames;
    std::vector<MediaTime> times;
};

} // namespace

class Containers : public testing::TestWithParam<Container> {};

TEST_P(Containers, StillsStepsAndDurationsAreThoseOfTheToolsDecode)
{
    const Container &c = GetParam();
    const QString path = VideoFixtures::make(c.recipe);
    Reference reference(path);
    const int frames = c.recipe.frames;
    ASSERT_EQ(int(reference.tool.size()), frames) << "frames the tool decodes";
    ASSERT_EQ(int(reference.frames.size()), frames);
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(VideoFixtures::frameIndexOf(reference.image(i)), i);
        if (reference.tool[i]) // the tool times none of AVI's last frames
            EXPECT_NEAR(reference.times[i].seconds(), *reference.tool[i], 2e-6) << "frame " << i;
    }
    const MediaTime frameLength(1, c.recipe.rate.toInt());

    // The length of the picture, from the start of its first frame to the end of its last.
    const MediaTime duration = MovieAsset::create(path)->duration();
    const MediaTime length(frames, c.recipe.rate.toInt());
    EXPECT_TRUE(duration <= length + frameLength && duration >= length - frameLength) << duration.seconds() << " s";

    // One kept generator: random times, then every frame forwards and backwards.
    std::vector<MediaTime> times;
    std::mt19937 random(22);
    std::uniform_int_distribution<int> millis(0, frames * 1000 / c.recipe.rate.toInt() - 1);
    for (int i = 0; i < 30; ++i)
        times.push_back(MediaTime(millis(random), 1000));
    for (int i = 0; i < frames; ++i)
        times.push_back(reference.times[i]);
    for (int i = frames - 1; i >= 0; --i)
        times.push_back(reference.times[i]);
    times.push_back(duration - MediaTime(1, 1000)); // the end of the timeline shows the last frame
    FfmpegFrameGenerator generator(MovieAsset::create(path));
    int failed = 0, wrong = 0;
    QString firstError;
    for (const MediaTime &t : times) {
        const int due = reference.dueAt(t);
        try {
            if (!sameBits(generator.imageAt(t), reference.image(due))) {
                ++wrong;
                ADD_FAILURE() << "not frame " << due << " at " << t.seconds() << " s";
            }
        } catch (const AppError &error) {
            if (failed++ == 0)
                firstError = error.errorDescription();
        }
    }
    EXPECT_EQ(failed, 0) << "of " << times.size() << " stills, first: " << firstError.toStdString();
    EXPECT_EQ(wrong, 0) << "of " << times.size() << " stills";

    // The player steps back and forth through the second key frame, and a still at its time is its frame.
    const std::shared_ptr<MovieAsset> asset = MovieAsset::create(path);
    Player player;
    VideoFrameExtractorService extractor;
    player.replaceCurrentItem(asset);
    extractor.prepare(asset);
    const int key = c.recipe.gop;
    player.seek(reference.times[key + 1]);
    ASSERT_TRUE(spinUntil([&] { return !player.isBusy(); }));
    EXPECT_EQ(player.itemDuration(), duration);
    int expected = key + 1;
    for (const int step : {-1, -1, -1, 1, 1, 1, 1, -1}) {
        player.stepByCount(step);
        ASSERT_TRUE(spinUntil([&] { return !player.isBusy(); }));
        expected += step;
        EXPECT_EQ(VideoFixtures::frameIndexOf(player.currentFrameImage()), expected);
        EXPECT_EQ(player.currentTime(), reference.times[expected]);
        EXPECT_TRUE(sameBits(extractor.grab(player.currentTime()), reference.image(expected)))
            << "capture of frame " << expected;
    }
    // Played to its end, it stops on the last frame, at the end of the timeline.
    player.seek(reference.times[frames - 10]);
    player.play();
    ASSERT_TRUE(spinUntil([&] { return player.timeControlStatus() == Player::TimeControlStatus::paused; }));
    EXPECT_EQ(VideoFixtures::frameIndexOf(player.currentFrameImage()), frames - 1);
    EXPECT_EQ(player.currentTime(), duration);
    EXPECT_TRUE(sameBits(extractor.grab(player.currentTime()), reference.image(frames - 1)));
}

INSTANTIATE_TEST_SUITE_P(Media, Containers, testing::ValuesIn(kContainers),
                         [](const testing::TestParamInfo<Container> &info) { return std::string(info.param.name); });

namespace {

struct Broadcast {
    const char *name;
    VideoFixtures::Recipe recipe;
};

void PrintTo(const Broadcast &b, std::ostream *os)
{
    *os << b.name;
}

VideoFixtures::Recipe stream(const char *codec, const char *container, int fps, int seconds, int gop,
                             QSize size = {160, 120})
{
    VideoFixtures::Recipe r;
    r.width = size.width();
    r.height = size.height();
    r.codec = codec;
    r.container = container;
    r.rate = QString::number(fps);
    r.frames = seconds * fps;
    r.gop = gop;
    return r;
}

// A transport stream whose 33-bit clock of 90 kHz (95443.7 s) wraps this many seconds in (its muxer starts the
// clock 1.4 s after the offset given). FFmpeg counts a clock that wraps in the first minute back from the wrap.
VideoFixtures::Recipe wrapping(int seconds, int wrapsAt)
{
    VideoFixtures::Recipe r = stream("libx264", "ts", 5, seconds, 10);
    r.startSeconds = int(std::floor((double(int64_t(1) << 33) / 90000 - 1.4) - wrapsAt));
    return r;
}

// A DVD's MPEG-2 in a program stream, with or without its MP2 sound, on the bare pattern.
VideoFixtures::Recipe vob(int seconds, bool sound)
{
    VideoFixtures::Recipe r = stream("mpeg2video", "vob", 25, seconds, 12, {720, 576});
    r.bitRate = "5M";
    r.audio = sound;
    r.audioCodec = "mp2";
    r.frameCode = false;
    return r;
}

// Frames larger than the last bytes that are read at a time to find the end of the video.
VideoFixtures::Recipe large(const char *codec, const char *container, int fps, int gop)
{
    return stream(codec, container, fps, 4, gop, {1280, 720});
}

const Broadcast kBroadcasts[] = {
    {"H264InTsWhoseClockWrapsAt62s", wrapping(100, 62)},
    {"H264InTsWhoseClockWrapsAt24s", wrapping(40, 24)},
    {"Mpeg2InVob4s", vob(4, false)},
    {"Mpeg2InVob20s", vob(20, false)},
    {"Mpeg2WithMp2InVob4s", vob(4, true)},
    {"Mpeg2WithMp2InVob20s", vob(20, true)},
    {"Mpeg2WithBFramesInTs", large("mpeg2video", "ts", 30, 15)},
    {"Mpeg2WithBFramesInPs", large("mpeg2video", "mpg", 30, 15)},
    {"H264WithBFramesInM2ts", large("libx264", "m2ts", 25, 25)},
};

} // namespace

class Broadcasts : public testing::TestWithParam<Broadcast> {};

TEST_P(Broadcasts, DurationAndStillsAreThoseOfTheSameStreamsInMp4)
{
    const VideoFixtures::Recipe &r = GetParam().recipe;
    const QString path = VideoFixtures::make(r);
    const QString twin = VideoFixtures::mp4Twin(path);
    const int fps = r.rate.toInt();
    const std::optional<double> length = VideoFixtures::toolVideoDuration(twin);
    ASSERT_TRUE(length.has_value());
    ASSERT_NEAR(*length, double(r.frames) / fps, 1e-6) << "the twin's length";

    // The length as the window loads it: the video's own, to the millisecond.
    const std::shared_ptr<MovieAsset> asset = MovieAsset::create(path);
    try {
        EXPECT_NEAR(asset->loadDuration().result().seconds(), *length, 1e-3);
    } catch (const PlatformError &error) {
        ADD_FAILURE() << "no duration: " << error.description().toStdString();
    }

    // The first and the last frame, the end of the timeline, and frames all over the video, each in its middle.
    std::vector<MediaTime> times{MediaTime::zero(), MediaTime(r.frames - 1, fps),
                                 MediaTime(std::llround(*length * 1000) - 1, 1000)};
    for (int i = 0; i < 60; ++i)
        times.push_back(MediaTime(2 * ((int64_t(i) * 37) % r.frames) + 1, 2 * fps));
    FfmpegFrameGenerator generator(MovieAsset::create(path)), twinGenerator(MovieAsset::create(twin));
    int failed = 0, wrong = 0;
    QString firstError;
    for (const MediaTime &t : times) {
        const QImage expected = twinGenerator.imageAt(t);
        try {
            const QImage still = generator.imageAt(t);
            const ImageDifference d = difference(still, expected);
            if (VideoFixtures::frameIndexOf(still) != VideoFixtures::frameIndexOf(expected) || d.mean > 1) {
                if (wrong++ < 5)
                    ADD_FAILURE() << "not the twin's still at " << t.seconds() << " s (mean difference " << d.mean
                                  << ")";
            }
        } catch (const AppError &error) {
            if (failed++ == 0)
                firstError = QStringLiteral("%1 s: %2").arg(t.seconds()).arg(error.errorDescription());
        }
    }
    EXPECT_EQ(failed, 0) << "of " << times.size() << " stills, first: " << firstError.toStdString();
    EXPECT_EQ(wrong, 0) << "of " << times.size() << " stills";
}

INSTANTIATE_TEST_SUITE_P(Media, Broadcasts, testing::ValuesIn(kBroadcasts),
                         [](const testing::TestParamInfo<Broadcast> &info) { return std::string(info.param.name); });
