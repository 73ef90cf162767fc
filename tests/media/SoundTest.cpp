// The player's sound decoder: what it reads of a file, through the file's one asset and within its bounds (made
// small, so that small files show what large ones do), beside the MP4 of the same streams; and where the samples it
// gives after a seek lie in the ffmpeg tool's decode of the same file.
#include "MediaTestSupport.h"
#include "ReadTestSupport.h"

#include "fixtures/ProcessStats.h"
#include "fixtures/VideoFixtures.h"
#include "Models/Models.h"
#include "Platform/Media/FfmpegAudio.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/Player.h"

#include "Platform/Media/SoundOutput.h"
#include <QAudioDevice>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace {

using Ffmpeg::AudioDecoder;
using Ffmpeg::ReadLimits;
using Ffmpeg::VideoDecoder;
using VideoFixtures::Damage;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFps = 30;
constexpr int kFrames = kReadTestFrames; // 20 s
constexpr int kGop = 30;

struct Twin {
    const char *name;
    const char *container;
    const char *codec; // of the sound
    Damage damage;
    int frameSamples; // one sound frame, at the track's own rate
    int trackRate;
};

void PrintTo(const Twin &t, std::ostream *os)
{
    *os << t.name;
}

const Twin kTwins[] = {
    {"Mp4Aac", "mp4", "aac", Damage::none, 1024, 44100},
    {"MatroskaAac", "mkv", "aac", Damage::none, 1024, 44100},
    {"MatroskaAacFromAPipe", "mkv", "aac", Damage::pipedMatroska, 1024, 44100},
    {"TsAac", "ts", "aac", Damage::none, 1024, 44100},
    {"FlvAac", "flv", "aac", Damage::none, 1024, 44100},
    {"Mp4Opus", "mp4", "libopus", Damage::none, 960, 48000},
    {"MatroskaOpus", "mkv", "libopus", Damage::none, 960, 48000},
    {"Mp4Mp3", "mp4", "libmp3lame", Damage::none, 1152, 44100},
    {"FlvMp3", "flv", "libmp3lame", Damage::none, 1152, 44100},
    {"TsMp3", "ts", "libmp3lame", Damage::none, 1152, 44100},
};

VideoFixtures::Recipe picture(const char *container)
{
    return recipeOf(container, kGop, 640, 480);
}

QString make(const Twin &t)
{
    return VideoFixtures::damaged(VideoFixtures::soundTwin(picture(t.container), t.codec), t.damage);
}

// The MP4 of the same streams.
Twin mp4Of(const Twin &t)
{
    Twin twin = t;
    twin.container = "mp4";
    twin.damage = Damage::none;
    return twin;
}

// A file opened as the player opens it: its picture first, then its sound.
struct Opened {
    explicit Opened(const QString &path, ReadLimits limits = smallLimits())
        : asset(MovieAsset::create(path, limits)), video(asset, 1, nullptr), videoStart(-video.toMediaTime(0).seconds())
    {
    }
    std::unique_ptr<AudioDecoder> sound() const
    {
        return std::make_unique<AudioDecoder>(asset, kRate, kChannels, videoStart);
    }
    std::shared_ptr<MovieAsset> asset;
    VideoDecoder video;
    double videoStart;
};

// At least `frames` sample frames (or what is left of the track).
QByteArray decodeFrames(AudioDecoder &sound, int frames)
{
    QByteArray out;
    while (out.size() < qsizetype(frames) * kChannels * 2 && sound.decode(out)) {
    }
    return out;
}

int16_t sampleAt(const QByteArray &bytes, int64_t frame)
{
    int16_t v = 0;
    std::memcpy(&v, bytes.constData() + frame * kChannels * 2, sizeof v);
    return v;
}

// Where samples decoded from `fileSeconds` on lie in the tool's decode: their offset in sample frames from where
// they belong, found as the best match of a stretch of them within a few sound frames either way.
struct Placement {
    int64_t offset = INT64_MAX;
    double match = 0; // the normalised correlation there
};

