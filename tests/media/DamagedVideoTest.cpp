// What a decoder reads of a file, and the stills it gives, on the containers the window opens and on damaged or
// forged copies of them, with the read bounds made small so that small files show what large ones do. The stills
// and durations are those of the ffmpeg tool's own decode of every frame.
#include "fixtures/VideoFixtures.h"
#include "Models/Models.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/MovieAsset.h"
#include "ReadTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>

namespace {

using Ffmpeg::ReadLimits;
using Ffmpeg::VideoDecoder;
using VideoFixtures::Damage;

constexpr int kFps = 30;
constexpr int kFrames = kReadTestFrames; // 20 s
constexpr int kGop = 30;

ReadLimits damagedLimits()
{
    ReadLimits limits = smallLimits();
    limits.openBytes = 128 << 10;
    return limits;
}

struct Case {
    const char *name;
    const char *codec;
    const char *container;
    Damage damage;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

const Case kCases[] = {
    {"Mp4", "libx264", "mp4", Damage::none},
    {"Matroska", "libx264", "mkv", Damage::none},
    {"MatroskaFromAPipe", "libx264", "mkv", Damage::pipedMatroska},
    {"MatroskaCut", "libx264", "mkv", Damage::cut},
    {"MatroskaWithAStrayBlockTime", "libx264", "mkv", Damage::strayBlockTime},
    {"WebM", "libvpx-vp9", "webm", Damage::none},
    {"WebMCut", "libvpx-vp9", "webm", Damage::cut},
    {"Flv", "libx264", "flv", Damage::none},
    {"FlvCut", "libx264", "flv", Damage::cut},
    {"FlvWithAWrongLastTagSize", "libx264", "flv", Damage::wrongLastTagSize},
    {"FlvWithAForgedLastTag", "libx264", "flv", Damage::forgedLastTag},
    {"FlvWithoutKeyFlags", "libx264", "flv", Damage::noKeyFlags},
    {"Ts", "libx264", "ts", Damage::none},
    {"TsCut", "libx264", "ts", Damage::cut},
    {"TsWithOneKeyFrame", "libx264", "ts", Damage::singleKeyFrame},
    {"TsWithAStretchWithoutTimes", "libx264", "ts", Damage::timelessStretch},
    {"TsJoinedWithAGap", "libx264", "ts", Damage::joinedWithGap},
    {"ProgramStream", "mpeg2video", "vob", Damage::none},
    {"AviWithARandomIndex", "libx264", "avi", Damage::randomIndex},
    {"RawH264", "libx264", "mp4", Damage::elementary},
};

QString make(const Case &c)
{
    VideoFixtures::Recipe recipe;
    recipe.width = 320;
    recipe.height = 240;
    recipe.frames = kFrames;
    recipe.gop = kGop;
    recipe.codec = c.codec;
    recipe.container = c.container;
    return VideoFixtures::damaged(recipe, c.damage);
}

// Where frame k of the pattern lies on the timeline: one after the other at the frame rate; in the joined
// streams, the second half from where the tool shows its first frame, some 5000 s after the first half.
struct Timeline {
    double secondHalf = 0;
    double at(int k) const
    {
        return secondHalf > 0 && k >= kFrames / 2 ? secondHalf + double(k - kFrames / 2) / kFps : double(k) / kFps;
    }
};

int64_t ptsAt(const VideoDecoder &decoder, double seconds)
{
    return decoder.toPts(MediaTime(std::llround(seconds * 1e6), 1000000));
}

// The pattern's frame shown at a time, or -1 with the decoder's error.
int frameAt(VideoDecoder &decoder, double seconds, QString *error)
{
    const std::optional<VideoDecoder::Frame> frame = decoder.frameAt(ptsAt(decoder, seconds), error);
    return frame ? VideoFixtures::frameIndexOf(decoder.toImage(*frame)) : -1;
}

// The bytes this process has read from files so far: also what a decoder that fails to open has read.
int64_t processBytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A still made by a decoder opened for it on a file of its own: the pattern's frame (-1 on failure) with the error,
// and the bytes the still read after the opening.
struct Still {
    int frame = -1;
    QString error;
    int64_t bytes = 0;
};

Still stillOf(const QString &path, const ReadLimits &limits, double seconds)
{
    VideoDecoder decoder(MovieAsset::create(path, limits), 2, nullptr);
    Still still;
    const int64_t before = decoder.bytesRead();
    still.frame = frameAt(decoder, seconds, &still.error);
    still.bytes = decoder.bytesRead() - before;
    return still;
}

} // namespace

class Damaged : public testing::TestWithParam<Case> {};

TEST_P(Damaged, ReadsStayBoundedAndStillsAreTheToolsFrames)
{
    const Case &c = GetParam();
    const QString path = make(c);
    const ReadLimits limits = damagedLimits();
    const int64_t size = QFileInfo(path).size();
    // The most bytes between two key frames, of the stream before its damage (FFmpeg reads an AVI's random index as
    // key frames); in the stretch without times, counted from the key frame before it, the last one with a time.
    const Case undamaged{c.name, c.codec, c.container, Damage::none};
    const int64_t group = VideoFixtures::largestGroupBytes(
        c.damage == Damage::timelessStretch || c.damage == Damage::elementary ? path : make(undamaged));

    // The ffmpeg tool's frames are the pattern's, one after the other at the frame rate (but the joined streams'
    // gap), where its times are the file's own: not for the stray time, nor the forged tag, nor the frames without.
    const std::vector<std::optional<double>> tool = VideoFixtures::toolFrameTimes(path);
    const int frames = c.damage == Damage::forgedLastTag ? kFrames : int(tool.size());
    Timeline timeline;
    if (c.damage == Damage::joinedWithGap) {
        ASSERT_GT(tool.size(), size_t(kFrames / 2));
        timeline.secondHalf = tool[kFrames / 2].value_or(0);
        ASSERT_NEAR(timeline.secondHalf, 5000, 1);
    }
    const auto timeOf = [&](const Case &, int k) { return timeline.at(k); };
    ASSERT_GE(frames, c.damage == Damage::cut ? kFrames / 2 : kFrames) << "frames the tool decodes";
    for (int k = 0; k < frames; ++k) {
        if (tool[k] && c.damage != Damage::strayBlockTime)
            EXPECT_NEAR(*tool[k], timeOf(c, k), 0.002) << "the tool's frame " << k;
    }
    if (c.damage == Damage::strayBlockTime)
        EXPECT_GT(tool[kFrames / 2 - 1].value_or(0), timeOf(c, kFrames / 2 - 1) + 20) << "the stray time";

    // Opening reads the header, what tells the streams' parameters, the end of the file and the first group of
    // pictures; a second decoder of the same file does not look for the end again.
    const auto asset = MovieAsset::create(path, limits);
    std::optional<VideoDecoder> decoder;
    ASSERT_NO_THROW(decoder.emplace(asset, 2, nullptr));
    const int64_t rawScan = c.damage == Damage::elementary ? limits.rawScanBytes : 0;
    // (FFmpeg reads the last 250 kB of a transport stream for its length at each opening.)
    const int64_t tsTail = QString(c.container) == "ts" ? 512 << 10 : 0;
    const int64_t openBound = limits.streamInfoBytes + 3 * limits.tailMaxBytes + 2 * group + rawScan + tsTail;
    EXPECT_LE(decoder->bytesRead(), openBound) << "of " << size << " bytes";
    const VideoDecoder second(asset, 2, nullptr);
    EXPECT_LE(second.bytesRead(), limits.streamInfoBytes + 2 * group + tsTail + (rawScan > 0 ? size : 0));
    if (c.damage != Damage::singleKeyFrame && c.damage != Damage::elementary && c.damage != Damage::timelessStretch)
        EXPECT_LT(openBound, size) << "the bound leaves most of the file unread";

    // The length: from the start of the first frame to the end of the last.
    const double length = timeOf(c, frames - 1) + 1.0 / kFps;
    EXPECT_NEAR(decoder->duration().seconds(), length, 1.01 / kFps);

    // A still in the middle costs about the decoding from the key frame before it, whatever came before.
    {
        VideoDecoder fresh(asset, 2, nullptr);
        const int64_t before = fresh.bytesRead();
        QString error;
        const int middle = kFrames / 2 + kGop / 2;
        EXPECT_EQ(frameAt(fresh, timeOf(c, middle) + 0.5 / kFps, &error), middle) << error.toStdString();
        // With one key frame, decoding reads the file up to the middle: it is read about once, not again and again.
        // Else the search for the place: twice at most, by FFmpeg's binary search in transport streams and on AVI's
        // broken index, by our own in Matroska and FLV, whose seeks land on a cluster or tag that may start a group
        // of pictures earlier.
        const QString container = c.container;
        const bool ours = container == "mkv" || container == "webm" || container == "flv";
        const int64_t seeks = container == "ts" || c.damage == Damage::randomIndex ? 2 * limits.seekBytes
                              : ours                                               ? 2 * limits.searchBytes + group
                                                                                   : 0;
        const int64_t stillBound =
            c.damage == Damage::singleKeyFrame ? size + size / 4 : 2 * group + limits.keyWaitBytes + seeks;
        EXPECT_LE(fresh.bytesRead() - before, stillBound) << "of " << size << " bytes";
    }

    // Every frame, in an order that jumps back and forth. In the stretch without times a still may instead fail at
    // once, in French, where no key frame with a time lies before it within the bounds.
    const auto mayFail = [&](int k) {
        return c.damage == Damage::timelessStretch && k >= kFrames / 3 && k < kFrames / 3 + kFrames / 5;
    };
    int wrong = 0, failed = 0;
    QString firstError;
    for (int i = 0; i < frames; ++i) {
        const int k = int((int64_t(i) * 37) % frames);
        QString error;
        const int shown = frameAt(*decoder, timeOf(c, k) + 0.5 / kFps, &error);
        if (shown < 0 && mayFail(k))
            EXPECT_EQ(error, QStringLiteral("aucune image clé n'a été trouvée avant cet instant"));
        else if (shown < 0 && failed++ == 0)
            firstError = QStringLiteral("frame %1: %2").arg(k).arg(error);
        if (shown >= 0 && shown != k && wrong++ < 5)
            ADD_FAILURE() << "frame " << shown << " instead of " << k;
    }
    EXPECT_EQ(failed, 0) << "first: " << firstError.toStdString();
    EXPECT_EQ(wrong, 0);

    // Past the end, a still fails in French.
    QString error;
    EXPECT_EQ(frameAt(*decoder, length + 1, &error), -1);
    EXPECT_EQ(error, QStringLiteral("l'instant demandé est après la fin de la vidéo"));
}

TEST(Reads, AStillInAGapIsTheFrameBeforeItWhateverCameFirst)
{
    const Case c{"TsJoinedWithAGap", "libx264", "ts", Damage::joinedWithGap};
    const QString path = make(c);
    const int last = kFrames / 2 - 1; // the last frame before the gap
    const Timeline timeline{VideoFixtures::toolFrameTimes(path).at(kFrames / 2).value_or(5000)};
    for (const double before : {-1.0, timeline.at(kFrames - 10), timeline.at(10), timeline.at(last)}) {
        VideoDecoder decoder(path, 2);
        QString error;
        if (before >= 0)
            frameAt(decoder, before, &error);
        EXPECT_EQ(frameAt(decoder, 2000, &error), last)
            << "after a still at " << before << " s: " << error.toStdString();
        EXPECT_EQ(frameAt(decoder, 4999, &error), last)
            << "after a still at " << before << " s: " << error.toStdString();
    }
}

TEST(Reads, AVideoThatEndsBeforeItStartsHasNoLengthAndSaysSoInFrench)
{
    // Its last pictures are timed before its first: the length is not known, rather than none at all.
    const QString path = make({"TsJoinedBackwards", "libx264", "ts", Damage::joinedBackwards});
    const VideoDecoder decoder(path, 2);
    EXPECT_FALSE(decoder.duration().isValid()) << decoder.duration().seconds() << " s";
    try {
        MovieAsset::create(path)->loadDuration().result();
        FAIL() << "a length";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("La durée de la vidéo est inconnue."));
    }
}

