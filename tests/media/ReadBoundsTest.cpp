// What each read step of a decoder reads, on files made so that a step that reads more than it needs shows it: the
// search for the end, the stills with the search for their place and the wait for their key frame. The read bounds
// are made small, so that small files show what large ones do; the bounds of the tests come from the files, as the
// ffmpeg tool reads them.
#include "fixtures/VideoFixtures.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/FrameStore.h"
#include "Platform/Media/MovieAsset.h"
#include "ReadTestSupport.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>

namespace {

using Ffmpeg::ReadLimits;
using Ffmpeg::VideoDecoder;
using VideoFixtures::Damage;

constexpr int kFps = 30;
constexpr int kFrames = kReadTestFrames; // 20 s
// What is read of a Matroska file's start for its tracks and for where its cues lie.
constexpr int64_t kMatroskaHead = 64 << 10;
// FFmpeg reads a file in pieces of this size.
constexpr int64_t kPiece = 32 << 10;

// The key frames of the video as the ffmpeg tool reads their packets: those with a time, from the first frame's time,
// and where they start in the file.
struct Key {
    double time = 0;
    int64_t pos = 0;
};

struct Keys {
    std::vector<Key> keys;
    int64_t size = 0;

    explicit Keys(const QString &path) : size(QFileInfo(path).size())
    {
        QProcess process;
        process.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "packet=pts_time,pos,flags", "-of", "csv=p=0", path});
        process.waitForFinished(-1);
        double first = INFINITY;
        for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.trimmed().split(',');
            bool timed = false, placed = false;
            const double time = fields.value(0).toDouble(&timed);
            const int64_t pos = fields.value(1).toLongLong(&placed);
            if (!timed || !placed)
                continue;
            first = std::min(first, time);
            if (fields.value(2).startsWith('K'))
                keys.push_back({time, pos});
        }
        for (Key &key : keys)
            key.time -= first;
    }
    // The last key frame at or before t (seconds from the first frame).
    Key atOrBefore(double t) const
    {
        Key found;
        for (const Key &key : keys)
            if (key.time <= t + 1e-6)
                found = key;
        return found;
    }
    // Where the first key frame after t starts: the decoding for t reads up to there, and a few frames beyond.
    int64_t nextAfter(double t) const
    {
        for (const Key &key : keys)
            if (key.time > t + 1e-6)
                return key.pos;
        return size;
    }
    // The bytes of the group of pictures shown at t.
    int64_t groupAt(double t) const { return nextAfter(t) - atOrBefore(t).pos; }
};

int64_t ptsAt(const VideoDecoder &decoder, double seconds)
{
    return decoder.toPts(MediaTime(std::llround(seconds * 1e6), 1000000));
}

} // namespace

