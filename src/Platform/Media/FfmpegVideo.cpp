#include "Platform/Media/FfmpegVideo.h"

#include "Platform/Media/Container/FlvScan.h"
#include "Platform/Media/Container/MatroskaScan.h"
#include "Platform/Media/Ffmpeg/FrameMemory.h"
#include "Platform/Media/Video/EndSearch.h"

#include "Models/Models.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace Ffmpeg {

namespace {

// Clusters hopped over, header by header, from the first one to the last.
constexpr int kMostClusterHops = 4096;
// Clusters hopped over from one already known before looking for a time's cluster by its bytes.
constexpr int kNearClusterHops = 64;
// FLV tags walked back from a time's tag to its key frame: a minute or more of a stream with sound.
constexpr int kMostTagsBack = 8192;
// The time of the index entry placed at the end of the file, after every frame: a demuxer's seek to a time after its
// last entry reads on from that entry until it meets a later one.
constexpr int64_t kEndEntryTime = INT64_MAX / 4;

int64_t floorDiv(__int128 num, __int128 den)
{
    __int128 q = num / den;
    if ((num % den != 0) && ((num < 0) != (den < 0)))
        --q;
    if (q > INT64_MAX)
        return INT64_MAX;
    if (q < INT64_MIN)
        return INT64_MIN;
    return static_cast<int64_t>(q);
}

} // namespace

VideoDecoder::VideoDecoder(const QString &path, int threads, std::shared_ptr<FrameStore> store)
    : VideoDecoder(std::make_shared<VideoSource>(path), threads, std::move(store))
{
}

VideoDecoder::VideoDecoder(std::shared_ptr<VideoSource> source, int threads, std::shared_ptr<FrameStore> store,
                           const std::atomic<bool> *cancel)
    : m_source(std::move(source)), m_guard(std::make_unique<ReadGuard>()),
      m_store(store ? std::move(store) : std::make_shared<FrameStore>(96ll << 20))
{
    m_guard->cancel = cancel;
    try {
        open(threads);
    } catch (...) {
        release(); // a constructor that throws runs no destructor
        throw;
    }
    m_converter = PictureConverter(m_orientation, m_sarNum, m_sarDen);
}

void VideoDecoder::open(int threads)
{
    AVFormatContext *fmt = nullptr;
    const ReadLimits &limits = m_source->limits();
    m_guard->limit = limits.openBytes + std::max<int64_t>(0, limits.streamInfoBytes);
    int r = openInput(m_source->path(), &fmt, m_guard.get(), true, limits.streamInfoBytes);
    const bool openCut = r >= 0 && m_guard->overBudget();
    m_guard->unbound();
    if (r < 0)
        throw PlatformError(describeError(r));
    m_format.reset(fmt);
    m_facts.format = fmt;

    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream *st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            m_facts.index = int(i);
            break;
        }
    }
    // No stream found within the open's bound: bytes that FFmpeg searched through in vain.
    if (m_facts.index < 0)
        throw PlatformError(openCut ? describeError(AVERROR_INVALIDDATA)
                                    : QStringLiteral("Le fichier ne contient aucune piste vidéo."));
    // The sound decoder of the file opens it only when it has a sound track.
    m_source->noteSoundTrack(std::any_of(fmt->streams, fmt->streams + fmt->nb_streams, [](const AVStream *s) {
        return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    }));
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != m_facts.index)
            fmt->streams[i]->discard = AVDISCARD_ALL;

    AVStream *st = fmt->streams[m_facts.index];
    m_facts.stream = st;
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        throw PlatformError(describeError(AVERROR_DECODER_NOT_FOUND));
    m_codec = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    if (!m_codec || !m_packet)
        throw PlatformError(describeError(AVERROR(ENOMEM)));
    avcodec_parameters_to_context(m_codec, st->codecpar);
    m_codec->pkt_timebase = st->time_base;
    m_codec->thread_count = threads > 0 ? threads : defaultThreads();
    m_codec->get_buffer2 = getFrameBuffer;
    r = avcodec_open2(m_codec, codec, nullptr);
    if (r < 0)
        throw PlatformError(describeError(r));

    if (st->time_base.num <= 0 || st->time_base.den <= 0)
        throw PlatformError(describeError(AVERROR_INVALIDDATA));
    m_facts.tbNum = st->time_base.num;
    m_facts.tbDen = st->time_base.den;
    m_facts.startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const int64_t streamStart = m_facts.startPts;
    const char *format = fmt->iformat->name;
    if (std::strncmp(format, "matroska", 8) == 0)
        m_facts.scanKind = Container::Kind::matroska;
    else if (std::strcmp(format, "flv") == 0)
        m_facts.scanKind = Container::Kind::flv;
    // Elementary streams carry no times: the demuxer counts their frames from the start.
    static const char *const kElementary[] = {"h264", "hevc", "mpegvideo", "m4v", "mjpeg"};
    m_facts.rawTimes = (fmt->iformat->flags & AVFMT_NOTIMESTAMPS) ||
                       std::any_of(std::begin(kElementary), std::end(kElementary),
                                   [&](const char *name) { return std::strcmp(format, name) == 0; });
    m_facts.fileSize = fmt->pb ? avio_size(fmt->pb) : -1;
    m_indexComplete = !m_facts.scanKind && !m_facts.rawTimes && !fmt->iformat->read_timestamp;
    // Where the picture data starts: the first cluster or tag follows the header.
    m_facts.dataStart =
        m_facts.scanKind == Container::Kind::flv ? 13 : 0; // FLV: its header and the size before the first tag
    if (m_facts.scanKind == Container::Kind::matroska && avformat_index_get_entries_count(st) > 0)
        m_facts.dataStart = std::max<int64_t>(0, avformat_index_get_entry(st, 0)->pos);
    // Ten seconds, or 64 frames: no picture of the stream lies that far from the ones beside it.
    m_facts.jump = std::max(m_facts.seconds(10), 64 * m_facts.frameDuration());

    // The end of the picture in the stream's time base: found once for every decoder of the file.
    const std::optional<VideoSource::End> found =
        m_source->end([this] { return EndSearch(*m_source, *m_guard, m_facts, m_auxBytes).find(); }, m_guard->cancel);
    if (cancelled())
        throw PlatformError(describeError(AVERROR_EXIT));
    std::optional<int64_t> end = found ? found->pts : std::nullopt;
    if (!end && fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
        const int64_t total = av_rescale_q(fmt->duration, AV_TIME_BASE_Q, st->time_base);
        const int64_t fmtStart =
            fmt->start_time != AV_NOPTS_VALUE ? av_rescale_q(fmt->start_time, AV_TIME_BASE_Q, st->time_base) : 0;
        end = fmtStart + total;
    }
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    m_orientation = orientationFromMatrix(
        matrix && size >= 9 * sizeof(int32_t) ? reinterpret_cast<const int32_t *>(matrix) : nullptr);
    const AVRational sar = av_guess_sample_aspect_ratio(fmt, st, nullptr);
    if (sar.num > 0 && sar.den > 0) {
        m_sarNum = sar.num;
        m_sarDen = sar.den;
    }

    // The first frame fixes where the video begins and proves that it decodes. Packets before the first key
    // frame are skipped, unless the stream flags none.
    Frame first;
    bool eof = false;
    QString error;
    bool decoded = decodeOne(first, eof, &error);
    if (!decoded && eof && m_skippedForKey) {
        m_keyFlags = false;
        if (seekBefore(INT64_MIN, nullptr))
            decoded = decodeOne(first, eof, &error);
    }
    if (cancelled())
        throw PlatformError(describeError(AVERROR_EXIT));
    if (!decoded)
        throw PlatformError(error.isEmpty() ? describeError(AVERROR_INVALIDDATA) : error);
    m_facts.firstPts = first.pts;
    m_facts.startPts = first.pts; // times count from the first frame
    // A first frame timed from decoding times (AVI) runs late by the decoder's delay, not by frames left out.
    // An end at or before the first frame is not one: the length stays unknown.
    const int64_t from = m_firstHasPts ? m_facts.firstPts : streamStart;
    if (end.value_or(INT64_MIN) > from)
        m_facts.durationPts = *end - from;
    m_lastReturned = first.pts;
}

