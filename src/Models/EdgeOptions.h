#pragma once

#include "Colour.h"

#include <string>

// The edge settings resolved for the image pipeline.
struct EdgeParams {
    double shrink = 0;
    double feather = 0;
    bool outline = false;
    double outlineWidth = 6;
    double r = 1, g = 1, b = 1, a = 1;

    // Shrink or feather above 0; NaN counts as not above 0.
    bool needsClean() const { return shrink > 0 || feather > 0; }
};

// The window's edge settings as the user edits them.
struct EdgeOptions {
    double shrink = 0;
    double feather = 0;
    bool outline = false;
    double outlineWidth = 6;
    Rgba outlineColor{1, 1, 1, 1};

    // The colour's sRGB components; already stored in sRGB here.
    static Rgba components(const Rgba &colour) { return colour; }
    // "%.1f-%.1f-%d-%.1f-%.2f,%.2f,%.2f,%.2f", printed with the C library's rounding.
    std::string signature() const;
    EdgeParams params() const;
};
