// Matroska's clusters, header and last blocks as our own parser reads them: from a few chosen bytes, and from
// whole files against the packets the ffprobe tool finds.
#include "ContainerTestSupport.h"

#include "fixtures/VideoFixtures.h"
#include "Platform/Media/Container/MatroskaScan.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace Container = Ffmpeg::Container;
namespace Id = Container::Ebml::Id;
using namespace EbmlBytes;

namespace {

// The searches every container has are reached through this shared scanner interface. What only
// Matroska has (hops, block times, key frames) is called straight from `Container::Matroska`.
const Container::UnitScanner &matroska()
{
    return Container::scannerOf(Container::Kind::matroska);
}

// A block of the given track, timed `relative` from its cluster.
QByteArray simpleBlock(int track, int16_t relative)
{
    // The payload is the track as a vint, two big-endian bytes of relative time, a flags byte and
    // six filler bytes. In a simple block the flag 0x80 marks a key frame. The cast to uint16_t
    // keeps the bits of a negative relative time.
    return element(Id::simpleBlock, vint(uint64_t(track)) + bigEndian(uint16_t(relative), 2) + QByteArray(1, '\x80') +
                                        QByteArray(6, 'p'));
}

// The same payload wrapped in a group. The flags byte stays 0 because a grouped block does not
// tell there whether it is a key frame: that follows from whether the group holds a reference to
// another block.
QByteArray groupedBlock(int track, int16_t relative)
{
    return element(Id::blockGroup, element(Id::block, vint(uint64_t(track)) + bigEndian(uint16_t(relative), 2) +
                                                          QByteArray(1, '\0') + QByteArray(6, 'p')));
}

// A cluster at `time` with video blocks (track 1) at +0, +40 (grouped) and +80, and a sound block (track 2).
QByteArray cluster(int64_t time)
{
    // For time 1000 the blocks stand at 1000, 1010 (sound), 1040 and 1080. Expected lists of video
    // times therefore hold 1000, 1040 and 1080, and a reader that ignores the track number shows
    // itself by the extra 1010. The timestamp has two bytes, so `time` must stay within 0 to
    // 65535.
    return element(Id::cluster, uintElement(Id::timestamp, uint64_t(time), 2) + simpleBlock(1, 0) + simpleBlock(2, 10) +
                                    groupedBlock(1, 40) + simpleBlock(1, 80));
}

// A small file: EBML header, segment with a seek head (to the cues when `seekToCues`), tracks (sound 2,
// video 1), three clusters at 0, 1000 and 2000, cues naming the clusters given.
struct SmallFile {
    QByteArray bytes;
    // Position of the first byte after the segment's id and size. The positions written inside the
    // file, in the seek head and the cues, count from here, while `clusters` and `cues` below
    // count from the start of the file.
    int64_t segmentData = 0;
    std::vector<int64_t> clusters; // positions in the file
    int64_t cues = 0;
};
// `cued` holds cluster indices from 0 to 2, written as cue points in the order given, so a test
// can name them out of order or leave some out. `seekShift` is added to the position in the seek
// entry only; the cues themselves stay where they are.
SmallFile smallFile(const std::vector<int> &cued, bool seekToCues = true, int64_t seekShift = 0)
{
    SmallFile file;
    const QByteArray ebml = element(Id::ebml, uintElement(0x4286, 1));
    const QByteArray tracks = element(
        Id::tracks, element(Id::trackEntry, uintElement(Id::trackNumber, 2) + uintElement(Id::trackType, 2)) +
                        element(Id::trackEntry, uintElement(Id::trackNumber, 1) + uintElement(Id::trackType, 1)));
    // Positions of the clusters and cues are needed before the seek head can be written, so its
    // size is fixed beforehand. Seek head and padding together must fill exactly this many bytes,
    // or every position worked out from it is wrong.
    constexpr int kSeekHead = 32; // padded with a Void element
    QByteArray clusters;
    std::vector<int64_t> relative;
    for (const int64_t time : {0, 1000, 2000}) {
        // Taken before the cluster is appended, so it is the cluster's start, counted from the
        // segment's data.
        relative.push_back(kSeekHead + tracks.size() + clusters.size());
        clusters += cluster(time);
    }
    QByteArray points;
    // The cue's time is the index times 1000, which must agree with the times in the loop above:
    // index 2 is the cluster at 2000. The position is the one relative to the segment's data, as
    // Matroska stores it.
    for (const int c : cued)
        points += element(Id::cuePoint, uintElement(0xB3, uint64_t(c) * 1000, 2) +
                                            element(Id::cueTrackPositions,
                                                    uintElement(0xF7, 1) +
                                                        uintElement(Id::cueClusterPosition, uint64_t(relative[c]), 4)));
    const int64_t cuesRelative = kSeekHead + tracks.size() + clusters.size();
    // Without `seekToCues` the entry names the tracks but still gives the position of the cues, so
    // a reader that goes by position alone would wrongly report them. The position has a fixed
    // width of four bytes, so a shift changes its value and not the length of the seek head.
    QByteArray seekHead = element(
        Id::seekHead, element(Id::seek, element(Id::seekId, id(seekToCues ? Id::cues : Id::tracks)) +
                                            uintElement(Id::seekPosition, uint64_t(cuesRelative + seekShift), 4)));
    // The 2 is the Void element's own id and size byte; the rest up to `kSeekHead` is its zero
    // content.
    seekHead += element(Id::voidElement, QByteArray(int(kSeekHead - seekHead.size() - 2), '\0'));
    const QByteArray body = seekHead + tracks + clusters + element(Id::cues, points);
    // The size is written in eight bytes whatever its value, so the segment's data starts 4 (id) +
    // 8 (size) bytes after the EBML header. The next line relies on that.
    file.bytes = ebml + id(Id::segment) + vint(uint64_t(body.size()), 8) + body;
    file.segmentData = ebml.size() + 4 + 8;
    for (const int64_t r : relative)
        file.clusters.push_back(file.segmentData + r);
    file.cues = file.segmentData + cuesRelative;
    return file;
}

} // namespace