int VideoDecoder::defaultThreads()
{
    return std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
}

VideoDecoder::~VideoDecoder()
{
    release();
}

void VideoDecoder::release()
{
    m_pending.reset();
    m_lastFrame.reset();
    dropPackets();
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    m_format.reset();
}

void VideoDecoder::setCancelFlag(const std::atomic<bool> *cancel)
{
    m_guard->cancel = cancel;
}

int64_t VideoDecoder::bytesRead() const
{
    return m_auxBytes + (m_format && m_format->pb ? m_format->pb->bytes_read : 0);
}

int64_t VideoDecoder::toPts(const MediaTime &t, bool *ok) const
{
    if (ok)
        *ok = t.isNumeric();
    if (!t.isNumeric())
        return 0;
    // The frame shown at t starts at or before t: round down.
    const __int128 num = static_cast<__int128>(t.value) * m_facts.tbDen;
    const __int128 den = static_cast<__int128>(t.timescale) * m_facts.tbNum;
    const int64_t rel = floorDiv(num, den);
    if (rel == INT64_MAX || rel == INT64_MIN || (rel > 0 && m_facts.startPts > INT64_MAX - rel)) {
        if (ok)
            *ok = false;
        return 0;
    }
    return m_facts.startPts + rel;
}

MediaTime VideoDecoder::toMediaTime(int64_t pts) const
{
    return MediaTime((pts - m_facts.startPts) * m_facts.tbNum, m_facts.tbDen);
}

MediaTime VideoDecoder::duration() const
{
    if (m_facts.durationPts < 0)
        return MediaTime::invalid();
    return MediaTime(m_facts.durationPts * m_facts.tbNum, m_facts.tbDen);
}

std::optional<int64_t> VideoDecoder::endPts() const
{
    if (m_facts.durationPts < 0)
        return std::nullopt;
    return m_facts.startPts + m_facts.durationPts;
}

QSize VideoDecoder::displaySize() const
{
    const AVCodecParameters *par = m_format->streams[m_facts.index]->codecpar;
    int w = par->width, h = par->height;
    if (m_sarNum != m_sarDen)
        w = std::max(1, int(std::llround(double(w) * m_sarNum / m_sarDen)));
    return m_orientation.swapsAxes() ? QSize(h, w) : QSize(w, h);
}

