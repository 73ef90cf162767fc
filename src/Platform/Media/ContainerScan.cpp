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

Bracket locate(Kind kind, FileBytes &file, int64_t dataStart, int64_t time, int64_t piece)
{
    Bracket bracket;
    const int64_t size = file.size();
    std::optional<Unit> lo = firstUnitFrom(kind, file, dataStart, size, piece);
    if (!lo)
        return bracket;
    if (lo->time > time) {
        bracket.after = lo;
        return bracket;
    }
    std::optional<Unit> hi;
    int64_t hiPos = size;
    bool interpolate = true;
    for (int step = 0; step < 64 && hiPos - lo->pos > piece; ++step) {
        int64_t guess = lo->pos + (hiPos - lo->pos) / 2;
        if (interpolate && hi && hi->time > lo->time) {
            // The times grow with the bytes: aim where the time would lie at an even rate, a little early.
            const double fraction = double(time - lo->time) / double(hi->time - lo->time);
            guess = lo->pos + int64_t(std::clamp(fraction, 0.0, 1.0) * double(hiPos - lo->pos)) - piece / 2;
            guess = std::clamp(guess, lo->pos + 1, hiPos - 1);
        }
        const int64_t before = hiPos - lo->pos;
        const std::optional<Unit> unit = firstUnitFrom(kind, file, guess, hiPos, piece);
        if (file.exhausted())
            break;
        if (!unit) {
            hiPos = guess; // nothing starts between the guess and the upper bound
        } else if (unit->time <= time) {
            lo = unit;
        } else {
            hi = unit;
            hiPos = unit->pos;
        }
        // An even rate that does not halve the range is not trusted for the next step.
        interpolate = hiPos - lo->pos < before / 2 || !interpolate;
    }
    bracket.atOrBefore = lo;
    bracket.after = hi;
    // The units between the two, one of them the closest on either side.
    for (const Unit &unit : unitsIn(kind, file, lo->pos, hiPos)) {
        if (unit.time <= time && unit.pos >= bracket.atOrBefore->pos)
            bracket.atOrBefore = unit;
        else if (unit.time > time && (!bracket.after || unit.pos < bracket.after->pos))
            bracket.after = unit;
    }
    return bracket;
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
