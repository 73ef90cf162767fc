#include "ImageOps.h"

#include <QImageWriter>
#include <QIODevice>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ImageOps {

double sanitised(double value)
{
    return (value > 0) ? value : 0; // NaN compares false
}

QImage premultipliedRGBA(const QImage &image)
{
    if (image.isNull() || image.format() == QImage::Format_RGBA8888_Premultiplied)
        return image;
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

const cv::Mat view(const QImage &premultiplied)
{
    if (premultiplied.isNull())
        return {};
    return cv::Mat(premultiplied.height(), premultiplied.width(), CV_8UC4,
                   const_cast<uchar *>(premultiplied.constBits()), size_t(premultiplied.bytesPerLine()));
}

QImage toImage(const cv::Mat &rgba8)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    QImage out(rgba8.cols, rgba8.rows, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull())
        return out;
    const size_t rowBytes = size_t(rgba8.cols) * 4;
    for (int y = 0; y < rgba8.rows; ++y)
        std::memcpy(out.scanLine(y), rgba8.ptr(y), rowBytes);
    return out;
}

QImage newImage(int width, int height)
{
    return QImage(width, height, QImage::Format_RGBA8888_Premultiplied);
}

cv::Mat mutableView(QImage &unshared)
{
    if (unshared.isNull())
        return {};
    return cv::Mat(unshared.height(), unshared.width(), CV_8UC4, unshared.bits(), size_t(unshared.bytesPerLine()));
}

namespace {

// Half-widths of the disc's rows: row dy spans dx in [-h(dy), h(dy)], dx^2 + dy^2 <= r^2.
std::vector<int> discHalfWidths(double radius)
{
    const int reach = int(std::floor(radius));
    std::vector<int> half(size_t(reach) + 1);
    const double r2 = radius * radius;
    for (int dy = 0; dy <= reach; ++dy) {
        int h = int(std::floor(std::sqrt(std::max(0.0, r2 - double(dy) * dy))));
        while (double(h + 1) * (h + 1) + double(dy) * dy <= r2)
            ++h;
        while (h > 0 && double(h) * h + double(dy) * dy > r2)
            --h;
        half[size_t(dy)] = h;
    }
    return half;
}

// Widens a horizontal minimum or maximum by one pixel on each side: each pixel takes the extremum of itself
// and its two neighbours, 0 outside the row.
void widenByOne(cv::Mat &segment, cv::Mat &scratch, bool minimum)
{
    segment.copyTo(scratch);
    const int w = segment.cols;
    if (w > 1) {
        cv::Mat right = scratch.colRange(1, w), left = scratch.colRange(0, w - 1);
        if (minimum) {
            cv::min(right, segment.colRange(0, w - 1), right);
            cv::min(left, segment.colRange(1, w), left);
        } else {
            cv::max(right, segment.colRange(0, w - 1), right);
            cv::max(left, segment.colRange(1, w), left);
        }
    }
    if (minimum) {
        scratch.col(0).setTo(0);
        scratch.col(w - 1).setTo(0);
    }
    std::swap(segment, scratch);
}

} // namespace

cv::Mat discKernel(double radius)
{
    radius = sanitised(radius);
    const int reach = int(std::floor(radius));
    const std::vector<int> half = discHalfWidths(radius);
    cv::Mat kernel = cv::Mat::zeros(2 * reach + 1, 2 * reach + 1, CV_8U);
    for (int dy = -reach; dy <= reach; ++dy) {
        const int h = half[size_t(std::abs(dy))];
        kernel.row(dy + reach).colRange(reach - h, reach + h + 1).setTo(1);
    }
    return kernel;
}

