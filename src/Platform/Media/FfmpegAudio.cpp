#include "Platform/Media/FfmpegAudio.h"

#include "Models/Models.h"
#include "Platform/Media/Container/FlvScan.h"
#include "Platform/Media/Container/MatroskaScan.h"
#include "Platform/Media/Ffmpeg/FormatInput.h"
#include "Platform/Media/MovieAsset.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace Ffmpeg {

namespace {

// Decoded before the time a seek asks for, so that the codec has what comes before the first samples kept
// (the overlap of transform codecs, MP3's bit reservoir) unless the stream asks for more.
constexpr double kRunUp = 0.1;
// Seeks further back for one time, where the sound lies after the place found for it.
constexpr int kSeekAttempts = 3;

} // namespace

struct AudioDecoder::Impl {
    std::shared_ptr<MovieAsset> asset;
    ReadGuard guard; // before format, which it outlives
    FormatPtr format;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVPacket *first = nullptr; // the first sound packet after a seek, read to see where it landed
    AVFrame *frame = nullptr;
    int stream = -1;
    // The stream sought on: the video stream where the demuxer finds times through it (Matroska's cues, the
    // clusters and tags found by our own parser, a search by time stamps over the bytes, which the sparse packets
    // of a sound stream make costly); else the sound stream, through the demuxer's complete index of it.
    int seekStream = -1;
    std::optional<Container::Kind> scanKind;
    bool cuesChecked = false;
    int64_t dataStart = 0;
    int64_t fileSize = -1;
    int64_t auxBytes = 0; // read by our own parser
    double videoStart = 0;
    double runUp = kRunUp;
    double skipUntil = -1e300; // media seconds: samples before this are dropped after a seek
    double nextStart = NAN;    // media seconds where the next frame starts, for frames without a time
    bool flushed = false;
    bool lost = false;           // the last seek went nowhere: no samples until the next one
    bool seekOverBudget = false; // the last seek read its bound without finding its place
    // What the converter was made for: the frames' own format, which may differ from the stream's.
    int inRate = 0;
    int inFormat = -1;
    AVChannelLayout inLayout{};

    ~Impl()
    {
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        av_frame_free(&frame);
        av_packet_free(&first);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    double seconds(const AVStream *st, int64_t t) const { return double(t) * av_q2d(st->time_base) - videoStart; }
    int64_t bytesPerSecond() const;
    bool seekTo(double aim);
    void prepareIndex(int64_t target);
    std::optional<double> firstPacket();
    bool beforeTheTime(const AVPacket *p) const;
    bool converterFor(const AVFrame *f, int rate, int channels);
};

AudioDecoder::AudioDecoder(std::shared_ptr<MovieAsset> asset, int sampleRate, int channels, double videoStartSeconds,
                           const std::atomic<bool> *cancel)
    : d(std::make_unique<Impl>()), m_rate(sampleRate), m_channels(std::clamp(channels, 1, 2))
{
    if (asset->hasSoundTrack() == false)
        throw PlatformError(QStringLiteral("Le fichier ne contient aucune piste son."));
    d->asset = std::move(asset);
    d->guard.cancel = cancel;
    d->guard.alsoCancel = d->asset->endSearchCancel();
    d->videoStart = videoStartSeconds;
    const ReadLimits &limits = d->asset->limits();
    // The header first: most containers name their streams there. Only where it does not tell the sound's
    // parameters are packets read for them. The whole opening reads within the bound of the picture decoders' own.
    AVFormatContext *fmt = nullptr;
    d->guard.limit = limits.openingBytes();
    int r = openInput(d->asset->path(), &fmt, &d->guard, false, limits.streamInfoBytes, limits.headerlessInfoBytes);
    if (r < 0)
        throw PlatformError(describeError(r));
    d->format.reset(fmt);
    d->stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (d->stream < 0) {
        r = avformat_find_stream_info(fmt, nullptr);
        if (d->guard.cancelled())
            throw PlatformError(describeError(AVERROR_EXIT));
        if (r >= 0)
            d->stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }
    const bool openCut = d->guard.overBudget();
    d->guard.unbound();
    // A track whose parameters were not met within the bound: the decoder learns them from its packets.
    for (unsigned i = 0; i < fmt->nb_streams && d->stream < 0; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            fmt->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE)
            d->stream = int(i);
    // No stream found within the open's bound: bytes that FFmpeg searched through in vain.
    if (d->stream < 0)
        throw PlatformError(openCut ? describeError(AVERROR_INVALIDDATA)
                                    : QStringLiteral("Le fichier ne contient aucune piste son."));
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != d->stream)
            fmt->streams[i]->discard = AVDISCARD_ALL;
    AVStream *st = fmt->streams[d->stream];
    if (st->time_base.num <= 0 || st->time_base.den <= 0)
        throw PlatformError(describeError(AVERROR_INVALIDDATA));
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        throw PlatformError(describeError(AVERROR_DECODER_NOT_FOUND));
    d->codec = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->codec || !d->packet || !d->frame)
        throw PlatformError(describeError(AVERROR(ENOMEM)));
    avcodec_parameters_to_context(d->codec, st->codecpar);
    d->codec->pkt_timebase = st->time_base;
    if ((r = avcodec_open2(d->codec, codec, nullptr)) < 0)
        throw PlatformError(describeError(r));
    if (st->codecpar->seek_preroll > 0 && st->codecpar->sample_rate > 0)
        d->runUp = std::max(kRunUp, double(st->codecpar->seek_preroll) / st->codecpar->sample_rate);

    d->scanKind = Container::kindOfFormat(fmt->iformat->name);
    d->dataStart = d->scanKind == Container::Kind::flv ? Container::Flv::kDataStart : 0;
    d->fileSize = fmt->pb ? avio_size(fmt->pb) : -1;
    d->seekStream = d->stream;
    if (d->scanKind || fmt->iformat->read_timestamp) {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVStream *s = fmt->streams[i];
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                s->time_base.num > 0 && s->time_base.den > 0) {
                d->seekStream = int(i);
                break;
            }
        }
    }
}

