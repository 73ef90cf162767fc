#pragma once

#include "Models/FilterStyle.h"

#include <QImage>

// Gives a lifted subject one of the drawing styles, clipped to the subject's own transparency.
// Holds no state; safe to call from several threads at once.
class ImageFilterService {
public:
    // Same size as the input; `none` returns the very image given. Never fails.
    QImage apply(FilterStyle style, const QImage &image) const;
};
