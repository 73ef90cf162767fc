#pragma once

#include "Platform/Media/FrameGenerator.h"

#include <QString>

#include <memory>
#include <mutex>

class FrameDecoder;
class MovieAsset;

// The frame shown at a time, decoded with FFmpeg: upright, sized as displayed, full resolution,
// Format_RGBA8888_Premultiplied and opaque. The file and the decoder stay open between calls, and
// recently decoded frames are kept so that stepping back is cheap.
class FfmpegFrameGenerator : public FrameGenerator {
public:
    explicit FfmpegFrameGenerator(QString path);
    // Shares the file's facts (where its video ends) with its other decoders.
    explicit FfmpegFrameGenerator(std::shared_ptr<MovieAsset> source);
    ~FfmpegFrameGenerator() override;

    QImage imageAt(const MediaTime &t) override;

    QString path() const;

private:
    std::shared_ptr<MovieAsset> m_source;
    std::mutex m_mutex;
    std::unique_ptr<FrameDecoder> m_decoder; // opened on first use, under m_mutex
};
