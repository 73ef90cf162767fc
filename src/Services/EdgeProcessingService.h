#pragma once

#include "Models/Colour.h"

#include <QImage>

// Refines the edge of a lifted subject (transparent outside the subject). Holds no state; safe to call from
// several threads at once. Radii and widths are in image pixels.
class EdgeProcessingService {
public:
    // Shrinks the fringe by eroding the alpha over a disc of radius `shrink` (outside the image counts as
    // transparent), then feathers it with a Gaussian blur of the alpha of sigma `feather` (edges clamped).
    // The result's alpha is never above the input's. Same size as the input; never fails.
    QImage cleanEdges(const QImage &image, double shrink, double feather) const;

    // Grows the image by ceil(width) + 2 pixels on every side and puts a band of `colour` (straight sRGB)
    // of that width around the subject, under it. Never fails: when the canvas would be unreasonably large,
    // returns the input unchanged.
    QImage addOutline(const QImage &image, double width, const Rgba &colour) const;
};
