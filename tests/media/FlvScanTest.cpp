// FLV's tags as our own parser reads them: from a few chosen bytes, and from whole files against the packets
// the ffprobe tool finds.
#include "ContainerTestSupport.h"

#include "fixtures/VideoFixtures.h"
#include "Platform/Media/Container/FlvScan.h"
#include "Platform/Media/Container/MatroskaScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace Container = Ffmpeg::Container;

namespace {

const Container::UnitScanner &flv()
{
    return Container::scannerOf(Container::Kind::flv);
}

// The nine-byte header and the four-byte size field that stands before the first tag.
constexpr int64_t kDataStart = 13;

// Type 18 is script data, 9 video and 8 sound. The time is the decoding time in milliseconds; a
// picture's presentation time is this plus the offset stored in its data.
struct TagSpec {
    int type;
    uint32_t time;
    QByteArray data;
};

// Script data, then pictures presented at 66, 33, 67 and 133 ms in decoding order, with sound between them.
const std::vector<TagSpec> &tagSpecs()
{
    // The offsets give the presentation times: 0 + 66, 33 + 0, 67 + 0 and 100 + 33. Tags 1 and 6
    // are the key frames, which the walk back further down relies on. Tests refer to tags by their
    // index here, so a change to the list changes what they expect.
    static const std::vector<TagSpec> specs = {
        {18, 0, QByteArray(20, 'm')},
        {9, 0, FlvBytes::avcPicture(66)},
        {8, 0, QByteArray(5, 'a')},
        {9, 33, FlvBytes::avcPicture(0, false)},
        {9, 67, FlvBytes::avcPicture(0, false)},
        {8, 70, QByteArray(5, 'a')},
        {9, 100, FlvBytes::avcPicture(33)},
    };
    return specs;
}

// The file of those tags, with one of them changed; and where each tag starts.
struct SmallFlv {
    QByteArray bytes;
    std::vector<int64_t> starts;
};
// The change gets each tag's index and its bytes, including the four-byte size written after it.
// Starts are taken from the growing file, so they stay right even if a change alters a tag's
// length.
SmallFlv smallFlv(const std::function<void(size_t, QByteArray &)> &change = {})
{
    SmallFlv file;
    file.bytes = FlvBytes::header();
    for (size_t i = 0; i < tagSpecs().size(); ++i) {
        QByteArray tag = FlvBytes::tag(tagSpecs()[i].type, tagSpecs()[i].time, tagSpecs()[i].data);
        if (change)
            change(i, tag);
        file.starts.push_back(file.bytes.size());
        file.bytes += tag;
    }
    return file;
}

} // namespace

// Three ways of reading are tried on each file: forwards from the first tag, a search for a tag
// from some point on, and backwards from the end. The same damage affects them differently, since
// the size inside a tag leads forwards and the one after it leads backwards.
TEST(FlvScan, TagsChainByTheSizesWrittenAfterThem)
{
    struct Case {
        const char *name;
        SmallFlv file;
        std::vector<size_t> units;      // the tags found in the whole file
        size_t searchedFrom;            // the first tag found from this one's start on
        std::optional<size_t> first;    // ... is this one
        std::vector<int64_t> lastTimes; // the presentation times of the last pictures
    };
    const Case cases[] = {
        {"a chain that agrees", smallFlv(), {0, 1, 2, 3, 4, 5, 6}, 3, 3, {66, 33, 67, 133}},
        {"a zeroed size after a tag",
         smallFlv([](size_t i, QByteArray &tag) {
             // The last four bytes are the size written after the tag. Walking forwards still
             // gives every tag, but a search cannot confirm tag 3 and begins at 4. From the end,
             // the walk gets no further back than tag 4, which leaves the times 67 and 133.
             if (i == 3)
                 tag.replace(tag.size() - 4, 4, QByteArray(4, '\0'));
         }),
         {0, 1, 2, 3, 4, 5, 6},
         3,
         4,
         {67, 133}},
        {"a zeroed data size",
         smallFlv([](size_t i, QByteArray &tag) {
             // Bytes 1 to 3 of a tag are its data size. With zero there the next tag is not where
             // it should be, so the forward walk ends with tag 2 and does not give tag 3 either.
             if (i == 3)
                 tag.replace(1, 3, QByteArray(3, '\0'));
         }),
         {0, 1, 2},
         3,
         4,
         {67, 133}},
        {"a tag cut by the end of the file",
         [] {
             // This leaves one byte of the four-byte size after the last tag. The tag then does
             // not count as whole, so its time, 133, is missing as well.
             SmallFlv file = smallFlv();
             file.bytes.chop(3);
             return file;
         }(),
         {0, 1, 2, 3, 4, 5},
         6,
         std::nullopt,
         {66, 33, 67}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteFile file(c.file.bytes);
        Container::FileBytes reader(file.path(), nullptr);
        std::vector<Container::Unit> expected;
        // A unit carries the tag's decoding time, not the time its picture is shown: tag 1 has 0
        // here and 66 among the last times.
        for (const size_t i : c.units)
            expected.push_back(Container::Unit{c.file.starts[i], tagSpecs()[i].time, tagSpecs()[i].type == 9});
        const std::vector<Container::Unit> units = flv().unitsIn(reader, kDataStart, reader.size());
        ASSERT_EQ(units.size(), expected.size());
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].pos, expected[i].pos) << i;
            EXPECT_EQ(units[i].time, expected[i].time) << i;
            EXPECT_EQ(units[i].video, expected[i].video) << i;
        }
        const std::optional<Container::Unit> first =
            Container::firstUnitFrom(flv(), reader, c.file.starts[c.searchedFrom], reader.size(), 4096);
        ASSERT_EQ(first.has_value(), c.first.has_value());
        if (first) {
            EXPECT_EQ(first->pos, c.file.starts[*c.first]);
        }
        Container::FileBytes tail(file.path(), nullptr);
        // The times come in decoding order and are not sorted, hence 66 before 33.
        EXPECT_EQ(flv().lastVideoTimes(tail, kDataStart, {}, 16, 0, 4096), c.lastTimes);
    }
}

