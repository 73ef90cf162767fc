#pragma once

#include "Platform/Media/MediaTime.h"

#include <QFuture>
#include <QString>

#include <memory>

namespace Ffmpeg {
class VideoSource;
struct ReadLimits;
} // namespace Ffmpeg

// A movie file on disk, shared by the player, the frame grabber and the duration load. Each of them opens the
// file on its own, and where the video ends is found once for all of them. Making the asset never fails,
// errors show on use.
class MovieAsset {
public:
    static std::shared_ptr<MovieAsset> create(const QString &path);
    // limits: what its readers may read beyond the frames they decode (tests make them small).
    static std::shared_ptr<MovieAsset> create(const QString &path, const Ffmpeg::ReadLimits &limits);
    // A search for the end of the video under way stops: nothing shows this file any more.
    ~MovieAsset();
    MovieAsset(const MovieAsset &) = delete;
    MovieAsset &operator=(const MovieAsset &) = delete;

    QString path() const;
    const std::shared_ptr<Ffmpeg::VideoSource> &source() const { return m_source; }

    // Loads the duration on a worker thread; fails with PlatformError(description).
    QFuture<MediaTime> loadDuration() const;

    // The same, blocking; throws PlatformError.
    MediaTime duration() const;

private:
    explicit MovieAsset(std::shared_ptr<Ffmpeg::VideoSource> source);
    static MediaTime durationOf(const std::shared_ptr<Ffmpeg::VideoSource> &source);
    std::shared_ptr<Ffmpeg::VideoSource> m_source;
};