Placement placement(const VideoFixtures::ToolSound &tool, const QByteArray &ours, double fileSeconds, int reach)
{
    constexpr int kLead = 2048;   // the first samples after a seek, which the codec makes without what came before
    constexpr int kWindow = 4096; // compared
    Placement best;
    const int64_t ourFrames = ours.size() / (kChannels * 2), toolFrames = tool.samples.size() / (kChannels * 2);
    if (ourFrames < kLead + kWindow)
        return best;
    const int64_t expected = std::llround((fileSeconds - tool.firstSeconds) * kRate) + kLead;
    double ourEnergy = 0;
    for (int i = 0; i < kWindow; ++i)
        ourEnergy += double(sampleAt(ours, kLead + i)) * sampleAt(ours, kLead + i);
    for (int64_t at = std::max<int64_t>(0, expected - reach); at <= expected + reach && at + kWindow <= toolFrames;
         ++at) {
        double product = 0, energy = 0;
        for (int i = 0; i < kWindow; ++i) {
            const double theirs = sampleAt(tool.samples, at + i);
            product += double(sampleAt(ours, kLead + i)) * theirs;
            energy += theirs * theirs;
        }
        const double match = energy > 0 && ourEnergy > 0 ? product / std::sqrt(energy * ourEnergy) : 0;
        if (match > best.match) {
            best.match = match;
            best.offset = at - expected;
        }
    }
    return best;
}

} // namespace

class Sound : public testing::TestWithParam<Twin> {};

TEST_P(Sound, SamplesAfterASeekStartAtItsTime)
{
    const Twin &t = GetParam();
    const QString path = make(t);
    const VideoFixtures::ToolSound tool = VideoFixtures::toolSound(path, kRate, kChannels);
    ASSERT_FALSE(tool.samples.isEmpty()) << "the tool's decode";
    const Opened opened(path);
    const std::unique_ptr<AudioDecoder> sound = opened.sound();
    // One sound frame at the output rate.
    const int frame = int(std::ceil(double(t.frameSamples) * kRate / t.trackRate));
    // At the start, at a key frame, inside a group of pictures, near the end; back and forth.
    for (const double seconds : {18.0, 3.3, 10.0, 0.0, 18.6, 12.5, 12.5}) {
        sound->seek(seconds);
        const QByteArray samples = decodeFrames(*sound, 8192);
        const Placement p = placement(tool, samples, seconds + opened.videoStart, 4 * frame);
        EXPECT_GT(p.match, 0.9) << "at " << seconds << " s: no stretch of the tool's samples matches";
        EXPECT_LE(std::abs(p.offset), frame) << "at " << seconds << " s: " << p.offset << " samples off";
    }
}

TEST_P(Sound, ReadsNearlyWhatTheMp4OfTheSameStreamsReads)
{
    const Twin &t = GetParam();
    const ReadLimits limits = smallLimits();
    const QString path = make(t);
    struct Cost {
        int64_t open = 0, seek = 0;
    };
    const auto cost = [&](const QString &file) {
        const Opened opened(file);
        const std::unique_ptr<AudioDecoder> sound = opened.sound();
        Cost c;
        c.open = sound->bytesRead();
        // Near the end, as Play does there.
        sound->seek(0.9 * kFrames / kFps);
        EXPECT_FALSE(decodeFrames(*sound, kRate / 5).isEmpty());
        c.seek = sound->bytesRead() - c.open;
        return c;
    };
    const Cost ours = cost(path);
    const Cost mp4 = cost(make(mp4Of(t)));
    const int64_t size = QFileInfo(path).size();
    const int64_t group = VideoFixtures::largestGroupBytes(path);
    // The header, or what tells the sound's parameters (FFmpeg reads the last 250 kB of a transport stream for its
    // length at each opening).
    const int64_t tsTail = QString(t.container) == "ts" ? 512 << 10 : 0;
    EXPECT_LE(ours.open, 2 * mp4.open + limits.streamInfoBytes + tsTail)
        << "opening, of " << size << " bytes; the MP4: " << mp4.open;
    // Where the time lies (a search by time stamps, twice at most; Matroska's header and cues, or our own search), and
    // at most a group of pictures from the place found up to the time.
    const int64_t place = QString(t.container) == "ts" ? 2 * limits.seekBytes : (64 << 10) + limits.searchBytes;
    EXPECT_LE(ours.seek, 2 * mp4.seek + place + group)
        << "a seek near the end, of " << size << " bytes; the MP4: " << mp4.seek;
    EXPECT_LT(place + group, size / 2) << "the bound leaves most of the file unread";
}

INSTANTIATE_TEST_SUITE_P(Media, Sound, testing::ValuesIn(kTwins),
                         [](const testing::TestParamInfo<Twin> &info) { return std::string(info.param.name); });