TEST(FlvScan, AFileChainsAtItsStartWhenATagNearItDoes)
{
    // Damages the tags from the first index up to, but not including, the second. An upper index
    // of 99 is beyond the last tag and so means all of them.
    const auto zeroed = [](size_t from, size_t to, bool dataSize) {
        return smallFlv([=](size_t i, QByteArray &tag) {
            if (i < from || i >= to)
                return;
            if (dataSize)
                tag.replace(1, 3, QByteArray(3, '\0'));
            else
                tag.replace(tag.size() - 4, 4, QByteArray(4, '\0'));
        });
    };
    // The first three tags lack a matching size after them, so none of them can confirm a chain.
    const SmallFlv late = zeroed(0, 3, false); // the chain starts at the fourth tag
    const struct {
        const char *name;
        QByteArray bytes;
        // The limit leaves out its own end: a search of exactly the distance to the fourth tag
        // does not reach it.
        int64_t searched; // from the first tag
        // False is kept for an FLV whose tags do not chain near its start. Bytes that are no FLV
        // at all give true.
        bool chains;
    } cases[] = {
        {"whole", smallFlv().bytes, 4096, true},
        {"every size after a tag zeroed", zeroed(0, 99, false).bytes, 4096, false},
        {"every data size zeroed", zeroed(0, 99, true).bytes, 4096, false},
        {"a chain from the fourth tag", late.bytes, 4096, true},
        {"a chain from the fourth tag, beyond the search", late.bytes, late.starts[3] - kDataStart, false},
        {"not an FLV", QByteArray(512, 'x'), 4096, true},
    };
    for (const auto &c : cases) {
        const ByteFile file(c.bytes);
        Container::FileBytes reader(file.path(), nullptr);
        EXPECT_EQ(Container::Flv::chainsAtStart(reader, c.searched, 4096), c.chains) << c.name;
    }
}

TEST(FlvScan, TheFirstTagLiesWhereTheHeaderSays)
{
    // The header's last four bytes hold its own length, most significant first, and the size field
    // after it adds four: 9 gives 13 and 12 gives 16. A stated length of 8 is refused, being less
    // than the header itself. The explicit lengths are needed because the strings contain zero
    // bytes.
    const struct {
        QByteArray header;
        std::optional<int64_t> dataStart;
    } cases[] = {
        {FlvBytes::header(), kDataStart},
        {QByteArray("FLV\x01\x05\x00\x00\x00\x0c", 9), 16},           // a longer header
        {QByteArray("FLV\x01\x05\x00\x00\x00\x08", 9), std::nullopt}, // shorter than a header
        {QByteArray("FLX\x01\x05\x00\x00\x00\x09", 9), std::nullopt},
        {QByteArray("FLV\x01\x05\x00\x00", 7), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Container::Flv::dataStartOf(Container::bytesOf(c.header)), c.dataStart) << c.header.toHex().data();
}

TEST(FlvScan, AChainStartsWhereATagsSizeAgreesAndAnotherFollowsIt)
{
    // Bytes before the first tag, and a range that starts within a tag: the chain starts at the next whole tag.
    const SmallFlv file = smallFlv();
    // The three bytes in front look like the start of a video tag but lead to no real one. They
    // also move each tag by 3, which is why 3 is added to the starts below.
    const ByteFile bytes(QByteArray("\x09\x00\x00", 3) + file.bytes);
    Container::FileBytes reader(bytes.path(), nullptr);
    // One byte into tag 2, so that tag can no longer be found and the four from tag 3 on remain.
    const std::vector<Container::Unit> units = flv().unitsIn(reader, file.starts[2] + 3 + 1, reader.size());
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[0].pos, file.starts[3] + 3);
    // Only the tags that start before the end of the range.
    const std::vector<Container::Unit> upTo = flv().unitsIn(reader, file.starts[3] + 3, file.starts[5] + 3);
    ASSERT_EQ(upTo.size(), 2u);
    EXPECT_EQ(upTo[1].pos, file.starts[4] + 3);
}

