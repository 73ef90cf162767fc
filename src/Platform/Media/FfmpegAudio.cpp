#include "Platform/Media/FfmpegAudio.h"

#include "Models/Models.h"
#include "Platform/Media/FfmpegVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Ffmpeg {

struct AudioDecoder::Impl {
    FormatPtr format;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    double videoStart = 0;
    double skipUntil = -1e300; // media seconds: samples before this are dropped after a seek
    bool flushed = false;

    ~Impl()
    {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
};

AudioDecoder::AudioDecoder(const QString &path, int sampleRate, int channels, double videoStartSeconds)
    : d(std::make_unique<Impl>()), m_rate(sampleRate), m_channels(std::clamp(channels, 1, 2))
{
    AVFormatContext *fmt = nullptr;
    int r = openInput(path, &fmt);
    if (r < 0)
        throw PlatformError(describeError(r));
    d->format.reset(fmt);
    d->videoStart = videoStartSeconds;
    d->stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (d->stream < 0)
        throw PlatformError(QStringLiteral("Le fichier ne contient aucune piste son."));
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != d->stream)
            fmt->streams[i]->discard = AVDISCARD_ALL;
    AVStream *st = fmt->streams[d->stream];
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
    if (d->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&d->codec->ch_layout, d->codec->ch_layout.nb_channels);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, m_channels);
    r = swr_alloc_set_opts2(&d->swr, &outLayout, AV_SAMPLE_FMT_S16, m_rate, &d->codec->ch_layout, d->codec->sample_fmt,
                            d->codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(d->swr) < 0)
        throw PlatformError(QStringLiteral("Le son de la vidéo ne peut pas être converti."));
}

AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::seek(double seconds)
{
    AVStream *st = d->format->streams[d->stream];
    const double fileSeconds = seconds + d->videoStart;
    const int64_t target = int64_t(std::floor(fileSeconds * st->time_base.den / st->time_base.num));
    av_seek_frame(d->format.get(), d->stream, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(d->codec);
    swr_convert(d->swr, nullptr, 0, nullptr, 0);
    swr_init(d->swr);
    d->skipUntil = seconds;
    d->flushed = false;
}

bool AudioDecoder::decode(QByteArray &out)
{
    for (;;) {
        int r = avcodec_receive_frame(d->codec, d->frame);
        if (r == 0) {
            AVStream *st = d->format->streams[d->stream];
            const int64_t pts = d->frame->best_effort_timestamp;
            const int maxOut = swr_get_out_samples(d->swr, d->frame->nb_samples);
            QByteArray samples(qsizetype(std::max(0, maxOut)) * m_channels * 2, Qt::Uninitialized);
            uint8_t *dst = reinterpret_cast<uint8_t *>(samples.data());
            const int got = swr_convert(d->swr, &dst, maxOut, const_cast<const uint8_t **>(d->frame->extended_data),
                                        d->frame->nb_samples);
            av_frame_unref(d->frame);
            if (got <= 0)
                continue;
            samples.truncate(qsizetype(got) * m_channels * 2);
            if (pts != AV_NOPTS_VALUE) {
                const double start = pts * av_q2d(st->time_base) - d->videoStart;
                if (start + double(got) / m_rate <= d->skipUntil)
                    continue;
                if (start < d->skipUntil) {
                    const qsizetype drop = qsizetype((d->skipUntil - start) * m_rate) * m_channels * 2;
                    samples.remove(0, std::min(drop, samples.size()));
                }
            }
            out.append(samples);
            return true;
        }
        if (r == AVERROR_EOF || d->flushed)
            return false;
        if (r != AVERROR(EAGAIN))
            return false;
        for (;;) {
            r = av_read_frame(d->format.get(), d->packet);
            if (r < 0) {
                avcodec_send_packet(d->codec, nullptr);
                d->flushed = true;
                break;
            }
            if (d->packet->stream_index != d->stream) {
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
