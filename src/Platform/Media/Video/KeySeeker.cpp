#include "Platform/Media/Video/KeySeeker.h"

#include "Models/Models.h"
#include "Platform/Media/Container/FlvScan.h"
#include "Platform/Media/Container/MatroskaScan.h"
#include "Platform/Media/Ffmpeg/FormatInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>

namespace Ffmpeg {

namespace {

// FLV tags walked back from a time's tag to its key frame: a minute or more of a stream with sound.
constexpr int kMostTagsBack = 8192;
// The time of the index entry placed at the end of the file, after every frame: a demuxer's seek to a time after its
// last entry reads on from that entry until it meets a later one.
constexpr int64_t kEndEntryTime = INT64_MAX / 4;

} // namespace

KeySeeker::KeySeeker(MovieAsset &asset, ReadGuard &guard, const StreamFacts &facts, std::atomic<int64_t> &bytes)
    : m_asset(asset), m_guard(guard), m_facts(facts), m_bytes(bytes), m_packet(av_packet_alloc())
{
    if (!m_packet)
        throw PlatformError(describeError(AVERROR(ENOMEM)));
    m_index.complete = !m_facts.scanKind && !m_facts.rawTimes && !m_facts.format->iformat->read_timestamp;
}

bool KeySeeker::cancelled() const
{
    return m_guard.cancelled();
}

void KeySeeker::checkIndex()
{
    if (m_facts.scanKind != Container::Kind::matroska || m_index.checked || m_facts.fileSize <= 0)
        return;
    AVStream *st = m_facts.format->streams[m_facts.index];
    Container::FileBytes header(m_asset.path(), m_guard.cancel, m_guard.alsoCancel);
    const Container::MatroskaHeader read = Container::readMatroskaHeader(header);
    m_bytes += header.bytesRead();
    m_index.checked = true;
    m_index.videoTrack = read.videoTrack;
    if (!read.hasCues)
        return;
    // Matroska reads the index the file points to (its cues) at its first seek: a seek to the first frame reads them.
    // (Without cues, that seek would read on to the next key frame.)
    m_guard.bound(m_asset.limits().seekBytes);
    av_seek_frame(m_facts.format, m_facts.index,
                  avformat_index_get_entry(st, 0) ? avformat_index_get_entry(st, 0)->timestamp : 0,
                  AVSEEK_FLAG_BACKWARD);
    m_guard.unbound();
    // Cues hold every key frame up to the end; what the demuxer noted while reading holds only the start.
    const int count = avformat_index_get_entries_count(st);
    const AVIndexEntry *last = count > 1 ? avformat_index_get_entry(st, count - 1) : nullptr;
    m_index.complete = last && m_facts.durationPts > 0 &&
                       last->timestamp >= m_facts.startPts + m_facts.durationPts - m_facts.seconds(20);
}

Container::Bracket KeySeeker::unitsAround(int64_t time)
{
    const ReadLimits &limits = m_asset.limits();
    Container::FileBytes file(m_asset.path(), m_guard.cancel, m_guard.alsoCancel);
    file.setBudget(limits.searchBytes);
    std::vector<Container::Unit> seen;
    const Container::Bracket bracket = Container::unitsAround(*m_facts.scanKind, file, m_facts.dataStart, time,
                                                              limits.probeBytes, m_asset.unitsAround(time), &seen);
    m_bytes += file.bytesRead();
    m_asset.addUnits(seen);
    return bracket;
}

void KeySeeker::prepareIndex(int64_t pts)
{
    if (m_facts.format->iformat->read_timestamp && !m_index.lastPictureAdded) {
        // A search by time stamps looks for the stream's last time from the end of the file, back through whatever
        // follows the pictures (a sound that runs on): the last picture the end search saw bounds it instead.
        m_index.lastPictureAdded = true;
        const std::optional<MovieAsset::End> end = m_asset.knownEnd();
        if (end && end->lastPicture)
            av_add_index_entry(m_facts.format->streams[m_facts.index], end->lastPicture->pos, end->lastPicture->dts, 0,
                               0, AVINDEX_KEYFRAME);
    }
    if (!m_facts.scanKind || m_facts.fileSize <= 0)
        return;
    AVStream *st = m_facts.format->streams[m_facts.index];
    checkIndex();
    if (!m_index.complete) {
        // The index holds what the demuxer passed and what we added (no cues, a cut file, FLV), with holes between:
        // our own parser finds the place, from the units that any decoder of the file found before.
        const Container::Bracket bracket = unitsAround(pts);
        for (const std::optional<Container::Unit> &unit : {bracket.atOrBefore, bracket.after})
            if (unit)
                av_add_index_entry(st, unit->pos, unit->time, 0, 0, AVINDEX_KEYFRAME);
    }
    // Where nothing follows pts in the index (its last cluster or tag), an entry at the end of the file: the seek then
    // goes to the entry before it instead of reading on to the end.
    const int count = avformat_index_get_entries_count(st);
    const AVIndexEntry *last = count > 0 ? avformat_index_get_entry(st, count - 1) : nullptr;
    if (last && last->timestamp <= pts && pts < kEndEntryTime)
        av_add_index_entry(st, m_facts.fileSize, kEndEntryTime, 0, 0, AVINDEX_KEYFRAME);
}

std::optional<int64_t> KeySeeker::keyFromUnits(int64_t target)
{
    if (!m_facts.scanKind || m_index.complete || m_facts.fileSize <= 0 || target <= m_facts.firstPts || !m_keyFlags)
        return std::nullopt;
    if (m_facts.scanKind == Container::Kind::flv) {
        // FLV: back from the tag of the target, tag by tag; the seek lands on the tag before the key frame's.
        const std::optional<Container::Unit> at = unitsAround(target).atOrBefore;
        if (!at)
            return std::nullopt;
        Container::FileBytes file(m_asset.path(), m_guard.cancel, m_guard.alsoCancel);
        file.setBudget(m_asset.limits().searchBytes);
        const std::optional<Container::Unit> key =
            Container::Flv::lastKeyTag(file, at->pos, m_facts.dataStart, target, kMostTagsBack);
        m_bytes += file.bytesRead();
        return key ? std::optional<int64_t>(key->time - 1) : std::nullopt;
    }
    // Matroska without cues: the key frame read from the headers of the clusters and their blocks, from a cluster a
    // little before the target hopping forward to it; further back while none is found.
    if (m_index.videoTrack < 0)
        return std::nullopt;
    const int64_t known = m_keys.longest > 0 ? m_keys.longest : m_asset.keyInterval();
    int64_t back = known > 0 ? known + known / 8 : m_facts.seconds(1);
    for (int attempt = 0; attempt < 8 && !cancelled(); ++attempt) {
        const int64_t from = target - std::min(back, target - m_facts.firstPts);
        const std::optional<Container::Unit> start = unitsAround(from).atOrBefore;
        if (!start)
            return std::nullopt;
        Container::FileBytes file(m_asset.path(), m_guard.cancel, m_guard.alsoCancel);
        file.setBudget(m_asset.limits().searchBytes);
        std::vector<Container::Unit> clusters{*start};
        const Container::Matroska::ClusterHops hops =
            Container::Matroska::hopClusters(file, *start, target, Container::Matroska::kMostHops, &clusters);
        std::optional<int64_t> key;
        // The last cluster that holds one: the clusters up to the target, from the last.
        for (auto it = clusters.rbegin(); it != clusters.rend() && !key && !file.exhausted(); ++it)
            if (it->time <= target)
                key = Container::Matroska::lastKeyIn(file, it->pos, m_index.videoTrack, target, m_facts.seconds(1));
        m_bytes += file.bytesRead();
        m_asset.addUnits(clusters);
        if (key)
            return key;
        if (file.exhausted() || start->time <= m_facts.firstPts || from <= m_facts.firstPts ||
            !(hops.bracket.after || hops.reachedEnd))
            return std::nullopt;
        back = back > INT64_MAX / 4 ? back : back * 2;
    }
    return std::nullopt;
}

bool KeySeeker::seekBefore(int64_t pts, QString *error)
{
    int r = -1;
    if (pts == INT64_MIN) {
        // The start of the file: the first bytes of the picture data, where the demuxer reads from any byte it is put
        // at (FLV's tags, transport and elementary streams); else the earliest time the stream or its index knows.
        AVStream *st = m_facts.format->streams[m_facts.index];
        if (m_facts.scanKind == Container::Kind::flv || m_facts.rawTimes || m_facts.format->iformat->read_timestamp)
            r = av_seek_frame(m_facts.format, -1, m_facts.dataStart, AVSEEK_FLAG_BYTE);
        int64_t start = m_facts.firstDecoded || m_sought ? m_facts.firstPts : INT64_MAX;
        if (st->start_time != AV_NOPTS_VALUE)
            start = std::min(start, st->start_time);
        if (const AVIndexEntry *first = avformat_index_get_entry(st, 0))
            start = std::min(start, first->timestamp);
        if (r < 0 && start != INT64_MAX) {
            // The index prepared as for any seek by time: without it, Matroska's seek to the last entry of its index
            // (a file without cues) reads on to the next key frame, through however long a cluster.
            prepareIndex(start);
            r = av_seek_frame(m_facts.format, m_facts.index, start, AVSEEK_FLAG_BACKWARD);
        }
        if (r < 0)
            r = avformat_seek_file(m_facts.format, m_facts.index, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    } else {
        prepareIndex(pts);
        // Streams without times are searched by reading on (FFmpeg keeps the key frames it passes); others
        // within a bound of their own. A search by decoding times (transport and program streams) goes earlier by
        // the reordering: a key frame shown at pts is decoded up to that much before.
        m_guard.bound(m_facts.rawTimes ? INT64_MAX : m_asset.limits().seekBytes);
        const int64_t at = m_facts.format->iformat->read_timestamp ? pts - m_facts.reorderSpan() : pts;
        r = av_seek_frame(m_facts.format, m_facts.index, at, AVSEEK_FLAG_BACKWARD);
        if (r < 0 && !m_guard.overBudget() && !cancelled())
            r = avformat_seek_file(m_facts.format, m_facts.index, INT64_MIN, at, at, 0);
        m_seekOverBudget = r < 0 && m_guard.overBudget();
        m_guard.unbound();
    }
    m_awaitingKey = m_keyFlags;
    m_sought = true;
    m_fromStart = pts == INT64_MIN; // decoded as from the opening: frames without times count from the first
    m_readCut = false;
    m_keys.last.reset();
    m_keyPts.reset();
    if (r < 0 && error)
        *error =
            cancelled() ? QStringLiteral("annulé") : QStringLiteral("la vidéo ne permet pas d'aller à cet instant");
    return r >= 0;
}

void KeySeeker::noteKey(int64_t time)
{
    if (time == AV_NOPTS_VALUE || !m_keyFlags)
        return;
    // Key frames read one after the other: the longest of the last intervals between them.
    if (m_keys.last && time > *m_keys.last && time - *m_keys.last <= m_facts.jump) {
        m_keys.recent[m_keys.count++ % m_keys.recent.size()] = time - *m_keys.last;
        m_keys.longest = *std::max_element(m_keys.recent.begin(), m_keys.recent.end());
        m_asset.noteKeyInterval(m_keys.longest);
    }
    m_keys.last = time;
}

int KeySeeker::readPacket(AVPacket *packet)
{
    // A damaged stretch that the demuxer would search through to the end of the file (FLV's resync) ends the stream
    // here instead; a bound set by the caller stays.
    const int64_t outer = m_guard.limit;
    m_guard.bound(m_asset.limits().seekBytes + keyWaitBudget(m_facts.seconds(1)));
    m_guard.limit = std::min(m_guard.limit, outer);
    const int r = av_read_frame(m_facts.format, packet);
    if (r < 0 && m_guard.overBudget() && m_guard.limit != outer)
        m_readCut = true;
    m_guard.limit = outer;
    return r;
}

bool KeySeeker::admit(const AVPacket &packet)
{
    const bool key = packet.flags & AV_PKT_FLAG_KEY;
    if (key)
        noteKey(packetTime(packet));
    if (!m_awaitingKey)
        return true;
    // Byte-stream containers seek by time stamp to any frame: decoding starts at a key frame.
    if (!key) {
        m_skippedForKey = true;
        return false;
    }
    m_awaitingKey = false;
    m_keyPts = m_sought && !m_fromStart && packet.pts != AV_NOPTS_VALUE ? std::optional(packet.pts) : std::nullopt;
    return true;
}

int64_t KeySeeker::keyWaitBudget(int64_t span) const
{
    // The stream's bytes for twice the time between the seek and the target, at its average rate.
    int64_t bytes = m_asset.limits().keyWaitBytes;
    const double length = m_facts.durationPts > 0 ? double(m_facts.durationPts) * m_facts.tbNum / m_facts.tbDen : 0;
    if (length > 0 && m_facts.fileSize > 0 && span > 0) {
        const double rate = double(m_facts.fileSize) / length;
        bytes += int64_t(std::min(2.0 * rate * double(span) * m_facts.tbNum / m_facts.tbDen, 1e15));
    }
    return bytes;
}

namespace {

// The packet read into `from`, moved into a packet of its own; none when memory is short.
PacketPtr taken(AVPacket *from)
{
    PacketPtr packet(av_packet_alloc());
    if (packet)
        av_packet_move_ref(packet.get(), from);
    else
        av_packet_unref(from);
    return packet;
}

std::optional<int64_t> ptsOf(const AVPacket &packet)
{
    return packet.pts != AV_NOPTS_VALUE ? std::optional(packet.pts) : std::nullopt;
}

} // namespace

KeySeeker::Wait KeySeeker::awaitKey(int64_t target, int64_t stopAt, int64_t budget)
{
    Wait wait;
    m_guard.bound(budget);
    for (;;) {
        if (av_read_frame(m_facts.format, m_packet.get()) < 0)
            break; // the end of the file, the budget, a read error: no key frame here
        if (m_packet->stream_index != m_facts.index) {
            av_packet_unref(m_packet.get());
            continue;
        }
        const int64_t time = packetTime(*m_packet);
        if (!wait.landing && time != AV_NOPTS_VALUE)
            wait.landing = m_packet->dts != AV_NOPTS_VALUE ? m_packet->dts : time;
        const bool key = (m_packet->flags & AV_PKT_FLAG_KEY) || !m_keyFlags;
        // A key frame without a time after a seek cannot be placed: it counts as none.
        if (key && time != AV_NOPTS_VALUE) {
            if (time <= target) {
                PacketPtr packet = taken(m_packet.get());
                if (!packet)
                    break;
                m_keyPts = ptsOf(*packet);
                noteKey(time);
                KeyFrame &found = wait.key.emplace();
                found.packets.push_back(std::move(packet));
                m_awaitingKey = false;
                found.pts = m_keyPts;
                found.time = time;
                // (Decoding reads these packets anyway: no bound. One that stopped the reads here would leave the
                // file at its end for the decoding that follows.)
                m_guard.unbound();
                if (m_keyFlags)
                    readOnToTheTarget(target, found);
                break;
            }
            av_packet_unref(m_packet.get());
            break; // the first key frame starts after the target
        }
        const bool past = m_packet->dts != AV_NOPTS_VALUE && m_packet->dts > std::min(target, stopAt);
        av_packet_unref(m_packet.get());
        if (past)
            break; // decoding times only grow: no key frame at or before the target follows
    }
    m_guard.unbound();
    return wait;
}

void KeySeeker::readOnToTheTarget(int64_t target, KeyFrame &key)
{
    // The packets up to the target, kept for decoding; a later key frame at or before it becomes the start.
    constexpr size_t kMostAhead = 1024;
    while (key.ahead.size() < kMostAhead && readPacket(m_packet.get()) >= 0) {
        if (m_packet->stream_index != m_facts.index) {
            av_packet_unref(m_packet.get());
            continue;
        }
        const int64_t time = packetTime(*m_packet);
        const bool isKey = m_packet->flags & AV_PKT_FLAG_KEY;
        PacketPtr packet = taken(m_packet.get());
        if (!packet)
            return;
        if (isKey && time != AV_NOPTS_VALUE && time <= target) {
            key.packets.clear();
            key.ahead.clear();
            noteKey(time);
            m_keyPts = ptsOf(*packet);
            key.packets.push_back(std::move(packet));
            key.pts = m_keyPts;
            key.time = time;
            continue;
        }
        const bool past = (packet->dts != AV_NOPTS_VALUE && packet->dts > target) ||
                          (isKey && time != AV_NOPTS_VALUE && time > target);
        key.ahead.push_back(std::move(packet));
        if (past)
            return;
    }
}

std::optional<KeySeeker::KeyFrame> KeySeeker::seekToKey(int64_t point, int64_t target, QString *error)
{
    const ReadLimits &limits = m_asset.limits();
    checkIndex();
    // Matroska without cues, FLV: where the key frame lies, from the headers read by our own parser.
    const std::optional<int64_t> parsed = point == target ? keyFromUnits(target) : std::nullopt;
    // Where the index does not hold the key frames, a seek lands at about the time asked for: one interval between
    // key frames earlier, it lands just before the key frame of the target.
    const int64_t known = m_keys.longest > 0 ? m_keys.longest : m_asset.keyInterval();
    const int64_t interval = known > 0 ? known + known / 8 : 0;
    if (parsed)
        point = std::max(*parsed, m_facts.firstPts);
    else if (!m_index.complete && interval > 0 && point == target)
        point = std::max(target - interval, m_facts.firstPts);
    int64_t back = interval > 0 ? interval : m_facts.seconds(1);
    int64_t stopAt = INT64_MAX; // from here to the target, no key frame was found
    int overBudgetSeeks = 0;
    for (int attempt = 0; attempt < std::max(1, limits.seekAttempts); ++attempt) {
        // From the start, decoding begins at the first key frame, as at the opening. A stream without times can be
        // sought only there.
        if (point <= m_facts.firstPts || m_facts.rawTimes) {
            if (!seekBefore(INT64_MIN, error))
                return std::nullopt;
            KeyFrame start;
            start.time = m_facts.firstPts;
            return start;
        }
        if (!seekBefore(point, nullptr)) {
            // A seek that failed: from further back. One that read its bound without finding its place (a stretch
            // without times) is tried once more, from well before.
            if (cancelled() || (m_seekOverBudget && overBudgetSeeks++ > 0))
                break;
            if (m_seekOverBudget)
                back = std::max(back, m_facts.seconds(4));
            point = std::max(point - back, m_facts.firstPts);
            back = back > INT64_MAX / 8 ? back : back * 2;
            continue;
        }
        Wait wait = awaitKey(target, stopAt, keyWaitBudget(target - point));
        if (cancelled()) {
            if (error)
                *error = QStringLiteral("annulé");
            return std::nullopt;
        }
        if (wait.key)
            return std::move(wait.key);
        // Land earlier: before where this seek landed, twice as far back as the last time.
        if (wait.landing)
            stopAt = std::min(stopAt, *wait.landing);
        int64_t next = point - back;
        if (wait.landing && *wait.landing - back < next)
            next = *wait.landing - back;
        back = back > INT64_MAX / 2 ? back : back * 2;
        point = std::max(next, m_facts.firstPts);
    }
    if (error)
        *error = cancelled() ? QStringLiteral("annulé")
                             : QStringLiteral("aucune image clé n'a été trouvée avant cet instant");
    return std::nullopt;
}

} // namespace Ffmpeg