// The walk goes from a tag to the one before it by the size written between them, and checks that
// tag's own size before trusting the step. It gives the first key frame it meets that is shown at
// or before the time, and nothing when a step does not agree.
TEST(FlvScan, AKeyFrameIsFoundWalkingBackByTheSizesWrittenBeforeTags)
{
    // The size written after tag i, replaced.
    const auto withSizeAfter = [](size_t tag, std::function<uint32_t(const SmallFlv &)> size) {
        SmallFlv file = smallFlv();
        // The size after a tag fills the four bytes just before the next one, so this cannot be
        // used for the last tag. Replacing four bytes with four keeps the starts valid.
        const int64_t at = file.starts[tag + 1] - 4;
        file.bytes.replace(int(at), 4, bigEndian(size(file), 4));
        return file;
    };
    struct Case {
        const char *name;
        SmallFlv file;
        size_t from;
        // Compared with the time a picture is shown: tag 6 is decoded at 100 but shown at 133, so
        // 132 passes it over and leads to tag 1, shown at 66.
        int64_t time;
        std::optional<size_t> key; // the tag found
        // The limit counts the tag the walk starts from. From tag 6 to tag 1 is six tags, so 6 is
        // enough and 5 is not.
        int tags = 64;
        // A key frame that lies before this offset must not be given.
        int64_t dataStart = kDataStart;
    };
    // The size that spans two tags leads from tag 4 exactly to the start of tag 2, a real tag. It
    // is still refused, because the data size in tag 2 does not match the step. The size equal to
    // the start of tag 4 would lead to offset -4.
    const Case cases[] = {
        {"the tag walked from, shown before the time", smallFlv(), 6, 200, 6},
        {"a key frame shown after the time: the one before it", smallFlv(), 6, 132, 1},
        {"back over pictures and sound", smallFlv(), 4, 70, 1},
        {"only key frames shown after the time", smallFlv(), 4, 65, std::nullopt},
        {"a zeroed size on the way", withSizeAfter(3, [](const SmallFlv &) { return 0u; }), 6, 132, std::nullopt},
        {"a size that spans two tags",
         withSizeAfter(3, [](const SmallFlv &f) { return uint32_t(f.starts[4] - f.starts[2] - 4); }), 6, 132,
         std::nullopt},
        {"a size that leads before the file's start",
         withSizeAfter(3, [](const SmallFlv &f) { return uint32_t(f.starts[4]); }), 6, 132, std::nullopt},
        {"more tags on the way than allowed", smallFlv(), 6, 132, std::nullopt, 5},
        {"just as many tags as allowed", smallFlv(), 6, 132, 1, 6},
        {"the key frame before the data's start", smallFlv(), 4, 70, std::nullopt, 64, smallFlv().starts[2]},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteFile file(c.file.bytes);
        Container::FileBytes reader(file.path(), nullptr);
        const std::optional<Container::Unit> key =
            Container::Flv::lastKeyTag(reader, c.file.starts[c.from], c.dataStart, c.time, c.tags);
        ASSERT_EQ(key.has_value(), c.key.has_value());
        if (key) {
            EXPECT_EQ(key->pos, c.file.starts[*c.key]);
            // The result holds the decoding time, although the search compared the time shown.
            EXPECT_EQ(key->time, tagSpecs()[*c.key].time);
            EXPECT_TRUE(key->video);
        }
    }
}

namespace {

struct WholeFile {
    const char *name;
    VideoFixtures::Damage damage;
};

// GoogleTest finds this by its name and uses it to print the parameter instead of its raw bytes.
void PrintTo(const WholeFile &f, std::ostream *os)
{
    *os << f.name;
}

const WholeFile kWholeFiles[] = {
    {"H264WithSound", VideoFixtures::Damage::none},
    {"WrongLastTagSize", VideoFixtures::Damage::wrongLastTagSize},
};

} // namespace

class FlvFiles : public testing::TestWithParam<WholeFile> {};

