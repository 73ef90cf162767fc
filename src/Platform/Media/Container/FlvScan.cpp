#include "Platform/Media/Container/FlvScan.h"

#include <QByteArray>

#include <algorithm>

namespace Ffmpeg::Container {

namespace {

uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t be24(const uint8_t *p)
{
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

} // namespace

namespace Flv {

std::optional<int64_t> dataStartOf(Bytes header)
{
    if (header.size() < 9 || header[0] != 'F' || header[1] != 'L' || header[2] != 'V')
        return std::nullopt;
    const int64_t size = be32(header.data() + 5);
    if (size < 9)
        return std::nullopt;
    return size + kTagTrailer;
}

std::optional<Tag> tagAt(Bytes bytes, int64_t i)
{
    if (i < 0 || i + kTagHeader > int64_t(bytes.size()))
        return std::nullopt;
    const uint8_t *p = bytes.data() + i;
    const uint8_t type = p[0];
    if (type != 8 && type != 9 && type != 18) // audio, video, script data
        return std::nullopt;
    if (p[8] != 0 || p[9] != 0 || p[10] != 0) // stream id
        return std::nullopt;
    Tag tag;
    tag.dataSize = be24(p + 1);
    if (tag.dataSize == 0 && type != 18)
        return std::nullopt;
    tag.time = int64_t(be24(p + 4) | (uint32_t(p[7]) << 24));
    tag.video = type == 9;
    return tag;
}

Link linkOf(const Tag &tag, Bytes after, bool endsTheFile)
{
    Link link;
    link.sizeAgrees = after.size() >= size_t(kTagTrailer) && int64_t(be32(after.data())) == tag.length();
    link.followed = tagAt(after, kTagTrailer).has_value();
    link.endsTheFile = endsTheFile;
    return link;
}

} // namespace Flv

namespace {

using Flv::kTagHeader;
using Flv::kTagTrailer;

// The tag at bytes[i] whose header and trailing size lie within the bytes, with how it fits the chain; the
// bytes end the file when `reachEnd`.
struct WholeTag {
    Flv::Tag tag;
    int64_t end = 0; // after its trailing size
    Flv::Link link;
};
std::optional<WholeTag> wholeTagAt(Bytes bytes, int64_t i, bool reachEnd)
{
    const std::optional<Flv::Tag> tag = Flv::tagAt(bytes, i);
    const int64_t size = int64_t(bytes.size());
    if (!tag || i + tag->length() + kTagTrailer > size)
        return std::nullopt;
    const int64_t end = i + tag->length() + kTagTrailer;
    return WholeTag{*tag, end, Flv::linkOf(*tag, bytes.subspan(end - kTagTrailer), reachEnd && end == size)};
}

// The FLV tag at `pos` whose header reads right; for a video picture, its presentation time and whether it is a key
// frame.
struct TagRead {
    Flv::Tag tag;
    std::optional<int64_t> presentation;
    bool key = false;
};
std::optional<TagRead> readTag(FileBytes &file, int64_t pos)
{
    const QByteArray read = file.read(pos, kTagHeader + 5);
    const Bytes bytes = bytesOf(read);
    const std::optional<Flv::Tag> tag = Flv::tagAt(bytes, 0);
    if (!tag)
        return std::nullopt;
    TagRead result{*tag, std::nullopt, false};
    if (tag->video && bytes.size() >= size_t(kTagHeader + 5)) {
        const uint8_t *d = bytes.data() + kTagHeader;
        const uint8_t frame = d[0];
        const int codec = frame & 0x0F;
        if (frame >> 4 == 5)
            return result; // a command frame, not a picture
        int64_t offset = 0;
        if (!(frame & 0x80) && (codec == 7 || codec == 12)) {
            if (d[1] != 1)
                return result; // the decoder's set-up or the end of a sequence, not a picture
            const int32_t cts = int32_t((uint32_t(d[2]) << 24) | (uint32_t(d[3]) << 16) | (uint32_t(d[4]) << 8)) >> 8;
            offset = cts;
        }
        result.presentation = tag->time + offset;
        result.key = frame >> 4 == 1;
    }
    return result;
}

} // namespace

std::vector<Unit> FlvScanner::unitsIn(FileBytes &file, int64_t from, int64_t to) const
{
    std::vector<Unit> units;
    from = std::max<int64_t>(0, from);
    to = std::min(to, file.size());
    if (to <= from)
        return units;
    // The tag that follows the last one may lie just past `to`.
    const QByteArray read = file.read(from, to - from + kTagHeader);
    const Bytes bytes = bytesOf(read);
    const int64_t size = int64_t(bytes.size());
    const bool reachEnd = from + size >= file.size();
    // A chain starts with a tag whose size agrees and that is followed by another or ends the file; a tag
    // whose trailing size is wrong goes on with it when a tag follows it or the file ends with it.
    int64_t i = 0;
    for (; i + kTagHeader <= size; ++i) {
        const std::optional<WholeTag> whole = wholeTagAt(bytes, i, reachEnd);
        if (whole && whole->link.starts())
            break;
    }
    while (i < size) {
        const std::optional<WholeTag> whole = wholeTagAt(bytes, i, reachEnd);
        if (!whole || !whole->link.continues())
            break;
        if (from + i < to)
            units.push_back(Unit{from + i, whole->tag.time, whole->tag.video});
        i = whole->end;
    }
    return units;
}

std::optional<Unit> FlvScanner::firstUnitIn(FileBytes &file, int64_t from, int64_t to) const
{
    // A tag is told by its header and the size written after it, which may lie beyond this piece.
    const QByteArray read = file.read(from, to - from + kTagHeader);
    const Bytes bytes = bytesOf(read);
    const int64_t size = int64_t(bytes.size());
    for (int64_t i = 0; i < std::min(size, to - from); ++i) {
        const std::optional<Flv::Tag> tag = Flv::tagAt(bytes, i);
        if (!tag)
            continue;
        const int64_t tagEnd = i + tag->length() + kTagTrailer;
        const QByteArray after = tagEnd <= size ? read.mid(tagEnd - kTagTrailer, kTagTrailer + kTagHeader)
                                                : file.read(from + tagEnd - kTagTrailer, kTagTrailer + kTagHeader);
        if (Flv::linkOf(*tag, bytesOf(after), from + tagEnd >= file.size()).starts())
            return Unit{from + i, tag->time, tag->video};
    }
    return std::nullopt;
}

std::vector<int64_t> FlvScanner::lastVideoTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &, int wanted,
                                                int64_t, int64_t piece) const
{
    // From the end back by the size written after each tag; where that size is wrong (a cut file, a damaged
    // one), from the last whole tag found in the last bytes.
    const int64_t size = file.size();
    piece = std::max<int64_t>(piece, 4096);
    int64_t pos = -1;
    const QByteArray last = file.read(size - kTagTrailer, kTagTrailer);
    if (last.size() == kTagTrailer) {
        const int64_t at = size - kTagTrailer - be32(bytesOf(last).data());
        if (at >= dataStart) {
            const std::optional<TagRead> tag = readTag(file, at);
            if (tag && at + tag->tag.length() + kTagTrailer == size)
                pos = at;
        }
    }
    for (int64_t window = piece; pos < 0 && window <= 64 * piece && !file.exhausted(); window *= 2) {
        const std::vector<Unit> units = unitsIn(file, std::max(dataStart, size - window), size);
        if (!units.empty())
            pos = units.back().pos;
        if (size - window <= dataStart)
            break;
    }
    std::vector<int64_t> backwards;
    int videoTags = 0;
    for (int tags = 0; pos >= dataStart && videoTags < wanted && tags < 16 * wanted && !file.exhausted(); ++tags) {
        const std::optional<TagRead> tag = readTag(file, pos);
        if (!tag)
            break;
        if (tag->presentation) {
            backwards.push_back(*tag->presentation);
            ++videoTags;
        }
        const QByteArray before = file.read(pos - kTagTrailer, kTagTrailer);
        if (before.size() != kTagTrailer)
            break;
        const int64_t previous = be32(bytesOf(before).data());
        if (previous < kTagHeader)
            break;
        pos -= kTagTrailer + previous;
    }
    return {backwards.rbegin(), backwards.rend()};
}

namespace Flv {

bool chainsAtStart(FileBytes &file, int64_t bytes, int64_t piece)
{
    const std::optional<int64_t> dataStart = dataStartOf(bytesOf(file.read(0, 9)));
    if (!dataStart)
        return true;
    return firstUnitFrom(scannerOf(Kind::flv), file, *dataStart, *dataStart + bytes, piece).has_value();
}

std::optional<Unit> lastKeyTag(FileBytes &file, int64_t pos, int64_t dataStart, int64_t time, int tags)
{
    for (int tag = 0; tag < tags && pos >= dataStart && !file.exhausted(); ++tag) {
        const std::optional<TagRead> read = readTag(file, pos);
        if (!read)
            return std::nullopt;
        if (read->key && read->presentation && *read->presentation <= time)
            return Unit{pos, read->tag.time, true};
        // The tag before: the size written before this one, which its own header must agree with.
        const QByteArray before = file.read(pos - kTagTrailer, kTagTrailer);
        if (before.size() != kTagTrailer)
            return std::nullopt;
        const int64_t size = be32(bytesOf(before).data());
        const int64_t previous = pos - kTagTrailer - size;
        if (size < kTagHeader || previous < dataStart)
            return std::nullopt;
        const QByteArray header = file.read(previous, kTagHeader);
        const std::optional<Tag> earlier = tagAt(bytesOf(header), 0);
        if (!earlier || earlier->length() != size)
            return std::nullopt;
        pos = previous;
    }
    return std::nullopt;
}

} // namespace Flv

} // namespace Ffmpeg::Container
