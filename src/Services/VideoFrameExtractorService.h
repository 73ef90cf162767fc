#pragma once

#include "Platform/Media/FrameGenerator.h"
#include "Platform/Media/MediaTime.h"

#include <QFuture>
#include <QImage>

#include <memory>

class MovieAsset;

// Grabs the exact still of the current video at a time. A copy keeps the generator of that moment.
class VideoFrameExtractorService {
public:
    VideoFrameExtractorService() = default;

    // Makes the FFmpeg generator for the asset, replacing the previous one.
    void prepare(std::shared_ptr<MovieAsset> asset);
    void prepare(std::shared_ptr<FrameGenerator> generator);
    bool isPrepared() const { return m_generator != nullptr; }

    // Blocking; not on the main thread. Throws AppError; a generator that gives no image and no error makes it
    // frameExtractionFailed("inconnu").
    QImage grab(const MediaTime &t) const;
    // Runs grab on a worker thread with the generator current now.
    QFuture<QImage> image(const MediaTime &t) const;

private:
    std::shared_ptr<FrameGenerator> m_generator;
};