namespace {

// Erosion (minimum) or dilation (maximum) over a disc: the disc is a stack of horizontal segments, so the
// result is the extremum over its rows of shifted horizontal extrema.
cv::Mat discMorphology(const cv::Mat &src, double radius, bool minimum)
{
    CV_Assert(src.type() == CV_8UC1);
    radius = sanitised(radius);
    const int reach = int(std::floor(radius));
    if (reach == 0 || src.empty())
        return src.clone();
    if (reach <= 12) {
        // Small discs: OpenCV's vectorised filter over our kernel is the faster.
        cv::Mat out;
        if (minimum)
            cv::erode(src, out, discKernel(radius), {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        else
            cv::dilate(src, out, discKernel(radius), {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        return out;
    }
    const int rows = src.rows;
    const std::vector<int> half = discHalfWidths(radius);

    // The extremum over the disc is the extremum over its rows dy of horizontal extrema of half-width
    // h(dy), shifted by dy. Going from the outermost row inwards, h only grows, so one horizontal
    // extremum is widened step by step: about `reach` cheap passes in all, whatever the radius.
    cv::Mat segment = src.clone(), scratch;
    int segmentHalf = 0;
    cv::Mat out(src.size(), CV_8UC1, cv::Scalar(minimum ? 255 : 0));
    for (int dy = reach; dy >= 0; --dy) {
        while (segmentHalf < half[size_t(dy)]) {
            widenByOne(segment, scratch, minimum);
            ++segmentHalf;
        }
        if (dy >= rows) {
            if (minimum) {
                // Every output row reads a row outside the image.
                out.setTo(0);
                return out;
            }
            continue;
        }
        if (dy == 0) {
            if (minimum)
                cv::min(out, segment, out);
            else
                cv::max(out, segment, out);
            break;
        }
        // Row y reads rows y + dy and y - dy.
        cv::Mat upper = out.rowRange(0, rows - dy), lower = out.rowRange(dy, rows);
        if (minimum) {
            cv::min(upper, segment.rowRange(dy, rows), upper);
            cv::min(lower, segment.rowRange(0, rows - dy), lower);
            out.rowRange(rows - dy, rows).setTo(0);
            out.rowRange(0, dy).setTo(0);
        } else {
            cv::max(upper, segment.rowRange(dy, rows), upper);
            cv::max(lower, segment.rowRange(0, rows - dy), lower);
        }
    }
    return out;
}

} // namespace

cv::Mat erodeDisc(const cv::Mat &channel8, double radius)
{
    return discMorphology(channel8, radius, true);
}

cv::Mat dilateDisc(const cv::Mat &channel8, double radius)
{
    return discMorphology(channel8, radius, false);
}

cv::Mat gaussianBlurClamped(const cv::Mat &channel, double sigma)
{
    sigma = sanitised(sigma);
    if (sigma <= 0)
        return channel.clone();
    cv::Mat out;
    cv::GaussianBlur(channel, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat alphaChannel(const cv::Mat &rgba8)
{
    cv::Mat alpha;
    cv::extractChannel(rgba8, alpha, 3);
    return alpha;
}

cv::Mat blendWithAlphaMask(const cv::Mat &rgba8, const cv::Mat &mask)
{
    cv::Mat out;
    blendWithAlphaMask(rgba8, mask, out);
    return out;
}

void blendWithAlphaMask(const cv::Mat &rgba8, const cv::Mat &mask, cv::Mat &dst, const cv::Mat &secondMask)
{
    CV_Assert(rgba8.type() == CV_8UC4 && mask.size() == rgba8.size());
    CV_Assert(mask.type() == CV_32FC1 || mask.type() == CV_8UC1);
    CV_Assert(secondMask.empty() || (secondMask.type() == CV_8UC1 && secondMask.size() == rgba8.size()));
    dst.create(rgba8.size(), CV_8UC4);
    const bool floatMask = mask.type() == CV_32FC1;
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        std::vector<uint32_t> factor(size_t(rgba8.cols));
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *s = rgba8.ptr(y);
            uchar *d = dst.ptr(y);
            const uchar *m2 = secondMask.empty() ? nullptr : secondMask.ptr(y);
            // The factor of each pixel in 1/65025ths, from 0 to 65025 (NaN counts as 0).
            if (floatMask) {
                const float *m = mask.ptr<float>(y);
                for (int x = 0; x < rgba8.cols; ++x) {
                    const float f = std::clamp(m[x] >= 0.f ? m[x] : 0.f, 0.f, 1.f);
                    factor[size_t(x)] = uint32_t(f * 65025.f + 0.5f) * (m2 ? m2[x] : 255u) / 255u;
                }
            } else {
                const uchar *m = mask.ptr(y);
                for (int x = 0; x < rgba8.cols; ++x)
                    factor[size_t(x)] = uint32_t(m[x]) * (m2 ? m2[x] : 255u);
            }
            for (int x = 0; x < rgba8.cols;) {
                const uint32_t f = factor[size_t(x)];
                if (f == 65025u || f == 0u) {
                    // Runs of full or no coverage: copied or cleared whole.
                    int end = x + 1;
                    while (end < rgba8.cols && factor[size_t(end)] == f)
                        ++end;
                    if (f)
                        std::memcpy(d + 4 * x, s + 4 * x, size_t(end - x) * 4);
                    else
                        std::memset(d + 4 * x, 0, size_t(end - x) * 4);
                    x = end;
                    continue;
                }
                // Rounded once; c * f / 65025 never exceeds c, so no component rises.
                for (int c = 0; c < 4; ++c)
                    d[4 * x + c] = uchar((uint32_t(s[4 * x + c]) * f + 32512u) / 65025u);
                ++x;
            }
        }
    });
}

cv::Mat sourceOver(const cv::Mat &top8, const cv::Mat &bottom8)
{
    CV_Assert(top8.type() == CV_8UC4 && bottom8.type() == CV_8UC4 && top8.size() == bottom8.size());
    cv::Mat out(top8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, top8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *t = top8.ptr(y);
            const uchar *b = bottom8.ptr(y);
            uchar *d = out.ptr(y);
            for (int x = 0; x < top8.cols; ++x) {
                const float rest = float(255 - t[4 * x + 3]) * (1.f / 255.f);
                for (int c = 0; c < 4; ++c)
                    d[4 * x + c] = uchar(std::min(255.f, float(t[4 * x + c]) + float(b[4 * x + c]) * rest + 0.5f));
            }
        }
    });
    return out;
}

cv::Mat solidThroughMask(const cv::Mat &mask8, double r, double g, double b, double a)
{
    CV_Assert(mask8.type() == CV_8UC1);
    auto unit = [](double v) { return float(std::clamp(v >= 0 ? v : 0.0, 0.0, 1.0)); };
    const float alpha = unit(a);
    const float colour[4] = {unit(r) * alpha * 255.f, unit(g) * alpha * 255.f, unit(b) * alpha * 255.f, alpha * 255.f};
    cv::Mat out(mask8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, mask8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *m = mask8.ptr(y);
            uchar *d = out.ptr(y);
            for (int x = 0; x < mask8.cols; ++x) {
                const float f = float(m[x]) * (1.f / 255.f);
                for (int c = 0; c < 4; ++c)
                    d[4 * x + c] = uchar(colour[c] * f + 0.5f);
            }
        }
    });
    return out;
}