// A cluster counts only if its timestamp comes near its start and what follows fits a cluster.
// This keeps a chance match of the id's bytes from being taken for a cluster.
TEST(MatroskaScan, AClusterIsFoundByItsTimestampAfterWhatMayComeFirst)
{
    const QByteArray block = simpleBlock(1, 0);
    const QByteArray timestamp = uintElement(Id::timestamp, 1234, 2);
    const QByteArray crc = element(Id::crc32, QByteArray(4, 'c'));
    const QByteArray padding = element(Id::voidElement, QByteArray(3, '\0'));
    const QByteArray position = uintElement(Id::position, 99, 2);
    const QByteArray previous = uintElement(Id::prevSize, 99, 2);
    struct Case {
        const char *name;
        QByteArray cluster;
        // Empty when the scan must not report a cluster at all.
        std::optional<int64_t> time;
    };
    // Up to three small elements may stand before the timestamp: checksum, padding and position
    // pass, and with the previous cluster's size as a fourth the cluster is refused. The case
    // "without a timestamp" does have one, but behind a block, which is too late. A correct
    // timestamp followed by a track entry is refused too, since the element after it is also
    // looked at.
    const Case cases[] = {
        {"its timestamp first", element(Id::cluster, timestamp + block), 1234},
        {"without a timestamp", element(Id::cluster, block + timestamp), std::nullopt},
        {"after a checksum and padding", element(Id::cluster, crc + padding + timestamp + block), 1234},
        {"after three elements", element(Id::cluster, crc + padding + position + timestamp + block), 1234},
        {"after four elements", element(Id::cluster, crc + padding + position + previous + timestamp), std::nullopt},
        {"after a large element", element(Id::cluster, element(Id::voidElement, QByteArray(300, '\0')) + timestamp),
         std::nullopt},
        {"of unknown size", unknownSizeElement(Id::cluster, timestamp + block), 1234},
        {"followed by what a cluster does not hold", element(Id::cluster, timestamp + element(Id::trackEntry, {})),
         std::nullopt},
        {"with a timestamp of nine bytes", element(Id::cluster, element(Id::timestamp, QByteArray(9, 1)) + block),
         std::nullopt},
        {"with a timestamp beyond the bytes", element(Id::cluster, timestamp).left(8), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The seven bytes in front put the cluster at position 7, so it has to be found among
        // other bytes and not just at the start of the file.
        const QByteArray bytes = QByteArray(7, 'x') + c.cluster + QByteArray(3, 'y');
        const ByteFile file(bytes);
        Container::FileBytes reader(file.path(), nullptr);
        const std::vector<Container::Unit> units = matroska().unitsIn(reader, 0, reader.size());
        // An assertion and not an expectation, because `units[0]` is read next. If it fails, the
        // cases after this one do not run.
        ASSERT_EQ(units.size(), c.time ? 1u : 0u);
        if (c.time) {
            EXPECT_EQ(units[0].pos, 7);
            EXPECT_EQ(units[0].time, *c.time);
        }
    }
}

// The sound track is written before the video track and has number 2, so a video track of 1 shows
// that the track's type was read and not simply the first entry taken.
TEST(MatroskaScan, TheHeaderFindsTheCuesThroughItsSeekHeadAndTheFirstVideoTrack)
{
    struct Case {
        const char *name;
        SmallFile file;
        bool hasCues;
    };
    // A seek entry is believed only when the cues element really starts at its position and the
    // entry names the cues. One byte off, the position falls inside the cues' id; in the last case
    // the position is right but the name is not. Both must give no cues, with `cuesPos` at -1.
    const Case cases[] = {
        {"a seek entry that leads to the cues", smallFile({0, 2}), true},
        {"a seek entry one byte off", smallFile({0, 2}, true, 1), false},
        {"a seek entry for another element", smallFile({0, 2}, false), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteFile file(c.file.bytes);
        Container::FileBytes reader(file.path(), nullptr);
        const Container::MatroskaHeader header = Container::readMatroskaHeader(reader);
        EXPECT_EQ(header.segmentData, c.file.segmentData);
        EXPECT_EQ(header.videoTrack, 1);
        EXPECT_EQ(header.hasCues, c.hasCues);
        EXPECT_EQ(header.cuesPos, c.hasCues ? c.file.cues : -1);
    }
    // A cut file: the seek entry points beyond its end.
    const SmallFile whole = smallFile({0, 2});
    // Cut where the third cluster starts. The tracks lie before the clusters and can still be
    // read, so losing the cues must not lose the video track.
    const ByteFile cut(whole.bytes.left(int(whole.clusters[2])));
    Container::FileBytes reader(cut.path(), nullptr);
    const Container::MatroskaHeader header = Container::readMatroskaHeader(reader);
    EXPECT_FALSE(header.hasCues);
    EXPECT_EQ(header.videoTrack, 1);
}

TEST(MatroskaScan, TheLastVideoTimesStartFromTheLastClusterTheCuesName)
{
    struct Case {
        const char *name;
        std::vector<int> cued;
        bool cut; // within the last block
        // The least number of times asked for. Whole clusters are returned, so there may be more.
        int wanted;
        std::vector<int64_t> times;
    };
    // The search starts at the cue with the farthest position, not the last one written: {2, 0}
    // still starts at 2000. With {0, 1} it starts at 1000 and reads on to the end, which gives six
    // times although three were wanted. With {2} and four wanted, the cluster at 2000 holds only
    // three video blocks, so the one at 1000 is added whole.
    const Case cases[] = {
        {"cues naming the last cluster", {0, 2}, false, 3, {2000, 2040, 2080}},
        {"cues naming the last cluster out of order", {2, 0}, false, 3, {2000, 2040, 2080}},
        {"cues naming the middle one last", {0, 1}, false, 3, {1000, 1040, 1080, 2000, 2040, 2080}},
        {"cues that give too few: clusters found backwards", {2}, false, 4, {1000, 1040, 1080, 2000, 2040, 2080}},
        {"no cues", {}, false, 3, {2000, 2040, 2080}},
        {"a cluster cut by the end of the file", {0, 2}, true, 2, {2000, 2040}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SmallFile small = smallFile(c.cued);
        // Three bytes before the cues lies inside the six filler bytes of the last block, at 2080.
        // The block is incomplete and must not be listed, and the cues are gone as well, so the
        // seek entry leads beyond the end.
        const ByteFile file(c.cut ? small.bytes.left(int(small.cues) - 3) : small.bytes);
        Container::FileBytes start(file.path(), nullptr);
        const Container::MatroskaHeader header = Container::readMatroskaHeader(start);
        Container::FileBytes reader(file.path(), nullptr);
        EXPECT_EQ(matroska().lastVideoTimes(reader, small.clusters[0], header, c.wanted, 0, 4096), c.times);
    }
}

TEST(MatroskaScan, AClusterEndsAtItsSizeOrAtTheNextTopLevelElement)
{
    const QByteArray known = cluster(500);
    // With its size unknown, a cluster has no end of its own: the reader must go through its
    // children until it meets an element that belongs outside a cluster, or the end of the file.
    const QByteArray unknown =
        unknownSizeElement(Id::cluster, uintElement(Id::timestamp, 500, 2) + simpleBlock(1, 0) + simpleBlock(1, 40));
    struct Case {
        const char *name;
        QByteArray bytes;
        std::vector<int64_t> times;
        int64_t end; // -1: not known
    };
    // The end of the file is a proper end for a cluster of unknown size, since nothing contradicts
    // it. A cluster whose known size reaches beyond the file has no known end, so the result is
    // -1, yet the times of its complete blocks, 500 and 540, are still given.
    const Case cases[] = {
        {"a known size", known + cluster(1500), {500, 540, 580}, known.size()},
        {"an unknown size, ended by a cluster", unknown + cluster(1500), {500, 540}, unknown.size()},
        {"an unknown size, ended by the cues", unknown + element(Id::cues, {}), {500, 540}, unknown.size()},
        {"an unknown size at the end of the file", unknown, {500, 540}, unknown.size()},
        {"cut within its last block", known.left(known.size() - 2), {500, 540}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteFile file(c.bytes);
        Container::FileBytes reader(file.path(), nullptr);
        std::vector<int64_t> times;
        EXPECT_EQ(Container::Matroska::clusterBlockTimes(reader, 0, 1, times), c.end);
        EXPECT_EQ(times, c.times);
    }
}

namespace {

// Bytes made of pieces one after the other, with where each cluster among them starts.
struct Layout {
    QByteArray bytes;
    std::vector<Container::Unit> clusters;
};
struct Piece {
    QByteArray bytes;
    // Set only for a piece that is a cluster; it must equal the timestamp written in `bytes`,
    // because the tests compare the two.
    std::optional<int64_t> clusterTime;
};
Layout layout(const std::vector<Piece> &pieces)
{
    Layout l;
    for (const Piece &piece : pieces) {
        // The length so far is where this piece will start, so the unit must be noted before the
        // piece is appended.
        if (piece.clusterTime)
            l.clusters.push_back(Container::Unit{l.bytes.size(), *piece.clusterTime, true});
        l.bytes += piece.bytes;
    }
    return l;
}

Piece clusterPiece(int64_t time)
{
    return {cluster(time), time};
}

} // namespace

// Hopping goes from element to element by the sizes they state, so it passes what may lie between
// clusters but must stop at bytes it cannot trust as a top-level element. Stopping early must be
// told apart from reaching the end of the file.
TEST(MatroskaScan, ClustersAreHoppedOverByTheirSizesAcrossWhatLiesBetweenThem)
{
    const Piece cues{element(Id::cues, element(Id::cuePoint, uintElement(0xB3, 0))), std::nullopt};
    const Piece tags{element(Id::tags, QByteArray(5, 't')), std::nullopt};
    const Piece padding{element(Id::voidElement, QByteArray(7, '\0')), std::nullopt};
    // An EBML id cannot start with a zero byte, so there is no element here whose size could be
    // used.
    const Piece zeros{QByteArray(4, '\0'), std::nullopt};
    // A well-formed element, but one that belongs inside a cluster. Meeting it between clusters
    // means the walk has lost its place.
    const Piece strayBlock{simpleBlock(1, 0), std::nullopt};
    const Piece unknownSize{unknownSizeElement(Id::cluster, uintElement(Id::timestamp, 1000, 2) + simpleBlock(1, 0)),
                            1000};
    Layout cut = layout({clusterPiece(0), clusterPiece(1000), clusterPiece(2000)});
    // Takes five of the last block's six filler bytes. The last cluster's timestamp is still
    // whole, so the cluster is found, but its size reaches beyond the file.
    cut.bytes.chop(5);
    struct Case {
        const char *name;
        Layout file;
        int64_t time;
        std::optional<size_t> atOrBefore; // the clusters found, by their index
        std::optional<size_t> after;
        bool reachedEnd;
        size_t seen; // the clusters met after the first one
        int hops = 8;
    };
    // For time 1500 the walk goes 0, 1000, 2000 and stops: 1000 is at or before, 2000 is after,
    // and the end was not needed. For 2500 no later cluster exists, so `reachedEnd` must be true
    // to prove it. A cluster of unknown size is still met and kept as a candidate, but there is no
    // way past it. With one hop allowed, the walk ends at 1000 without knowing whether 2000 lies
    // ahead.
    const Case cases[] = {
        {"one after the other", layout({clusterPiece(0), clusterPiece(1000), clusterPiece(2000)}), 1500, 1, 2, false,
         2},
        {"cues, tags and padding between them",
         layout({clusterPiece(0), cues, clusterPiece(1000), padding, tags, clusterPiece(2000)}), 1500, 1, 2, false, 2},
        {"a time in the last one", layout({clusterPiece(0), clusterPiece(1000), clusterPiece(2000)}), 2500, 2,
         std::nullopt, true, 2},
        {"cues after the last one", layout({clusterPiece(0), clusterPiece(1000), cues}), 2500, 1, std::nullopt, true,
         1},
        {"a file cut inside the last one", cut, 2500, 2, std::nullopt, true, 2},
        {"the first one after the time", layout({clusterPiece(0), clusterPiece(1000)}), -1, std::nullopt, 0, false, 0},
        {"bytes that are not an element between them", layout({clusterPiece(0), zeros, clusterPiece(1000)}), 1500, 0,
         std::nullopt, false, 0},
        {"a block between them", layout({clusterPiece(0), strayBlock, clusterPiece(1000)}), 1500, 0, std::nullopt,
         false, 0},
        {"one of unknown size", layout({clusterPiece(0), unknownSize, clusterPiece(2000)}), 1500, 1, std::nullopt,
         false, 1},
        {"more clusters than hops", layout({clusterPiece(0), clusterPiece(1000), clusterPiece(2000)}), 2500, 1,
         std::nullopt, false, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteFile file(c.file.bytes);
        Container::FileBytes reader(file.path(), nullptr);
        std::vector<Container::Unit> seen;
        const Container::Matroska::ClusterHops hops =
            Container::Matroska::hopClusters(reader, c.file.clusters[0], c.time, c.hops, &seen);
        // Only positions are compared, as optionals, so that a cluster missing on one side is a
        // plain mismatch and nothing empty is read.
        const auto posOf = [](const std::optional<Container::Unit> &unit) {
            return unit ? std::optional(unit->pos) : std::nullopt;
        };
        const auto expectedPos = [&](std::optional<size_t> index) {
            return index ? std::optional(c.file.clusters[*index].pos) : std::nullopt;
        };
        EXPECT_EQ(posOf(hops.bracket.atOrBefore), expectedPos(c.atOrBefore));
        EXPECT_EQ(posOf(hops.bracket.after), expectedPos(c.after));
        EXPECT_EQ(hops.reachedEnd, c.reachedEnd);
        // The answer is final when the time lies before the first cluster, when a later cluster
        // was found, or when the end was reached. Otherwise a nearer cluster may still lie ahead,
        // and `atOrBefore` is only the best one so far.
        EXPECT_EQ(hops.settled(), !c.atOrBefore || c.after || c.reachedEnd);
        ASSERT_EQ(seen.size(), c.seen);
        for (size_t i = 0; i < seen.size(); ++i) {
            // The starting cluster is known to the caller and is not in `seen`, hence the shift by
            // one.
            EXPECT_EQ(seen[i].pos, c.file.clusters[i + 1].pos) << i;
            EXPECT_EQ(seen[i].time, c.file.clusters[i + 1].time) << i;
        }
    }
}

TEST(MatroskaScan, TheKeyFrameOfATimeIsReadFromTheHeadersOfItsClustersBlocks)
{
    // Blocks of track 1 in decoding order, at +0 (key), +40, +80 (grouped, refers to another), +120 (grouped, refers
    // to none), +160; a key block of track 2 at +130.
    const auto block = [](int track, int16_t relative, bool key) {
        return element(Id::simpleBlock, vint(uint64_t(track)) + bigEndian(uint16_t(relative), 2) +
                                            QByteArray(1, key ? '\x80' : '\0') + QByteArray(6, 'p'));
    };
    // The reference stands last in the group, behind the block and another element. Whether the
    // block is a key frame is therefore known only after the group has been read to its end.
    const auto group = [](int16_t relative, bool refers) {
        const QByteArray inner =
            element(Id::block, vint(1) + bigEndian(uint16_t(relative), 2) + QByteArray(1, '\0') + QByteArray(6, 'p'));
        return element(Id::blockGroup,
                       inner + uintElement(0x9B, 40) + (refers ? uintElement(Id::referenceBlock, 40) : QByteArray()));
    };
    const QByteArray blocks = block(1, 0, true) + block(1, 40, false) + group(80, true) + group(120, false) +
                              block(2, 130, true) + block(1, 160, false);
    const QByteArray whole = element(Id::cluster, uintElement(Id::timestamp, 1000, 2) + blocks);
    // Cut inside the group at +120.
    const QByteArray cut = whole.left(whole.indexOf(group(120, false)) + 5);
    // Shown out of decoding order: a key frame at +100 after a frame at +200.
    const QByteArray reordered = element(Id::cluster, uintElement(Id::timestamp, 1000, 2) + block(1, 0, true) +
                                                          block(1, 200, false) + block(1, 100, true));
    // The second cluster has a key frame at 2000. A search for 5000 must still answer 1120,
    // because only the cluster asked about may be read.
    const QByteArray unknown = unknownSizeElement(Id::cluster, uintElement(Id::timestamp, 1000, 2) + blocks) +
                               element(Id::cluster, uintElement(Id::timestamp, 2000, 2) + block(1, 0, true));
    struct Case {
        const char *name;
        QByteArray bytes;
        int64_t time;
        std::optional<int64_t> key;
        int track = 1;
        // How far beyond the wanted time a frame may lie without ending the search. It is needed
        // where frames are stored in another order than they are shown.
        int64_t slack = 0;
    };
    // In `reordered` the blocks come as 1000 (key), 1200, 1100 (key), and the time is 1150. With a
    // slack of 100 the frame at 1200 is below 1250, so reading goes on and finds 1100. With a
    // slack of 10 it is beyond 1160, reading stops there, and the answer is 1000.
    const Case cases[] = {
        {"at a key block", whole, 1000, 1000},
        {"after a block that is not a key frame", whole, 1079, 1000},
        {"at a grouped block that refers to another", whole, 1080, 1000},
        {"at a grouped block that refers to none", whole, 1120, 1120},
        {"after the last block", whole, 5000, 1120},
        {"before the first block", whole, 999, std::nullopt},
        {"of another track", whole, 5000, 1130, 2},
        {"in a file cut inside a block", cut, 5000, 1000},
        {"a later frame within the slack", reordered, 1150, 1100, 1, 100},
        {"a later frame beyond the slack", reordered, 1150, 1000, 1, 10},
        {"in a cluster of unknown size, ended by the next one", unknown, 5000, 1120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteFile file(c.bytes);
        Container::FileBytes reader(file.path(), nullptr);
        EXPECT_EQ(Container::Matroska::lastKeyIn(reader, 0, c.track, c.time, c.slack), c.key);
    }
}

TEST(MatroskaScan, TheLastFramesAreFoundByHoppingFromTheFirstCluster)
{
    const SmallFile small = smallFile({});
    const QByteArray cutInside = small.bytes.left(int(small.cues) - 3);
    struct Case {
        const char *name;
        QByteArray bytes;
        int wanted;
        int hops;
        std::vector<int64_t> times;
    };
    // The last cluster has three video blocks, so a fourth wanted frame brings in the whole
    // cluster before it. When the hops run out before the end, the result is empty and not the
    // times of the last cluster reached, which would pass for the end of the file.
    const Case cases[] = {
        {"the last cluster", small.bytes, 3, 8, {2000, 2040, 2080}},
        {"and the one before it for more frames", small.bytes, 4, 8, {1000, 1040, 1080, 2000, 2040, 2080}},
        {"a file cut inside its last block", cutInside, 2, 8, {2000, 2040}},
        {"hops that do not reach the end", small.bytes, 3, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteFile file(c.bytes);
        Container::FileBytes start(file.path(), nullptr);
        const Container::MatroskaHeader header = Container::readMatroskaHeader(start);
        Container::FileBytes reader(file.path(), nullptr);
        // The start given is the segment's data, not a cluster, so the seek head and the tracks
        // have to be passed on the way to the first cluster.
        EXPECT_EQ(Container::Matroska::lastClusterTimes(reader, small.segmentData, header, c.wanted, c.hops, 4096),
                  c.times);
    }
}

namespace {

struct WholeFile {
    const char *name;
    VideoFixtures::Recipe recipe;
    VideoFixtures::Damage damage;
};

// GoogleTest finds this by the argument's type and uses it to show the parameter; without it a
// failure would print the struct's raw bytes. It must stay in the same namespace as `WholeFile`.
void PrintTo(const WholeFile &f, std::ostream *os)
{
    *os << f.name;
}

VideoFixtures::Recipe wholeRecipe(const char *codec, const char *container, bool audio)
{
    VideoFixtures::Recipe r;
    r.width = 320;
    r.height = 240;
    r.frames = 150;
    r.gop = 15;
    r.codec = codec;
    r.container = container;
    r.audio = audio;
    return r;
}

// The names become part of the test names, so they must differ from each other and hold only
// letters and digits.
const WholeFile kWholeFiles[] = {
    {"H264WithSound", wholeRecipe("libx264", "mkv", true), VideoFixtures::Damage::none},
    {"Vp9InWebm", wholeRecipe("libvpx-vp9", "webm", false), VideoFixtures::Damage::none},
    {"WrittenToAPipe", wholeRecipe("libx264", "mkv", true), VideoFixtures::Damage::pipedMatroska},
};

} // namespace

class MatroskaFiles : public testing::TestWithParam<WholeFile> {};

TEST_P(MatroskaFiles, ClustersBlocksAndLastTimesAreThoseOfTheToolsPackets)
{
    const WholeFile &w = GetParam();
    const QString path = w.damage == VideoFixtures::Damage::none ? VideoFixtures::make(w.recipe)
                                                                 : VideoFixtures::damaged(w.recipe, w.damage);
    std::vector<ToolPacket> video;
    // Stream 0 is the tool's index of the video. It is not the Matroska track number, which comes
    // from the header and is at least 1.
    for (const ToolPacket &packet : toolPackets(path))
        if (packet.stream == 0)
            video.push_back(packet);
    ASSERT_EQ(int(video.size()), w.recipe.frames);
    std::vector<int64_t> toolTimes;
    for (const ToolPacket &packet : video)
        toolTimes.push_back(packet.pts.value());

    Container::FileBytes start(path, nullptr);
    const Container::MatroskaHeader header = Container::readMatroskaHeader(start);
    // The file written to a pipe is expected to have no cues that the header can find, so the
    // searches below have to do without them.
    EXPECT_EQ(header.hasCues, w.damage == VideoFixtures::Damage::none);
    ASSERT_GE(header.videoTrack, 1);

    // Every cluster, and the times of the blocks in each: the tool's packets, in file order, cluster by cluster.
    Container::FileBytes file(path, nullptr);
    const std::vector<Container::Unit> clusters = matroska().unitsIn(file, 0, file.size());
    ASSERT_GE(clusters.size(), 4u);
    std::vector<int64_t> times;
    for (size_t i = 0; i < clusters.size(); ++i) {
        const size_t before = times.size();
        // The times are appended, so `times` grows into the list for the whole file, and the
        // growth since `before` is this cluster's share.
        const int64_t end = Container::Matroska::clusterBlockTimes(file, clusters[i].pos, header.videoTrack, times);
        // Clusters must join without a gap: each ends where the next starts. The last one ends at
        // the cues, or at the end of the file when it was written to a pipe.
        EXPECT_EQ(end, i + 1 < clusters.size()                   ? clusters[i + 1].pos
                       : w.damage == VideoFixtures::Damage::none ? header.cuesPos
                                                                 : file.size());
        ASSERT_GT(times.size(), before) << "cluster " << i;
        // The tool's packets whose positions lie between this cluster's start and the next one's.
        // Comparing counts for each cluster shows a block credited to the wrong one, which the
        // joined list of times would hide.
        const auto inside = std::count_if(video.begin(), video.end(), [&](const ToolPacket &packet) {
            return packet.pos > clusters[i].pos && (i + 1 == clusters.size() || packet.pos < clusters[i + 1].pos);
        });
        EXPECT_EQ(int64_t(times.size() - before), inside) << "cluster " << i;
    }
    EXPECT_EQ(times, toolTimes);

    // The last frames, from the end: the last of the tool's times.
    for (const int64_t piece : {4096, 64 << 10}) {
        Container::FileBytes tail(path, nullptr);
        const std::vector<int64_t> last = matroska().lastVideoTimes(tail, clusters[0].pos, header, 16, 16 * 33, piece);
        ASSERT_GE(last.size(), 16u) << "piece " << piece;
        // More than 16 times may come back, so the comparison starts as many entries before the
        // end of the tool's list as were returned.
        EXPECT_TRUE(std::equal(last.begin(), last.end(), toolTimes.end() - int64_t(last.size()))) << "piece " << piece;
    }

    // Each cluster's time, and the times just before and after it, lie between the clusters the search finds.
    for (size_t i = 0; i < clusters.size(); ++i) {
        // With clusters at 1000 and 2000, the time 1999 belongs to the first, while 2000 and 2001
        // belong to the second. One before the first cluster's time there is nothing at or before,
        // and from the last cluster's time on there is nothing after.
        for (const int64_t time : {clusters[i].time - 1, clusters[i].time, clusters[i].time + 1}) {
            Container::FileBytes search(path, nullptr);
            const Container::Bracket bracket = Container::locate(matroska(), search, 0, time, 4096);
            // Gives the first cluster strictly later than `time`, so the one before it is at or
            // before. This needs the clusters sorted by time, which their order in the file
            // provides here.
            const auto after = std::upper_bound(clusters.begin(), clusters.end(), time,
                                                [](int64_t t, const Container::Unit &u) { return t < u.time; });
            // Must stop the test on a mismatch: if the search found a cluster where none is
            // expected, `std::prev` below would step before the first element.
            ASSERT_EQ(bracket.atOrBefore.has_value(), after != clusters.begin()) << time;
            if (bracket.atOrBefore) {
                EXPECT_EQ(bracket.atOrBefore->pos, std::prev(after)->pos) << time;
            }
            ASSERT_EQ(bracket.after.has_value(), after != clusters.end()) << time;
            if (bracket.after) {
                EXPECT_EQ(bracket.after->pos, after->pos) << time;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Media, MatroskaFiles, testing::ValuesIn(kWholeFiles),
                         [](const testing::TestParamInfo<WholeFile> &info) { return std::string(info.param.name); });