int64_t VideoDecoder::keyFrameAtOrBefore(int64_t pts) const
{
    AVStream *st = m_format->streams[m_facts.index];
    const int idx = av_index_search_timestamp(st, pts, AVSEEK_FLAG_BACKWARD);
    if (idx < 0)
        return INT64_MIN;
    const AVIndexEntry *entry = avformat_index_get_entry(st, idx);
    return entry ? entry->timestamp : INT64_MIN;
}

int64_t VideoDecoder::keyFramePtsAtOrBefore(int64_t pts)
{
    const std::optional<KeyWait> key = seekToKey(pts, pts, nullptr);
    return key ? key->keyPts : INT64_MIN;
}

bool VideoDecoder::isLast(const Frame &frame) const
{
    return m_store->isLast(frame.pts);
}

std::optional<int64_t> VideoDecoder::nextPts(const Frame &frame) const
{
    return m_store->nextPts(frame.pts);
}

void VideoDecoder::markLast()
{
    if (m_positioned)
        m_store->markLast(m_lastOut);
}

void VideoDecoder::checkIndex()
{
    if (m_facts.scanKind != Container::Kind::matroska || m_indexChecked || m_facts.fileSize <= 0)
        return;
    AVStream *st = m_format->streams[m_facts.index];
    Container::FileBytes header(m_source->path(), m_guard->cancel, m_guard->alsoCancel);
    const Container::MatroskaHeader read = Container::readMatroskaHeader(header);
    m_auxBytes += header.bytesRead();
    m_indexChecked = true;
    m_videoTrack = read.videoTrack;
    if (!read.hasCues)
        return;
    // Matroska reads the index the file points to (its cues) at its first seek: a seek to the first frame reads them.
    // (Without cues, that seek would read on to the next key frame.)
    m_guard->bound(m_source->limits().seekBytes);
    av_seek_frame(m_format.get(), m_facts.index,
                  avformat_index_get_entry(st, 0) ? avformat_index_get_entry(st, 0)->timestamp : 0,
                  AVSEEK_FLAG_BACKWARD);
    m_guard->unbound();
    // Cues hold every key frame up to the end; what the demuxer noted while reading holds only the start.
    const int count = avformat_index_get_entries_count(st);
    const AVIndexEntry *last = count > 1 ? avformat_index_get_entry(st, count - 1) : nullptr;
    m_indexComplete = last && m_facts.durationPts > 0 &&
                      last->timestamp >= m_facts.startPts + m_facts.durationPts - m_facts.seconds(20);
}

Container::Bracket VideoDecoder::unitsAround(int64_t time)
{
    const ReadLimits &limits = m_source->limits();
    Container::Bracket known = m_source->unitsAround(time);
    Container::FileBytes file(m_source->path(), m_guard->cancel, m_guard->alsoCancel);
    file.setBudget(limits.searchBytes);
    std::vector<Container::Unit> seen;
    if (m_facts.scanKind == Container::Kind::matroska) {
        // From the cluster known before the time (or the first one), the next ones by their sizes: a few headers, where
        // a search by the bytes would read through clusters larger than its probes.
        std::optional<Container::Unit> from = known.atOrBefore;
        if (!from && (from = Container::firstUnitFrom(Container::scannerOf(*m_facts.scanKind), file, m_facts.dataStart,
                                                      m_facts.fileSize, limits.probeBytes)))
            seen.push_back(*from);
        if (from) {
            const Container::Matroska::ClusterHops hops =
                Container::Matroska::hopClusters(file, *from, time, kNearClusterHops, &seen);
            if (hops.settled()) {
                m_auxBytes += file.bytesRead();
                m_source->addUnits(seen);
                return hops.bracket;
            }
            known.atOrBefore = hops.bracket.atOrBefore; // the search goes on from the last cluster reached
        }
    }
    const Container::Bracket bracket = Container::locate(Container::scannerOf(*m_facts.scanKind), file,
                                                         m_facts.dataStart, time, limits.probeBytes, known, &seen);
    m_auxBytes += file.bytesRead();
    m_source->addUnits(seen);
    return bracket;
}

