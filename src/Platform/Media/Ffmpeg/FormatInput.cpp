#include "Platform/Media/Ffmpeg/FormatInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Ffmpeg {

namespace {

// Containers that never open further files or URLs on their own.
const char *const kFormatWhitelist = "mov,matroska,avi,mpeg,mpegts,flv,asf,ogg,dv,mxf,m4v,h264,hevc,mpegvideo,"
                                     "mjpeg,gif,nut,yuv4mpegpipe,wav,mp3,aac,flac";

} // namespace

QString describeError(int code)
{
    switch (code) {
    case AVERROR(ENOENT):
        return QStringLiteral("Le fichier est introuvable.");
    case AVERROR(EACCES):
    case AVERROR(EPERM):
        return QStringLiteral("Permission refusée.");
    case AVERROR_INVALIDDATA:
        return QStringLiteral("Le fichier n'est pas une vidéo lisible.");
    case AVERROR_DECODER_NOT_FOUND:
        return QStringLiteral("Le format vidéo n'est pas pris en charge.");
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_PROTOCOL_NOT_FOUND:
        return QStringLiteral("Le format du fichier n'est pas pris en charge.");
    case AVERROR(ENOMEM):
        return QStringLiteral("Mémoire insuffisante.");
    case AVERROR(EIO):
        return QStringLiteral("Erreur de lecture du fichier.");
    case AVERROR_EOF:
        return QStringLiteral("Fin du fichier atteinte.");
    case AVERROR_EXIT:
        return QStringLiteral("La lecture du fichier a été interrompue.");
    default:
        break;
    }
    return QStringLiteral("Le fichier n'est pas une vidéo lisible.");
}

bool ReadGuard::cancelled() const
{
    return (cancel && cancel->load(std::memory_order_relaxed)) ||
           (alsoCancel && alsoCancel->load(std::memory_order_relaxed));
}

bool ReadGuard::overBudget() const
{
    return limit != INT64_MAX && context && context->pb && context->pb->bytes_read > limit;
}

void ReadGuard::bound(int64_t bytes)
{
    if (bytes == INT64_MAX || !context || !context->pb) {
        limit = INT64_MAX;
        return;
    }
    const int64_t now = context->pb->bytes_read;
    limit = bytes > INT64_MAX - now ? INT64_MAX : now + bytes;
}

void FormatCloser::operator()(AVFormatContext *context) const
{
    avformat_close_input(&context);
}

namespace {

int interrupted(void *opaque)
{
    const auto *guard = static_cast<const ReadGuard *>(opaque);
    return guard->cancelled() || guard->overBudget() ? 1 : 0;
}

} // namespace

int openInput(const QString &path, AVFormatContext **context, ReadGuard *guard, bool findStreamInfo,
              int64_t streamInfoBytes, int64_t headerlessInfoBytes)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (qEnvironmentVariableIsEmpty("TINDRAL_FFMPEG_LOG"))
            av_log_set_level(AV_LOG_QUIET);
    });
    *context = nullptr;
    const QFileInfo info(path);
    if (!info.exists())
        return AVERROR(ENOENT);
    if (!info.isFile())
        return AVERROR_INVALIDDATA;
    AVFormatContext *fmt = avformat_alloc_context();
    if (!fmt)
        return AVERROR(ENOMEM);
    // What FFmpeg reads to learn the streams' parameters. The length of transport and program streams is found
    // once per file by the decoders (FFmpeg would read their ends at every opening).
    if (streamInfoBytes > 0)
        fmt->probesize = std::max<int64_t>(32, streamInfoBytes);
    // A transport stream's demuxer reads its start up to the same bound, to find the streams, before any other read;
    // the streams of a program stream or an FLV appear with their first packets.
    const int64_t infoBytes = fmt->probesize;
    if (headerlessInfoBytes > 0)
        fmt->probesize = std::max<int64_t>(32, std::min(infoBytes, headerlessInfoBytes));
    fmt->skip_estimate_duration_from_pts = 1;
    if (guard) {
        fmt->interrupt_callback.callback = interrupted;
        fmt->interrupt_callback.opaque = guard;
        guard->context = fmt; // counted from the first read, within a limit set before
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    // "file:" keeps a colon in the name from being read as a protocol.
    const QByteArray url = "file:" + info.absoluteFilePath().toUtf8();
    int r = avformat_open_input(&fmt, url.constData(), nullptr, &options);
    av_dict_free(&options);
    // A read stopped by the limit rather than by a cancel: a header larger than any we read, or bytes that FFmpeg
    // searches through for one.
    const auto stoppedBy = [&](int code) {
        return code == AVERROR_EXIT && guard && !guard->cancelled() ? AVERROR_INVALIDDATA : code;
    };
    if (r < 0) {
        if (guard)
            guard->context = nullptr; // freed with the rest
        // EINVAL: a format not on the list
        return stoppedBy(r == AVERROR(EINVAL) ? AVERROR_DEMUXER_NOT_FOUND : r);
    }
    const char *format = fmt->iformat->name;
    if (std::strcmp(format, "mpegts") != 0 && std::strcmp(format, "mpeg") != 0 && std::strcmp(format, "flv") != 0)
        fmt->probesize = infoBytes; // a header tells the streams
    if (findStreamInfo) {
        r = avformat_find_stream_info(fmt, nullptr);
        if (r < 0) {
            if (guard)
                guard->context = nullptr;
            avformat_close_input(&fmt);
            return stoppedBy(r);
        }
    }
    *context = fmt;
    return 0;
}

int64_t packetTime(const AVPacket &packet)
{
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

} // namespace Ffmpeg
