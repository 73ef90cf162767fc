/*
 * Finds clusters, block times and key frames of a Matroska file from its element headers, without
 * decoding a frame. readMatroskaHeader supplies the video track, the start of the segment's data
 * and the place of the cues, which the other steps build on. Clusters are found by scanning bytes
 * for their ID or by hopping from one cluster's end to the next, and clusterTime decides in both
 * cases whether the bytes are a cluster. Times stay in the file's own ticks, as no timestamp scale
 * is applied. Reads share the budget and cancel flags of FileBytes, so loops test exhausted() and
 * may end early.
 */
#include "Platform/Media/Container/MatroskaScan.h"

#include <algorithm>

namespace Ffmpeg::Container {

namespace {

using Ebml::Element;
using Ebml::Elements;
namespace Id = Ebml::Id;

constexpr int kClusterHead = 64; // enough for a cluster's header and its timestamp
constexpr int kBlockHead = 32;   // an element's header, and a block's track, time and flags

// The level-1 elements of a Matroska segment, where a cluster of unknown size ends.
bool isTopLevel(uint32_t id)
{
    return id == Id::cluster || id == Id::cues || id == Id::tags || id == Id::chapters || id == Id::attachments ||
           id == Id::seekHead || id == Id::info || id == Id::tracks;
}

// What a timestamp may be followed by inside a cluster.
bool mayFollowTimestamp(uint32_t id)
{
    return id == Id::simpleBlock || id == Id::blockGroup || id == Id::position || id == Id::prevSize ||
           id == Id::voidElement || id == Id::crc32 || id == Id::cluster || id == Id::encryptedBlock ||
           id == Id::silentTracks;
}

// Whether the elements of a block group in [from, to), after its block, hold a reference to another block.
bool groupRefers(FileBytes &file, int64_t from, int64_t to)
{
    for (int64_t at = from; at < to && !file.exhausted();) {
        // Twelve bytes hold the longest header: an ID of four bytes and a size of eight.
        const QByteArray read = file.read(at, 12);
        const std::optional<Element> element = Ebml::elementAt(bytesOf(read), 0);
        if (!element || element->unknownSize())
            return false;
        if (element->id == Id::referenceBlock)
            return true;
        // The element was parsed at offset 0 of its own read, so end() is its whole length, header
        // included, and serves as the step to the next one.
        at += element->end();
    }
    return false;
}

} // namespace

namespace Matroska {

// Besides reading the time, this tells a real cluster from four bytes that happen to equal its ID.
// It accepts only a few known elements before the timestamp, and only a plausible element after
// it.
std::optional<int64_t> clusterTime(Bytes bytes, int64_t i)
{
    const std::optional<Element> cluster = Ebml::elementAt(bytes, i);
    if (!cluster || cluster->id != Id::cluster)
        return std::nullopt;
    // The walk is bounded by the bytes at hand rather than by the cluster's end, because callers
    // may pass just the head of a cluster, whose data runs on far beyond them.
    Elements children(bytes, cluster->dataPos(), int64_t(bytes.size()));
    for (int child = 0; child < 4; ++child) {
        const std::optional<Element> element = children.next();
        if (!element || element->unknownSize())
            return std::nullopt;
        if (element->id == Id::timestamp) {
            const std::optional<uint64_t> time = Ebml::unsignedValue(bytes, *element);
            // A larger value would turn negative in the cast below and upset the comparisons of
            // cluster times.
            if (!time || *time > uint64_t(INT64_MAX))
                return std::nullopt;
            // What follows the timestamp is a block or one of the elements a cluster holds, when it is there.
            const Ebml::ElementId following = Ebml::readId(bytes, element->end());
            // Length 0 means that the bytes end here or hold no ID; the timestamp is then accepted
            // without this extra evidence.
            if (following.length > 0 && !mayFollowTimestamp(following.value))
                return std::nullopt;
            return int64_t(*time);
        }
        if (element->id != Id::crc32 && element->id != Id::voidElement && element->id != Id::position &&
            element->id != Id::prevSize)
            return std::nullopt; // the timestamp comes first, after these
        if (element->size > 256)
            return std::nullopt;
    }
    return std::nullopt;
}

// Reads only the head of the cluster, so the cost does not depend on the cluster's size. None when
// the bytes at pos fail the checks of clusterTime, which includes a timestamp that lies beyond the
// head.
std::optional<ClusterHead> clusterAt(FileBytes &file, int64_t pos)
{
    const QByteArray head = file.read(pos, kClusterHead);
    const Bytes bytes = bytesOf(head);
    const std::optional<int64_t> time = clusterTime(bytes, 0);
    if (!time)
        return std::nullopt;
    // clusterTime has already parsed this same header, so the optional cannot be empty here.
    const Element cluster = *Ebml::elementAt(bytes, 0);
    // Offsets within the head become file positions by adding pos. An end of -1 marks a cluster of
    // unknown size, which callers must test before they use the end as a position.
    return ClusterHead{*time, pos + cluster.headerLength, cluster.unknownSize() ? -1 : pos + cluster.end()};
}

// Narrows a bracket around `time` by jumping from cluster to cluster. With clusters at 0, 1000 and
// 2000 and a time of 1500, atOrBefore moves up to 1000 and after becomes 2000. `seen` receives
// each cluster hopped to, including the one past `time`, but not `from` itself. On failure the
// bracket found so far is returned, with `after` unset.
ClusterHops hopClusters(FileBytes &file, const Unit &from, int64_t time, int hops, std::vector<Unit> *seen)
{
    ClusterHops result;
    // Hopping only goes forwards, so nothing at or before `time` can be found from here.
    if (from.time > time) {
        result.bracket.after = from;
        return result;
    }
    result.bracket.atOrBefore = from;
    const std::optional<ClusterHead> start = clusterAt(file, from.pos);
    if (!start)
        return result;
    int64_t next = start->end;
    // Only clusters count as hops. Other elements are stepped over without using one up, so the
    // budget and the file's end are what bound a long run of them.
    for (int hop = 0; hop < hops && !file.exhausted();) {
        // A cluster of unknown size does not tell where the next one starts, so the hopping cannot
        // go on past it.
        if (next < 0)
            return result;
        // A last cluster whose stated end lies beyond the file counts as reaching the end too.
        if (next >= file.size()) {
            result.reachedEnd = true;
            return result;
        }
        const QByteArray read = file.read(next, 12);
        const std::optional<Element> element = Ebml::elementAt(bytesOf(read), 0);
        if (!element)
            return result;
        if (element->id != Id::cluster) {
            // The cues, tags or padding between clusters and after the last one.
            if (element->unknownSize() ||
                !(isTopLevel(element->id) || element->id == Id::voidElement || element->id == Id::crc32))
                return result;
            next += element->end();
            continue;
        }
        const std::optional<ClusterHead> cluster = clusterAt(file, next);
        if (!cluster)
            return result;
        ++hop;
        const Unit unit{next, cluster->time, true};
        if (seen)
            seen->push_back(unit);
        if (unit.time > time) {
            result.bracket.after = unit;
            return result;
        }
        result.bracket.atOrBefore = unit;
        next = cluster->end;
    }
    return result;
}

// Appends the times of the video track's blocks in the order they are stored, which need not be
// ascending. Returns where the next element after the cluster starts, so that calls can be
// chained, or -1 when the walk cannot go on. Times appended before a -1 stay in `times`.
int64_t clusterBlockTimes(FileBytes &file, int64_t pos, int64_t videoTrack, std::vector<int64_t> &times)
{
    const std::optional<ClusterHead> cluster = clusterAt(file, pos);
    if (!cluster)
        return -1;
    int64_t at = cluster->body;
    // With no stated size, the cluster is taken to run to the file's end unless a top-level
    // element turns up first.
    const int64_t end = cluster->end < 0 ? file.size() : cluster->end;
    while (at < std::min(end, file.size()) && !file.exhausted()) {
        const QByteArray read = file.read(at, kBlockHead);
        const Bytes bytes = bytesOf(read);
        const Ebml::ElementId id = Ebml::readId(bytes, 0);
        if (id.length == 0)
            return -1;
        // This test must come before the one for unknown sizes below: the next cluster may itself
        // have an unknown size, and its position has to be returned rather than -1.
        if (cluster->end < 0 && isTopLevel(id.value))
            return at;
        const std::optional<Element> element = Ebml::elementAt(bytes, 0);
        if (!element || element->unknownSize())
            return -1;
        if (at + element->end() > file.size())
            return -1;      // cut by the end of the file
        int64_t block = -1; // where the block's track number starts, within `bytes`
        if (element->id == Id::simpleBlock) {
            block = element->dataPos();
        } else if (element->id == Id::blockGroup) {
            // The block is looked for only as the group's first child, since just the first bytes
            // of the group were read. A group that starts with something else adds no time.
            const std::optional<Element> inner = Ebml::elementAt(bytes, element->dataPos());
            if (inner && inner->id == Id::block)
                block = inner->dataPos();
        }
        if (block >= 0) {
            const Ebml::Vint track = Ebml::readVint(bytes, block);
            // A block's data starts with the track number, then two bytes of time; both must lie
            // within the bytes read.
            if (track.length > 0 && block + track.length + 2 <= int64_t(bytes.size()) &&
                int64_t(track.value) == videoTrack) {
                // The block's time is a signed 16-bit offset from its cluster's: bytes FF F6 are
                // -10, so in a cluster at 5000 the block is at 4990.
                const int16_t relative = int16_t((bytes[block + track.length] << 8) | bytes[block + track.length + 1]);
                times.push_back(cluster->time + relative);
            }
        }
        at += element->end();
    }
    return end <= file.size() ? end : -1;
}

// Walks the cluster's blocks in stored order and overwrites the result with each key frame at or
// before `time`, so the last such one wins. Unlike clusterBlockTimes, damage or a cut element just
// ends the walk, and the key found until then is returned.
std::optional<int64_t> lastKeyIn(FileBytes &file, int64_t pos, int64_t videoTrack, int64_t time, int64_t slack)
{
    const std::optional<ClusterHead> cluster = clusterAt(file, pos);
    if (!cluster)
        return std::nullopt;
    std::optional<int64_t> key;
    const int64_t end = cluster->end < 0 ? file.size() : std::min(cluster->end, file.size());
    for (int64_t at = cluster->body; at < end && !file.exhausted();) {
        const QByteArray read = file.read(at, kBlockHead);
        const Bytes bytes = bytesOf(read);
        const std::optional<Element> element = Ebml::elementAt(bytes, 0);
        if (!element || (cluster->end < 0 && isTopLevel(element->id)) || element->unknownSize())
            break;
        const int64_t elementEnd = at + element->end();
        if (elementEnd > file.size())
            break;          // cut by the end of the file
        int64_t block = -1; // where the block's track number starts, within `bytes`
        int64_t blockEnd = 0;
        if (element->id == Id::simpleBlock) {
            block = element->dataPos();
        } else if (element->id == Id::blockGroup) {
            const std::optional<Element> inner = Ebml::elementAt(bytes, element->dataPos());
            // The block's size must be known here, because the search for references starts where
            // the block ends.
            if (inner && inner->id == Id::block && !inner->unknownSize()) {
                block = inner->dataPos();
                blockEnd = at + inner->end();
            }
        }
        if (block >= 0) {
            const Ebml::Vint track = Ebml::readVint(bytes, block);
            // One byte more is required than for the time alone: the flags follow it.
            if (track.length > 0 && block + track.length + 3 <= int64_t(bytes.size()) &&
                int64_t(track.value) == videoTrack) {
                const int16_t relative = int16_t((bytes[block + track.length] << 8) | bytes[block + track.length + 1]);
                const int64_t t = cluster->time + relative;
                // Frames are stored in decoding order, so one shown slightly after `time` may
                // still precede one shown before it. With a time of 1000 and a slack of 200, a
                // frame at 1150 is passed over and the walk goes on, while one at 1300 ends it.
                if (t > time && t - time > slack)
                    break; // decoding order: no frame at or before `time` follows
                // A simple block carries a key flag in the top bit of its flags. A block in a
                // group has no such flag; it is a key frame when the group names no reference
                // block, which takes further reads.
                const bool isKey = element->id == Id::simpleBlock ? (bytes[block + track.length + 2] & 0x80) != 0
                                                                  : !groupRefers(file, blockEnd, elementEnd);
                if (isKey && t <= time)
                    key = t;
            }
        }
        at = elementEnd;
    }
    return key;
}

// Reaches the last clusters by hopping over all of them from the first, reading heads only, and
// then reads block times from the back. Empty when there is no video track, no first cluster, or
// when the end is not reached within `hops`.
std::vector<int64_t> lastClusterTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &header, int wanted,
                                      int hops, int64_t piece)
{
    std::vector<int64_t> times;
    if (header.videoTrack < 0)
        return times;
    const std::optional<Unit> first = firstUnitFrom(scannerOf(Kind::matroska), file, dataStart, file.size(), piece);
    if (!first)
        return times;
    // hopClusters does not report its starting cluster, so the list is seeded with it.
    std::vector<Unit> clusters{*first};
    // No cluster's time exceeds INT64_MAX, so the hopping never stops on time, only at the end, on
    // a failure or when the hops run out.
    if (!hopClusters(file, *first, INT64_MAX, hops, &clusters).reachedEnd)
        return times;
    // From the last cluster to the end, and from the one before it while that gives too few frames.
    for (auto it = clusters.rbegin(); it != clusters.rend() && int(times.size()) < wanted && !file.exhausted(); ++it) {
        std::vector<int64_t> cluster;
        clusterBlockTimes(file, it->pos, header.videoTrack, cluster);
        // Clusters are visited backwards, so each one's times go in front to keep the whole list
        // in file order.
        times.insert(times.begin(), cluster.begin(), cluster.end());
    }
    return times;
}

// The file position of the furthest cluster that the cues name. It is a cheap way to the file's
// tail, but the cluster is not checked here: the caller finds out when it reads there.
std::optional<int64_t> lastCuedCluster(FileBytes &file, const MatroskaHeader &header)
{
    if (!header.hasCues || header.cuesPos < 0)
        return std::nullopt;
    const QByteArray head = file.read(header.cuesPos, 16);
    const std::optional<Element> cuesElement = Ebml::elementAt(bytesOf(head), 0);
    // The cues are loaded whole into memory, so a size beyond 4 MiB is refused, and an unknown one
    // cannot be read at all.
    if (!cuesElement || cuesElement->id != Id::cues || cuesElement->unknownSize() || cuesElement->size > (4 << 20))
        return std::nullopt;
    // Only the data of the cues is read, without their header, so the walks below start at offset
    // 0.
    const QByteArray read = file.read(header.cuesPos + cuesElement->headerLength, cuesElement->size);
    const Bytes cues = bytesOf(read);
    // Cue points, each with positions of clusters; the largest position is the last cluster named.
    std::optional<int64_t> last;
    for (Elements points(cues, 0, int64_t(cues.size())); const std::optional<Element> point = points.next();) {
        if (point->unknownSize())
            break;
        if (point->id != Id::cuePoint)
            continue;
        for (Elements fields(cues, point->dataPos(), point->end());
             const std::optional<Element> field = fields.next();) {
            if (field->unknownSize())
                break;
            if (field->id != Id::cueTrackPositions)
                continue;
            for (Elements items(cues, field->dataPos(), field->end());
                 const std::optional<Element> item = items.next();) {
                if (item->unknownSize())
                    break;
                const std::optional<uint64_t> value =
                    item->id == Id::cueClusterPosition ? Ebml::unsignedValue(cues, *item) : std::nullopt;
                // The maximum is kept rather than the latest value, so the order of the cue points
                // does not matter.
                if (value)
                    last = std::max(last.value_or(int64_t(*value)), int64_t(*value));
            }
        }
    }
    if (!last)
        return std::nullopt;
    // Cue positions count from the start of the segment's data, not from the start of the file.
    return header.segmentData + *last;
}

} // namespace Matroska

