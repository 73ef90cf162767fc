// The EBML reader: variable-size integers, element IDs and the walk over the elements of a byte range.
#include "ContainerTestSupport.h"

#include "Platform/Media/Container/Ebml.h"

#include <gtest/gtest.h>

#include <vector>

namespace Ebml = Ffmpeg::Container::Ebml;
using Ffmpeg::Container::Bytes;
using Ffmpeg::Container::bytesOf;

namespace {

// Both callers pass vectors held by their case tables, so the bytes behind the pointer and length
// outlive the read that uses them.
Bytes view(const std::vector<uint8_t> &bytes)
{
    return {bytes.data(), bytes.size()};
}

} // namespace

// The highest set bit of the first byte gives the length, and that bit is not part of the value.
// In 0x21 0x02 0x03 the third bit from the top is set, so the number takes three bytes, and what
// remains is 0x01 0x02 0x03. In 0x40 0x7F the second bit is set, which leaves 0x007F, or 127.
TEST(Ebml, VintsOfEveryLengthUnknownSizesAndInvalidStarts)
{
    struct Case {
        std::vector<uint8_t> bytes;
        // The offset to read from, which may equal the number of bytes: reading one byte at offset
        // 1 must give length 0 and not touch what follows.
        int64_t at;
        uint64_t value;
        int length; // 0: not a vint
        bool unknown;
    };
    // The cases with unknown sizes differ from ordinary ones only in their value bits. 0x7F 0xFF
    // has 14 of them, all set, so it is unknown with value 0x3FFF, while the eight-byte case
    // ending in 0xFE has one clear bit and is a plain number.
    const Case cases[] = {
        {{0x81}, 0, 1, 1, false},
        {{0xFE}, 0, 126, 1, false},
        {{0x40, 0x7F}, 0, 127, 2, false},
        {{0x21, 0x02, 0x03}, 0, 0x010203, 3, false},
        {{0x10, 0x00, 0x00, 0x01}, 0, 1, 4, false},
        {{0x08, 0x01, 0x02, 0x03, 0x04}, 0, 0x01020304, 5, false},
        {{0x04, 0xAA, 0, 0, 0, 0x01}, 0, 0xAA00000001, 6, false},
        {{0x02, 0, 0, 0, 0, 0, 0x07}, 0, 7, 7, false},
        {{0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE}, 0, 0x123456789ABCDE, 8, false},
        // All ones: an unknown size, at any length.
        {{0xFF}, 0, 0x7F, 1, true},
        {{0x7F, 0xFF}, 0, 0x3FFF, 2, true},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFFFFFFFFFFFF, 8, true},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 0, 0xFFFFFFFFFFFFFE, 8, false},
        // A first byte of zero would make it longer than eight bytes.
        {{0x00, 0x81}, 0, 0, 0, false},
        // Cut by the end of the bytes, or starting past them.
        {{0x20, 0x01}, 0, 0, 0, false},
        {{0x81}, 1, 0, 0, false},
        // Read where asked, within the bytes.
        {{0x00, 0x00, 0x42, 0x10}, 2, 0x0210, 2, false},
    };
    for (const Case &c : cases) {
        const Ebml::Vint v = Ebml::readVint(view(c.bytes), c.at);
        // The cast makes the byte print as a number, not as a character. It needs every case to
        // have at least one byte, and it names the buffer's first byte even when the read starts
        // further on.
        SCOPED_TRACE(testing::Message() << "first byte " << std::hex << int(c.bytes[0]));
        EXPECT_EQ(v.length, c.length);
        // After a failed read only the length counts; the zeroes in the table for value and flag
        // are not compared.
        if (c.length > 0) {
            EXPECT_EQ(v.value, c.value);
            EXPECT_EQ(v.unknown, c.unknown);
        }
    }
}

// Unlike a size, an ID keeps the bit that marks its length: 0x4D 0xBB is the two-byte ID 0x4DBB,
// not 0x0DBB. A first byte of 0x0F has its highest set bit in fifth place and is refused, although
// the five bytes it asks for are there.
TEST(Ebml, IdsKeepTheirLengthMarkerAndAreOneToFourBytesLong)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t value;
        int length;
    };
    const Case cases[] = {
        {{0xA3, 0x00}, Ebml::Id::simpleBlock, 1},
        {{0x4D, 0xBB}, Ebml::Id::seek, 2},
        {{0x2A, 0xD7, 0xB1}, 0x2AD7B1, 3},
        {{0x1F, 0x43, 0xB6, 0x75}, Ebml::Id::cluster, 4},
        {{0x0F, 0x43, 0xB6, 0x75, 0x00}, 0, 0}, // five bytes: no ID
        {{0x00}, 0, 0},
        {{0x1F, 0x43, 0xB6}, 0, 0}, // cut
    };
    for (const Case &c : cases) {
        const Ebml::ElementId id = Ebml::readId(view(c.bytes), 0);
        EXPECT_EQ(id.length, c.length) << std::hex << c.value;
        // The value is compared for refused IDs too, so a failed read has to give zero and not a
        // half-read number.
        EXPECT_EQ(id.value, c.value);
    }
}

