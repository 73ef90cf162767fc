#pragma once

// A colour as sRGB components from 0 to 1, with opacity.
struct Rgba {
    double r = 1, g = 1, b = 1, a = 1;
    friend bool operator==(const Rgba &, const Rgba &) = default;
};