void VideoDecoder::prepareIndex(int64_t pts)
{
    if (!m_facts.scanKind || m_facts.fileSize <= 0)
        return;
    AVStream *st = m_format->streams[m_facts.index];
    checkIndex();
    if (!m_indexComplete) {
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

std::optional<int64_t> VideoDecoder::keyFromUnits(int64_t target)
{
    if (!m_facts.scanKind || m_indexComplete || m_facts.fileSize <= 0 || target <= m_facts.firstPts || !m_keyFlags)
        return std::nullopt;
    if (m_facts.scanKind == Container::Kind::flv) {
        // FLV: back from the tag of the target, tag by tag; the seek lands on the tag before the key frame's.
        const std::optional<Container::Unit> at = unitsAround(target).atOrBefore;
        if (!at)
            return std::nullopt;
        Container::FileBytes file(m_source->path(), m_guard->cancel, m_guard->alsoCancel);
        file.setBudget(m_source->limits().searchBytes);
        const std::optional<Container::Unit> key =
            Container::Flv::lastKeyTag(file, at->pos, m_facts.dataStart, target, kMostTagsBack);
        m_auxBytes += file.bytesRead();
        return key ? std::optional<int64_t>(key->time - 1) : std::nullopt;
    }
    // Matroska without cues: the key frame read from the headers of the clusters and their blocks, from a cluster a
    // little before the target hopping forward to it; further back while none is found.
    if (m_videoTrack < 0)
        return std::nullopt;
    const int64_t known = m_keyInterval > 0 ? m_keyInterval : m_source->keyInterval();
    int64_t back = known > 0 ? known + known / 8 : m_facts.seconds(1);
    for (int attempt = 0; attempt < 8 && !cancelled(); ++attempt) {
        const int64_t from = target - std::min(back, target - m_facts.firstPts);
        const std::optional<Container::Unit> start = unitsAround(from).atOrBefore;
        if (!start)
            return std::nullopt;
        Container::FileBytes file(m_source->path(), m_guard->cancel, m_guard->alsoCancel);
        file.setBudget(m_source->limits().searchBytes);
        std::vector<Container::Unit> clusters{*start};
        const Container::Matroska::ClusterHops hops =
            Container::Matroska::hopClusters(file, *start, target, kMostClusterHops, &clusters);
        std::optional<int64_t> key;
        // The last cluster that holds one: the clusters up to the target, from the last.
        for (auto it = clusters.rbegin(); it != clusters.rend() && !key && !file.exhausted(); ++it)
            if (it->time <= target)
                key = Container::Matroska::lastKeyIn(file, it->pos, m_videoTrack, target, m_facts.seconds(1));
        m_auxBytes += file.bytesRead();
        m_source->addUnits(clusters);
        if (key)
            return key;
        if (file.exhausted() || start->time <= m_facts.firstPts || from <= m_facts.firstPts ||
            !(hops.bracket.after || hops.reachedEnd))
            return std::nullopt;
        back = back > INT64_MAX / 4 ? back : back * 2;
    }
    return std::nullopt;
}

bool VideoDecoder::seekBefore(int64_t pts, QString *error)
{
    int r = -1;
    if (pts == INT64_MIN) {
        // The start of the file: the first bytes of the picture data, where the demuxer reads from any byte it is put
        // at (FLV's tags, transport and elementary streams); else the earliest time the stream or its index knows.
        AVStream *st = m_format->streams[m_facts.index];
        if (m_facts.scanKind == Container::Kind::flv || m_facts.rawTimes || m_format->iformat->read_timestamp)
            r = av_seek_frame(m_format.get(), -1, m_facts.dataStart, AVSEEK_FLAG_BYTE);
        int64_t start = m_positioned || m_sought ? m_facts.firstPts : INT64_MAX;
        if (st->start_time != AV_NOPTS_VALUE)
            start = std::min(start, st->start_time);
        if (const AVIndexEntry *first = avformat_index_get_entry(st, 0))
            start = std::min(start, first->timestamp);
        if (r < 0 && start != INT64_MAX)
            r = av_seek_frame(m_format.get(), m_facts.index, start, AVSEEK_FLAG_BACKWARD);
        if (r < 0)
            r = avformat_seek_file(m_format.get(), m_facts.index, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    } else {
        prepareIndex(pts);
        // Streams without times are searched by reading on (FFmpeg keeps the key frames it passes); others
        // within a bound of their own. A search by decoding times (transport and program streams) goes earlier by
        // the reordering: a key frame shown at pts is decoded up to that much before.
        m_guard->bound(m_facts.rawTimes ? INT64_MAX : m_source->limits().seekBytes);
        const int64_t at = m_format->iformat->read_timestamp ? pts - m_facts.reorderSpan() : pts;
        r = av_seek_frame(m_format.get(), m_facts.index, at, AVSEEK_FLAG_BACKWARD);
        if (r < 0 && !m_guard->overBudget() && !cancelled())
            r = avformat_seek_file(m_format.get(), m_facts.index, INT64_MIN, at, at, 0);
        m_seekOverBudget = r < 0 && m_guard->overBudget();
        m_guard->unbound();
    }
    avcodec_flush_buffers(m_codec);
    dropPackets();
    m_pending.reset();
    m_codecDone = false;
    m_positioned = false;
    m_eof = false;
    m_flushed = false;
    m_lastOut = INT64_MIN;
    m_lastFrame.reset();
    m_awaitingKey = m_keyFlags;
    m_sought = true;
    m_fromStart = pts == INT64_MIN; // decoded as from the opening: frames without times count from the first
    m_readCut = false;
    m_lastKeyTime = INT64_MIN;
    m_keyPts = INT64_MIN;
    if (r < 0 && error)
        *error =
            cancelled() ? QStringLiteral("annulé") : QStringLiteral("la vidéo ne permet pas d'aller à cet instant");
    return r >= 0;
}

void VideoDecoder::noteKey(int64_t time)
{
    if (time == AV_NOPTS_VALUE || !m_keyFlags)
        return;
    // Key frames read one after the other: the longest of the last intervals between them.
    if (m_lastKeyTime != INT64_MIN && time > m_lastKeyTime && time - m_lastKeyTime <= m_facts.jump) {
        m_keyIntervals[m_keyIntervalCount++ % m_keyIntervals.size()] = time - m_lastKeyTime;
        m_keyInterval = *std::max_element(m_keyIntervals.begin(), m_keyIntervals.end());
        m_source->noteKeyInterval(m_keyInterval);
    }
    m_lastKeyTime = time;
}

int VideoDecoder::readPacket()
{
    // A damaged stretch that the demuxer would search through to the end of the file (FLV's resync) ends the stream
    // here instead; a bound set by the caller stays.
    const int64_t outer = m_guard->limit;
    m_guard->bound(m_source->limits().seekBytes + keyWaitBudget(m_facts.seconds(1)));
    m_guard->limit = std::min(m_guard->limit, outer);
    const int r = av_read_frame(m_format.get(), m_packet);
    if (r < 0 && m_guard->overBudget() && m_guard->limit != outer)
        m_readCut = true;
    m_guard->limit = outer;
    return r;
}

int64_t VideoDecoder::keyWaitBudget(int64_t span) const
{
    // The stream's bytes for twice the time between the seek and the target, at its average rate.
    int64_t bytes = m_source->limits().keyWaitBytes;
    const double length = m_facts.durationPts > 0 ? double(m_facts.durationPts) * m_facts.tbNum / m_facts.tbDen : 0;
    if (length > 0 && m_facts.fileSize > 0 && span > 0) {
        const double rate = double(m_facts.fileSize) / length;
        bytes += int64_t(std::min(2.0 * rate * double(span) * m_facts.tbNum / m_facts.tbDen, 1e15));
    }
    return bytes;
}

VideoDecoder::KeyWait VideoDecoder::awaitKey(int64_t target, int64_t stopAt, int64_t budget)
{
    KeyWait wait;
    m_guard->bound(budget);
    for (;;) {
        if (av_read_frame(m_format.get(), m_packet) < 0)
            break; // the end of the file, the budget, a read error: no key frame here
        if (m_packet->stream_index != m_facts.index) {
            av_packet_unref(m_packet);
            continue;
        }
        const int64_t time = packetTime(*m_packet);
        if (wait.landing == INT64_MIN && time != AV_NOPTS_VALUE)
            wait.landing = m_packet->dts != AV_NOPTS_VALUE ? m_packet->dts : time;
        const bool key = (m_packet->flags & AV_PKT_FLAG_KEY) || !m_keyFlags;
        // A key frame without a time after a seek cannot be placed: it counts as none.
        if (key && time != AV_NOPTS_VALUE) {
            if (time <= target) {
                AVPacket *packet = av_packet_alloc();
                if (!packet) {
                    av_packet_unref(m_packet);
                    break;
                }
                av_packet_move_ref(packet, m_packet);
                m_keyPts = packet->pts != AV_NOPTS_VALUE ? packet->pts : INT64_MIN;
                noteKey(time);
                m_toSend.push_back(packet);
                m_awaitingKey = false;
                wait.found = true;
                wait.keyPts = m_keyPts;
                wait.keyTime = time;
                // (Decoding reads these packets anyway: no bound. One that stopped the reads here would leave the
                // file at its end for the decoding that follows.)
                m_guard->unbound();
                if (m_keyFlags)
                    readOnToTheTarget(target, wait);
                break;
            }
            av_packet_unref(m_packet);
            break; // the first key frame starts after the target
        }
        const bool past = m_packet->dts != AV_NOPTS_VALUE && m_packet->dts > std::min(target, stopAt);
        av_packet_unref(m_packet);
        if (past)
            break; // decoding times only grow: no key frame at or before the target follows
    }
    m_guard->unbound();
    return wait;
}

void VideoDecoder::readOnToTheTarget(int64_t target, KeyWait &wait)
{
    // The packets up to the target, kept for decoding; a later key frame at or before it becomes the start.
    constexpr size_t kMostAhead = 1024;
    while (m_readAhead.size() < kMostAhead && readPacket() >= 0) {
        if (m_packet->stream_index != m_facts.index) {
            av_packet_unref(m_packet);
            continue;
        }
        const int64_t time = packetTime(*m_packet);
        const bool key = m_packet->flags & AV_PKT_FLAG_KEY;
        AVPacket *packet = av_packet_alloc();
        if (!packet) {
            av_packet_unref(m_packet);
            return;
        }
        av_packet_move_ref(packet, m_packet);
        if (key && time != AV_NOPTS_VALUE && time <= target) {
            dropPackets();
            noteKey(time);
            m_keyPts = packet->pts != AV_NOPTS_VALUE ? packet->pts : INT64_MIN;
            m_toSend.push_back(packet);
            wait.keyPts = m_keyPts;
            wait.keyTime = time;
            continue;
        }
        const bool past =
            (packet->dts != AV_NOPTS_VALUE && packet->dts > target) || (key && time != AV_NOPTS_VALUE && time > target);
        m_readAhead.push_back(packet);
        if (past)
            return;
    }
}

std::optional<VideoDecoder::KeyWait> VideoDecoder::seekToKey(int64_t point, int64_t target, QString *error)
{
    const ReadLimits &limits = m_source->limits();
    checkIndex();
    // Matroska without cues, FLV: where the key frame lies, from the headers read by our own parser.
    const std::optional<int64_t> parsed = point == target ? keyFromUnits(target) : std::nullopt;
    // Where the index does not hold the key frames, a seek lands at about the time asked for: one interval between
    // key frames earlier, it lands just before the key frame of the target.
    const int64_t known = m_keyInterval > 0 ? m_keyInterval : m_source->keyInterval();
    const int64_t interval = known > 0 ? known + known / 8 : 0;
    if (parsed)
        point = std::max(*parsed, m_facts.firstPts);
    else if (!m_indexComplete && interval > 0 && point == target)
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
            KeyWait start;
            start.found = true;
            start.keyTime = m_facts.firstPts;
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
        const KeyWait wait = awaitKey(target, stopAt, keyWaitBudget(target - point));
        if (cancelled()) {
            if (error)
                *error = QStringLiteral("annulé");
            return std::nullopt;
        }
        if (wait.found)
            return wait;
        // Land earlier: before where this seek landed, twice as far back as the last time.
        if (wait.landing != INT64_MIN)
            stopAt = std::min(stopAt, wait.landing);
        int64_t next = point - back;
        if (wait.landing != INT64_MIN && wait.landing - back < next)
            next = wait.landing - back;
        back = back > INT64_MAX / 2 ? back : back * 2;
        point = std::max(next, m_facts.firstPts);
    }
    if (error)
        *error = cancelled() ? QStringLiteral("annulé")
                             : QStringLiteral("aucune image clé n'a été trouvée avant cet instant");
    return std::nullopt;
}

void VideoDecoder::dropPackets()
{
    for (std::deque<AVPacket *> *packets : {&m_toSend, &m_held, &m_readAhead})
        for (AVPacket *packet : std::exchange(*packets, {}))
            av_packet_free(&packet);
    m_drainTarget = INT64_MIN;
    m_sentAfterTarget.clear();
    m_drainQueued = false;
    m_linkLimit = INT64_MAX;
}

void VideoDecoder::queueHeld(size_t count)
{
    for (size_t i = 0; i < count && !m_held.empty(); ++i) {
        m_sentAfterTarget.push_back(m_held.front()->pts);
        m_toSend.push_back(m_held.front());
        m_held.pop_front();
    }
}

void VideoDecoder::feed()
{
    // H.264 and HEVC keep at most 16 frames for reordering: a frame at or before the target comes within this
    // many packets of the first one after it.
    constexpr size_t kReorderWindow = 16;
    for (;;) {
        if (!m_toSend.empty()) {
            AVPacket *packet = m_toSend.front();
            const int r = avcodec_send_packet(m_codec, packet);
            if (r == AVERROR(EAGAIN))
                return; // frames to take first; the packet stays first in line
            m_toSend.pop_front();
            av_packet_free(&packet);
            if (r == 0)
                return;
            continue; // a damaged packet: skip it
        }
        if (m_drainQueued) {
            avcodec_send_packet(m_codec, nullptr);
            m_flushed = true;
            return;
        }
        int r = 0;
        if (!m_readAhead.empty()) {
            AVPacket *ahead = m_readAhead.front();
            m_readAhead.pop_front();
            av_packet_move_ref(m_packet, ahead);
            av_packet_free(&ahead);
        } else {
            r = readPacket();
        }
        if (r < 0) {
            // End of file, or a read error in a damaged file: whatever decodes so far is all there is.
            queueHeld(m_held.size());
            m_drainTarget = INT64_MIN;
            m_drainQueued = true;
            continue;
        }
        if (m_packet->stream_index != m_facts.index) {
            av_packet_unref(m_packet);
            continue;
        }
        if (m_packet->flags & AV_PKT_FLAG_KEY)
            noteKey(packetTime(*m_packet));
        if (m_awaitingKey) {
            // Byte-stream containers seek by time stamp to any frame: decoding starts at a key frame.
            if (!(m_packet->flags & AV_PKT_FLAG_KEY)) {
                m_skippedForKey = true;
                av_packet_unref(m_packet);
                continue;
            }
            m_awaitingKey = false;
            m_keyPts = m_sought && !m_fromStart && m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : INT64_MIN;
        }
        AVPacket *packet = av_packet_alloc();
        if (!packet) {
            av_packet_unref(m_packet);
            continue;
        }
        av_packet_move_ref(packet, m_packet);
        if (m_drainTarget == INT64_MIN) {
            m_toSend.push_back(packet);
        } else if (packet->pts == AV_NOPTS_VALUE || packet->pts <= m_drainTarget) {
            // Everything read before this frame is needed, as its references or as frames up to the target.
            queueHeld(m_held.size());
            m_toSend.push_back(packet);
            if (packet->pts == AV_NOPTS_VALUE)
                m_drainTarget = INT64_MIN; // times unknown: decode on as usual
        } else {
            m_held.push_back(packet);
            if (m_held.size() >= kReorderWindow) {
                // No frame at or before the target follows. Send what leads up to the two frames after it
                // (the second tells where the first ends) and drain.
                std::vector<int64_t> after = m_sentAfterTarget;
                for (const AVPacket *held : m_held)
                    after.push_back(held->pts);
                std::sort(after.begin(), after.end());
                after.erase(std::unique(after.begin(), after.end()), after.end());
                const int64_t limit = after[std::min<size_t>(1, after.size() - 1)];
                size_t count = 0;
                for (size_t i = 0; i < m_held.size(); ++i)
                    if (m_held[i]->pts <= limit)
                        count = i + 1;
                queueHeld(count);
                for (AVPacket *rest : std::exchange(m_held, {}))
                    av_packet_free(&rest);
                m_drainTarget = INT64_MIN;
                m_linkLimit = limit;
                m_drainQueued = true;
            }
        }
    }
}

bool VideoDecoder::receive(Raw &out, bool &eof, QString *error)
{
    eof = false;
    if (m_codecDone) {
        eof = true;
        return false;
    }
    for (;;) {
        AVFrame *frame = av_frame_alloc();
        if (!frame) {
            if (error)
                *error = describeError(AVERROR(ENOMEM));
            return false;
        }
        std::shared_ptr<AVFrame> holder(frame, freeFrame);
        const int r = avcodec_receive_frame(m_codec, frame);
        if (r == 0) {
            out.holder = holder;
            // The frame's own time. FFmpeg's best guess, from decoding times where times are missing or out of
            // order, only where it has none: one stray time would move the guesses of the frames after it.
            const int64_t time = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            out.pts = time == AV_NOPTS_VALUE ? INT64_MIN : time;
            out.packetHasPts = frame->pts != AV_NOPTS_VALUE;
            return true;
        }
        if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && m_flushed)) {
            // The end of the stream, or of what was sent before a drain. A decoder that wants input after the
            // flush is treated as at the end too.
            m_codecDone = true;
            eof = true;
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            if (error)
                *error = describeError(r);
            return false;
        }
        if (cancelled()) {
            if (error)
                *error = QStringLiteral("annulé");
            return false;
        }
        feed();
    }
}

