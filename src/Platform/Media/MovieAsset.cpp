#include "Platform/Media/MovieAsset.h"

#include "Models/Models.h"

#include <QtConcurrent>

std::shared_ptr<MovieAsset> MovieAsset::create(const QString &path)
{
    return std::shared_ptr<MovieAsset>(new MovieAsset(path));
}

MediaTime MovieAsset::duration() const
{
    throw PlatformError(QStringLiteral("non disponible"));
}

QFuture<MediaTime> MovieAsset::loadDuration() const
{
    const MovieAsset copy = *this;
    return QtConcurrent::run([copy] { return copy.duration(); });
}