AudioDecoder::~AudioDecoder() = default;

int64_t AudioDecoder::bytesRead() const
{
    return d->auxBytes + (d->format && d->format->pb ? d->format->pb->bytes_read : 0);
}

int64_t AudioDecoder::Impl::bytesPerSecond() const
{
    double length = format->duration != AV_NOPTS_VALUE && format->duration > 0 ? format->duration / 1e6 : 0;
    const std::optional<MovieAsset::End> end = asset->knownEnd();
    if (length <= 0 && end && end->pts && seekStream != stream)
        length = seconds(format->streams[seekStream], *end->pts);
    return length > 0 && fileSize > 0 ? int64_t(double(fileSize) / length) : 0;
}

void AudioDecoder::Impl::prepareIndex(int64_t target)
{
    if (!scanKind || fileSize <= 0)
        return;
    AVStream *st = format->streams[seekStream];
    const ReadLimits &limits = asset->limits();
    if (scanKind == Container::Kind::matroska && !cuesChecked) {
        cuesChecked = true;
        Container::FileBytes bytes(asset->path(), guard.cancel, guard.alsoCancel);
        const Container::MatroskaHeader header = Container::readMatroskaHeader(bytes);
        auxBytes += bytes.bytesRead();
        if (header.segmentData > 0)
            dataStart = header.segmentData;
        if (header.hasCues && seekStream != stream) {
            // Matroska reads its cues at its first seek; a seek to the start reads only them.
            guard.bound(limits.seekBytes);
            av_seek_frame(format.get(), seekStream, 0, AVSEEK_FLAG_BACKWARD);
            guard.unbound();
        }
    }
    // The closest cluster or tag at or before the time, and one after it: the demuxer goes straight to the first (with
    // none after it, it would read on from its last entry). The sound needs no key frame: any cluster or tag will do,
    // nearer than the key frames of the cues. Our own parser looks between those known around the time: found by
    // the decoders of the file before, or in the index.
    Container::Bracket known = asset->unitsAround(target);
    if (const int i = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD); i >= 0) {
        const AVIndexEntry *entry = avformat_index_get_entry(st, i);
        if (!known.atOrBefore || entry->pos > known.atOrBefore->pos)
            known.atOrBefore = Container::Unit{entry->pos, entry->timestamp};
    }
    if (const int i = av_index_search_timestamp(st, target + 1, 0); i >= 0) {
        const AVIndexEntry *entry = avformat_index_get_entry(st, i);
        if (!known.after || entry->pos < known.after->pos)
            known.after = Container::Unit{entry->pos, entry->timestamp};
    }
    Container::FileBytes file(asset->path(), guard.cancel, guard.alsoCancel);
    file.setBudget(limits.searchBytes);
    std::vector<Container::Unit> seen;
    const Container::Bracket bracket =
        Container::unitsAround(*scanKind, file, dataStart, target, limits.probeBytes, known, &seen);
    auxBytes += file.bytesRead();
    asset->addUnits(seen);
    for (const std::optional<Container::Unit> &unit : {bracket.atOrBefore, bracket.after})
        if (unit)
            av_add_index_entry(st, unit->pos, unit->time, 0, 0, AVINDEX_KEYFRAME);
}