INSTANTIATE_TEST_SUITE_P(Media, Damaged, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(Reads, ACancelledOpeningStopsAtOnceAndSaysSo)
{
    VideoFixtures::Recipe recipe;
    recipe.container = "mkv";
    const QString path = VideoFixtures::make(recipe);
    const std::atomic<bool> cancel{true};
    try {
        VideoDecoder decoder(MovieAsset::create(path), 1, nullptr, &cancel);
        FAIL() << "opened";
    } catch (const PlatformError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("La lecture du fichier a été interrompue."));
    }
    // A file whose end nobody waits for any more: the end is not looked for, and a decoder still opens.
    const auto asset = MovieAsset::create(path);
    asset->cancelEndSearch();
    const VideoDecoder decoder(asset, 1, nullptr);
    EXPECT_FALSE(asset->knownEnd().has_value());
}

TEST(Reads, AFileWhosePicturesDoNotDecodeIsRefusedInFrenchAndFreesWhatItOpened)
{
    VideoFixtures::Recipe recipe;
    const QString path = VideoFixtures::damaged(recipe, Damage::blankPictures);
    // (Built with AddressSanitizer, whatever a refused opening leaves allocated is reported as a leak.)
    for (int i = 0; i < 3; ++i) {
        try {
            VideoDecoder decoder(path, 2);
            FAIL() << "opened";
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("Le fichier n'est pas une vidéo lisible."));
        }
    }
}

