#include "Platform/Media/MovieAsset.h"

#include "Models/Models.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Media/VideoSource.h"

#include <QtConcurrent>

std::shared_ptr<MovieAsset> MovieAsset::create(const QString &path)
{
    return create(path, Ffmpeg::ReadLimits{});
}

std::shared_ptr<MovieAsset> MovieAsset::create(const QString &path, const Ffmpeg::ReadLimits &limits)
{
    return std::shared_ptr<MovieAsset>(new MovieAsset(std::make_shared<Ffmpeg::VideoSource>(path, limits)));
}

MovieAsset::MovieAsset(std::shared_ptr<Ffmpeg::VideoSource> source) : m_source(std::move(source))
{
}

MovieAsset::~MovieAsset()
{
    m_source->cancelEndSearch();
}

QString MovieAsset::path() const
{
    return m_source->path();
}

MediaTime MovieAsset::durationOf(const std::shared_ptr<Ffmpeg::VideoSource> &source)
{
    Ffmpeg::VideoDecoder decoder(source, 1, nullptr, source->endSearchCancel());
    const MediaTime duration = decoder.duration();
    if (!duration.isValid())
        throw PlatformError(QStringLiteral("La durée de la vidéo est inconnue."));
    return duration;
}

MediaTime MovieAsset::duration() const
{
    return durationOf(m_source);
}

QFuture<MediaTime> MovieAsset::loadDuration() const
{
    return QtConcurrent::run([source = m_source] { return durationOf(source); });
}