TEST(SoundReads, AFileWithoutSoundIsNotOpenedAgain)
{
    const struct {
        const char *name;
        const char *container;
        Damage damage;
    } silent[] = {{"Mp4", "mp4", Damage::none},
                  {"Matroska", "mkv", Damage::none},
                  {"Ts", "ts", Damage::none},
                  {"FlvCut", "flv", Damage::cut}};
    for (const auto &t : silent) {
        const Opened opened(VideoFixtures::damaged(picture(t.container), t.damage));
        EXPECT_EQ(opened.asset->hasSoundTrack(), std::optional(false)) << t.name;
        const int64_t before = ProcessStats::bytesRead();
        try {
            opened.sound();
            ADD_FAILURE() << t.name << ": a sound decoder for a file without sound";
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("Le fichier ne contient aucune piste son.")) << t.name;
        }
        EXPECT_EQ(ProcessStats::bytesRead() - before, 0) << t.name << ": bytes read";
    }
    // Before any picture decoder has read the streams, the sound decoder looks for itself.
    const auto fresh = MovieAsset::create(VideoFixtures::make(picture("mkv")), smallLimits());
    EXPECT_THROW({ AudioDecoder unused(fresh, kRate, kChannels, 0); }, PlatformError);
    const auto withSound = MovieAsset::create(VideoFixtures::make(VideoFixtures::soundTwin(picture("mkv"), "aac")));
    EXPECT_FALSE(withSound->hasSoundTrack().has_value());
    AudioDecoder sound(withSound, kRate, kChannels, 0);
    EXPECT_FALSE(decodeFrames(sound, 1024).isEmpty());
    const VideoDecoder video(withSound, 1, nullptr);
    EXPECT_EQ(withSound->hasSoundTrack(), std::optional(true));
}

TEST(SoundReads, ACancelledSoundStopsReading)
{
    const Opened opened(make(kTwins[1]));
    std::atomic<bool> cancel{false};
    AudioDecoder sound(opened.asset, kRate, kChannels, opened.videoStart, &cancel);
    sound.seek(5);
    EXPECT_FALSE(decodeFrames(sound, 1024).isEmpty());
    cancel = true;
    const int64_t before = sound.bytesRead();
    sound.seek(15);
    QByteArray samples;
    while (sound.decode(samples)) {
    }
    EXPECT_LE(sound.bytesRead() - before, 64 << 10) << "read once cancelled";
    cancel = false;
    try {
        std::atomic<bool> stop{true};
        AudioDecoder stopped(opened.asset, kRate, kChannels, opened.videoStart, &stop);
        FAIL() << "opened";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("La lecture du fichier a été interrompue."));
    }
}

namespace {

bool hasSoundDevice()
{
    return !SoundOutput::defaultDevice().isNull();
}

} // namespace

TEST(SoundReads, PlayNearTheEndOfAMatroskaFileReadsAboutWhatItsMp4Reads)
{
    if (!hasSoundDevice())
        GTEST_SKIP() << "no sound device: the player plays without sound";
    // The bounds the files' assets were made with, not the process's.
    const auto played = [](const QString &path) {
        const std::shared_ptr<MovieAsset> asset = MovieAsset::create(path, smallLimits());
        Player player;
        player.replaceCurrentItem(asset);
        EXPECT_TRUE(spinUntil([&] { return !player.isBusy(); }));
        const int start = kFrames * 9 / 10;
        player.seek(MediaTime(start, kFps));
        EXPECT_TRUE(spinUntil([&] { return !player.isBusy(); }));
        EXPECT_EQ(VideoFixtures::frameIndexOf(player.currentFrameImage()), start);
        // The frames behind the one on screen are decoded ahead meanwhile: until the reads stop.
        for (int64_t last = -1, now = ProcessStats::bytesRead(); now != last; now = ProcessStats::bytesRead()) {
            last = now;
            spinUntil([] { return false; }, 300);
        }
        const int64_t before = ProcessStats::bytesRead();
        player.play();
        EXPECT_TRUE(spinUntil([&] { return VideoFixtures::frameIndexOf(player.currentFrameImage()) >= start + 15; }));
        const int64_t read = ProcessStats::bytesRead() - before;
        player.pause();
        return read;
    };
    const Twin mkv = kTwins[1];
    const int64_t ours = played(make(mkv));
    const int64_t mp4 = played(make(mp4Of(mkv)));
    const int64_t group = VideoFixtures::largestGroupBytes(make(mkv));
    const ReadLimits limits = smallLimits();
    std::printf("Play near the end: %lld bytes read from Matroska, %lld from MP4\n", static_cast<long long>(ours),
                static_cast<long long>(mp4));
    EXPECT_LE(ours, 2 * mp4 + (64 << 10) + limits.seekBytes + group)
        << "of " << QFileInfo(make(mkv)).size() << " bytes; the MP4: " << mp4;
}