TEST(Reads, AnFlvWhoseTagsDoNotChainIsRefusedInFrenchAfterItsFirstTags)
{
    // FFmpeg searches such a file to its end for two tags that chain, while it learns the streams' parameters.
    ReadLimits limits = damagedLimits();
    limits.chainBytes = 16 << 10;
    for (const Damage damage : {Damage::zeroedTagSizes, Damage::zeroedDataSizes}) {
        const QString path = VideoFixtures::damaged(recipeOf("flv", kGop), damage);
        const int64_t size = QFileInfo(path).size();
        const int64_t before = processBytesRead();
        try {
            VideoDecoder decoder(MovieAsset::create(path, limits), 2, nullptr);
            ADD_FAILURE() << "opened";
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("Le fichier n'est pas une vidéo lisible."));
        }
        // The tags searched, in pieces of probeBytes, and what QFile reads ahead; far less than the opening's bound.
        const int64_t bound = limits.chainBytes + limits.probeBytes + (32 << 10);
        EXPECT_LE(processBytesRead() - before, bound) << "of " << size << " bytes, damage " << int(damage);
        EXPECT_LT(bound, limits.openBytes);
    }
}

TEST(Reads, FilesThatDoNotListTheirStreamsAreReadNoFurtherThanTheirBoundToLearnThem)
{
    // Transport and program streams and FLV: FFmpeg reads their start up to its bound; with a header that lists the
    // streams, it stops once they are known.
    struct Case {
        const char *codec;
        const char *container;
        bool headerless;
    };
    for (const Case c : {Case{"mpeg2video", "ts", true}, Case{"mpeg2video", "mpg", true}, Case{"libx264", "flv", true},
                         Case{"libx264", "mkv", false}}) {
        VideoFixtures::Recipe recipe = recipeOf(c.container, kGop, 640, 360);
        recipe.codec = c.codec;
        recipe.bitRate = "4M";
        const QString path = VideoFixtures::make(recipe);
        const auto opening = [&](int64_t headerlessInfoBytes) {
            ReadLimits limits = smallLimits();
            limits.streamInfoBytes = 1 << 20;
            limits.headerlessInfoBytes = headerlessInfoBytes;
            const auto asset = MovieAsset::create(path, limits);
            asset->end([] { return MovieAsset::End{}; }, nullptr); // no end search
            VideoDecoder decoder(asset, 2, nullptr);
            EXPECT_EQ(decoder.displaySize(), QSize(640, 360)) << c.container;
            return decoder.bytesRead();
        };
        const int64_t unbounded = opening(0), bounded = opening(64 << 10);
        SCOPED_TRACE(c.container);
        if (c.headerless) {
            EXPECT_GE(unbounded - bounded, 128 << 10);
            EXPECT_LE(bounded, (64 << 10) + (128 << 10)); // and the first picture, in pieces of 32 KiB
        } else {
            EXPECT_EQ(bounded, unbounded);
        }
    }
}