// Each case lists the elements the walk must give, in order, and the walk must then end. Damage
// ends it without an error, and the elements before the damage are still given.
TEST(Ebml, TheWalkGivesEachElementWithItsHeaderAndData)
{
    using namespace EbmlBytes;
    struct Expected {
        uint32_t id;
        // Counted from the start of the bytes, not from the start of the walk: a walk from 3
        // reports its first element at 3.
        int64_t pos;
        // The bytes of the ID and of the size together, so it depends on how long the size was
        // written.
        int headerLength;
        int64_t size; // -1: unknown
    };
    struct Case {
        const char *name;
        QByteArray bytes;
        int64_t from, to; // to < 0: the end of the bytes
        std::vector<Expected> elements;
    };
    const QByteArray timestamp = uintElement(Ebml::Id::timestamp, 5);                        // 3 bytes
    const QByteArray block = element(Ebml::Id::simpleBlock, QByteArray(4, 'b'));             // 6 bytes
    // The size 2 is written in four bytes where one would do. With the one-byte ID the header is 5
    // bytes long, which shows that the length is taken from what was read and not worked out from
    // the value.
    const QByteArray longSize = id(Ebml::Id::voidElement) + vint(2, 4) + QByteArray(2, 'v'); // 7 bytes
    // The timestamp takes offsets 0 to 2, the block 3 to 8, and what follows starts at 9. A range
    // that ends at 9 therefore leaves out a third element starting exactly there. The cluster's
    // header is 12 bytes: four of ID and eight of unknown size.
    const Case cases[] = {
        {"one after the other",
         timestamp + block + longSize,
         0,
         -1,
         {{Ebml::Id::timestamp, 0, 2, 1}, {Ebml::Id::simpleBlock, 3, 2, 4}, {Ebml::Id::voidElement, 9, 5, 2}}},
        {"from within the bytes", timestamp + block, 3, -1, {{Ebml::Id::simpleBlock, 3, 2, 4}}},
        {"only those that start before the end of the range",
         timestamp + block + timestamp,
         0,
         9,
         {{Ebml::Id::timestamp, 0, 2, 1}, {Ebml::Id::simpleBlock, 3, 2, 4}}},
        {"an element cut by the end of the range is given whole",
         block + timestamp,
         0,
         4,
         {{Ebml::Id::simpleBlock, 0, 2, 4}}},
        {"an element cut by the end of the bytes is given with its size",
         timestamp + block.left(4),
         0,
         -1,
         {{Ebml::Id::timestamp, 0, 2, 1}, {Ebml::Id::simpleBlock, 3, 2, 4}}},
        {"a header cut by the end of the bytes ends the walk",
         timestamp + id(Ebml::Id::cluster) + QByteArray(1, 0x40),
         0,
         -1,
         {{Ebml::Id::timestamp, 0, 2, 1}}},
        {"an unknown size ends the walk after its element",
         timestamp + unknownSizeElement(Ebml::Id::cluster, timestamp + block),
         0,
         -1,
         {{Ebml::Id::timestamp, 0, 2, 1}, {Ebml::Id::cluster, 3, 12, -1}}},
        {"an invalid size ends the walk",
         timestamp + id(Ebml::Id::simpleBlock) + QByteArray(1, 0) + block,
         0,
         -1,
         {{Ebml::Id::timestamp, 0, 2, 1}}},
        {"an invalid ID ends the walk",
         timestamp + QByteArray(1, 0x05) + block,
         0,
         -1,
         {{Ebml::Id::timestamp, 0, 2, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = bytesOf(c.bytes);
        std::vector<Ebml::Element> found;
        Ebml::Elements walk(bytes, c.from, c.to < 0 ? int64_t(bytes.size()) : c.to);
        while (const std::optional<Ebml::Element> element = walk.next())
            found.push_back(*element);
        // The counts must agree before the loop indexes both lists.
        ASSERT_EQ(found.size(), c.elements.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].id, c.elements[i].id) << i;
            EXPECT_EQ(found[i].pos, c.elements[i].pos) << i;
            EXPECT_EQ(found[i].headerLength, c.elements[i].headerLength) << i;
            EXPECT_EQ(found[i].size, c.elements[i].size) << i;
            EXPECT_EQ(found[i].unknownSize(), c.elements[i].size < 0) << i;
            EXPECT_EQ(found[i].dataPos(), c.elements[i].pos + c.elements[i].headerLength) << i;
        }
        EXPECT_FALSE(walk.next()) << "the walk stays ended";
    }
}

// The value is read from the element's data only if that is one to eight bytes long and lies
// wholly within the bytes. The largest 64-bit number is included to show that all eight bytes are
// used without a sign.
TEST(Ebml, UnsignedValuesHoldOneToEightBytesWithinTheBytes)
{
    using namespace EbmlBytes;
    struct Case {
        QByteArray bytes;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {uintElement(Ebml::Id::trackNumber, 7, 1), 7},
        {uintElement(Ebml::Id::seekPosition, 0x0102030405060708, 8), 0x0102030405060708},
        {uintElement(Ebml::Id::seekPosition, 0xFFFFFFFFFFFFFFFF, 8), 0xFFFFFFFFFFFFFFFF},
        {element(Ebml::Id::seekPosition, QByteArray(9, 1)), std::nullopt},
        {element(Ebml::Id::seekPosition, {}), std::nullopt},
        {uintElement(Ebml::Id::timestamp, 0x0102, 2).left(3), std::nullopt}, // cut
    };
    for (const Case &c : cases) {
        const Bytes bytes = bytesOf(c.bytes);
        // The header can be read in every case, the cut one included, so a refusal has to come
        // from reading the value. There the two-byte header announces two bytes of data, and only
        // one of them is left.
        const std::optional<Ebml::Element> element = Ebml::elementAt(bytes, 0);
        ASSERT_TRUE(element);
        // Both sides are optional: a refused value equals only an empty one, so giving 0 instead
        // would fail.
        EXPECT_EQ(Ebml::unsignedValue(bytes, *element), c.value) << c.bytes.toHex().toStdString();
    }
}
