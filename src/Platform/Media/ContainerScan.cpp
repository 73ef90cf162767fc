#include "Platform/Media/ContainerScan.h"

#include <algorithm>
#include <cstring>

namespace Ffmpeg {

FileBytes::FileBytes(const QString &path, const std::atomic<bool> *cancel, const std::atomic<bool> *alsoCancel)
    : m_file(path), m_cancel(cancel), m_alsoCancel(alsoCancel)
{
    m_open = m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_size = m_open ? m_file.size() : -1;
}

bool FileBytes::stopped() const
{
    return (m_cancel && m_cancel->load(std::memory_order_relaxed)) ||
           (m_alsoCancel && m_alsoCancel->load(std::memory_order_relaxed));
}

QByteArray FileBytes::read(int64_t pos, int64_t len)
{
    if (!m_open || pos < 0 || pos >= m_size || len <= 0 || stopped())
        return {};
    len = std::min({len, m_size - pos, m_budget - m_read});
    if (len <= 0 || !m_file.seek(pos))
        return {};
    QByteArray bytes = m_file.read(len);
    m_read += bytes.size();
    return bytes;
}

namespace ContainerScan {

namespace {

constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kTimestamp = 0xE7;
constexpr uint32_t kCrc32 = 0xBF;
constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kPosition = 0xA7;
constexpr uint32_t kPrevSize = 0xAB;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;

constexpr int kFlvHeader = 11;   // a tag's header
constexpr int kFlvTrailer = 4;   // the size of the tag, after it
constexpr int kClusterHead = 64; // enough for a cluster's header and its timestamp

uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t be24(const uint8_t *p)
{
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// An element ID: a variable-size integer that keeps its length marker.
int readId(const uint8_t *data, int64_t size, int64_t i, uint32_t &id)
{
    if (i >= size || data[i] == 0 || data[i] < 0x10)
        return 0; // IDs are one to four bytes long
    const int length = data[i] >= 0x80 ? 1 : data[i] >= 0x40 ? 2 : data[i] >= 0x20 ? 3 : 4;
    if (i + length > size)
        return 0;
    id = 0;
    for (int k = 0; k < length; ++k)
        id = (id << 8) | data[i + k];
    return length;
}

// The cluster that starts at data[i], with its timestamp; none when the bytes there are not one.
std::optional<int64_t> clusterTime(const uint8_t *data, int64_t size, int64_t i)
{
    uint32_t id = 0;
    int n = readId(data, size, i, id);
    if (n != 4 || id != kCluster)
        return std::nullopt;
    i += n;
    const Vint clusterSize = readVint(data, size, i);
    if (clusterSize.length == 0)
        return std::nullopt;
    i += clusterSize.length;
    for (int child = 0; child < 4; ++child) {
        n = readId(data, size, i, id);
        if (n == 0)
            return std::nullopt;
        const Vint length = readVint(data, size, i + n);
        if (length.length == 0 || length.unknown)
            return std::nullopt;
        const int64_t body = i + n + length.length;
        if (id == kTimestamp) {
            if (length.value < 1 || length.value > 8 || body + int64_t(length.value) > size)
                return std::nullopt;
            uint64_t time = 0;
            for (uint64_t k = 0; k < length.value; ++k)
                time = (time << 8) | data[body + k];
            if (time > uint64_t(INT64_MAX))
                return std::nullopt;
            // What follows the timestamp is a block or one of the elements a cluster holds, when it is there.
            const int64_t next = body + int64_t(length.value);
            uint32_t following = 0;
            if (readId(data, size, next, following) > 0 &&
                !(following == kSimpleBlock || following == kBlockGroup || following == kPosition ||
                  following == kPrevSize || following == kVoid || following == kCrc32 || following == kCluster ||
                  following == 0xAF /* encrypted block */ || following == 0x5854 /* silent tracks */))
                return std::nullopt;
            return int64_t(time);
        }
        if (id != kCrc32 && id != kVoid && id != kPosition && id != kPrevSize)
            return std::nullopt; // the timestamp comes first, after these
        if (length.value > 256)
            return std::nullopt;
        i = body + int64_t(length.value);
    }
    return std::nullopt;
}

// The tag that starts at data[i]: its header reads right; its size and the size written after it agree
// (where the bytes after it are in data; `tagEnds` is then its end).
bool flvTagHeader(const uint8_t *data, int64_t size, int64_t i, Unit &unit, int64_t &tagEnd)
{
    if (i < 0 || i + kFlvHeader > size)
        return false;
    const uint8_t type = data[i];
    if ((type & 0xE0) != 0 || (type != 8 && type != 9 && type != 18))
        return false;
    if (data[i + 8] != 0 || data[i + 9] != 0 || data[i + 10] != 0) // stream id
        return false;
    const int64_t dataSize = be24(data + i + 1);
    if (dataSize == 0 && type != 18)
        return false;
    unit.time = int64_t(be24(data + i + 4) | (uint32_t(data[i + 7]) << 24));
    unit.video = type == 9;
    tagEnd = i + kFlvHeader + dataSize + kFlvTrailer;
    return true;
}

bool flvTrailerAgrees(const uint8_t *data, int64_t size, int64_t i, int64_t tagEnd)
{
    if (tagEnd > size)
        return false;
    return int64_t(be32(data + tagEnd - kFlvTrailer)) == tagEnd - kFlvTrailer - i;
}

// Tags that chain from data[start]: each header reads right and is followed by the next one or the end of the
// bytes. A tag whose trailing size is wrong still counts when a tag follows it or the file ends with it.
std::vector<Unit> flvChain(const uint8_t *data, int64_t size, int64_t start, int64_t base, bool endsTheFile)
{
    std::vector<Unit> units;
    for (int64_t i = start; i < size;) {
        Unit unit;
        int64_t tagEnd = 0;
        if (!flvTagHeader(data, size, i, unit, tagEnd) || tagEnd > size)
            break;
        Unit next;
        int64_t nextEnd = 0;
        const bool followed = flvTagHeader(data, size, tagEnd, next, nextEnd);
        if (!flvTrailerAgrees(data, size, i, tagEnd) && !followed && !(endsTheFile && tagEnd == size))
            break;
        unit.pos = base + i;
        units.push_back(unit);
        i = tagEnd;
    }
    return units;
}

// Where a chain of at least two tags (or one that ends the file) starts in data, from `from` on.
int64_t flvChainStart(const uint8_t *data, int64_t size, int64_t from, bool endsTheFile)
{
    for (int64_t i = std::max<int64_t>(0, from); i + kFlvHeader <= size; ++i) {
        Unit unit;
        int64_t tagEnd = 0;
        if (!flvTagHeader(data, size, i, unit, tagEnd) || tagEnd > size)
            continue;
        if (!flvTrailerAgrees(data, size, i, tagEnd))
            continue;
        Unit next;
        int64_t nextEnd = 0;
        if ((endsTheFile && tagEnd == size) || (flvTagHeader(data, size, tagEnd, next, nextEnd)))
            return i;
    }
    return -1;
}

} // namespace

Vint readVint(const uint8_t *data, int64_t size, int64_t i)
{
    Vint v;
    if (i >= size || data[i] == 0)
        return v;
    int length = 1;
    uint8_t mask = 0x80;
    while (!(data[i] & mask)) {
        ++length;
        mask >>= 1;
    }
    if (i + length > size)
        return v;
    uint64_t value = data[i] & (mask - 1);
    bool allOnes = value == uint64_t(mask - 1);
    for (int k = 1; k < length; ++k) {
        value = (value << 8) | data[i + k];
        allOnes = allOnes && data[i + k] == 0xFF;
    }
    v.value = value;
    v.length = length;
    v.unknown = allOnes;
    return v;
}

MatroskaHeader readMatroskaHeader(FileBytes &file)
{
    // The tracks come before the first cluster, mostly within the first few kilobytes.
    MatroskaHeader header = readMatroskaHeader(file, 64 << 10);
    if (header.videoTrack < 0)
        header = readMatroskaHeader(file, 1 << 20);
    return header;
}

MatroskaHeader readMatroskaHeader(FileBytes &file, int64_t bytes)
{
    constexpr uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeek = 0x4DBB,
                       kSeekId = 0x53AB, kSeekPosition = 0x53AC, kCues = 0x1C53BB6B, kTracks = 0x1654AE6B,
                       kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83;
    MatroskaHeader header;
    const QByteArray head = file.read(0, bytes);
    const auto *data = reinterpret_cast<const uint8_t *>(head.constData());
    const int64_t size = head.size();
    // Reads the element at i: its ID, where its body starts and its size (-1 when unknown).
    const auto element = [&](int64_t i, uint32_t &id, int64_t &body, int64_t &length) {
        const int n = readId(data, size, i, id);
        if (n == 0)
            return false;
        const Vint v = readVint(data, size, i + n);
        if (v.length == 0)
            return false;
        body = i + n + v.length;
        length = v.unknown ? -1 : int64_t(std::min<uint64_t>(v.value, uint64_t(INT64_MAX / 2)));
        return true;
    };
    // The unsigned value of the small element at i, or -1.
    const auto number = [&](int64_t body, int64_t length) -> int64_t {
        if (length < 1 || length > 8 || body + length > size)
            return -1;
        uint64_t value = 0;
        for (int64_t b = 0; b < length; ++b)
            value = (value << 8) | data[body + b];
        return value > uint64_t(INT64_MAX / 2) ? -1 : int64_t(value);
    };
    // The elements inside [from, to), each given to `visit` with its ID, body and size.
    const auto children = [&](int64_t from, int64_t to, const auto &visit) {
        for (int64_t i = from; i < std::min(size, to);) {
            uint32_t id = 0;
            int64_t body = 0, length = 0;
            if (!element(i, id, body, length) || length < 0)
                return;
            visit(id, body, length);
            i = body + length;
        }
    };
    uint32_t id = 0;
    int64_t body = 0, length = 0;
    if (!element(0, id, body, length) || id != kEbml || length < 0)
        return header;
    const int64_t segment = body + length;
    if (!element(segment, id, body, length) || id != kSegment)
        return header;
    const int64_t segmentData = body;
    header.segmentData = segmentData;
    // The segment's first elements: the seek head, the file's information, its tracks (before any cluster).
    for (int64_t i = segmentData; i < size;) {
        if (!element(i, id, body, length) || length < 0 || id == kCluster)
            break;
        if (id == kSeekHead) {
            children(body, body + length, [&](uint32_t seekId, int64_t seekBody, int64_t seekLength) {
                if (seekId != kSeek)
                    return;
                int64_t target = -1, position = -1;
                children(seekBody, seekBody + seekLength, [&](uint32_t field, int64_t fieldBody, int64_t fieldLength) {
                    if (field == kSeekId)
                        target = number(fieldBody, fieldLength);
                    else if (field == kSeekPosition)
                        position = number(fieldBody, fieldLength);
                });
                if (target == kCues && position >= 0) {
                    const QByteArray at = file.read(segmentData + position, 4);
                    header.hasCues = at.size() == 4 && be32(reinterpret_cast<const uint8_t *>(at.constData())) == kCues;
                    if (header.hasCues)
                        header.cuesPos = segmentData + position;
                }
            });
        } else if (id == kTracks) {
            children(body, body + length, [&](uint32_t entry, int64_t entryBody, int64_t entryLength) {
                if (entry != kTrackEntry || header.videoTrack >= 0)
                    return;
                int64_t track = -1, type = -1;
                children(entryBody, entryBody + entryLength,
                         [&](uint32_t field, int64_t fieldBody, int64_t fieldLength) {
                             if (field == kTrackNumber)
                                 track = number(fieldBody, fieldLength);
                             else if (field == kTrackType)
                                 type = number(fieldBody, fieldLength);
                         });
                if (type == 1)
                    header.videoTrack = track;
            });
        }
        i = body + length;
    }
    return header;
}

namespace {

// The level-1 elements of a Matroska segment, where a cluster of unknown size ends.
bool isTopLevel(uint32_t id)
{
    return id == kCluster || id == 0x1C53BB6B || id == 0x1254C367 || id == 0x1043A770 || id == 0x1941A469 ||
           id == 0x114D9B74 || id == 0x1549A966 || id == 0x1654AE6B;
}

// The times of the video blocks of a cluster, in decoding order, hopping from one element to the next; a block
// cut by the end of the file is left out. Returns where the cluster ends (the next element of the segment), or -1
// when that is not known (a cut file).
int64_t clusterBlockTimes(FileBytes &file, int64_t pos, int64_t videoTrack, std::vector<int64_t> &times)
{
    constexpr int kHead = 32; // an element's header, and a block's track, time and flags
    const QByteArray head = file.read(pos, kClusterHead);
    const auto *h = reinterpret_cast<const uint8_t *>(head.constData());
    const std::optional<int64_t> clusterTimestamp = clusterTime(h, head.size(), 0);
    if (!clusterTimestamp)
        return -1;
    const Vint clusterSize = readVint(h, head.size(), 4);
    int64_t at = pos + 4 + clusterSize.length;
    const int64_t end = clusterSize.unknown ? file.size() : at + int64_t(clusterSize.value);
    while (at < std::min(end, file.size()) && !file.exhausted()) {
        const QByteArray bytes = file.read(at, kHead);
        const auto *d = reinterpret_cast<const uint8_t *>(bytes.constData());
        const int64_t n = bytes.size();
        uint32_t id = 0;
        const int idLength = readId(d, n, 0, id);
        if (idLength == 0)
            return -1;
        if (clusterSize.unknown && isTopLevel(id))
            return at;
        const Vint length = readVint(d, n, idLength);
        if (length.length == 0 || length.unknown)
            return -1;
        const int64_t body = idLength + length.length;
        if (at + body + int64_t(length.value) > file.size())
            return -1;      // cut by the end of the file
        int64_t block = -1; // where the block's track number starts, within `bytes`
        if (id == kSimpleBlock) {
            block = body;
        } else if (id == kBlockGroup) {
            uint32_t inner = 0;
            const int innerLength = readId(d, n, body, inner);
            const Vint innerSize = innerLength ? readVint(d, n, body + innerLength) : Vint{};
            if (inner == 0xA1 && innerSize.length > 0)
                block = body + innerLength + innerSize.length;
        }
        if (block >= 0) {
            const Vint track = readVint(d, n, block);
            if (track.length > 0 && block + track.length + 2 <= n && int64_t(track.value) == videoTrack) {
                const int16_t relative = int16_t((d[block + track.length] << 8) | d[block + track.length + 1]);
                times.push_back(*clusterTimestamp + relative);
            }
        }
        at += body + int64_t(length.value);
    }
    return end <= file.size() ? end : -1;
}

// The last cluster that a Matroska file's cues name.
std::optional<int64_t> lastCuedCluster(FileBytes &file, const MatroskaHeader &header)
{
    constexpr uint32_t kCuePoint = 0xBB, kCueTrackPositions = 0xB7, kCueClusterPosition = 0xF1;
    if (!header.hasCues || header.cuesPos < 0)
        return std::nullopt;
    const QByteArray head = file.read(header.cuesPos, 16);
    const auto *h = reinterpret_cast<const uint8_t *>(head.constData());
    const Vint cuesSize = readVint(h, head.size(), 4);
    if (cuesSize.length == 0 || cuesSize.unknown || cuesSize.value > (4u << 20))
        return std::nullopt;
    const QByteArray cues = file.read(header.cuesPos + 4 + cuesSize.length, int64_t(cuesSize.value));
    const auto *d = reinterpret_cast<const uint8_t *>(cues.constData());
    const int64_t n = cues.size();
    std::optional<int64_t> last;
    // Cue points, each with positions of clusters; the largest position is the last cluster named.
    const auto walk = [&](int64_t from, int64_t to, const auto &visit) {
        for (int64_t i = from; i < std::min(n, to);) {
            uint32_t id = 0;
            const int idLength = readId(d, n, i, id);
            const Vint length = idLength ? readVint(d, n, i + idLength) : Vint{};
            if (length.length == 0 || length.unknown)
                return;
            const int64_t body = i + idLength + length.length;
            visit(id, body, int64_t(length.value));
            i = body + int64_t(length.value);
        }
    };
    walk(0, n, [&](uint32_t id, int64_t body, int64_t length) {
        if (id != kCuePoint)
            return;
        walk(body, body + length, [&](uint32_t field, int64_t fieldBody, int64_t fieldLength) {
            if (field != kCueTrackPositions)
                return;
            walk(fieldBody, fieldBody + fieldLength, [&](uint32_t item, int64_t itemBody, int64_t itemLength) {
                if (item != kCueClusterPosition || itemLength < 1 || itemLength > 8 || itemBody + itemLength > n)
                    return;
                int64_t value = 0;
                for (int64_t k = 0; k < itemLength; ++k)
                    value = (value << 8) | d[itemBody + k];
                last = std::max(last.value_or(value), value);
            });
        });
    });
    if (!last)
        return std::nullopt;
    return header.segmentData + *last;
}

// The FLV tag at `pos` whose header reads right: its time, and for video, its presentation time.
bool flvTagAt(FileBytes &file, int64_t pos, Unit &unit, int64_t &dataSize, std::optional<int64_t> &presentation)
{
    const QByteArray bytes = file.read(pos, kFlvHeader + 5);
    const auto *d = reinterpret_cast<const uint8_t *>(bytes.constData());
    int64_t tagEnd = 0;
    if (bytes.size() < kFlvHeader || !flvTagHeader(d, bytes.size(), 0, unit, tagEnd))
        return false;
    unit.pos = pos;
    dataSize = tagEnd - kFlvHeader - kFlvTrailer;
    presentation.reset();
    if (unit.video && bytes.size() >= kFlvHeader + 5) {
        const uint8_t frame = d[kFlvHeader];
        const int codec = frame & 0x0F;
        if (frame >> 4 == 5)
            return true; // a command frame, not a picture
        int64_t offset = 0;
        if (!(frame & 0x80) && (codec == 7 || codec == 12)) {
            if (d[kFlvHeader + 1] != 1)
                return true; // the decoder's set-up or the end of a sequence, not a picture
            const int32_t cts = int32_t((uint32_t(d[kFlvHeader + 2]) << 24) | (uint32_t(d[kFlvHeader + 3]) << 16) |
                                        (uint32_t(d[kFlvHeader + 4]) << 8)) >>
                                8;
            offset = cts;
        }
        presentation = unit.time + offset;
    }
    return true;
}

} // namespace

std::vector<int64_t> lastVideoTimes(Kind kind, FileBytes &file, int64_t dataStart, const MatroskaHeader &header,
                                    int wanted, int64_t span, int64_t piece)
{
    std::vector<int64_t> times;
    const int64_t size = file.size();
    piece = std::max<int64_t>(piece, 4096);
    if (kind == Kind::matroska) {
        if (header.videoTrack < 0)
            return times;
        // From a cluster near the end to the end, cluster by cluster: from the last one the cues name, else from the
        // last one found backwards from the end, and from earlier ones while that gives too few frames.
        const auto hopToTheEnd = [&](int64_t from, std::vector<int64_t> &out) {
            for (int64_t at = from; at >= 0 && at < size && !file.exhausted();)
                at = clusterBlockTimes(file, at, header.videoTrack, out);
        };
        if (const std::optional<int64_t> cued = lastCuedCluster(file, header)) {
            hopToTheEnd(*cued, times);
            if (int(times.size()) >= wanted)
                return times;
            times.clear();
        }
        // The last cluster, found backwards from the end; then, at the file's rate, one a little before it.
        const auto lastBefore = [&](int64_t searched) {
            std::optional<Unit> previous;
            for (int64_t to = searched; !previous && to > dataStart && !file.exhausted();) {
                const int64_t from = std::max(dataStart, to - piece);
                const std::vector<Unit> units = unitsIn(kind, file, from, to);
                if (!units.empty())
                    previous = units.back();
                to = from;
            }
            return previous;
        };
        const std::optional<Unit> last = lastBefore(size);
        if (!last)
            return times;
        hopToTheEnd(last->pos, times);
        const std::optional<Unit> first =
            int(times.size()) < wanted ? firstUnitFrom(kind, file, dataStart, last->pos, piece) : std::nullopt;
        if (first && last->time > first->time && last->pos > first->pos && span > 0) {
            const double rate = double(last->pos - first->pos) / double(last->time - first->time);
            const std::optional<Unit> before = firstUnitFrom(
                kind, file, std::max(first->pos, last->pos - int64_t(rate * double(span) * 2)), last->pos, piece);
            if (before) {
                std::vector<int64_t> longer;
                hopToTheEnd(before->pos, longer);
                if (longer.size() > times.size())
                    times = std::move(longer);
            }
        }
        int64_t searched = last->pos; // where the clusters already taken start
        while (int(times.size()) < wanted && searched > dataStart && !file.exhausted()) {
            const std::optional<Unit> previous = lastBefore(searched);
            if (!previous)
                break;
            std::vector<int64_t> earlier;
            clusterBlockTimes(file, previous->pos, header.videoTrack, earlier);
            times.insert(times.begin(), earlier.begin(), earlier.end());
            searched = previous->pos;
        }
        return times;
    }
    // FLV: from the end back by the size written after each tag; where that size is wrong (a cut file, a damaged
    // one), from the last whole tag found in the last bytes.
    Unit unit;
    int64_t dataSize = 0;
    std::optional<int64_t> presentation;
    int64_t pos = -1;
    const QByteArray last = file.read(size - kFlvTrailer, kFlvTrailer);
    if (last.size() == kFlvTrailer) {
        const int64_t tag = size - kFlvTrailer - be32(reinterpret_cast<const uint8_t *>(last.constData()));
        if (tag >= dataStart && flvTagAt(file, tag, unit, dataSize, presentation) &&
            tag + kFlvHeader + dataSize + kFlvTrailer == size)
            pos = tag;
    }
    for (int64_t window = piece; pos < 0 && window <= 64 * piece && !file.exhausted(); window *= 2) {
        const std::vector<Unit> units = unitsIn(kind, file, std::max(dataStart, size - window), size);
        if (!units.empty())
            pos = units.back().pos;
        if (size - window <= dataStart)
            break;
    }
    std::vector<int64_t> backwards;
    int videoTags = 0;
    for (int tags = 0; pos >= dataStart && videoTags < wanted && tags < 16 * wanted && !file.exhausted(); ++tags) {
        if (!flvTagAt(file, pos, unit, dataSize, presentation))
            break;
        if (presentation) {
            backwards.push_back(*presentation);
            ++videoTags;
        }
        const QByteArray before = file.read(pos - kFlvTrailer, kFlvTrailer);
        if (before.size() != kFlvTrailer)
            break;
        const int64_t previous = be32(reinterpret_cast<const uint8_t *>(before.constData()));
        if (previous < kFlvHeader)
            break;
        pos -= kFlvTrailer + previous;
    }
    times.assign(backwards.rbegin(), backwards.rend());
    return times;
}

std::vector<Unit> unitsIn(Kind kind, FileBytes &file, int64_t from, int64_t to)
{
    std::vector<Unit> units;
    from = std::max<int64_t>(0, from);
    to = std::min(to, file.size());
    if (to <= from)
        return units;
    // A cluster's header, or the tag that follows the last one, may lie just past `to`.
    const int64_t extra = kind == Kind::matroska ? kClusterHead : kFlvHeader;
    const QByteArray bytes = file.read(from, to - from + extra);
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    const int64_t size = bytes.size();
    const int64_t inRange = std::min(size, to - from);
    if (kind == Kind::matroska) {
        for (int64_t i = 0; i + 4 <= inRange; ++i) {
            if (data[i] != 0x1F || data[i + 1] != 0x43 || data[i + 2] != 0xB6 || data[i + 3] != 0x75)
                continue;
            if (const std::optional<int64_t> time = clusterTime(data, size, i))
                units.push_back(Unit{from + i, *time, true});
        }
        return units;
    }
    const bool endsTheFile = from + size >= file.size();
    const int64_t start = flvChainStart(data, size, 0, endsTheFile);
    if (start < 0)
        return units;
    for (const Unit &unit : flvChain(data, size, start, from, endsTheFile))
        if (unit.pos < to)
            units.push_back(unit);
    return units;
}

std::optional<Unit> firstUnitFrom(Kind kind, FileBytes &file, int64_t pos, int64_t limit, int64_t piece)
{
    limit = std::min(limit, file.size());
    piece = std::max<int64_t>(piece, 4096);
    for (int64_t at = std::max<int64_t>(0, pos); at < limit; at += piece) {
        const int64_t end = std::min(limit, at + piece);
        if (kind == Kind::matroska) {
            const std::vector<Unit> units = unitsIn(kind, file, at, end);
            if (!units.empty())
                return units.front();
        } else {
            // A tag is told by its header and the size written after it, which may lie beyond this piece.
            const QByteArray bytes = file.read(at, end - at + kFlvHeader);
            if (bytes.isEmpty())
                break;
            const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
            const int64_t size = bytes.size();
            for (int64_t i = 0; i < std::min(size, end - at); ++i) {
                Unit unit;
                int64_t tagEnd = 0;
                if (!flvTagHeader(data, size, i, unit, tagEnd))
                    continue;
                const QByteArray after = tagEnd <= size
                                             ? bytes.mid(tagEnd - kFlvTrailer, kFlvTrailer + kFlvHeader)
                                             : file.read(at + tagEnd - kFlvTrailer, kFlvTrailer + kFlvHeader);
                const auto *a = reinterpret_cast<const uint8_t *>(after.constData());
                if (after.size() < kFlvTrailer || int64_t(be32(a)) != tagEnd - kFlvTrailer - i)
                    continue;
                Unit next;
                int64_t nextEnd = 0;
                if (at + tagEnd < file.size() &&
                    !flvTagHeader(a + kFlvTrailer, after.size() - kFlvTrailer, 0, next, nextEnd))
                    continue;
                unit.pos = at + i;
                return unit;
            }
        }
        if (file.exhausted())
            break;
    }
    return std::nullopt;
}

Bracket locate(Kind kind, FileBytes &file, int64_t dataStart, int64_t time, int64_t piece, const Bracket &known,
               std::vector<Unit> *seen)
{
    Bracket bracket;
    const int64_t size = file.size();
    const auto probe = [&](int64_t from, int64_t limit) {
        const std::optional<Unit> unit = firstUnitFrom(kind, file, from, limit, piece);
        if (unit && seen)
            seen->push_back(*unit);
        return unit;
    };
    std::optional<Unit> lo = known.atOrBefore ? known.atOrBefore : probe(dataStart, size);
    if (!lo)
        return bracket;
    if (lo->time > time) {
        bracket.after = lo;
        return bracket;
    }
    std::optional<Unit> hi = known.after;
    std::optional<Unit> first = lo; // with lo, the rate of the file before the upper bound is known
    int64_t hiPos = hi ? hi->pos : size;
    int64_t lead = piece / 2; // how far before the estimate to look: about what a probe scans to find a unit
    bool interpolate = true;
    for (int step = 0; step < 64 && hiPos - lo->pos > piece; ++step) {
        int64_t guess = lo->pos + (hiPos - lo->pos) / 2;
        // The times grow with the bytes: aim where the time would lie at an even rate (between the bounds, or as
        // before the lower one), a little early, since a probe finds the first unit after where it starts.
        const Unit &a = hi ? *lo : *first;
        const Unit &b = hi ? *hi : *lo;
        if (interpolate && b.time > a.time && b.pos > a.pos) {
            const double rate = double(b.pos - a.pos) / double(b.time - a.time);
            const double estimate = double(lo->pos) + rate * double(time - lo->time);
            guess = int64_t(std::clamp(estimate - double(lead), double(lo->pos + 1), double(hiPos - 1)));
        }
        const int64_t before = hiPos - lo->pos;
        const std::optional<Unit> unit = probe(guess, hiPos);
        if (file.exhausted())
            break;
        if (!unit) {
            hiPos = guess; // nothing starts between the guess and the upper bound
        } else {
            lead = std::max(lead, (unit->pos - guess + lead) / 2);
            if (unit->time <= time) {
                if (!hi && unit->time > first->time && lo->time > first->time)
                    first = lo;
                lo = unit;
            } else {
                hi = unit;
                hiPos = unit->pos;
            }
        }
        // An even rate that does not halve the range is not trusted for the next step.
        interpolate = hiPos - lo->pos < before / 2 || !interpolate;
    }
    bracket.atOrBefore = lo;
    bracket.after = hi;
    // The units between the two, one of them the closest on either side.
    for (const Unit &unit : unitsIn(kind, file, lo->pos, hiPos)) {
        if (seen)
            seen->push_back(unit);
        if (unit.time <= time && unit.pos >= bracket.atOrBefore->pos)
            bracket.atOrBefore = unit;
        else if (unit.time > time && (!bracket.after || unit.pos < bracket.after->pos))
            bracket.after = unit;
    }
    return bracket;
}

namespace {

// The header of the cluster at pos: its time, where its elements start and where it ends (-1: unknown size).
struct ClusterHead {
    Unit unit;
    int64_t body = 0;
    int64_t end = -1;
};

std::optional<ClusterHead> clusterHeadAt(FileBytes &file, int64_t pos)
{
    const QByteArray head = file.read(pos, kClusterHead);
    const auto *h = reinterpret_cast<const uint8_t *>(head.constData());
    const std::optional<int64_t> time = clusterTime(h, head.size(), 0);
    if (!time)
        return std::nullopt;
    const Vint size = readVint(h, head.size(), 4);
    ClusterHead cluster{Unit{pos, *time, true}, pos + 4 + size.length, -1};
    if (!size.unknown)
        cluster.end = cluster.body + int64_t(std::min<uint64_t>(size.value, uint64_t(INT64_MAX / 4)));
    return cluster;
}

// Whether the block group whose elements lie in [from, to) refers to other frames (it holds a ReferenceBlock).
bool groupRefers(FileBytes &file, int64_t from, int64_t to)
{
    constexpr uint32_t kReferenceBlock = 0xFB;
    for (int64_t at = from; at < to && !file.exhausted();) {
        const QByteArray bytes = file.read(at, 12);
        const auto *d = reinterpret_cast<const uint8_t *>(bytes.constData());
        uint32_t id = 0;
        const int idLength = readId(d, bytes.size(), 0, id);
        const Vint length = idLength ? readVint(d, bytes.size(), idLength) : Vint{};
        if (length.length == 0 || length.unknown)
            return false;
        if (id == kReferenceBlock)
            return true;
        at += idLength + length.length + int64_t(std::min<uint64_t>(length.value, uint64_t(INT64_MAX / 4)));
    }
    return false;
}

} // namespace

ClusterHops hopClusters(FileBytes &file, const Unit &from, int64_t time, int hops, std::vector<Unit> *seen)
{
    ClusterHops result;
    if (from.time > time) {
        result.bracket.after = from;
        return result;
    }
    result.bracket.atOrBefore = from;
    const std::optional<ClusterHead> start = clusterHeadAt(file, from.pos);
    if (!start)
        return result;
    int64_t next = start->end;
    for (int hop = 0; hop < hops && !file.exhausted();) {
        if (next < 0)
            return result;
        if (next >= file.size()) {
            result.reachedEnd = true;
            return result;
        }
        const QByteArray bytes = file.read(next, 12);
        const auto *d = reinterpret_cast<const uint8_t *>(bytes.constData());
        uint32_t id = 0;
        const int idLength = readId(d, bytes.size(), 0, id);
        const Vint length = idLength ? readVint(d, bytes.size(), idLength) : Vint{};
        if (length.length == 0)
            return result;
        if (id != kCluster) {
            // The cues, tags or padding between clusters and after the last one.
            if (length.unknown || !(isTopLevel(id) || id == kVoid || id == kCrc32))
                return result;
            next += idLength + length.length + int64_t(std::min<uint64_t>(length.value, uint64_t(INT64_MAX / 4)));
            continue;
        }
        const std::optional<ClusterHead> cluster = clusterHeadAt(file, next);
        if (!cluster)
            return result;
        ++hop;
        if (seen)
            seen->push_back(cluster->unit);
        if (cluster->unit.time > time) {
            result.bracket.after = cluster->unit;
            return result;
        }
        result.bracket.atOrBefore = cluster->unit;
        next = cluster->end;
    }
    return result;
}

std::optional<int64_t> lastKeyIn(FileBytes &file, int64_t pos, int64_t videoTrack, int64_t time, int64_t slack)
{
    constexpr int kHead = 32; // an element's header, and a block's track, time and flags
    const std::optional<ClusterHead> cluster = clusterHeadAt(file, pos);
    if (!cluster)
        return std::nullopt;
    std::optional<int64_t> key;
    const int64_t end = cluster->end < 0 ? file.size() : std::min(cluster->end, file.size());
    for (int64_t at = cluster->body; at < end && !file.exhausted();) {
        const QByteArray bytes = file.read(at, kHead);
        const auto *d = reinterpret_cast<const uint8_t *>(bytes.constData());
        const int64_t n = bytes.size();
        uint32_t id = 0;
        const int idLength = readId(d, n, 0, id);
        if (idLength == 0 || (cluster->end < 0 && isTopLevel(id)))
            break;
        const Vint length = readVint(d, n, idLength);
        if (length.length == 0 || length.unknown)
            break;
        const int64_t body = idLength + length.length;
        const int64_t elementEnd = at + body + int64_t(std::min<uint64_t>(length.value, uint64_t(INT64_MAX / 4)));
        if (elementEnd > file.size())
            break;          // cut by the end of the file
        int64_t block = -1; // where the block's track number starts, within `bytes`
        int64_t blockEnd = 0;
        if (id == kSimpleBlock) {
            block = body;
        } else if (id == kBlockGroup) {
            uint32_t inner = 0;
            const int innerLength = readId(d, n, body, inner);
            const Vint innerSize = innerLength ? readVint(d, n, body + innerLength) : Vint{};
            if (inner == 0xA1 && innerSize.length > 0 && !innerSize.unknown) {
                block = body + innerLength + innerSize.length;
                blockEnd = at + block + int64_t(std::min<uint64_t>(innerSize.value, uint64_t(INT64_MAX / 4)));
            }
        }
        if (block >= 0) {
            const Vint track = readVint(d, n, block);
            if (track.length > 0 && block + track.length + 3 <= n && int64_t(track.value) == videoTrack) {
                const int16_t relative = int16_t((d[block + track.length] << 8) | d[block + track.length + 1]);
                const int64_t t = cluster->unit.time + relative;
                if (t > time && t - time > slack)
                    break; // decoding order: no frame at or before `time` follows
                const bool isKey = id == kSimpleBlock ? (d[block + track.length + 2] & 0x80) != 0
                                                      : !groupRefers(file, blockEnd, elementEnd);
                if (isKey && t <= time)
                    key = t;
            }
        }
        at = elementEnd;
    }
    return key;
}

std::vector<int64_t> lastClusterTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &header, int wanted,
                                      int hops, int64_t piece)
{
    std::vector<int64_t> times;
    if (header.videoTrack < 0)
        return times;
    const std::optional<Unit> first = firstUnitFrom(Kind::matroska, file, dataStart, file.size(), piece);
    if (!first)
        return times;
    std::vector<Unit> clusters{*first};
    const ClusterHops reached = hopClusters(file, *first, INT64_MAX, hops, &clusters);
    if (!reached.reachedEnd)
        return times;
    // From the last cluster to the end, and from the one before it while that gives too few frames.
    for (auto it = clusters.rbegin(); it != clusters.rend() && int(times.size()) < wanted && !file.exhausted(); ++it) {
        std::vector<int64_t> cluster;
        clusterBlockTimes(file, it->pos, header.videoTrack, cluster);
        times.insert(times.begin(), cluster.begin(), cluster.end());
    }
    return times;
}

std::optional<Unit> lastKeyTag(FileBytes &file, int64_t pos, int64_t dataStart, int64_t time, int tags)
{
    for (int tag = 0; tag < tags && pos >= dataStart && !file.exhausted(); ++tag) {
        const QByteArray bytes = file.read(pos, kFlvHeader + 5);
        const auto *d = reinterpret_cast<const uint8_t *>(bytes.constData());
        Unit unit;
        int64_t tagEnd = 0;
        if (bytes.size() < kFlvHeader + 1 || !flvTagHeader(d, bytes.size(), 0, unit, tagEnd))
            return std::nullopt;
        unit.pos = pos;
        if (unit.video && (d[kFlvHeader] >> 4) == 1) {
            // A key frame; AVC and HEVC: a picture (not the decoder's set-up), shown at its time and offset.
            const int codec = d[kFlvHeader] & 0x0F;
            bool picture = true;
            int64_t offset = 0;
            if (codec == 7 || codec == 12) {
                picture = bytes.size() >= kFlvHeader + 5 && d[kFlvHeader + 1] == 1;
                if (picture)
                    offset = int32_t((uint32_t(d[kFlvHeader + 2]) << 24) | (uint32_t(d[kFlvHeader + 3]) << 16) |
                                     (uint32_t(d[kFlvHeader + 4]) << 8)) >>
                             8;
            }
            if (picture && unit.time + offset <= time)
                return unit;
        }
        // The tag before: the size written before this one, which its own header must agree with.
        const QByteArray before = file.read(pos - kFlvTrailer, kFlvTrailer);
        if (before.size() != kFlvTrailer)
            return std::nullopt;
        const int64_t size = be32(reinterpret_cast<const uint8_t *>(before.constData()));
        const QByteArray previous = file.read(pos - kFlvTrailer - size, kFlvHeader);
        Unit earlier;
        int64_t earlierEnd = 0;
        if (size < kFlvHeader || previous.size() != kFlvHeader ||
            !flvTagHeader(reinterpret_cast<const uint8_t *>(previous.constData()), previous.size(), 0, earlier,
                          earlierEnd) ||
            earlierEnd - kFlvTrailer != size)
            return std::nullopt;
        pos -= kFlvTrailer + size;
    }
    return std::nullopt;
}

} // namespace ContainerScan

bool isStrayTime(std::optional<int64_t> before, int64_t time, std::optional<int64_t> after, int64_t jump)
{
    const auto far = [&](int64_t other) {
        const __int128 d = static_cast<__int128>(time) - other;
        return d > jump || -d > jump;
    };
    if (before && after)
        return far(*before) && far(*after);
    if (before)
        return far(*before);
    if (after)
        return far(*after);
    return false;
}

} // namespace Ffmpeg