void overSolidThroughMask(const cv::Mat &rgba8, int margin, const cv::Mat &mask8, double r, double g, double b,
                          double a, cv::Mat &dst)
{
    CV_Assert(rgba8.type() == CV_8UC4 && mask8.type() == CV_8UC1 && margin >= 0);
    CV_Assert(mask8.cols == rgba8.cols + 2 * margin && mask8.rows == rgba8.rows + 2 * margin);
    auto unit = [](double v) { return std::clamp(v >= 0 ? v : 0.0, 0.0, 1.0); };
    const double alpha = unit(a);
    // The premultiplied colour in 1/255ths.
    const uint32_t colour[4] = {uint32_t(std::lround(unit(r) * alpha * 255)),
                                uint32_t(std::lround(unit(g) * alpha * 255)),
                                uint32_t(std::lround(unit(b) * alpha * 255)), uint32_t(std::lround(alpha * 255))};
    dst.create(mask8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, mask8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const int sy = y - margin;
            const uchar *srow = (sy >= 0 && sy < rgba8.rows) ? rgba8.ptr(sy) : nullptr;
            const uchar *m = mask8.ptr(y);
            uchar *d = dst.ptr(y);
            // Source-over of the subject on the band: subject + band x (1 - subject alpha).
            auto blendPixel = [&](const uchar *t, uchar band, uchar *out) {
                const uint32_t k = uint32_t(band) * (255u - t[3]);
                for (int c = 0; c < 4; ++c)
                    out[c] = uchar(std::min(255u, t[c] + (colour[c] * k + 32512u) / 65025u));
            };
            static const uchar clear[4] = {0, 0, 0, 0};
            const int first = srow ? margin : mask8.cols, last = srow ? margin + rgba8.cols : mask8.cols;
            // Outside the subject's rectangle: the band alone.
            for (int x = 0; x < first; ++x)
                blendPixel(clear, m[x], d + 4 * x);
            for (int x = last; x < mask8.cols; ++x)
                blendPixel(clear, m[x], d + 4 * x);
            for (int x = first; x < last;) {
                const uchar *t = srow + 4 * (x - margin);
                if (m[x] == 0 || t[3] == 255) {
                    // No band, or the subject covers it: the subject's pixels as they are, a run at a time.
                    int end = x + 1;
                    while (end < last && (m[end] == 0 || srow[4 * (end - margin) + 3] == 255))
                        ++end;
                    std::memcpy(d + 4 * x, t, size_t(end - x) * 4);
                    x = end;
                    continue;
                }
                blendPixel(t, m[x], d + 4 * x);
                ++x;
            }
        }
    });
}

