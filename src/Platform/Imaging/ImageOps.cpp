#include "ImageOps.h"

#include <QImageWriter>
#include <QIODevice>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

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

// Minimum or maximum over a horizontal window of 2h + 1 pixels, 0 outside the row (van Herk / Gil-Werman:
// three comparisons a pixel whatever the window).
void horizontalExtremum(const cv::Mat &src, cv::Mat &dst, int h, bool minimum)
{
    dst.create(src.size(), CV_8UC1);
    if (h <= 0) {
        src.copyTo(dst);
        return;
    }
    if (h <= 12) {
        // Small windows: OpenCV's vectorised row filter is faster.
        const cv::Mat line = cv::Mat::ones(1, 2 * h + 1, CV_8U);
        if (minimum)
            cv::erode(src, dst, line, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        else
            cv::dilate(src, dst, line, {-1, -1}, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        return;
    }
    const int width = src.cols;
    const int k = 2 * h + 1;
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range &rows) {
        const int n = width + 2 * h;
        const int blocks = (n + k - 1) / k;
        const int padded = blocks * k;
        std::vector<uchar> line(size_t(padded), 0);
        std::vector<uchar> prefix(size_t(padded), 0);
        std::vector<uchar> suffix(size_t(padded), 0);
        for (int y = rows.start; y < rows.end; ++y) {
            std::fill(line.begin(), line.end(), uchar(0));
            std::memcpy(line.data() + h, src.ptr(y), size_t(width));
            for (int b = 0; b < padded; b += k) {
                prefix[size_t(b)] = line[size_t(b)];
                for (int i = b + 1; i < b + k; ++i)
                    prefix[size_t(i)] = minimum ? std::min(prefix[size_t(i - 1)], line[size_t(i)])
                                                : std::max(prefix[size_t(i - 1)], line[size_t(i)]);
                suffix[size_t(b + k - 1)] = line[size_t(b + k - 1)];
                for (int i = b + k - 2; i >= b; --i)
                    suffix[size_t(i)] = minimum ? std::min(suffix[size_t(i + 1)], line[size_t(i)])
                                                : std::max(suffix[size_t(i + 1)], line[size_t(i)]);
            }
            uchar *out = dst.ptr(y);
            for (int x = 0; x < width; ++x) {
                // Window [x, x + 2h] in padded coordinates.
                const uchar a = suffix[size_t(x)], b = prefix[size_t(x + 2 * h)];
                out[x] = minimum ? std::min(a, b) : std::max(a, b);
            }
        }
    });
}

