#pragma once

#include "Platform/Media/FrameGenerator.h"

#include <QString>

#include <memory>
#include <mutex>

class FrameDecoder;

// The frame shown at a time, decoded with FFmpeg: upright, sized as displayed, full resolution,
// Format_RGBA8888_Premultiplied and opaque. The file and the decoder stay open between calls, and
// recently decoded frames are kept so that stepping back is cheap.
class FfmpegFrameGenerator : public FrameGenerator {
public:
    explicit FfmpegFrameGenerator(QString path);
    ~FfmpegFrameGenerator() override;

    QImage imageAt(const MediaTime &t) override;

    QString path() const { return m_path; }

private:
    QString m_path;
    std::mutex m_mutex;
    std::unique_ptr<FrameDecoder> m_decoder; // opened on first use, under m_mutex
};
