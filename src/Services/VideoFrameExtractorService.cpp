/*
 * Holds one frame generator and asks it for stills, on the calling thread or on a worker.
 * Preparing replaces the generator here, while copies of the service keep the one they have.
 */
#include "Services/VideoFrameExtractorService.h"

#include "Models/Models.h"
#include "Platform/Media/FfmpegFrameGenerator.h"
#include "Platform/Media/MovieAsset.h"

#include <QtConcurrent>

void VideoFrameExtractorService::prepare(std::shared_ptr<MovieAsset> asset)
{
    m_generator = asset ? std::make_shared<FfmpegFrameGenerator>(asset) : nullptr;
}

void VideoFrameExtractorService::prepare(std::shared_ptr<FrameGenerator> generator)
{
    m_generator = std::move(generator);
}

QImage VideoFrameExtractorService::grab(const MediaTime &t) const
{
    // The local reference keeps the generator alive for the whole call.
    const std::shared_ptr<FrameGenerator> generator = m_generator;
    if (!generator)
        throw AppError::noVideoLoaded();
    QImage image = generator->imageAt(t);
    // A generator that answers without an image and without an error gave no reason.
    if (image.isNull())
        throw AppError::frameExtractionFailed(QStringLiteral("inconnu"));
    return image;
}

QFuture<QImage> VideoFrameExtractorService::image(const MediaTime &t) const
{
    // The task holds a copy instead of `this`, so it may outlive the service.
    const VideoFrameExtractorService snapshot = *this;
    return QtConcurrent::run([snapshot, t] { return snapshot.grab(t); });
}