// Erosion (minimum) or dilation (maximum) over a disc: the disc is a stack of horizontal segments, so the
// result is the extremum over its rows of shifted horizontal extrema.
cv::Mat discMorphology(const cv::Mat &src, double radius, bool minimum)
{
    CV_Assert(src.type() == CV_8UC1);
    radius = sanitised(radius);
    const int reach = int(std::floor(radius));
    if (reach == 0 || src.empty())
        return src.clone();
    const int rows = src.rows;
    const std::vector<int> half = discHalfWidths(radius);

    std::map<int, cv::Mat> segments;
    for (int dy = 0; dy <= reach && dy < rows; ++dy) {
        const int h = half[size_t(dy)];
        if (!segments.count(h))
            horizontalExtremum(src, segments[h], h, minimum);
    }

    cv::Mat out = segments[half[0]].clone();
    for (int dy = 1; dy <= reach; ++dy) {
        if (dy >= rows) {
            if (minimum)
                out.setTo(0); // every output row reads a row outside the image
            break;
        }
        const cv::Mat &seg = segments[half[size_t(dy)]];
        // Row y reads rows y + dy and y - dy.
        cv::Mat upper = out.rowRange(0, rows - dy), lower = out.rowRange(dy, rows);
        if (minimum) {
            cv::min(upper, seg.rowRange(dy, rows), upper);
            cv::min(lower, seg.rowRange(0, rows - dy), lower);
            out.rowRange(rows - dy, rows).setTo(0);
            out.rowRange(0, dy).setTo(0);
        } else {
            cv::max(upper, seg.rowRange(dy, rows), upper);
            cv::max(lower, seg.rowRange(0, rows - dy), lower);
        }
    }
    return out;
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

cv::Mat erodeDisc(const cv::Mat &channel8, double radius)
{
    return discMorphology(channel8, radius, true);
}

cv::Mat dilateDisc(const cv::Mat &channel8, double radius)
{
    return discMorphology(channel8, radius, false);
}

cv::Mat gaussianBlurClamped(const cv::Mat &channelF, double sigma)
{
    sigma = sanitised(sigma);
    if (sigma <= 0)
        return channelF.clone();
    cv::Mat out;
    cv::GaussianBlur(channelF, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    return out;
}

cv::Mat alphaChannel(const cv::Mat &rgba8)
{
    cv::Mat alpha;
    cv::extractChannel(rgba8, alpha, 3);
    return alpha;
}

cv::Mat blendWithAlphaMask(const cv::Mat &rgba8, const cv::Mat &maskF)
{
    CV_Assert(rgba8.type() == CV_8UC4 && maskF.type() == CV_32FC1 && rgba8.size() == maskF.size());
    cv::Mat out(rgba8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *s = rgba8.ptr(y);
            const float *m = maskF.ptr<float>(y);
            uchar *d = out.ptr(y);
            for (int x = 0; x < rgba8.cols; ++x) {
                // A factor in [0, 1] (NaN counts as 0) never raises a component.
                const float f = std::clamp(m[x] >= 0.f ? m[x] : 0.f, 0.f, 1.f);
                for (int c = 0; c < 4; ++c)
                    d[4 * x + c] = uchar(float(s[4 * x + c]) * f + 0.5f);
            }
        }
    });
    return out;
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

// Luminance of the premultiplied colour, 0 to 1 (transparent counts as black).
cv::Mat luminance(const cv::Mat &rgba8)
{
    cv::Mat y(rgba8.size(), CV_32FC1);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const uchar *s = rgba8.ptr(r);
            float *d = y.ptr<float>(r);
            for (int x = 0; x < rgba8.cols; ++x)
                d[x] = (0.2126f * s[4 * x] + 0.7152f * s[4 * x + 1] + 0.0722f * s[4 * x + 2]) * (1.f / 255.f);
        }
    });
    return y;
}

// Line coverage 0..1 from a luminance image: noise reduction, sharpening, gradient, threshold and contrast.
cv::Mat lineCoverage(const cv::Mat &lum, const LineOverlaySettings &s, double smoothing)
{
    cv::Mat reduced;
    // Edge-preserving smoothing flattens differences below the noise level.
    cv::bilateralFilter(lum, reduced, 5, std::max(1e-3f, s.noiseLevel), 2.0, cv::BORDER_REPLICATE);
    if (smoothing > 0)
        cv::GaussianBlur(reduced, reduced, cv::Size(0, 0), smoothing, smoothing, cv::BORDER_REPLICATE);
    cv::Mat soft, sharp;
    cv::GaussianBlur(reduced, soft, cv::Size(0, 0), 1.0, 1.0, cv::BORDER_REPLICATE);
    cv::addWeighted(reduced, 1.0 + s.sharpness, soft, -s.sharpness, 0.0, sharp);
    cv::Mat gx, gy;
    cv::Sobel(sharp, gx, CV_32F, 1, 0, 3, 0.25, 0, cv::BORDER_REPLICATE);
    cv::Sobel(sharp, gy, CV_32F, 0, 1, 3, 0.25, 0, cv::BORDER_REPLICATE);
    cv::Mat magnitude;
    cv::magnitude(gx, gy, magnitude);
    cv::Mat coverage;
    magnitude.convertTo(coverage, CV_32F, double(s.edgeIntensity) * s.contrast, -double(s.threshold) * s.contrast);
    cv::min(cv::max(coverage, 0.0), 1.0, coverage);
    return coverage;
}

} // namespace

