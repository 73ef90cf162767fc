#include "Platform/Media/FfmpegFrameGenerator.h"

#include "Models/Models.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/MovieAsset.h"

class FrameDecoder : public Ffmpeg::VideoDecoder {
public:
    explicit FrameDecoder(std::shared_ptr<MovieAsset> source) : Ffmpeg::VideoDecoder(std::move(source), 0, nullptr)
    {
        setConversionThreads(0); // the accurate conversion in swscale's slice threads: the same pixels
        setDrainsAfterTarget(true);
    }
    // The last still made, for repeated requests of the same frame.
    int64_t lastPts = INT64_MIN;
    QImage lastImage;
};

FfmpegFrameGenerator::FfmpegFrameGenerator(QString path) : FfmpegFrameGenerator(MovieAsset::create(path))
{
}

FfmpegFrameGenerator::FfmpegFrameGenerator(std::shared_ptr<MovieAsset> source) : m_source(std::move(source))
{
}

QString FfmpegFrameGenerator::path() const
{
    return m_source->path();
}

FfmpegFrameGenerator::~FfmpegFrameGenerator() = default;

QImage FfmpegFrameGenerator::imageAt(const MediaTime &t)
{
    std::lock_guard lock(m_mutex);
    if (!t.isNumeric() || t < MediaTime::zero())
        throw AppError::frameExtractionFailed(QStringLiteral("l'instant demandé n'est pas dans la vidéo"));
    if (!m_decoder) {
        try {
            m_decoder = std::make_unique<FrameDecoder>(m_source);
        } catch (const PlatformError &error) {
            throw AppError::frameExtractionFailed(error.description());
        }
    }
    bool ok = false;
    const int64_t pts = m_decoder->toPts(t, &ok);
    if (!ok)
        throw AppError::frameExtractionFailed(QStringLiteral("l'instant demandé n'est pas dans la vidéo"));
    QString error;
    const std::optional<Ffmpeg::VideoDecoder::Frame> frame = m_decoder->frameAt(pts, &error);
    if (!frame)
        throw AppError::frameExtractionFailed(error.isEmpty() ? QStringLiteral("inconnu") : error);
    if (frame->pts == m_decoder->lastPts && !m_decoder->lastImage.isNull())
        return m_decoder->lastImage;
    QImage image = m_decoder->toImage(*frame);
    if (image.isNull())
        throw AppError::frameExtractionFailed(QStringLiteral("inconnu"));
    m_decoder->lastPts = frame->pts;
    m_decoder->lastImage = image;
    return image;
}
