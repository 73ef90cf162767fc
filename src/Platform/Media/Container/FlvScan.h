#pragma once

// FLV's tags, read from their headers and the sizes written after them. Internal to the media library.

#include "Platform/Media/Container/UnitSearch.h"

namespace Ffmpeg::Container {

namespace Flv {

constexpr int kTagHeader = 11; // a tag's header
constexpr int kTagTrailer = 4; // the size of the tag, written after it
// Where the first tag lies after the usual header of nine bytes and the size written before that tag.
constexpr int kDataStart = 9 + kTagTrailer;

// A tag's header: audio, video or script data, on stream 0, with data (script data may have none).
struct Tag {
    int64_t dataSize = 0;
    int64_t time = 0; // its decoding time in milliseconds
    bool video = false;
    // Its header and its data: what the size after it tells.
    int64_t length() const { return kTagHeader + dataSize; }
};
// Where the first tag of an FLV file lies (after its header and the size before that tag), read from its first nine
// bytes; none when they are not an FLV header.
std::optional<int64_t> dataStartOf(Bytes header);

// The header at bytes[i]; none when the bytes there are not one.
std::optional<Tag> tagAt(Bytes bytes, int64_t i);

// How a tag fits in the chain of tags, told by what follows its data.
struct Link {
    bool sizeAgrees = false; // the size written after it is its length
    bool followed = false;   // a tag's header follows that size
    bool endsTheFile = false;
    // A tag that starts a chain: its size agrees, and a tag follows it or it is the last one.
    bool starts() const { return sizeAgrees && (followed || endsTheFile); }
    // A tag that goes on with a chain: one of the three holds.
    bool continues() const { return sizeAgrees || followed || endsTheFile; }
};
// `after`: the bytes from the end of the tag's data on (its trailing size, then the next header).
Link linkOf(const Tag &tag, Bytes after, bool endsTheFile);

// Whether the tags of an FLV file chain by their sizes within `bytes` from its first tag, read in pieces of `piece`
// bytes; true for a file that is not an FLV. FFmpeg searches a file whose tags do not chain to its end for two
// that do.
bool chainsAtStart(FileBytes &file, int64_t bytes, int64_t piece);

// The last video key frame shown at or before `time`, walking back tag by tag from the tag at `pos` by the size written
// before each tag, reading their headers only (at most `tags` of them, none before dataStart); H.264 and HEVC: a
// picture, not the decoder's set-up. None when a size does not agree with the header of the tag it leads to, or the
// walk ends first.
std::optional<Unit> lastKeyTag(FileBytes &file, int64_t pos, int64_t dataStart, int64_t time, int tags);

} // namespace Flv

class FlvScanner : public UnitScanner {
public:
    std::vector<Unit> unitsIn(FileBytes &file, int64_t from, int64_t to) const override;
    std::optional<Unit> firstUnitIn(FileBytes &file, int64_t from, int64_t to) const override;
    std::vector<int64_t> lastVideoTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &header, int wanted,
                                        int64_t span, int64_t piece) const override;
};

} // namespace Ffmpeg::Container