cv::Mat crop(const cv::Mat &rgba8, const cv::Rect &rect)
{
    const cv::Rect inside = rect & cv::Rect(0, 0, rgba8.cols, rgba8.rows);
    if (inside.empty())
        return {};
    return rgba8(inside).clone();
}

cv::Mat pad(const cv::Mat &rgba8, int margin)
{
    cv::Mat out;
    cv::copyMakeBorder(rgba8, out, margin, margin, margin, margin, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

namespace {

// Luminance of the premultiplied colour, 8-bit (transparent counts as black).
cv::Mat luminance8(const cv::Mat &rgba8)
{
    cv::Mat y(rgba8.size(), CV_8UC1);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const uchar *s = rgba8.ptr(r);
            uchar *d = y.ptr(r);
            for (int x = 0; x < rgba8.cols; ++x)
                d[x] = uchar((54 * s[4 * x] + 183 * s[4 * x + 1] + 19 * s[4 * x + 2] + 128) >> 8);
        }
    });
    return y;
}

// The gradient of the noise-reduced, sharpened luminance, from which line coverage is read per pixel.
struct Gradient {
    cv::Mat gx, gy; // CV_16S, Sobel of 8-bit values: a unit step gives 4 x 255
    float scale = 0, threshold = 0, contrast = 0;

    Gradient(const cv::Mat &lum8, const LineOverlaySettings &s, double smoothing)
    {
        // Noise reduction: a small blur flattens differences of the order of the noise level.
        const double sigma = std::sqrt(0.36 + double(s.noiseLevel) * 4 + smoothing * smoothing);
        cv::Mat reduced, soft, sharp;
        cv::GaussianBlur(lum8, reduced, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        // Unsharp masking by the sharpness.
        cv::GaussianBlur(reduced, soft, cv::Size(0, 0), 1.0, 1.0, cv::BORDER_REPLICATE);
        cv::addWeighted(reduced, 1.0 + s.sharpness, soft, -s.sharpness, 0.0, sharp, CV_16S);
        cv::Sobel(sharp, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
        cv::Sobel(sharp, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
        scale = s.edgeIntensity / (4.f * 255.f);
        threshold = s.threshold;
        contrast = s.contrast;
        // Squared magnitudes below which there is no line and above which the line is solid.
        const float low = scale > 0 ? std::max(0.f, threshold / scale) : INFINITY;
        const float high = scale > 0 && contrast > 0 ? std::max(0.f, (threshold + 1.f / contrast) / scale) : INFINITY;
        lowSquared = low * low;
        highSquared = high * high;
    }

    // Line coverage 0..1 for a gradient: the threshold and contrast applied to its magnitude.
    float coverage(short a, short b) const
    {
        const float squared = float(int(a) * int(a) + int(b) * int(b));
        if (squared <= lowSquared)
            return 0.f;
        if (squared >= highSquared)
            return 1.f;
        return std::clamp((std::sqrt(squared) * scale - threshold) * contrast, 0.f, 1.f);
    }

private:
    float lowSquared = 0, highSquared = 0;
};

} // namespace

void lineOverlay(const cv::Mat &rgba8, cv::Mat &dst, bool clip, const LineOverlaySettings &settings)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    const Gradient gradient(luminance8(rgba8), settings, 0.0);
    dst.create(rgba8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *s = rgba8.ptr(y);
            const short *gx = gradient.gx.ptr<short>(y), *gy = gradient.gy.ptr<short>(y);
            uchar *d = dst.ptr(y);
            for (int x = 0; x < rgba8.cols; ++x) {
                const float alpha = gradient.coverage(gx[x], gy[x]) * (clip ? float(s[4 * x + 3]) : 255.f);
                d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = 0;
                d[4 * x + 3] = uchar(alpha + 0.5f);
            }
        }
    });
}