bool VideoDecoder::decodeOne(Frame &out, bool &eof, QString *error)
{
    eof = false;
    if (m_eof) {
        eof = true;
        return false;
    }
    for (;;) {
        Raw raw;
        if (m_pending) {
            raw = std::move(*m_pending);
            m_pending.reset();
        } else if (!receive(raw, eof, error)) {
            if (eof) {
                m_eof = true;
                if (!drained() && !m_readCut)
                    markLast();
            }
            return false;
        }
        int64_t pts = raw.pts;
        int64_t duration = raw.holder->pkt_duration > 0 ? raw.holder->pkt_duration : m_facts.frameDuration();
        if (pts == INT64_MIN) {
            if (m_sought && !m_fromStart && !m_positioned)
                continue; // placed from the frame before it, which this seek did not decode
            pts = m_lastOut == INT64_MIN ? m_facts.startPts : m_lastOut + m_facts.frameDuration();
        } else if (pts < m_keyPts) {
            continue; // shown before the key frame the decoding started from: may lack its references
        }
        if (m_positioned && pts <= m_lastOut && m_lastOut - pts <= m_facts.jump)
            continue; // out of order after a seek or in a damaged stream: not a frame of the sequence
        if (m_positioned && (pts < m_lastOut || pts - m_lastOut > m_facts.jump)) {
            // Far from the frame before it. The frame after it tells a stray time (the frame after goes on from the
            // one before) from a jump of the whole sequence (it goes on from this one).
            Raw next;
            bool nextEof = false;
            QString ignored;
            const bool haveNext = receive(next, nextEof, &ignored);
            if (haveNext)
                m_pending = next;
            const bool nextInLine =
                haveNext && next.pts != INT64_MIN && next.pts > m_lastOut && next.pts - m_lastOut <= m_facts.jump;
            if (haveNext ? nextInLine : (!drained() && pts > m_lastOut)) {
                // A stray time: the frame is placed right after the one before it, where its neighbours say it is.
                pts = m_lastOut + m_facts.frameDuration();
                duration = m_facts.frameDuration();
                if (haveNext && pts >= next.pts)
                    continue;
            } else if (pts < m_lastOut || !haveNext) {
                continue; // a sequence that goes back in time; or, after a drain, a frame not known to follow
            }
        }
        if (!m_positioned && !m_sought)
            m_firstHasPts = raw.packetHasPts;
        // After a drain, a frame past the last one sent for may not be the one that follows.
        const int64_t previous = m_positioned && pts <= m_linkLimit ? m_lastOut : INT64_MIN;
        out = m_store->remember(Frame{raw.holder, pts, duration}, previous);
        m_positioned = true;
        m_lastOut = pts;
        m_lastFrame = out;
        return true;
    }
}