cv::Mat lineOverlay(const cv::Mat &rgba8, const LineOverlaySettings &settings)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    const cv::Mat coverage = lineCoverage(luminance(rgba8), settings, 0.0);
    cv::Mat out(rgba8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float *c = coverage.ptr<float>(y);
            uchar *d = out.ptr(y);
            for (int x = 0; x < rgba8.cols; ++x) {
                d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = 0;
                d[4 * x + 3] = uchar(c[x] * 255.f + 0.5f);
            }
        }
    });
    return out;
}

cv::Mat comicEffect(const cv::Mat &rgba8)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    // Flattened straight colour: smoothed so the screen follows the tone rather than the grain.
    cv::Mat colour(rgba8.size(), CV_32FC3);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *s = rgba8.ptr(y);
            float *d = colour.ptr<float>(y);
            for (int x = 0; x < rgba8.cols; ++x) {
                const float a = s[4 * x + 3];
                const float inv = a > 0 ? 1.f / a : 0.f;
                for (int c = 0; c < 3; ++c)
                    d[3 * x + c] = std::min(1.f, float(s[4 * x + c]) * inv);
            }
        }
    });
    cv::GaussianBlur(colour, colour, cv::Size(0, 0), 1.5, 1.5, cv::BORDER_REPLICATE);

    LineOverlaySettings edges;
    edges.threshold = 0.09f;
    edges.contrast = 16.f;
    const cv::Mat lines = lineCoverage(luminance(rgba8), edges, 0.8);

    // A dot screen at 45 degrees; the dots grow with the shadow.
    constexpr float cell = 6.f;
    constexpr float diagonal = 0.70710678f;
    constexpr float invPi = 0.31830988618f;

    cv::Mat out(rgba8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float *col = colour.ptr<float>(y);
            const float *ln = lines.ptr<float>(y);
            uchar *d = out.ptr(y);
            for (int x = 0; x < rgba8.cols; ++x) {
                float rgb[3] = {col[3 * x], col[3 * x + 1], col[3 * x + 2]};
                const float lum = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
                // Livelier, flatter colour: saturation pushed out from the grey of the same luminance.
                for (float &v : rgb)
                    v = std::clamp(lum + (v - lum) * 1.35f + 0.06f, 0.f, 1.f);
                const float u = (x + y) * diagonal / cell, v = (y - x) * diagonal / cell;
                const float du = u - std::floor(u) - 0.5f, dv = v - std::floor(v) - 0.5f;
                const float dist = std::sqrt(du * du + dv * dv);
                const float shadow = std::clamp((0.72f - lum) / 0.72f, 0.f, 1.f);
                const float radius = std::sqrt(shadow * 0.8f * invPi);
                const float dot = std::clamp((radius - dist) * cell + 0.5f, 0.f, 1.f);
                const float keep = (1.f - 0.8f * dot) * (1.f - ln[x]);
                for (int c = 0; c < 3; ++c)
                    d[4 * x + c] = uchar(rgb[c] * keep * 255.f + 0.5f);
                d[4 * x + 3] = 255;
            }
        }
    });
    return out;
}

cv::Mat posterize(const cv::Mat &rgba8, int levels)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    levels = std::max(levels, 2);
    // Straight component (0..255) to its level; the table is indexed by alpha and premultiplied value.
    cv::Mat out(rgba8.size(), CV_8UC4);
    cv::parallel_for_(cv::Range(0, rgba8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *s = rgba8.ptr(y);
            uchar *d = out.ptr(y);
            for (int x = 0; x < rgba8.cols; ++x) {
                const int a = s[4 * x + 3];
                for (int c = 0; c < 3; ++c) {
                    const float straight = a > 0 ? std::min(1.f, float(s[4 * x + c]) / float(a)) : 0.f;
                    const int level = std::min(int(straight * float(levels)), levels - 1);
                    d[4 * x + c] = uchar((level * 255 + (levels - 1) / 2) / (levels - 1));
                }
                d[4 * x + 3] = 255;
            }
        }
    });
    return out;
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