// The end of the video: the bytes that the first decoder of a file reads beyond what a second one reads, which finds
// it known.
namespace {

struct EndCase {
    const char *name;
    std::function<QString()> file;
    // The most the search reads, from the file and the limits.
    std::function<int64_t(const QString &, const ReadLimits &)> bound;
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

int64_t endSearchBytes(const QString &path, const ReadLimits &limits)
{
    const auto asset = MovieAsset::create(path, limits);
    const VideoDecoder first(asset, 2, nullptr);
    const VideoDecoder second(asset, 2, nullptr);
    EXPECT_TRUE(asset->knownEnd().has_value());
    EXPECT_NEAR(first.duration().seconds(), double(kFrames) / kFps, 0.5 / kFps);
    return first.bytesRead() - second.bytesRead();
}

// Matroska with cues: from the start of the file to the last cluster they name, which holds the last frames. What
// lies after that cluster (the cues, padding), however long, is not read.
int64_t fromTheCues(const QString &path, const ReadLimits &limits)
{
    return std::min<int64_t>(QFileInfo(path).size(), kMatroskaHead) + limits.tailBytes;
}

const EndCase kEndCases[] = {
    {"MatroskaWithCues", [] { return VideoFixtures::damaged(recipeOf("mkv", kFps), Damage::none); }, fromTheCues},
    {"MatroskaWithPaddingAfterItsCues",
     [] { return VideoFixtures::damaged(recipeOf("mkv", kFps), Damage::voidAfterCues); }, fromTheCues},
    {"MatroskaWithCuesAndLongGroups",
     [] { return VideoFixtures::damaged(recipeOf("mkv", 8 * kFps), Damage::gopClusters); }, fromTheCues},
    // Matroska without cues, its clusters larger than the most read back from the end: from the first cluster on by
    // their sizes, a few headers, then the blocks' headers of the last cluster.
    {"MatroskaWithoutCuesAndWithClustersLargerThanTheTail",
     [] { return VideoFixtures::damaged(recipeOf("mkv", 8 * kFps), Damage::gopClustersPiped); },
     [](const QString &, const ReadLimits &limits) { return kMatroskaHead + 2 * limits.tailBytes; }},
    // FLV: back from the end by the sizes written after the tags, a few headers.
    {"Flv", [] { return VideoFixtures::damaged(recipeOf("flv", kFps), Damage::none); },
     [](const QString &, const ReadLimits &limits) { return limits.tailBytes; }},
};

} // namespace

class EndSearchBytes : public testing::TestWithParam<EndCase> {};

TEST_P(EndSearchBytes, ReadsNoMoreThanWhatTheFileTellsOfItsEnd)
{
    const EndCase &c = GetParam();
    const QString path = c.file();
    const ReadLimits limits = smallLimits();
    const int64_t bound = c.bound(path, limits);
    const int64_t read = endSearchBytes(path, limits);
    EXPECT_GT(read, 0);
    EXPECT_LE(read, bound);
    // The bound is well below what a search backwards from the end would read.
    EXPECT_LT(bound, kMatroskaHead + limits.tailMaxBytes);
}

INSTANTIATE_TEST_SUITE_P(Media, EndSearchBytes, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

TEST(ReadBounds, TheEndSearchReadsNothingOfThePaddingAfterTheCues)
{
    const ReadLimits limits = smallLimits();
    const QString plain = VideoFixtures::damaged(recipeOf("mkv", kFps), Damage::none);
    const QString padded = VideoFixtures::damaged(recipeOf("mkv", kFps), Damage::voidAfterCues);
    ASSERT_GT(QFileInfo(padded).size() - QFileInfo(plain).size(), limits.tailMaxBytes);
    EXPECT_EQ(endSearchBytes(padded, limits), endSearchBytes(plain, limits));
}

// Stills, each from a decoder of its own on a file of its own, after its opening: the frame shown, the key frame its
// decoding starts from, and the bytes read.
namespace {

struct Facts {
    const Keys &keys;
    const ReadLimits &limits;
    double at; // the last still's time
};

struct StillCase {
    const char *name;
    std::function<QString()> file;
    std::vector<double> times; // the stills, in order, by one decoder
    // The most all of them read.
    std::function<int64_t(const Facts &)> bound;
};

void PrintTo(const StillCase &c, std::ostream *os)
{
    *os << c.name;
}

const StillCase kStillCases[] = {
    // With cues, the seek goes to the key frame, and stills further on in its group decode on from the one before.
    {"MatroskaWithCuesForwardInALongGroup",
     [] { return VideoFixtures::damaged(recipeOf("mkv", 8 * kFps), Damage::gopClusters); },
     {8.5, 11.05, 13.5, 15.9},
     // (The cues, and the last piece read past the still.)
     [](const Facts &f) { return kMatroskaHead + f.keys.groupAt(f.at) + 2 * kPiece; }},
    // Without cues, back to the start of a long group: the demuxer's seek there, told of the cluster after the first
    // one, does not read on through the first one for the next key frame. Decoding reads up to 5 s of the 8 s group,
    // then up to 0.5 s: within 6 s of it.
    {"MatroskaWithoutCuesBackToItsStart",
     [] { return VideoFixtures::damaged(recipeOf("mkv", 8 * kFps), Damage::gopClustersPiped); },
     {5.0, 0.5},
     [](const Facts &f) { return kMatroskaHead + f.keys.groupAt(0) * 6 / 8; }},
    // FLV with a megabyte without a tag after its first half: the search for a place stops within its bound in it,
    // and the decoding goes on from where the search got to (here the start).
    {"FlvWithALongTagBeforeIt",
     [] { return VideoFixtures::damaged(recipeOf("flv", kFps), Damage::emptyTagStretch); },
     {2.5},
     [](const Facts &f) { return 2 * f.limits.searchBytes + f.keys.nextAfter(f.at) + f.limits.keyWaitBytes; }},
};

} // namespace

class StillBytes : public testing::TestWithParam<StillCase> {};

TEST_P(StillBytes, ReadAboutTheDecodingFromTheLastKeyFrameBeforeThem)
{
    const StillCase &c = GetParam();
    const QString path = c.file();
    const ReadLimits limits = smallLimits();
    const Keys keys(path);
    ASSERT_GT(keys.keys.size(), size_t(1));
    const auto asset = MovieAsset::create(path, limits);
    VideoDecoder decoder(asset, 2, nullptr);
    const int64_t before = decoder.bytesRead();
    for (const double at : c.times) {
        QString error;
        const std::optional<VideoDecoder::Frame> frame = decoder.frameAt(ptsAt(decoder, at), &error);
        ASSERT_TRUE(frame) << at << " s: " << error.toStdString();
        EXPECT_EQ(VideoFixtures::frameIndexOf(decoder.toImage(*frame)), int(at * kFps)) << at << " s";
        // The frames decoded for it, without a gap up to it, start at its key frame: not one before.
        const Ffmpeg::FrameStore::Run run = decoder.store()->runEndingAt(frame->pts);
        EXPECT_NEAR(decoder.toMediaTime(run.oldest).seconds(), keys.atOrBefore(at).time, 0.5 / kFps) << at << " s";
    }
    const int64_t bound = c.bound(Facts{keys, limits, c.times.back()});
    EXPECT_LE(decoder.bytesRead() - before, bound) << "of " << keys.size << " bytes";
    EXPECT_LT(bound, keys.size * 2 / 3) << "the bound leaves much of the file unread";
}

INSTANTIATE_TEST_SUITE_P(Media, StillBytes, testing::ValuesIn(kStillCases),
                         [](const testing::TestParamInfo<StillCase> &info) { return std::string(info.param.name); });