std::optional<VideoDecoder::Frame> VideoDecoder::frameAt(int64_t target, QString *error)
{
    if (target < m_facts.firstPts)
        target = m_facts.firstPts;
    if (m_facts.durationPts >= 0 && target > m_facts.startPts + m_facts.durationPts) {
        if (error)
            *error = QStringLiteral("l'instant demandé est après la fin de la vidéo");
        return std::nullopt;
    }
    if (m_movesFocus)
        m_store->setFocus(target);
    if (auto hit = m_store->shownAt(target)) {
        m_lastReturned = hit->pts;
        return hit;
    }
    if (m_waitsForFills) {
        if (auto hit = m_store->waitForFill(target)) {
            m_lastReturned = hit->pts;
            return hit;
        }
    }

    std::optional<Frame> best;
    bool forward = false;
    // The key frame of the target from the index, where the index holds every key frame and reaches past the
    // target (Matroska's holds only the start of the file before its first seek).
    AVStream *st = m_format->streams[m_facts.index];
    const int after = m_indexComplete ? av_index_search_timestamp(st, target, 0) : -1;
    const int64_t key =
        after >= 0 && avformat_index_get_entry(st, after)->timestamp > target ? keyFrameAtOrBefore(target) : INT64_MIN;
    // Whether the target lies ahead of `from` in the same group of pictures (in a stream without times, anywhere
    // ahead: it is only decoded in order).
    auto ahead = [&](int64_t from) {
        return from != INT64_MIN && from <= target &&
               (m_facts.rawTimes || (key != INT64_MIN ? key <= from : target - from <= m_facts.seconds(2)));
    };
    // Once drained, the decoder holds every frame only up to the last one it was sent packets for.
    if (m_positioned && !m_eof && m_lastFrame && ahead(m_lastOut) && target <= m_linkLimit) {
        forward = true;
        best = m_lastFrame;
    }
    // A still that follows the last one is likely followed by more: the decoder stays fed so that it goes on.
    const bool drain = m_drainsAfterTarget && !ahead(m_lastReturned);

    int64_t point = target;
    int64_t back = m_facts.seconds(1);
    for (int round = 0; round < std::max(1, m_source->limits().seekAttempts); ++round) {
        int64_t landed = INT64_MIN;
        if (!forward) {
            const std::optional<KeyWait> key = seekToKey(point, target, error);
            if (!key)
                return std::nullopt;
            landed = key->keyTime;
            best.reset();
            if (drain)
                m_drainTarget = target;
        }
        forward = false;
        bool eof = false;
        for (;;) {
            Frame frame;
            if (!decodeOne(frame, eof, error)) {
                if (cancelled()) {
                    if (error)
                        *error = QStringLiteral("annulé");
                    return std::nullopt;
                }
                if (!eof)
                    return std::nullopt;
                break;
            }
            if (cancelled()) {
                if (error)
                    *error = QStringLiteral("annulé");
                return std::nullopt;
            }
            if (frame.pts <= target) {
                best = frame;
            } else {
                break;
            }
        }
        if (best) {
            if (eof && !drained() && target > best->pts + best->duration) {
                if (error)
                    *error = m_readCut ? describeError(AVERROR_INVALIDDATA)
                                       : QStringLiteral("l'instant demandé est après la fin de la vidéo");
                return std::nullopt;
            }
            m_lastReturned = best->pts;
            return best;
        }
        // The key frame starts at or before the target, yet no frame up to it decoded (a codec that waits for a
        // picture it can show, a damaged group): from the key frame before it.
        if (landed == INT64_MIN || landed <= m_facts.firstPts)
            break;
        // A stream without key flags starts anywhere: what decodes comes from a key frame further back.
        point = std::min(landed - 1, point - back);
        back = back > INT64_MAX / 2 ? back : back * 2;
    }
    if (error && error->isEmpty())
        *error = describeError(AVERROR_INVALIDDATA);
    return std::nullopt;
}

