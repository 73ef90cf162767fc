#include "Platform/Media/FfmpegVideo.h"

#include "Platform/Media/Container/FlvScan.h"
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
    : VideoDecoder(MovieAsset::create(path), threads, std::move(store))
{
}

VideoDecoder::VideoDecoder(std::shared_ptr<MovieAsset> asset, int threads, std::shared_ptr<FrameStore> store,
                           const std::atomic<bool> *cancel)
    : m_asset(std::move(asset)), m_guard(std::make_unique<ReadGuard>()), m_feeder(m_facts),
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
    const ReadLimits &limits = m_asset->limits();
    {
        // An FLV whose tags do not chain is refused after its first tags, not searched by FFmpeg to its end.
        Container::FileBytes file(m_asset->path(), m_guard->cancel);
        const bool chains = Container::Flv::chainsAtStart(file, limits.chainBytes, limits.probeBytes);
        m_auxBytes += file.bytesRead();
        if (!chains && !file.stopped())
            throw PlatformError(describeError(AVERROR_INVALIDDATA));
    }
    m_guard->limit = limits.openingBytes();
    int r = openInput(m_asset->path(), &fmt, m_guard.get(), true, limits.streamInfoBytes, limits.headerlessInfoBytes);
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
    m_asset->noteSoundTrack(std::any_of(fmt->streams, fmt->streams + fmt->nb_streams, [](const AVStream *s) {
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
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec)
        throw PlatformError(describeError(AVERROR(ENOMEM)));
    avcodec_parameters_to_context(m_codec.get(), st->codecpar);
    m_codec->pkt_timebase = st->time_base;
    m_codec->thread_count = threads > 0 ? threads : defaultThreads();
    m_codec->get_buffer2 = getFrameBuffer;
    r = avcodec_open2(m_codec.get(), codec, nullptr);
    if (r < 0)
        throw PlatformError(describeError(r));

    if (st->time_base.num <= 0 || st->time_base.den <= 0)
        throw PlatformError(describeError(AVERROR_INVALIDDATA));
    m_facts.tbNum = st->time_base.num;
    m_facts.tbDen = st->time_base.den;
    m_facts.startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    const int64_t streamStart = m_facts.startPts;
    const char *format = fmt->iformat->name;
    m_facts.scanKind = Container::kindOfFormat(format);
    // Elementary streams carry no times: the demuxer counts their frames from the start.
    static const char *const kElementary[] = {"h264", "hevc", "mpegvideo", "m4v", "mjpeg"};
    m_facts.rawTimes = (fmt->iformat->flags & AVFMT_NOTIMESTAMPS) ||
                       std::any_of(std::begin(kElementary), std::end(kElementary),
                                   [&](const char *name) { return std::strcmp(format, name) == 0; });
    m_facts.fileSize = fmt->pb ? avio_size(fmt->pb) : -1;
    // Where the picture data starts: the first cluster or tag follows the header.
    m_facts.dataStart = m_facts.scanKind == Container::Kind::flv ? Container::Flv::kDataStart : 0;
    if (m_facts.scanKind == Container::Kind::matroska && avformat_index_get_entries_count(st) > 0)
        m_facts.dataStart = std::max<int64_t>(0, avformat_index_get_entry(st, 0)->pos);
    // Ten seconds, or 64 frames: no picture of the stream lies that far from the ones beside it.
    m_facts.jump = std::max(m_facts.seconds(10), 64 * m_facts.frameDuration());
    m_seeker.emplace(*m_asset, *m_guard, m_facts, m_auxBytes);

    // The end of the picture in the stream's time base: found once for every decoder of the file.
    const std::optional<MovieAsset::End> found =
        m_asset->end([this] { return EndSearch(*m_asset, *m_guard, m_facts, m_auxBytes).find(); }, m_guard->cancel);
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
    if (!decoded && eof && m_seeker->skippedForKey()) {
        m_seeker->setKeyFlags(false);
        if (seekToStart(nullptr))
            decoded = decodeOne(first, eof, &error);
    }
    if (cancelled())
        throw PlatformError(describeError(AVERROR_EXIT));
    if (!decoded)
        throw PlatformError(error.isEmpty() ? describeError(AVERROR_INVALIDDATA) : error);
    m_facts.firstPts = first.pts;
    m_facts.firstDecoded = true;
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
    m_feeder.restart();
    m_codec.reset();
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
    const std::optional<KeySeeker::KeyFrame> key = seekToKey(pts, pts, nullptr);
    return key ? key->pts.value_or(INT64_MIN) : INT64_MIN;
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

std::optional<KeySeeker::KeyFrame> VideoDecoder::seekToKey(int64_t point, int64_t target, QString *error)
{
    std::optional<KeySeeker::KeyFrame> key = m_seeker->seekToKey(point, target, error);
    restart(&key);
    return key;
}

bool VideoDecoder::seekToStart(QString *error)
{
    const bool sought = m_seeker->seekToStart(error);
    restart();
    return sought;
}

void VideoDecoder::restart(std::optional<KeySeeker::KeyFrame> *key)
{
    avcodec_flush_buffers(m_codec.get());
    if (key && *key)
        m_feeder.restart(std::move((*key)->packets), std::move((*key)->ahead));
    else
        m_feeder.restart();
    m_pending.reset();
    m_codecDone = false;
    m_positioned = false;
    m_eof = false;
    m_lastOut = INT64_MIN;
    m_lastFrame.reset();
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
        const int r = avcodec_receive_frame(m_codec.get(), frame);
        if (r == 0) {
            out.holder = holder;
            // The frame's own time. FFmpeg's best guess, from decoding times where times are missing or out of
            // order, only where it has none: one stray time would move the guesses of the frames after it.
            const int64_t time = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            out.pts = time == AV_NOPTS_VALUE ? INT64_MIN : time;
            out.packetHasPts = frame->pts != AV_NOPTS_VALUE;
            return true;
        }
        if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && m_feeder.endSent())) {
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
        m_feeder.feed(m_codec.get(), *m_seeker);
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
                if (!drained() && !m_seeker->readCut())
                    markLast();
            }
            return false;
        }
        int64_t pts = raw.pts;
        int64_t duration = raw.holder->pkt_duration > 0 ? raw.holder->pkt_duration : m_facts.frameDuration();
        if (pts == INT64_MIN) {
            if (m_seeker->sought() && !m_seeker->fromStart() && !m_positioned)
                continue; // placed from the frame before it, which this seek did not decode
            pts = m_lastOut == INT64_MIN ? m_facts.startPts : m_lastOut + m_facts.frameDuration();
        } else if (m_seeker->keyPts() && pts < *m_seeker->keyPts()) {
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
        if (!m_positioned && !m_seeker->sought())
            m_firstHasPts = raw.packetHasPts;
        // After a drain, a frame past the last one sent for may not be the one that follows.
        const int64_t previous = m_positioned && m_feeder.linked(pts) ? m_lastOut : INT64_MIN;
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
    const int after = m_seeker->indexComplete() ? av_index_search_timestamp(st, target, 0) : -1;
    const int64_t key =
        after >= 0 && avformat_index_get_entry(st, after)->timestamp > target ? keyFrameAtOrBefore(target) : INT64_MIN;
    // Whether the target lies ahead of `from` in the same group of pictures (in a stream without times, anywhere
    // ahead: it is only decoded in order).
    auto ahead = [&](int64_t from) {
        return from != INT64_MIN && from <= target &&
               (m_facts.rawTimes || (key != INT64_MIN ? key <= from : target - from <= m_facts.seconds(2)));
    };
    // Once drained, the decoder holds every frame only up to the last one it was sent packets for.
    if (m_positioned && !m_eof && m_lastFrame && ahead(m_lastOut) && m_feeder.linked(target)) {
        forward = true;
        best = m_lastFrame;
    }
    // A still that follows the last one is likely followed by more: the decoder stays fed so that it goes on.
    const bool drain = m_drainsAfterTarget && !ahead(m_lastReturned);

    int64_t point = target;
    int64_t back = m_facts.seconds(1);
    for (int round = 0; round < std::max(1, m_asset->limits().seekAttempts); ++round) {
        std::optional<int64_t> landed; // where the seek found the key frame
        if (!forward) {
            const std::optional<KeySeeker::KeyFrame> key = seekToKey(point, target, error);
            if (!key)
                return std::nullopt;
            landed = key->time;
            best.reset();
            if (drain)
                m_feeder.drainAfter(target);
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
                    *error = m_seeker->readCut() ? describeError(AVERROR_INVALIDDATA)
                                                 : QStringLiteral("l'instant demandé est après la fin de la vidéo");
                return std::nullopt;
            }
            m_lastReturned = best->pts;
            return best;
        }
        // The key frame starts at or before the target, yet no frame up to it decoded (a codec that waits for a
        // picture it can show, a damaged group): from the key frame before it.
        if (!landed || *landed <= m_facts.firstPts)
            break;
        // A stream without key flags starts anywhere: what decodes comes from a key frame further back.
        point = std::min(*landed - 1, point - back);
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