TEST(Reads, ATransportStreamWithoutItsProgramTablesOpensWithinTheOpeningsBound)
{
    // Without the tables that list its streams, FFmpeg reads on through a transport stream for them while it reads
    // the header: up to its own bound, on every context opened for the file, that of the search for the end too.
    const ReadLimits limits = damagedLimits();
    const QString intact = VideoFixtures::damaged(recipeOf("ts", kGop), Damage::none);
    QFile in(intact);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    ASSERT_EQ(bytes.size() % 188, 0);
    const auto pidOf = [&](qsizetype at) { return (uint8_t(bytes[at + 1]) & 0x1f) << 8 | uint8_t(bytes[at + 2]); };
    // The streams' own packets: those whose first payload starts a PES packet (00 00 01); the tables are left out.
    std::set<int> streams;
    for (qsizetype at = 0; at + 188 <= bytes.size(); at += 188) {
        const bool start = uint8_t(bytes[at + 1]) & 0x40;
        const int adaptation = (uint8_t(bytes[at + 3]) >> 4) & 3;
        const qsizetype payload = at + 4 + (adaptation & 2 ? 1 + uint8_t(bytes[at + 4]) : 0);
        if (start && (adaptation & 1) && payload + 3 <= at + 188 && bytes.mid(payload, 3) == QByteArray("\0\0\1", 3))
            streams.insert(pidOf(at));
    }
    ASSERT_FALSE(streams.empty());
    QByteArray kept;
    for (qsizetype at = 0; at + 188 <= bytes.size(); at += 188)
        if (streams.count(pidOf(at)))
            kept += bytes.mid(at, 188);
    ASSERT_LT(kept.size(), bytes.size()) << "the tables";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sans-tables.ts"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(kept), kept.size());
    out.close();

    const auto opened = [&](const QString &file) {
        VideoDecoder decoder(MovieAsset::create(file, limits), 2, nullptr);
        return std::pair(decoder.bytesRead(), decoder.duration());
    };
    const auto [intactBytes, intactLength] = opened(intact);
    const auto [bareBytes, bareLength] = opened(path);
    // (Read in pieces of 32 KiB.)
    const int64_t bound = limits.openBytes + limits.streamInfoBytes + (64 << 10);
    EXPECT_LE(bareBytes, intactBytes + bound) << "of " << kept.size() << " bytes";
    EXPECT_LT(intactBytes + bound, kept.size()) << "the bound leaves most of the file unread";
    // The end is still found where the intact file's is.
    EXPECT_NEAR(bareLength.seconds(), intactLength.seconds(), 1e-9);
}

