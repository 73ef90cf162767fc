#pragma once

#include "Platform/Media/MediaTime.h"

#include <QFuture>
#include <QString>

#include <memory>

// A movie file on disk, shared by the player, the frame grabber and the duration load.
// Each user opens the file on its own; making the asset never fails, errors show on use.
class MovieAsset {
public:
    static std::shared_ptr<MovieAsset> create(const QString &path);

    QString path() const { return m_path; }

    // Loads the duration on a worker thread; fails with PlatformError(description).
    QFuture<MediaTime> loadDuration() const;

    // The same, blocking; throws PlatformError.
    MediaTime duration() const;

private:
    explicit MovieAsset(QString path) : m_path(std::move(path)) {}
    QString m_path;
};