void comicEffect(const cv::Mat &rgba8, cv::Mat &dst, bool clip)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    // Colour smoothed on premultiplied pixels (so transparency does not bleed in), made straight below.
    cv::Mat smooth;
    cv::GaussianBlur(rgba8, smooth, cv::Size(0, 0), 1.5, 1.5, cv::BORDER_REPLICATE);

    LineOverlaySettings edges;
    edges.threshold = 0.09f;
    edges.contrast = 16.f;
    const Gradient gradient(luminance8(rgba8), edges, 0.8);

    // A dot screen at 45 degrees, its centres 4 * sqrt 2 pixels apart: the lattice of (4, 4) and (4, -4),
    // periodic over 8 x 8 pixels. Distance in pixels from each pixel centre to the nearest dot centre.
    constexpr float cell = 5.656854f;
    float tile[8][8];
    for (int ty = 0; ty < 8; ++ty)
        for (int tx = 0; tx < 8; ++tx) {
            const float u = (tx + ty + 1.f) / 8.f, v = (tx - ty) / 8.f;
            const float du = u - std::floor(u + 0.5f), dv = v - std::floor(v + 0.5f);
            tile[ty][tx] = cell * std::sqrt(du * du + dv * dv);
        }
    constexpr float invPi = 0.31830988618f;
    // Dot radius in pixels by luminance (1/255ths): the dots grow with the shadow.
    float radiusOf[256], inverse[256];
    for (int i = 0; i < 256; ++i) {
        const float shadow = std::clamp((0.72f - i / 255.f) * (1.f / 0.72f), 0.f, 1.f);
        radiusOf[i] = cell * std::sqrt(shadow * 0.8f * invPi);
        inverse[i] = i > 0 ? 1.f / float(i) : 0.f;
    }

    dst.create(rgba8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *sm = smooth.ptr(y);
            const uchar *s = rgba8.ptr(y);
            const short *gx = gradient.gx.ptr<short>(y), *gy = gradient.gy.ptr<short>(y);
            uchar *d = dst.ptr(y);
            for (int x = 0; x < rgba8.cols; ++x) {
                const float inv = inverse[sm[4 * x + 3]];
                float rgb[3];
                for (int c = 0; c < 3; ++c)
                    rgb[c] = std::min(1.f, float(sm[4 * x + c]) * inv);
                const float lum = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
                // Livelier, flatter colour: saturation pushed out from the grey of the same luminance.
                for (float &v : rgb)
                    v = std::clamp(lum + (v - lum) * 1.35f + 0.06f, 0.f, 1.f);
                // The dot's edge is antialiased over a pixel.
                const float radius = radiusOf[int(lum * 255.f + 0.5f)];
                const float dot = std::clamp(radius - tile[y & 7][x & 7] + 0.5f, 0.f, 1.f);
                const float keep = (1.f - 0.8f * dot) * (1.f - gradient.coverage(gx[x], gy[x]));
                const float alpha = clip ? float(s[4 * x + 3]) : 255.f;
                for (int c = 0; c < 3; ++c)
                    d[4 * x + c] = uchar(rgb[c] * keep * alpha + 0.5f);
                d[4 * x + 3] = uchar(alpha);
            }
        }
    });
}

void posterize(const cv::Mat &rgba8, cv::Mat &dst, bool clip, int levels)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    levels = std::clamp(levels, 2, 256);
    // The result component for each (alpha, premultiplied component) pair.
    std::vector<uchar> table(256 * 256);
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            const float straight = a > 0 ? std::min(1.f, float(c) / float(a)) : 0.f;
            const int level = std::min(int(straight * float(levels)), levels - 1);
            const int value = (level * 255 + (levels - 1) / 2) / (levels - 1);
            table[size_t(a * 256 + c)] = uchar(clip ? (value * a + 127) / 255 : value);
        }
    }
    dst.create(rgba8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *s = rgba8.ptr(y);
            uchar *d = dst.ptr(y);
            for (int x = 0; x < rgba8.cols; ++x) {
                const uchar a = s[4 * x + 3];
                const uchar *row = table.data() + size_t(a) * 256;
                d[4 * x] = row[s[4 * x]];
                d[4 * x + 1] = row[s[4 * x + 1]];
                d[4 * x + 2] = row[s[4 * x + 2]];
                d[4 * x + 3] = clip ? a : 255;
            }
        }
    });
}

bool writePNG(const QImage &image, QIODevice *device, QString *reason)
{
    if (image.isNull()) {
        if (reason)
            *reason = QStringLiteral("image vide");
        return false;
    }
    // Straight alpha, 8 bits per component: the PNG stores RGBA as it is.
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    QImageWriter writer(device, "png");
    if (!writer.write(straight)) {
        if (reason)
            *reason = writer.errorString();
        return false;
    }
    return true;
}

} // namespace ImageOps