TEST(Reads, ATransportStreamWhoseSoundRunsOnAfterItsPicturesEndsWithItsLastPicture)
{
    // A minute of sound after the last picture: the demuxer gives that picture only at the end of the file, and its
    // search by time stamps looks for it from there, through more sound than a seek may read.
    VideoFixtures::Recipe recipe = recipeOf("ts", kGop);
    recipe.audio = true;
    recipe.audioCodec = "mp2";
    recipe.soundSeconds = kFrames / kFps + 60;
    const QString path = VideoFixtures::make(recipe);
    ReadLimits limits = smallLimits();
    limits.tailMaxBytes = 2 << 20; // the end search reads back past the sound to the last pictures
    VideoDecoder decoder(MovieAsset::create(path, limits), 2, nullptr);
    EXPECT_NEAR(decoder.duration().seconds(), double(kFrames) / kFps, 0.5 / kFps);
    for (const int frame : {kFrames / 2, kFrames - 1, kFrames - 16, 40}) {
        QString error;
        EXPECT_EQ(frameAt(decoder, (frame + 0.5) / kFps, &error), frame) << error.toStdString();
    }
}

TEST(Reads, DecodingOnIntoAStretchOfAnFlvWhoseTagsDoNotChainReadsABoundedPartOfIt)
{
    // The first damaged tag makes FFmpeg search the rest of the file for two tags that chain.
    ReadLimits limits = damagedLimits();
    limits.seekBytes = 64 << 10; // (no search by time stamps in FLV)
    VideoFixtures::Recipe recipe = recipeOf("flv", kGop);
    recipe.bFrames = false; // the pictures in the order they are shown: the damage starts after the middle one
    const int last = kFrames / 2 - 1;
    // From a still ten frames earlier, the still of the last whole picture decodes on into the damage.
    const auto decodingOn = [&](const QString &path) {
        VideoDecoder decoder(MovieAsset::create(path, limits), 2, nullptr);
        QString error;
        EXPECT_EQ(frameAt(decoder, (last - 10 + 0.5) / kFps, &error), last - 10) << error.toStdString();
        const int64_t before = decoder.bytesRead();
        EXPECT_EQ(frameAt(decoder, (last + 0.5) / kFps, &error), last) << error.toStdString();
        return decoder.bytesRead() - before;
    };
    const int64_t intact = decodingOn(VideoFixtures::damaged(recipe, Damage::none));
    const QString path = VideoFixtures::damaged(recipe, Damage::zeroedLateTagSizes);
    const int64_t size = QFileInfo(path).size();
    // A packet's read stops within about what a key frame's wait may read (in pieces of 32 KiB); the damaged half is
    // far more.
    const int64_t bound = intact + limits.seekBytes + limits.keyWaitBytes + size / 10 + (32 << 10);
    EXPECT_LE(decodingOn(path), bound) << "of " << size << " bytes";
    EXPECT_LT(bound - intact, size / 2 - size / 10);
}

