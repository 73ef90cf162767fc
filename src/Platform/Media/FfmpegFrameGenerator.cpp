/*
 * Turns a media time into a still: the decoder, opened by the first request, maps the time to a
 * pts, finds the frame shown then and converts it, unless that frame was the last one converted.
 */
#include "Platform/Media/FfmpegFrameGenerator.h"

#include "Models/Models.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/MovieAsset.h"

FfmpegFrameGenerator::FfmpegFrameGenerator(std::shared_ptr<MovieAsset> asset) : m_asset(std::move(asset))
{
}

FfmpegFrameGenerator::~FfmpegFrameGenerator() = default;

QString FfmpegFrameGenerator::path() const
{
    return m_asset->path();
}

QImage FfmpegFrameGenerator::imageAt(const MediaTime &t)
{
    std::lock_guard lock(m_mutex);
    if (!t.isNumeric() || t < MediaTime::zero())
        throw AppError::frameExtractionFailed(QStringLiteral("l'instant demandé n'est pas dans la vidéo"));
    // A failed opening leaves m_decoder null, so the next call tries again.
    if (!m_decoder) {
        try {
            m_decoder = std::make_unique<Ffmpeg::VideoDecoder>(m_asset, 0, nullptr);
        } catch (const PlatformError &error) {
            throw AppError::frameExtractionFailed(error.description());
        }
        m_decoder->setConversionThreads(0); // the accurate conversion in swscale's slice threads: the same pixels
        m_decoder->setDrainsAfterTarget(true);
    }
    bool ok = false;
    const int64_t pts = m_decoder->toPts(t, &ok);
    // A numeric time still fails here when its pts would not fit in 64 bits.
    if (!ok)
        throw AppError::frameExtractionFailed(QStringLiteral("l'instant demandé n'est pas dans la vidéo"));
    QString error;
    const std::optional<Ffmpeg::VideoDecoder::Frame> frame = m_decoder->frameAt(pts, &error);
    if (!frame)
        throw AppError::frameExtractionFailed(error.isEmpty() ? QStringLiteral("inconnu") : error);
    // Different times can share a frame: at 25 frames per second, 0.05 s and 0.07 s both show the
    // one starting at 0.04 s.
    if (frame->pts == m_lastPts && !m_lastImage.isNull())
        return m_lastImage;
    QImage image = m_decoder->toImage(*frame);
    if (image.isNull())
        throw AppError::frameExtractionFailed(QStringLiteral("inconnu"));
    // Stored only after a successful conversion, so pts and image stay a matching pair.
    m_lastPts = frame->pts;
    m_lastImage = image;
    return image;
}
