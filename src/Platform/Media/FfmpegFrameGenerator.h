#pragma once

#include "Platform/Media/FrameGenerator.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

class MovieAsset;
namespace Ffmpeg {
class VideoDecoder;
}

// The frame shown at a time, decoded with FFmpeg: upright, sized as displayed, full resolution,
// Format_RGBA8888_Premultiplied and opaque. The file and the decoder stay open between calls, and
// recently decoded frames are kept so that stepping back is cheap.
class FfmpegFrameGenerator : public FrameGenerator {
public:
    // Shares the file's facts (where its video ends) with the asset's other readers.
    explicit FfmpegFrameGenerator(std::shared_ptr<MovieAsset> asset);
    ~FfmpegFrameGenerator() override;

    QImage imageAt(const MediaTime &t) override;

    QString path() const;

private:
    const std::shared_ptr<MovieAsset> m_asset;
    std::mutex m_mutex;
    // Under m_mutex: the decoder, opened on first use, and the last still made, for repeated requests of the
    // same frame.
    std::unique_ptr<Ffmpeg::VideoDecoder> m_decoder;
    int64_t m_lastPts = INT64_MIN;
    QImage m_lastImage;
};