// Groups of pictures of 8 s, larger than the bytes read at one place to find a time or the end, as those of large
// files are: Matroska with a cluster for each of them, FLV.
struct LongGroups {
    const char *name;
    const char *container;
    Damage damage;
};

void PrintTo(const LongGroups &c, std::ostream *os)
{
    *os << c.name;
}

class LongGroupsOfPictures : public testing::TestWithParam<LongGroups> {};

TEST_P(LongGroupsOfPictures, StillsReadAboutWhatTheMp4TwinsReadAndTheLengthEndsWithTheLastFrame)
{
    const LongGroups &c = GetParam();
    constexpr int kLongGop = 8 * kFps;
    const QString path = VideoFixtures::damaged(recipeOf(c.container, kLongGop), c.damage);
    const QString twin = VideoFixtures::make(recipeOf("mp4", kLongGop));
    const ReadLimits limits = damagedLimits();
    const int64_t size = QFileInfo(path).size();
    ASSERT_GT(size / 3, limits.searchBytes) << "groups larger than a search reads";

    // The length: up to the end of the last frame the tool decodes (the cut file's header tells the whole length).
    const int frames = int(VideoFixtures::toolFrameTimes(path).size());
    ASSERT_GE(frames, c.damage == Damage::gopClustersCut ? kFrames / 2 : kFrames);
    const double length = double(frames) / kFps;
    EXPECT_NEAR(MovieAsset::create(path, limits)->duration().seconds(), length, 1.01 / kFps);

    // Right after a key frame, late in its group, and in the last group; past the end of the cut file.
    for (const double at : {1.5, 8.05, 12.5, 15.9, 17.5}) {
        const Still still = stillOf(path, limits, at);
        if (at >= length) {
            EXPECT_EQ(still.frame, -1) << at << " s";
            EXPECT_EQ(still.error, QStringLiteral("l'instant demandé est après la fin de la vidéo")) << at << " s";
            EXPECT_LE(still.bytes, 4 << 10) << at << " s";
            continue;
        }
        const Still mp4 = stillOf(twin, limits, at);
        const int due = int(at * kFps);
        EXPECT_EQ(still.frame, due) << at << " s: " << still.error.toStdString();
        EXPECT_EQ(mp4.frame, due) << at << " s: " << mp4.error.toStdString();
        // Beyond the decoding from the key frame: Matroska's header and cues, and our own search (a few headers).
        EXPECT_LE(still.bytes, 2 * mp4.bytes + limits.searchBytes) << at << " s, of " << size << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Media, LongGroupsOfPictures,
                         testing::Values(LongGroups{"MatroskaWithCues", "mkv", Damage::gopClusters},
                                         LongGroups{"MatroskaWithoutCues", "mkv", Damage::gopClustersPiped},
                                         LongGroups{"MatroskaCutInsideACluster", "mkv", Damage::gopClustersCut},
                                         LongGroups{"Flv", "flv", Damage::none}),
                         [](const testing::TestParamInfo<LongGroups> &info) { return std::string(info.param.name); });

TEST(Reads, AStillOnAKeyFrameOfATransportStreamWithBFramesReadsAboutWhatItsMp4TwinReads)
{
    // A search by decoding times that lands just after the key frame's own decoding time misses it.
    const ReadLimits limits = damagedLimits();
    const QString path = VideoFixtures::make(recipeOf("ts", kGop, 640, 360));
    const QString twin = VideoFixtures::make(recipeOf("mp4", kGop, 640, 360));
    for (const int key : {4 * kGop, 10 * kGop, 16 * kGop}) {
        const double at = (key + 0.5) / kFps;
        const Still still = stillOf(path, limits, at);
        const Still mp4 = stillOf(twin, limits, at);
        EXPECT_EQ(still.frame, key) << still.error.toStdString();
        EXPECT_EQ(mp4.frame, key) << mp4.error.toStdString();
        // Beyond the decoding: one search by time stamps, which reads a few pieces of 32 KiB.
        EXPECT_LE(still.bytes, 2 * mp4.bytes + (160 << 10)) << "frame " << key;
    }
}
