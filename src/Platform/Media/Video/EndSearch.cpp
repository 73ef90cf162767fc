#include "Platform/Media/Video/EndSearch.h"

#include "Platform/Media/Container/MatroskaScan.h"
#include "Platform/Media/Ffmpeg/FfmpegPointers.h"
#include "Platform/Media/Ffmpeg/FormatInput.h"
#include "Platform/Media/Ffmpeg/StreamTime.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>

namespace Ffmpeg {

EndSearch::EndSearch(const MovieAsset &asset, const ReadGuard &guard, const StreamFacts &facts,
                     std::atomic<int64_t> &bytes)
    : m_asset(asset), m_guard(guard), m_facts(facts), m_bytes(bytes)
{
}

std::optional<MovieAsset::End> EndSearch::find() const
{
    const AVStream *st = m_facts.format->streams[m_facts.index];
    MovieAsset::End end;
    // MP4, MOV and AVI give the stream's own length; a length guessed from the bit rate (transport and program
    // streams) is not one.
    if (!m_facts.scanKind && !m_facts.rawTimes && st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
        m_facts.format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        end.pts = (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0) + st->duration;
        return end;
    }
    if (m_facts.rawTimes) {
        end.pts = countedEnd();
    } else {
        const std::optional<std::vector<TimedPacket>> packets = tailPackets(&end.lastPicture);
        if (!packets)
            return std::nullopt; // stopped
        if (!packets->empty())
            end.pts = endOf(*packets, m_facts.jump, m_facts.frameDuration());
    }
    if (m_guard.cancelled() || m_asset.endSearchCancel()->load())
        return std::nullopt;
    return end;
}

std::optional<std::vector<TimedPacket>> EndSearch::tailPackets(std::optional<MovieAsset::End::Place> *lastPicture) const
{
    const ReadLimits &limits = m_asset.limits();
    const std::atomic<bool> *assetCancel = m_asset.endSearchCancel();
    std::vector<TimedPacket> packets;
    if (m_facts.fileSize <= 0)
        return packets;
    if (m_facts.scanKind) {
        // The last frames' times, read with our own parser from the headers of the last blocks or tags.
        Container::MatroskaHeader header;
        if (m_facts.scanKind == Container::Kind::matroska) {
            Container::FileBytes start(m_asset.path(), m_guard.cancel, assetCancel);
            header = Container::readMatroskaHeader(start);
            m_bytes += start.bytesRead();
        }
        // The last cluster, hopping from the first one by their sizes; a few reads where clusters are large.
        bool stopped = false;
        const auto hopFromTheFirst = [&] {
            Container::FileBytes hops(m_asset.path(), m_guard.cancel, assetCancel);
            hops.setBudget(limits.tailMaxBytes);
            std::vector<int64_t> found = Container::Matroska::lastClusterTimes(
                hops, m_facts.dataStart, header, 16, Container::Matroska::kMostHops, limits.tailBytes);
            m_bytes += hops.bytesRead();
            stopped = hops.stopped();
            return found;
        };
        // Clusters larger than the most read backwards from the end: no cluster would start within those bytes.
        const bool largeClusters = m_facts.scanKind == Container::Kind::matroska && !header.hasCues &&
                                   header.firstClusterBytes > limits.tailMaxBytes;
        std::vector<int64_t> times;
        if (largeClusters)
            times = hopFromTheFirst();
        if (stopped)
            return std::nullopt;
        if (times.empty()) {
            Container::FileBytes file(m_asset.path(), m_guard.cancel, assetCancel);
            file.setBudget(limits.tailMaxBytes);
            times = Container::scannerOf(*m_facts.scanKind)
                        .lastVideoTimes(file, m_facts.dataStart, header, 16, 16 * m_facts.frameDuration(),
                                        limits.tailBytes);
            m_bytes += file.bytesRead();
            if (file.stopped())
                return std::nullopt;
        }
        // No cluster starts within the bytes searched from the end (clusters larger than them, a file cut inside
        // one): the last cluster found by hopping, rather than the header's length.
        if (times.empty() && m_facts.scanKind == Container::Kind::matroska && !largeClusters)
            times = hopFromTheFirst();
        if (stopped)
            return std::nullopt;
        for (const int64_t t : times)
            packets.push_back(TimedPacket{t, 0});
        return packets;
    }
    // Other containers without a length of their own: the packets from the end backwards, on a second context (this
    // one stays at the start). Their times are read as the file gives them, without a parser and with nothing filled
    // in: in the middle of a program stream the demuxer may take MPEG-2 for MP3 and would parse it as such.
    ReadGuard guard;
    guard.cancel = m_guard.cancel;
    guard.alsoCancel = assetCancel;
    guard.limit = limits.openingBytes(); // then a bound for each window read
    AVFormatContext *opened = nullptr;
    // Without learning the streams' parameters: their packets' times are all that is read.
    if (openInput(m_asset.path(), &opened, &guard, false, limits.streamInfoBytes, limits.headerlessInfoBytes) < 0)
        return guard.cancelled() ? std::nullopt : std::optional(packets);
    FormatPtr fmt(opened);
    fmt->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    fmt->probesize = 32; // what a stream's codec is guessed from: the packets are not held back for it
    const auto counted = [&] { m_bytes += fmt->pb ? fmt->pb->bytes_read : 0; };
    // The video stream: by its number in the file where the container numbers its streams (transport and program
    // streams, whose streams appear with their first packets), else as in the header.
    const AVStream *ourStream = m_facts.format->streams[m_facts.index];
    const bool byId = m_facts.format->iformat->flags & AVFMT_SHOW_IDS;
    const auto isVideo = [&](unsigned i) {
        if (i >= fmt->nb_streams || fmt->streams[i]->time_base.num <= 0)
            return false;
        if (byId)
            return fmt->streams[i]->id == ourStream->id;
        return fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
               !(fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
    };
    int video = -1;
    for (unsigned i = 0; i < fmt->nb_streams && video < 0; ++i)
        if (isVideo(i))
            video = int(i);
    if (fmt->iformat->flags & AVFMT_NO_BYTE_SEEK) {
        counted();
        return packets;
    }
    const AVRational ours{m_facts.tbNum, m_facts.tbDen};
    // The times as they count on from the start of the video (the first context's, which FFmpeg unwraps from the
    // first packets on): a clock that wrapped since then comes back, for a video shorter than half the clock's turn.
    const auto fromTheStart = [&](const AVStream *st, int64_t t) {
        return unwrappedTime(av_rescale_q(m_facts.startPts, ours, st->time_base), t, st->pts_wrap_bits);
    };
    // The last frame shown is among the last ones decoded: after it come at most the frames the codec holds back to
    // reorder them, and the B-frames between two references. So many timed packets are read, from further back while
    // the last bytes hold fewer (frames larger than them).
    const size_t wanted = size_t(std::max(0, ourStream->codecpar->video_delay)) + 2;
    const PacketPtr holder(av_packet_alloc());
    AVPacket *packet = holder.get();
    int64_t from = m_facts.fileSize;
    for (int64_t tail = limits.tailBytes; packet && packets.size() < wanted && from > 0 && !guard.cancelled();
         tail *= 2) {
        const int64_t end = from;
        from = std::max<int64_t>(0, m_facts.fileSize - tail);
        const bool last = tail >= limits.tailMaxBytes;
        guard.bound(last ? m_facts.fileSize - from + limits.seekBytes : tail + limits.seekBytes);
        if (av_seek_frame(fmt.get(), -1, from, AVSEEK_FLAG_BYTE) < 0)
            break;
        std::vector<TimedPacket> window; // in decoding order, before the packets read so far
        while (av_read_frame(fmt.get(), packet) >= 0) {
            // Read with the window after this one; but while no picture was found after it (a sound that runs on), on
            // to the end of the file, where the demuxer gives the last picture, which it holds until then.
            if (end != m_facts.fileSize && packet->pos >= end && !packets.empty()) {
                av_packet_unref(packet);
                break;
            }
            if (video < 0 && isVideo(unsigned(packet->stream_index)))
                video = packet->stream_index;
            const int64_t t = packetTime(*packet);
            if (packet->stream_index == video && t != AV_NOPTS_VALUE) {
                const AVStream *st = fmt->streams[video];
                window.push_back(
                    TimedPacket{av_rescale_q(fromTheStart(st, t), st->time_base, ours),
                                packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, ours) : 0});
                const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : t;
                if (packet->pos >= 0 && (!*lastPicture || packet->pos > (*lastPicture)->pos))
                    *lastPicture =
                        MovieAsset::End::Place{packet->pos, av_rescale_q(fromTheStart(st, dts), st->time_base, ours)};
            }
            av_packet_unref(packet);
        }
        packets.insert(packets.begin(), window.begin(), window.end());
        if (last)
            break;
    }
    counted();
    if (guard.cancelled())
        return std::nullopt;
    return packets;
}

std::optional<int64_t> EndSearch::countedEnd() const
{
    // A stream without times is timed by the demuxer from its frame rate: its length is its number of frames.
    ReadGuard guard;
    guard.cancel = m_guard.cancel;
    guard.alsoCancel = m_asset.endSearchCancel();
    guard.limit = m_asset.limits().openingBytes();
    AVFormatContext *opened = nullptr;
    if (openInput(m_asset.path(), &opened, &guard, false) < 0)
        return std::nullopt;
    FormatPtr fmt(opened);
    guard.bound(m_asset.limits().rawScanBytes);
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> holder(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    int64_t frames = 0;
    int r = 0;
    while (holder && (r = av_read_frame(fmt.get(), holder.get())) >= 0) {
        if (holder->stream_index == m_facts.index)
            ++frames;
        av_packet_unref(holder.get());
    }
    const int64_t read = fmt->pb ? fmt->pb->bytes_read : 0;
    m_bytes += read;
    if (frames == 0 || guard.cancelled())
        return std::nullopt;
    if (guard.overBudget() && read > 0 && m_facts.fileSize > read) // estimated from the share of the file read
        frames = int64_t(double(frames) * double(m_facts.fileSize) / double(read));
    return frames * m_facts.frameDuration();
}

int64_t endOf(const std::vector<TimedPacket> &packets, int64_t jump, int64_t frameDuration)
{
    std::optional<int64_t> end;
    int trailingStrays = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::optional<int64_t> before = i > 0 ? std::optional(packets[i - 1].time) : std::nullopt;
        const std::optional<int64_t> after = i + 1 < packets.size() ? std::optional(packets[i + 1].time) : std::nullopt;
        if (isStrayTime(before, packets[i].time, after, jump)) {
            ++trailingStrays; // placed after the frames before it, as the decoder places it
            continue;
        }
        trailingStrays = 0;
        const int64_t e = packets[i].time + (packets[i].duration > 0 ? packets[i].duration : frameDuration);
        end = std::max(end.value_or(e), e);
    }
    if (!end)
        return packets.back().time + frameDuration;
    return *end + trailingStrays * frameDuration;
}

} // namespace Ffmpeg