std::optional<VideoDecoder::Frame> VideoDecoder::step(int64_t pts, int count, QString *error)
{
    std::optional<Frame> frame = frameAt(pts, error);
    if (!frame && m_facts.durationPts >= 0 && pts > m_facts.startPts + m_facts.durationPts)
        frame =
            frameAt(m_facts.startPts + m_facts.durationPts, error); // stepping from past the end starts from the end
    while (frame && count > 0) {
        if (isLast(*frame))
            break;
        const std::optional<int64_t> next = nextPts(*frame);
        std::optional<Frame> following = frameAt(next ? *next : frame->pts + frame->duration, error);
        if (!following || following->pts <= frame->pts)
            break;
        frame = following;
        --count;
    }
    while (frame && count < 0) {
        if (frame->pts <= m_facts.firstPts)
            break;
        const int64_t prev = m_store->previousPts(frame->pts).value_or(frame->pts - 1);
        std::optional<Frame> before = frameAt(prev, error);
        if (!before || before->pts >= frame->pts)
            break;
        frame = before;
        ++count;
    }
    if (frame)
        m_lastReturned = frame->pts;
    return frame;
}

std::optional<VideoDecoder::Frame> VideoDecoder::next(QString *error)
{
    if (m_store->isLast(m_lastReturned))
        return std::nullopt;
    if (const std::optional<int64_t> following = m_store->nextPts(m_lastReturned))
        return frameAt(*following, error);
    if (m_positioned && !drained() && m_lastOut == m_lastReturned) {
        if (m_movesFocus)
            m_store->setFocus(m_lastOut);
        Frame frame;
        bool eof = false;
        if (!decodeOne(frame, eof, error))
            return std::nullopt;
        m_lastReturned = frame.pts;
        return frame;
    }
    // Find the frame again, which also finds the one after it.
    const int64_t from = m_lastReturned;
    if (!frameAt(from, error))
        return std::nullopt;
    if (m_store->isLast(m_lastReturned))
        return std::nullopt;
    const std::optional<int64_t> following = m_store->nextPts(m_lastReturned);
    if (!following)
        return std::nullopt;
    return frameAt(*following, error);
}

QImage VideoDecoder::toImage(const Frame &frame)
{
    return m_converter.toImage(frame.frame.get());
}

} // namespace Ffmpeg