MatroskaHeader readMatroskaHeader(FileBytes &file)
{
    // The tracks come before the first cluster, mostly within the first few kilobytes.
    MatroskaHeader header = readMatroskaHeader(file, 64 << 10);
    // The second try reads again from the start and replaces the first result as a whole. Both
    // reads count against the budget, and a file without a video track pays for both.
    if (header.videoTrack < 0)
        header = readMatroskaHeader(file, 1 << 20);
    return header;
}

// Parses the head of the file from a single read, plus a small read to confirm the cues. Whatever
// cannot be found keeps its default value, so callers have to test the fields: a negative
// videoTrack means that no usable video track was seen.
MatroskaHeader readMatroskaHeader(FileBytes &file, int64_t bytes)
{
    MatroskaHeader header;
    const QByteArray head = file.read(0, bytes);
    const Bytes data = bytesOf(head);
    // The unsigned value of a small element, or -1.
    const auto number = [&](const Element &element) -> int64_t {
        const std::optional<uint64_t> value = Ebml::unsignedValue(data, element);
        // The cap at half the range leaves room to add such a value to a file position without
        // overflow.
        return !value || *value > uint64_t(INT64_MAX / 2) ? -1 : int64_t(*value);
    };
    const std::optional<Element> ebml = Ebml::elementAt(data, 0);
    if (!ebml || ebml->id != Id::ebml || ebml->unknownSize())
        return header;
    const std::optional<Element> segment = Ebml::elementAt(data, ebml->end());
    // A segment of unknown size is accepted, since only the start of its data is used.
    if (!segment || segment->id != Id::segment)
        return header;
    header.segmentData = segment->dataPos();
    // The segment's first elements: the seek head, the file's information, its tracks (before any cluster).
    for (Elements top(data, header.segmentData, int64_t(data.size()));
         const std::optional<Element> element = top.next();) {
        // The cluster's full length, header included, comes from its header alone, so the cluster
        // may extend far beyond the bytes read.
        if (element->id == Id::cluster && !element->unknownSize())
            header.firstClusterBytes = element->end() - element->pos;
        if (element->unknownSize() || element->id == Id::cluster)
            break;
        if (element->id == Id::seekHead) {
            for (Elements seeks(data, element->dataPos(), element->end());
                 const std::optional<Element> seek = seeks.next();) {
                if (seek->unknownSize())
                    break;
                if (seek->id != Id::seek)
                    continue;
                int64_t target = -1, position = -1;
                for (Elements fields(data, seek->dataPos(), seek->end());
                     const std::optional<Element> field = fields.next();) {
                    if (field->unknownSize())
                        break;
                    if (field->id == Id::seekId)
                        target = number(*field);
                    else if (field->id == Id::seekPosition)
                        position = number(*field);
                }
                // A seek entry stores the target's ID with its length marker, so reading it as a
                // plain number gives the same value as the constant.
                if (target == Id::cues && position >= 0) {
                    const QByteArray at = file.read(header.segmentData + position, 4);
                    // The seek head may point at something that is not there, for example past the
                    // end of a cut file. The bytes at the target must therefore show the ID of the
                    // cues; an empty read gives 0 and fails the comparison.
                    header.hasCues = Ebml::readId(bytesOf(at), 0).value == Id::cues;
                    if (header.hasCues)
                        header.cuesPos = header.segmentData + position;
                }
            }
        } else if (element->id == Id::tracks) {
            for (Elements entries(data, element->dataPos(), element->end());
                 const std::optional<Element> entry = entries.next();) {
                if (entry->unknownSize())
                    break;
                // The first video track wins: once it is set, later entries are skipped.
                if (entry->id != Id::trackEntry || header.videoTrack >= 0)
                    continue;
                int64_t track = -1, type = -1;
                for (Elements fields(data, entry->dataPos(), entry->end());
                     const std::optional<Element> field = fields.next();) {
                    if (field->unknownSize())
                        break;
                    if (field->id == Id::trackNumber)
                        track = number(*field);
                    else if (field->id == Id::trackType)
                        type = number(*field);
                }
                // Type 1 is video. The fields are gathered first because the number and the type
                // may come in either order. An entry without a number leaves -1, so a later video
                // entry can still be taken.
                if (type == 1)
                    header.videoTrack = track;
            }
        }
    }
    return header;
}

