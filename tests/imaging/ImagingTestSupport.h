#pragma once

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace imaging_test {

inline QImage blank(int w, int h, QColor colour = Qt::transparent)
{
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    image.fill(colour);
    return image;
}

inline int alphaAt(const QImage &image, int x, int y)
{
    return image.constScanLine(y)[4 * x + 3];
}

inline void setPixel(QImage &image, int x, int y, int r, int g, int b, int a)
{
    uchar *p = image.scanLine(y) + 4 * x;
    p[0] = uchar(r);
    p[1] = uchar(g);
    p[2] = uchar(b);
    p[3] = uchar(a);
}

// An opaque coloured disc with a one-pixel half-transparent fringe, on transparency.
inline QImage softDisc(int w, int h, double radius)
{
    QImage image = blank(w, h);
    const double cx = w / 2.0, cy = h / 2.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const int a = d <= radius ? 255 : d <= radius + 1 ? 128 : 0;
            // A gradient of colour so the styles have edges inside the subject.
            const int r = (x * 255 / std::max(1, w - 1)) * a / 255;
            const int g = (y * 255 / std::max(1, h - 1)) * a / 255;
            const int b = ((x / 8 + y / 8) % 2 ? 200 : 40) * a / 255;
            setPixel(image, x, y, r, g, b, a);
        }
    }
    return image;
}

// Random premultiplied pixels with random alpha (some fully transparent).
inline QImage randomImage(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    QImage image = blank(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int a = int(rng() % 300);
            a = a > 255 ? 0 : a;
            setPixel(image, x, y, a ? int(rng() % (a + 1)) : 0, a ? int(rng() % (a + 1)) : 0,
                     a ? int(rng() % (a + 1)) : 0, a);
        }
    }
    return image;
}

// True when no pixel's alpha in `out` is above the same pixel's alpha in `in` (same size).
inline bool alphaNeverAbove(const QImage &out, const QImage &in, int dx = 0, int dy = 0)
{
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            if (alphaAt(out, x + dx, y + dy) > alphaAt(in, x, y))
                return false;
    return true;
}

// Premultiplied pixels are valid when no colour component exceeds the alpha.
inline bool validPremultiplied(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const uchar *p = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (p[4 * x] > p[4 * x + 3] || p[4 * x + 1] > p[4 * x + 3] || p[4 * x + 2] > p[4 * x + 3])
                return false;
    }
    return true;
}

inline bool sameImage(const QImage &a, const QImage &b)
{
    return a.constBits() == b.constBits();
}

} // namespace imaging_test
