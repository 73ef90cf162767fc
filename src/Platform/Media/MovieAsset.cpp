#include "Platform/Media/MovieAsset.h"

#include "Models/Models.h"
#include "Platform/Media/FfmpegVideo.h"

#include <QtConcurrent>

std::shared_ptr<MovieAsset> MovieAsset::create(const QString &path)
{
    return std::shared_ptr<MovieAsset>(new MovieAsset(path));
}

MediaTime MovieAsset::duration() const
{
    Ffmpeg::VideoDecoder decoder(m_path, 1);
    const MediaTime duration = decoder.duration();
    if (!duration.isValid())
        throw PlatformError(QStringLiteral("La durée de la vidéo est inconnue."));
    return duration;
}

QFuture<MediaTime> MovieAsset::loadDuration() const
{
    const QString path = m_path;
    return QtConcurrent::run([path] { return MovieAsset(path).duration(); });
}