bool AudioDecoder::Impl::seekTo(double aim)
{
    AVStream *st = format->streams[seekStream];
    const double ticks = std::floor((aim + videoStart) * st->time_base.den / st->time_base.num);
    const int64_t target = int64_t(std::clamp(ticks, -9e18, 9e18));
    int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : INT64_MAX;
    if (const AVIndexEntry *entry = avformat_index_get_entry(st, 0))
        start = std::min(start, entry->timestamp);
    int r = -1;
    seekOverBudget = false;
    // A read stopped by a bound leaves its error on the file, which would fail every read after it.
    if (format->pb && !guard.cancelled()) {
        format->pb->error = 0;
        format->pb->eof_reached = 0;
    }
    if (scanKind == Container::Kind::flv && target <= start) {
        // FLV from its first tag, which its demuxer reads from wherever it is put.
        r = av_seek_frame(format.get(), -1, dataStart, AVSEEK_FLAG_BYTE);
    } else {
        prepareIndex(target);
        // Within the bound of the picture decoders' seeks. A search by time stamps reads the packets of the stream
        // sought on, which are otherwise left out.
        st->discard = AVDISCARD_DEFAULT;
        guard.bound(asset->limits().seekBytes);
        r = av_seek_frame(format.get(), seekStream, target, AVSEEK_FLAG_BACKWARD);
        if (r < 0 && !guard.overBudget() && !guard.cancelled())
            r = avformat_seek_file(format.get(), seekStream, INT64_MIN, target, target, 0);
        seekOverBudget = r < 0 && guard.overBudget();
        guard.unbound();
        if (seekStream != stream)
            st->discard = AVDISCARD_ALL;
    }
    avcodec_flush_buffers(codec);
    swr_free(&swr); // made again for the next frame
    av_packet_free(&first);
    nextStart = NAN;
    flushed = false;
    return r >= 0;
}

std::optional<double> AudioDecoder::Impl::firstPacket()
{
    // Sound and picture lie within a second of each other in the file: at most that much at the file's rate, beyond
    // the picture decoders' wait for a key frame.
    guard.bound(asset->limits().keyWaitBytes + bytesPerSecond());
    std::optional<double> landed;
    while (!landed && av_read_frame(format.get(), packet) >= 0) {
        const int64_t t = packetTime(*packet);
        // A packet without a time before the first one with a time cannot be placed.
        if (packet->stream_index == stream && t != AV_NOPTS_VALUE && (first = av_packet_alloc())) {
            av_packet_move_ref(first, packet);
            landed = seconds(format->streams[stream], t);
        }
        av_packet_unref(packet);
    }
    guard.unbound();
    return landed;
}

void AudioDecoder::seek(double seconds)
{
    d->skipUntil = seconds;
    d->lost = true;
    // From before the time by the codec's run-up. A seek on the picture lands at its packets, and the sound may lie
    // after them in the file: then from further back, by as much as it came late.
    const double wanted = seconds - d->runUp;
    double aim = wanted;
    std::optional<double> previous;
    bool searchedAgain = false;
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
        if (!d->seekTo(aim)) {
            // A search by time stamps that read its bound goes on once from the times it met.
            if (!d->seekOverBudget || searchedAgain || d->guard.cancelled())
                break;
            searchedAgain = true;
            continue;
        }
        const std::optional<double> landed = d->firstPacket();
        d->lost = !landed;
        if (!landed || *landed <= wanted + d->runUp / 2 || d->seekStream == d->stream ||
            (previous && *landed >= *previous))
            break;
        previous = landed;
        aim -= *landed - wanted + d->runUp;
    }
}

bool AudioDecoder::Impl::beforeTheTime(const AVPacket *p) const
{
    // Only a packet whose end is known: a codec's frames after it may take their time from it.
    if (p->pts == AV_NOPTS_VALUE || p->duration <= 0)
        return false;
    return seconds(format->streams[stream], p->pts + p->duration) < skipUntil - runUp;
}

bool AudioDecoder::Impl::converterFor(const AVFrame *f, int rate, int channels)
{
    if (swr && f->sample_rate == inRate && f->format == inFormat &&
        !av_channel_layout_compare(&f->ch_layout, &inLayout))
        return true;
    swr_free(&swr);
    av_channel_layout_uninit(&inLayout);
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0 || av_channel_layout_copy(&inLayout, &f->ch_layout) < 0)
        return false;
    inRate = f->sample_rate;
    inFormat = f->format;
    AVChannelLayout in{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, f->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&in, &f->ch_layout);
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels);
    const int r = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, rate, &in, AVSampleFormat(f->format),
                                      f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (r < 0 || swr_init(swr) < 0) {
        swr_free(&swr);
        return false;
    }
    return true;
}