// Compares our reading of a generated file with the packets the tool lists, for a sound file and
// for one whose last tag has a wrong size after it. The same expectations hold for both, so that
// damage must cost no tag and no time.
TEST_P(FlvFiles, TagsAndLastTimesAreThoseOfTheToolsPackets)
{
    VideoFixtures::Recipe recipe;
    recipe.width = 320;
    recipe.height = 240;
    recipe.frames = 150;
    recipe.gop = 15;
    recipe.audio = true;
    recipe.container = "flv";
    const QString path = GetParam().damage == VideoFixtures::Damage::none
                             ? VideoFixtures::make(recipe)
                             : VideoFixtures::damaged(recipe, GetParam().damage);
    const std::vector<ToolPacket> packets = toolPackets(path);
    std::vector<int64_t> toolTimes; // the pictures', in decoding order
    for (const ToolPacket &packet : packets)
        if (packet.stream == 0)
            toolTimes.push_back(packet.pts.value());
    ASSERT_EQ(int(toolTimes.size()), recipe.frames);

    // Every packet starts a tag of its time; the other tags are the few that carry no picture or sound.
    Container::FileBytes file(path, nullptr);
    const std::vector<Container::Unit> units = flv().unitsIn(file, kDataStart, file.size());
    // Packets are matched to tags by position, since the file also has tags that belong to no
    // packet. The tag's time must be the packet's decoding time.
    for (const ToolPacket &packet : packets) {
        const auto unit =
            std::find_if(units.begin(), units.end(), [&](const Container::Unit &u) { return u.pos == packet.pos; });
        ASSERT_NE(unit, units.end()) << "packet at " << packet.pos;
        EXPECT_EQ(unit->time, packet.dts.value()) << "packet at " << packet.pos;
        EXPECT_EQ(unit->video, packet.stream == 0) << "packet at " << packet.pos;
    }
    // Allows for up to four of those other tags, so that false tags found inside the data would
    // still show.
    EXPECT_LE(units.size(), packets.size() + 4);

    // The last frames, from the end: the last of the tool's times.
    for (const int64_t piece : {4096, 64 << 10}) {
        Container::FileBytes tail(path, nullptr);
        const std::vector<int64_t> last = flv().lastVideoTimes(tail, kDataStart, {}, 16, 16 * 33, piece);
        // More times than asked for may come back, so they are compared with equally many from the
        // end of the tool's list.
        ASSERT_GE(last.size(), 16u) << "piece " << piece;
        EXPECT_TRUE(std::equal(last.begin(), last.end(), toolTimes.end() - int64_t(last.size()))) << "piece " << piece;
    }

    // The search brackets each tag's time between tags at or before it and after it, within a few kilobytes.
    // (It may miss the closest tag: the upper bound can fall within the tag before it, which then is not whole.)
    ASSERT_TRUE(std::is_sorted(units.begin(), units.end(),
                               [](const Container::Unit &a, const Container::Unit &b) { return a.time < b.time; }));
    // Position, time and kind must all match one tag of the full walk, so a chance match inside a
    // tag's data is not accepted.
    const auto isTag = [&](const Container::Unit &unit) {
        return std::any_of(units.begin(), units.end(), [&](const Container::Unit &u) {
            return u.pos == unit.pos && u.time == unit.time && u.video == unit.video;
        });
    };
    for (size_t i = 0; i < units.size(); i += 7) {
        // The exact time must count as at or before, while one millisecond less tests the gap
        // ahead of the tag. For the first tag it lies before every tag, so no earlier one may be
        // given.
        for (const int64_t time : {units[i].time - 1, units[i].time}) {
            Container::FileBytes search(path, nullptr);
            const Container::Bracket bracket = Container::locate(flv(), search, kDataStart, time, 4096);
            // The tags are in order of time, as asserted above, so the first and last of them
            // decide whether each side of the bracket can exist.
            ASSERT_EQ(bracket.atOrBefore.has_value(), units.front().time <= time) << time;
            ASSERT_EQ(bracket.after.has_value(), units.back().time > time) << time;
            if (bracket.atOrBefore) {
                EXPECT_TRUE(isTag(*bracket.atOrBefore)) << time;
                EXPECT_LE(bracket.atOrBefore->time, time);
            }
            if (bracket.after) {
                EXPECT_TRUE(isTag(*bracket.after)) << time;
                EXPECT_GT(bracket.after->time, time);
            }
            // With both sides found, they must lie less than 12288 bytes apart, three times the
            // piece size passed to the search.
            if (bracket.atOrBefore && bracket.after) {
                EXPECT_LT(bracket.after->pos - bracket.atOrBefore->pos, 3 * 4096) << time;
            }
        }
    }
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Media, FlvFiles, testing::ValuesIn(kWholeFiles),
                         [](const testing::TestParamInfo<WholeFile> &info) { return std::string(info.param.name); });
