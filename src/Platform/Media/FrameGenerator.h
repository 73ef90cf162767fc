#pragma once

#include "Platform/Media/MediaTime.h"

#include <QImage>

// Makes the exact still of a video at a media time.
class FrameGenerator {
public:
    virtual ~FrameGenerator();
    // Blocking and safe to call from several threads (calls are serialised); throws AppError.
    virtual QImage imageAt(const MediaTime &t) = 0;
};