bool AudioDecoder::decode(QByteArray &out)
{
    if (d->lost)
        return false;
    for (;;) {
        int r = avcodec_receive_frame(d->codec, d->frame);
        if (r == 0) {
            AVStream *st = d->format->streams[d->stream];
            const int64_t pts = d->frame->best_effort_timestamp;
            // The frame's time, else the end of the one before it; a frame that cannot be placed is left out.
            double start = pts != AV_NOPTS_VALUE ? d->seconds(st, pts) : d->nextStart;
            const bool placed = !std::isnan(start);
            if (placed && d->frame->sample_rate > 0)
                d->nextStart = start + double(d->frame->nb_samples) / d->frame->sample_rate;
            if (!placed || !d->converterFor(d->frame, m_rate, m_channels)) {
                av_frame_unref(d->frame);
                if (!placed)
                    continue;
                return false; // a sound the converter does not take: the picture plays on alone
            }
            // What the converter holds from the frames before comes out first.
            start -= double(swr_get_delay(d->swr, m_rate)) / m_rate;
            const int maxOut = swr_get_out_samples(d->swr, d->frame->nb_samples);
            QByteArray samples(qsizetype(std::max(0, maxOut)) * m_channels * 2, Qt::Uninitialized);
            uint8_t *dst = reinterpret_cast<uint8_t *>(samples.data());
            const int got = swr_convert(d->swr, &dst, maxOut, const_cast<const uint8_t **>(d->frame->extended_data),
                                        d->frame->nb_samples);
            av_frame_unref(d->frame);
            if (got <= 0)
                continue;
            samples.truncate(qsizetype(got) * m_channels * 2);
            if (start + double(got) / m_rate <= d->skipUntil)
                continue;
            if (start < d->skipUntil) {
                const qsizetype drop = qsizetype((d->skipUntil - start) * m_rate) * m_channels * 2;
                samples.remove(0, std::min(drop, samples.size()));
            }
            out.append(samples);
            return true;
        }
        if (r == AVERROR_EOF || d->flushed)
            return false;
        if (r != AVERROR(EAGAIN))
            return false;
        for (;;) {
            if (d->first) {
                av_packet_move_ref(d->packet, d->first);
                av_packet_free(&d->first);
            } else if (av_read_frame(d->format.get(), d->packet) < 0) {
                avcodec_send_packet(d->codec, nullptr);
                d->flushed = true;
                break;
            }
            // Packets that end before the time are not decoded, but for the codec's run-up.
            if (d->packet->stream_index != d->stream || d->beforeTheTime(d->packet)) {
                av_packet_unref(d->packet);
                continue;
            }
            r = avcodec_send_packet(d->codec, d->packet);
            av_packet_unref(d->packet);
            if (r == 0 || r == AVERROR(EAGAIN))
                break;
        }
    }
}

AudioBuffer::AudioBuffer(QObject *parent) : QIODevice(parent)
{
}

void AudioBuffer::clear()
{
    std::lock_guard lock(m_mutex);
    m_data.clear();
    m_read = 0;
}

void AudioBuffer::append(const QByteArray &samples)
{
    std::lock_guard lock(m_mutex);
    if (m_read > 0 && m_read >= m_data.size() / 2) {
        m_data.remove(0, m_read);
        m_read = 0;
    }
    m_data.append(samples);
}

qint64 AudioBuffer::buffered() const
{
    std::lock_guard lock(m_mutex);
    return m_data.size() - m_read;
}

qint64 AudioBuffer::bytesAvailable() const
{
    return std::max<qint64>(buffered(), 4096) + QIODevice::bytesAvailable();
}

qint64 AudioBuffer::readData(char *data, qint64 maxSize)
{
    std::lock_guard lock(m_mutex);
    const qint64 available = m_data.size() - m_read;
    qint64 n = std::min(available, maxSize);
    n -= n % 4;
    if (n > 0) {
        std::memcpy(data, m_data.constData() + m_read, size_t(n));
        m_read += n;
    }
    // Silence while the decoder catches up, so the sink keeps running in step with the clock.
    const qint64 fill = std::min<qint64>(maxSize - n, 4096);
    if (fill > 0)
        std::memset(data + n, 0, size_t(fill));
    return n + std::max<qint64>(0, fill);
}

} // namespace Ffmpeg