// Tries successive byte offsets for a cluster's ID, so it can start in the middle of an element
// and needs no earlier position. Units come out in ascending file order, which lets callers take
// the last one as the nearest to `to`.
std::vector<Unit> MatroskaScanner::unitsIn(FileBytes &file, int64_t from, int64_t to) const
{
    std::vector<Unit> units;
    from = std::max<int64_t>(0, from);
    to = std::min(to, file.size());
    if (to <= from)
        return units;
    // A cluster's header may lie just past `to`.
    const QByteArray read = file.read(from, to - from + kClusterHead);
    const Bytes bytes = bytesOf(read);
    const int64_t inRange = std::min(int64_t(bytes.size()), to - from);
    for (int64_t i = 0; i + 4 <= inRange; ++i) {
        if (Ebml::readId(bytes, i).value != Id::cluster)
            continue;
        // The ID's four bytes can occur by chance inside frame data; clusterTime weeds out matches
        // whose following elements do not fit a cluster.
        if (const std::optional<int64_t> time = Matroska::clusterTime(bytes, i))
            units.push_back(Unit{from + i, *time, true});
    }
    return units;
}

// Goes from the cheapest way to the dearest: the cues, then a backward search for the last
// cluster, then a start estimated from the byte rate, then single earlier clusters. Each further
// step is taken only while there are fewer than `wanted` times; the result may still hold fewer,
// or more, since whole clusters are read.
std::vector<int64_t> MatroskaScanner::lastVideoTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &header,
                                                     int wanted, int64_t span, int64_t piece) const
{
    std::vector<int64_t> times;
    const int64_t size = file.size();
    piece = std::max<int64_t>(piece, 4096);
    if (header.videoTrack < 0)
        return times;
    // From a cluster near the end to the end, cluster by cluster: from the last one the cues name, else from the
    // last one found backwards from the end, and from earlier ones while that gives too few frames.
    const auto hopToTheEnd = [&](int64_t from, std::vector<int64_t> &out) {
        // clusterBlockTimes returns the next position or -1. Tags or other elements after a
        // cluster are not a cluster themselves, so the following call returns -1 and the walk ends
        // there.
        for (int64_t at = from; at >= 0 && at < size && !file.exhausted();)
            at = Matroska::clusterBlockTimes(file, at, header.videoTrack, out);
    };
    if (const std::optional<int64_t> cued = Matroska::lastCuedCluster(file, header)) {
        hopToTheEnd(*cued, times);
        if (int(times.size()) >= wanted)
            return times;
        // The cues may name a cluster well before the end or a damaged one. Its times are dropped,
        // as the search below may read the same clusters again.
        times.clear();
    }
    // The last cluster, found backwards from the end; then, at the file's rate, one a little before it.
    const auto lastBefore = [&](int64_t searched) {
        std::optional<Unit> previous;
        // The window moves back by one piece at a time until a piece contains a cluster. Clusters
        // starting at or after `searched` are not considered.
        for (int64_t to = searched; !previous && to > dataStart && !file.exhausted();) {
            const int64_t from = std::max(dataStart, to - piece);
            const std::vector<Unit> units = unitsIn(file, from, to);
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
        int(times.size()) < wanted ? firstUnitFrom(*this, file, dataStart, last->pos, piece) : std::nullopt;
    // The comparison of times also keeps the divisor below from being zero.
    if (first && last->time > first->time && last->pos > first->pos && span > 0) {
        const double rate = double(last->pos - first->pos) / double(last->time - first->time);
        // Starts twice the span before the last cluster to allow for an uneven rate. If 1,000,000
        // bytes cover 10,000 ticks, the rate is 100 bytes per tick, and a span of 500 starts the
        // search 100,000 bytes earlier, though never before the first cluster.
        const std::optional<Unit> before = firstUnitFrom(
            *this, file, std::max(first->pos, last->pos - int64_t(rate * double(span) * 2)), last->pos, piece);
        if (before) {
            std::vector<int64_t> longer;
            hopToTheEnd(before->pos, longer);
            // The longer walk starts earlier but can break off at a damaged cluster before it
            // reaches the tail, so it replaces the first result only when it brought more times.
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
        Matroska::clusterBlockTimes(file, previous->pos, header.videoTrack, earlier);
        times.insert(times.begin(), earlier.begin(), earlier.end());
        // The limit drops to this cluster's start, so the next search finds a strictly earlier one
        // and the loop must end.
        searched = previous->pos;
    }
    return times;
}

} // namespace Ffmpeg::Container
