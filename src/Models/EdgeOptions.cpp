/*
 * Turns the edge settings into a text signature and into the flat parameters of the image
 * pipeline.
 */
#include "EdgeOptions.h"

#include <cstdio>

std::string EdgeOptions::signature() const
{
    // Settings that round alike share a signature: a shrink of 1.04 prints as 1.0.
    const Rgba c = components(outlineColor);
    const char *format = "%.1f-%.1f-%d-%.1f-%.2f,%.2f,%.2f,%.2f";
    // Only measures the length; a negative result, an error, leaves the string empty.
    const int n = std::snprintf(nullptr, 0, format, shrink, feather, outline ? 1 : 0, outlineWidth, c.r, c.g, c.b, c.a);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, shrink, feather, outline ? 1 : 0, outlineWidth, c.r, c.g, c.b,
                  c.a);
    return out;
}

EdgeParams EdgeOptions::params() const
{
    const Rgba c = components(outlineColor);
    return EdgeParams{shrink, feather, outline, outlineWidth, c.r, c.g, c.b, c.a};
}
