#pragma once

// The EBML coding of Matroska: variable-size integers, element headers, and the elements of a byte range one
// after the other. Internal to the media library.

#include "Platform/Media/Container/FileBytes.h"

#include <cstdint>
#include <optional>

namespace Ffmpeg::Container::Ebml {

// The element IDs that the scans read, with their length markers.
namespace Id {
constexpr uint32_t ebml = 0x1A45DFA3;
constexpr uint32_t segment = 0x18538067;
constexpr uint32_t seekHead = 0x114D9B74;
constexpr uint32_t seek = 0x4DBB;
constexpr uint32_t seekId = 0x53AB;
constexpr uint32_t seekPosition = 0x53AC;
constexpr uint32_t info = 0x1549A966;
constexpr uint32_t tracks = 0x1654AE6B;
constexpr uint32_t trackEntry = 0xAE;
constexpr uint32_t trackNumber = 0xD7;
constexpr uint32_t trackType = 0x83;
constexpr uint32_t chapters = 0x1043A770;
constexpr uint32_t attachments = 0x1941A469;
constexpr uint32_t tags = 0x1254C367;
constexpr uint32_t cluster = 0x1F43B675;
constexpr uint32_t timestamp = 0xE7;
constexpr uint32_t silentTracks = 0x5854;
constexpr uint32_t position = 0xA7;
constexpr uint32_t prevSize = 0xAB;
constexpr uint32_t simpleBlock = 0xA3;
constexpr uint32_t blockGroup = 0xA0;
constexpr uint32_t block = 0xA1;
constexpr uint32_t referenceBlock = 0xFB;
constexpr uint32_t encryptedBlock = 0xAF;
constexpr uint32_t cues = 0x1C53BB6B;
constexpr uint32_t cuePoint = 0xBB;
constexpr uint32_t cueTrackPositions = 0xB7;
constexpr uint32_t cueClusterPosition = 0xF1;
constexpr uint32_t crc32 = 0xBF;
constexpr uint32_t voidElement = 0xEC;
} // namespace Id

// A variable-size integer: its value without the length marker, and its length; length 0 when the bytes at its
// start are not one (a first byte of zero) or end within it. `unknown`: the all-ones value, which stands for an
// unknown size.
struct Vint {
    uint64_t value = 0;
    int length = 0;
    bool unknown = false;
};
Vint readVint(Bytes bytes, int64_t i);

// An element ID: a variable-size integer that keeps its length marker, one to four bytes long; length 0 when
// the bytes at i are not one.
struct ElementId {
    uint32_t value = 0;
    int length = 0;
};
ElementId readId(Bytes bytes, int64_t i);

// An element's header: its ID and the size of its data.
struct Element {
    uint32_t id = 0;
    int64_t pos = 0;      // where its ID starts
    int headerLength = 0; // its ID and its size
    int64_t size = -1;    // of its data; -1: unknown (the element runs on to the end of the one around it)
    bool unknownSize() const { return size < 0; }
    int64_t dataPos() const { return pos + headerLength; }
    // Where its data ends, when its size is known; it may lie beyond the bytes at hand.
    int64_t end() const { return dataPos() + size; }
};
// The header at bytes[pos]; none when its ID or size is not one or ends beyond the bytes.
std::optional<Element> elementAt(Bytes bytes, int64_t pos);

// The elements that follow one another from `from` and start before `to` (and within the bytes). The walk ends at
// bytes that are not an element's header, and after an element of unknown size, where the next one's start is
// not known. An element's data may run beyond `to` and the bytes.
class Elements {
public:
    Elements(Bytes bytes, int64_t from, int64_t to);
    std::optional<Element> next();

private:
    Bytes m_bytes;
    int64_t m_pos;
    int64_t m_to;
};

// The unsigned integer an element holds: one to eight bytes, all within the bytes.
std::optional<uint64_t> unsignedValue(Bytes bytes, const Element &element);

} // namespace Ffmpeg::Container::Ebml
