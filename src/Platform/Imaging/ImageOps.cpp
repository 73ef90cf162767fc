#include "ImageOps.h"

#include "ImagingPool.h"

#include <QImageWriter>
#include <QIODevice>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ImageOps {

using ImagingPool::forEachBand;
using ImagingPool::Scratch;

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
    QImage out = newImage(rgba8.cols, rgba8.rows);
    if (out.isNull())
        return out;
    const size_t rowBytes = size_t(rgba8.cols) * 4;
    for (int y = 0; y < rgba8.rows; ++y)
        std::memcpy(out.scanLine(y), rgba8.ptr(y), rowBytes);
    return out;
}

QImage newImage(int width, int height)
{
    return ImagingPool::newImage(width, height);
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

// Rows that an 8-bit Gaussian blur of this sigma reads on either side: OpenCV's kernel for a size of 0 is
// round(sigma x 3 x 2 + 1) wide, made odd.
int gaussianReach(double sigma)
{
    return sigma > 0 ? (cvRound(sigma * 3 * 2 + 1) | 1) / 2 : 0;
}

template <bool Minimum> inline uchar extremum(uchar a, uchar b)
{
    return Minimum ? std::min(a, b) : std::max(a, b);
}

// Every pixel becomes the extremum of itself and its two neighbours in the row, 0 outside the row.
template <bool Minimum> void widenByOne(const cv::Mat &src, cv::Mat &dst)
{
    const int w = src.cols;
    for (int y = 0; y < src.rows; ++y) {
        const uchar *s = src.ptr(y);
        uchar *d = dst.ptr(y);
        if (w == 1) {
            d[0] = Minimum ? 0 : s[0];
            continue;
        }
        d[0] = Minimum ? 0 : std::max(s[0], s[1]);
        for (int x = 1; x < w - 1; ++x)
            d[x] = extremum<Minimum>(extremum<Minimum>(s[x - 1], s[x]), s[x + 1]);
        d[w - 1] = Minimum ? 0 : std::max(s[w - 2], s[w - 1]);
    }
}

// Rows [first, last) of the erosion (minimum) or dilation (maximum) of an 8-bit mat over a disc, everything
// outside the mat counting as 0, into `out` (last - first rows). The disc is a stack of horizontal segments
// whose half-width only grows from its outermost rows inwards, so one horizontal extremum is widened step by
// step while each output row takes the extremum of the rows dy above and below: about 3 x reach cheap passes,
// whatever the radius.
template <bool Minimum>
void discExtremumRows(const cv::Mat &src, int first, int last, const std::vector<int> &half, cv::Mat &out)
{
    const int rows = src.rows, cols = src.cols, reach = int(half.size()) - 1;
    const int s0 = std::max(0, first - reach), s1 = std::min(rows, last + reach);
    Scratch segmentScratch, widenedScratch;
    cv::Mat segment = segmentScratch.mat(s1 - s0, cols, CV_8UC1);
    cv::Mat widened = widenedScratch.mat(s1 - s0, cols, CV_8UC1);
    src.rowRange(s0, s1).copyTo(segment);
    out.setTo(Minimum ? 255 : 0);
    int segmentHalf = 0;
    for (int dy = reach; dy >= 0; --dy) {
        while (segmentHalf < half[size_t(dy)]) {
            widenByOne<Minimum>(segment, widened);
            std::swap(segment, widened);
            ++segmentHalf;
        }
        for (int y = first; y < last; ++y) {
            uchar *o = out.ptr(y - first);
            const int above = y - dy, below = y + dy;
            if (above < 0 || below >= rows) {
                // The disc reaches outside the mat, where everything is 0.
                if (Minimum)
                    std::memset(o, 0, size_t(cols));
                if (above < 0 && below >= rows)
                    continue;
            }
            const uchar *a = above >= 0 ? segment.ptr(above - s0) : nullptr;
            const uchar *b = below < rows ? segment.ptr(below - s0) : nullptr;
            if (a && b && dy > 0) {
                for (int x = 0; x < cols; ++x)
                    o[x] = extremum<Minimum>(o[x], extremum<Minimum>(a[x], b[x]));
            } else if (!Minimum || (a && b)) {
                const uchar *r = a ? a : b;
                for (int x = 0; x < cols; ++x)
                    o[x] = extremum<Minimum>(o[x], r[x]);
            }
        }
    }
}

cv::Mat discMorphology(const cv::Mat &src, double radius, bool minimum)
{
    CV_Assert(src.type() == CV_8UC1);
    radius = sanitised(radius);
    const int reach = int(std::floor(radius));
    if (reach == 0 || src.empty())
        return src.clone();
    const std::vector<int> half = discHalfWidths(radius);
    cv::Mat out(src.size(), CV_8UC1);
    forEachBand(src.rows, src.cols, reach, [&](int first, int last) {
        cv::Mat rows = out.rowRange(first, last);
        if (minimum)
            discExtremumRows<true>(src, first, last, half, rows);
        else
            discExtremumRows<false>(src, first, last, half, rows);
    });
    return out;
}

// One row of a mask blend: every premultiplied component scaled by its pixel's factor (in 1/65025ths, from 0
// to 65025), rounded once; c x f / 65025 never exceeds c, so no component rises.
void scaleRow(const uchar *__restrict s, const uint32_t *__restrict factor, uchar *__restrict d, int cols)
{
    for (int x = 0; x < cols;) {
        const uint32_t f = factor[x];
        if (f == 65025u || f == 0u) {
            // Runs of full or no coverage: copied or cleared whole.
            int end = x + 1;
            while (end < cols && factor[end] == f)
                ++end;
            if (f)
                std::memcpy(d + 4 * x, s + 4 * x, size_t(end - x) * 4);
            else
                std::memset(d + 4 * x, 0, size_t(end - x) * 4);
            x = end;
            continue;
        }
        for (int c = 0; c < 4; ++c)
            d[4 * x + c] = uchar((uint32_t(s[4 * x + c]) * f + 32512u) / 65025u);
        ++x;
    }
}

// The row loops take their pointers and lengths as arguments: a byte store may alias anything, so loops on
// members or captured values would reload them at every pixel.
void alphaRow(const uchar *__restrict s, uchar *__restrict d, int cols)
{
    for (int x = 0; x < cols; ++x)
        d[x] = s[4 * x + 3];
}

void productRow(const uchar *__restrict a, const uchar *__restrict b, uchar *__restrict d, int cols)
{
    for (int x = 0; x < cols; ++x)
        d[x] = multiply255(a[x], b[x]);
}

// Mask factors in 1/65025ths: m x m2, or m x 255 without a second mask.
void factorRow(const uchar *__restrict m, const uchar *__restrict m2, uint32_t *__restrict factor, int cols)
{
    if (m2) {
        for (int x = 0; x < cols; ++x)
            factor[x] = uint32_t(m[x]) * m2[x];
    } else {
        for (int x = 0; x < cols; ++x)
            factor[x] = uint32_t(m[x]) * 255u;
    }
}

// The premultiplied colour of an outline in 1/255ths.
struct SolidColour {
    uint32_t c[4];
};

SolidColour solidColour(double r, double g, double b, double a)
{
    auto unit = [](double v) { return std::clamp(v >= 0 ? v : 0.0, 0.0, 1.0); };
    const double alpha = unit(a);
    return {{uint32_t(std::lround(unit(r) * alpha * 255)), uint32_t(std::lround(unit(g) * alpha * 255)),
             uint32_t(std::lround(unit(b) * alpha * 255)), uint32_t(std::lround(alpha * 255))}};
}

// One row of the outlined canvas: the source row (null outside the source) at `margin`, over the colour
// through the band row: subject + band x (1 - subject alpha).
void overSolidRow(const uchar *srow, int srcCols, int margin, const uchar *m, int cols, const SolidColour &colour,
                  uchar *d)
{
    auto blendPixel = [&](const uchar *t, uchar band, uchar *out) {
        const uint32_t k = uint32_t(band) * (255u - t[3]);
        for (int c = 0; c < 4; ++c)
            out[c] = uchar(std::min(255u, t[c] + (colour.c[c] * k + 32512u) / 65025u));
    };
    // The band alone, where there is no subject.
    auto bandOnly = [&](int from, int to) {
        for (int x = from; x < to; ++x) {
            if (m[x] == 0) {
                std::memset(d + 4 * x, 0, 4);
                continue;
            }
            const uint32_t k = uint32_t(m[x]) * 255u;
            for (int c = 0; c < 4; ++c)
                d[4 * x + c] = uchar(std::min(255u, (colour.c[c] * k + 32512u) / 65025u));
        }
    };
    const int first = srow ? margin : cols, last = srow ? margin + srcCols : cols;
    bandOnly(0, first);
    bandOnly(last, cols);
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
    forEachBand(rgba8.rows, rgba8.cols, 0, [&](int first, int last) {
        Scratch factorScratch;
        uint32_t *factor = factorScratch.mat(1, rgba8.cols, CV_32SC1).ptr<uint32_t>();
        for (int y = first; y < last; ++y) {
            const uchar *m2 = secondMask.empty() ? nullptr : secondMask.ptr(y);
            // The factor of each pixel in 1/65025ths, from 0 to 65025 (NaN counts as 0).
            if (floatMask) {
                const float *m = mask.ptr<float>(y);
                for (int x = 0; x < rgba8.cols; ++x) {
                    const float f = std::clamp(m[x] >= 0.f ? m[x] : 0.f, 0.f, 1.f);
                    factor[x] = uint32_t(f * 65025.f + 0.5f) * (m2 ? m2[x] : 255u) / 255u;
                }
            } else {
                factorRow(mask.ptr(y), m2, factor, rgba8.cols);
            }
            scaleRow(rgba8.ptr(y), factor, dst.ptr(y), rgba8.cols);
        }
    });
}

cv::Mat sourceOver(const cv::Mat &top8, const cv::Mat &bottom8)
{
    CV_Assert(top8.type() == CV_8UC4 && bottom8.type() == CV_8UC4 && top8.size() == bottom8.size());
    cv::Mat out(top8.size(), CV_8UC4);
    forEachBand(top8.rows, top8.cols, 0, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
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
    forEachBand(mask8.rows, mask8.cols, 0, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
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
    const SolidColour colour = solidColour(r, g, b, a);
    dst.create(mask8.size(), CV_8UC4);
    forEachBand(mask8.rows, mask8.cols, 0, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const int sy = y - margin;
            const uchar *srow = (sy >= 0 && sy < rgba8.rows) ? rgba8.ptr(sy) : nullptr;
            overSolidRow(srow, rgba8.cols, margin, mask8.ptr(y), mask8.cols, colour, dst.ptr(y));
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

// ---- Edge operations

void cleanEdges(const cv::Mat &rgba8, double shrink, double feather, cv::Mat &dst)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    shrink = sanitised(shrink);
    feather = sanitised(feather);
    const int rows = rgba8.rows, cols = rgba8.cols;
    dst.create(rgba8.size(), CV_8UC4);
    if (rows == 0 || cols == 0)
        return;
    if (shrink > 0 && 2 * std::floor(shrink) + 1 > double(std::min(rows, cols))) {
        // A disc wider or taller than the image fits nowhere: the erosion leaves nothing.
        forEachBand(rows, cols, 0, [&](int first, int last) { dst.rowRange(first, last).setTo(0); });
        return;
    }
    const bool erode = shrink > 0, blur = feather > 0;
    if (!erode && !blur) {
        rgba8.copyTo(dst);
        return;
    }
    // Two 8-bit masks multiply every premultiplied component: the eroded alpha, then the blur of the alpha
    // that erosion left. One rounding at the end, so the alpha never rises.
    const int erodeReach = erode ? int(std::floor(shrink)) : 0;
    const std::vector<int> half = erode ? discHalfWidths(shrink) : std::vector<int>{0};
    const int blurReach = gaussianReach(feather);
    forEachBand(rows, cols, erodeReach + blurReach, [&](int first, int last) {
        // The band's rows need the blur's rows around them, which need the erosion's rows around those.
        const int e0 = std::max(0, first - blurReach), e1 = std::min(rows, last + blurReach);
        const int a0 = std::max(0, e0 - erodeReach), a1 = std::min(rows, e1 + erodeReach);
        Scratch alphaScratch, erodedScratch, currentScratch, blurredScratch, factorScratch;
        cv::Mat alpha = alphaScratch.mat(a1 - a0, cols, CV_8UC1);
        for (int y = a0; y < a1; ++y)
            alphaRow(rgba8.ptr(y), alpha.ptr(y - a0), cols);
        cv::Mat eroded; // rows [e0, e1)
        if (erode) {
            if (erodeReach == 0) {
                eroded = alpha; // a disc of one pixel
            } else {
                eroded = erodedScratch.mat(e1 - e0, cols, CV_8UC1);
                discExtremumRows<true>(alpha, e0 - a0, e1 - a0, half, eroded);
            }
        }
        cv::Mat blurred; // rows [first, last)
        if (blur) {
            cv::Mat current = alpha; // rows [e0, e1) (there is no erosion reach without erosion)
            if (erode) {
                current = currentScratch.mat(e1 - e0, cols, CV_8UC1);
                for (int y = e0; y < e1; ++y)
                    productRow(alpha.ptr(y - a0), eroded.ptr(y - e0), current.ptr(y - e0), cols);
            }
            cv::Mat all = blurredScratch.mat(e1 - e0, cols, CV_8UC1);
            cv::GaussianBlur(current, all, cv::Size(0, 0), feather, feather, cv::BORDER_REPLICATE);
            blurred = all.rowRange(first - e0, last - e0);
        }
        uint32_t *factor = factorScratch.mat(1, cols, CV_32SC1).ptr<uint32_t>();
        for (int y = first; y < last; ++y) {
            const uchar *m = erode ? eroded.ptr(y - e0) : blurred.ptr(y - first);
            const uchar *m2 = erode && blur ? blurred.ptr(y - first) : nullptr;
            factorRow(m, m2, factor, cols);
            scaleRow(rgba8.ptr(y), factor, dst.ptr(y), cols);
        }
    });
}

void addOutline(const cv::Mat &rgba8, int margin, double width, double r, double g, double b, double a, cv::Mat &dst)
{
    CV_Assert(rgba8.type() == CV_8UC4 && margin >= 0);
    width = sanitised(width);
    const int reach = int(std::floor(width));
    const std::vector<int> half = discHalfWidths(width);
    const int rows = rgba8.rows + 2 * margin, cols = rgba8.cols + 2 * margin;
    const SolidColour colour = solidColour(r, g, b, a);
    dst.create(rows, cols, CV_8UC4);
    forEachBand(rows, cols, reach, [&](int first, int last) {
        // The canvas's alpha (the source's, 0 in the margin) on the band's rows and `reach` around them.
        const int g0 = std::max(0, first - reach), g1 = std::min(rows, last + reach);
        Scratch grownScratch, bandScratch;
        cv::Mat grown = grownScratch.mat(g1 - g0, cols, CV_8UC1);
        for (int y = g0; y < g1; ++y) {
            uchar *d = grown.ptr(y - g0);
            const int sy = y - margin;
            if (sy < 0 || sy >= rgba8.rows) {
                std::memset(d, 0, size_t(cols));
                continue;
            }
            std::memset(d, 0, size_t(margin));
            alphaRow(rgba8.ptr(sy), d + margin, rgba8.cols);
            std::memset(d + margin + rgba8.cols, 0, size_t(margin));
        }
        cv::Mat band;
        if (reach == 0) {
            band = grown.rowRange(first - g0, last - g0);
        } else {
            band = bandScratch.mat(last - first, cols, CV_8UC1);
            discExtremumRows<false>(grown, first - g0, last - g0, half, band);
        }
        for (int y = first; y < last; ++y) {
            const int sy = y - margin;
            const uchar *srow = (sy >= 0 && sy < rgba8.rows) ? rgba8.ptr(sy) : nullptr;
            overSolidRow(srow, rgba8.cols, margin, band.ptr(y - first), cols, colour, dst.ptr(y));
        }
    });
}

// ---- Styles

namespace {

// Luminance of the premultiplied colour, 8-bit (transparent counts as black).
void luminanceRow(const uchar *__restrict s, uchar *__restrict d, int cols)
{
    for (int x = 0; x < cols; ++x)
        d[x] = uchar((54 * s[4 * x] + 183 * s[4 * x + 1] + 19 * s[4 * x + 2] + 128) >> 8);
}

// The sharpened value for each pair (noise-reduced, its soft blur), as cv::addWeighted into CV_16S rounds it
// (element-wise, so taken from OpenCV itself).
std::shared_ptr<const std::vector<short>> sharpenTable(float sharpness)
{
    auto make = [](float amount) {
        cv::Mat reduced(256, 256, CV_8UC1), soft(256, 256, CV_8UC1), sharp;
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) {
                reduced.at<uchar>(i, j) = uchar(i);
                soft.at<uchar>(i, j) = uchar(j);
            }
        cv::addWeighted(reduced, 1.0 + amount, soft, -amount, 0.0, sharp, CV_16S);
        return std::make_shared<const std::vector<short>>(sharp.ptr<short>(), sharp.ptr<short>() + 65536);
    };
    static const float usual = LineOverlaySettings{}.sharpness;
    static const std::shared_ptr<const std::vector<short>> usualTable = make(usual);
    return sharpness == usual ? usualTable : make(sharpness);
}

// The gradient of the noise-reduced, sharpened luminance, from which line coverage is read per pixel.
class EdgeDetector {
public:
    EdgeDetector(const LineOverlaySettings &s, double smoothing)
        // Noise reduction: a small blur flattens differences of the order of the noise level.
        : m_noiseSigma(std::sqrt(0.36 + double(s.noiseLevel) * 4 + smoothing * smoothing)),
          m_sharpen(sharpenTable(s.sharpness))
    {
        // Sobel of the unsharp mask of the noise-reduced luminance: 1 row, then each blur's reach.
        halo = 1 + gaussianReach(kSoftSigma) + gaussianReach(m_noiseSigma);
        // Sobel of 8-bit-derived values: a unit step gives 4 x 255.
        scale = s.edgeIntensity / (4.f * 255.f);
        threshold = s.threshold;
        contrast = s.contrast;
        // Squared magnitudes below which there is no line and above which the line is solid.
        const float low = scale > 0 ? std::max(0.f, threshold / scale) : INFINITY;
        const float high = scale > 0 && contrast > 0 ? std::max(0.f, (threshold + 1.f / contrast) / scale) : INFINITY;
        lowSquared = low * low;
        highSquared = high * high;
    }

    // Rows of context a band needs on either side.
    int halo = 0;

    // The sharpened luminance (CV_16S) of the rows [l0, l1) of the source, where l0 = max(0, first - halo)
    // and l1 = min(rows, last + halo); exact on the rows [first - 1, last + 1).
    cv::Mat sharpened(const cv::Mat &rgba8, int l0, int l1, Scratch &a, Scratch &b, Scratch &c) const
    {
        const int cols = rgba8.cols;
        cv::Mat lum = a.mat(l1 - l0, cols, CV_8UC1);
        for (int y = l0; y < l1; ++y)
            luminanceRow(rgba8.ptr(y), lum.ptr(y - l0), cols);
        cv::Mat reduced = b.mat(l1 - l0, cols, CV_8UC1);
        cv::GaussianBlur(lum, reduced, cv::Size(0, 0), m_noiseSigma, m_noiseSigma, cv::BORDER_REPLICATE);
        // Unsharp masking by the sharpness.
        cv::Mat soft = lum; // the luminance is no longer needed
        cv::GaussianBlur(reduced, soft, cv::Size(0, 0), kSoftSigma, kSoftSigma, cv::BORDER_REPLICATE);
        cv::Mat sharp = c.mat(l1 - l0, cols, CV_16SC1);
        for (int y = 0; y < l1 - l0; ++y)
            sharpenRow(reduced.ptr(y), soft.ptr(y), m_sharpen->data(), sharp.ptr<short>(y), cols);
        return sharp;
    }

    // The 3 x 3 Sobel pair of row y (edges repeated, as cv::Sobel with BORDER_REPLICATE; exact in integers)
    // for each pixel of the row, given the rows above, at and below it.
    static void sharpenRow(const uchar *__restrict reduced, const uchar *__restrict soft, const short *__restrict table,
                           short *__restrict d, int cols)
    {
        for (int x = 0; x < cols; ++x)
            d[x] = table[size_t(reduced[x]) * 256 + soft[x]];
    }

    static void sobelRow(const short *__restrict up, const short *__restrict mid, const short *__restrict down,
                         int cols, int *__restrict gx, int *__restrict gy)
    {
        for (int x = 0; x < cols; ++x) {
            const int l = x > 0 ? x - 1 : 0, r = x + 1 < cols ? x + 1 : cols - 1;
            gx[x] = (up[r] - up[l]) + 2 * (mid[r] - mid[l]) + (down[r] - down[l]);
            gy[x] = (down[l] + 2 * down[x] + down[r]) - (up[l] + 2 * up[x] + up[r]);
        }
    }

    // Line coverage 0..1 for a gradient: the threshold and contrast applied to its magnitude.
    float coverage(int a, int b) const
    {
        const float squared = float(a * a + b * b);
        if (squared <= lowSquared)
            return 0.f;
        if (squared >= highSquared)
            return 1.f;
        return std::clamp((std::sqrt(squared) * scale - threshold) * contrast, 0.f, 1.f);
    }

private:
    static constexpr double kSoftSigma = 1.0;
    double m_noiseSigma;
    std::shared_ptr<const std::vector<short>> m_sharpen;
    float scale = 0, threshold = 0, contrast = 0;
    float lowSquared = 0, highSquared = 0;
};

// For each row of a band: the Sobel pair of the sharpened rows (whose first row is source row l0).
template <class RowBody>
void forEachGradientRow(const cv::Mat &sharp, int l0, int rows, int first, int last, Scratch &gxScratch,
                        Scratch &gyScratch, RowBody body)
{
    const int cols = sharp.cols;
    int *gx = gxScratch.mat(1, cols, CV_32SC1).ptr<int>();
    int *gy = gyScratch.mat(1, cols, CV_32SC1).ptr<int>();
    for (int y = first; y < last; ++y) {
        const short *up = sharp.ptr<short>(std::max(y - 1, 0) - l0);
        const short *mid = sharp.ptr<short>(y - l0);
        const short *down = sharp.ptr<short>(std::min(y + 1, rows - 1) - l0);
        EdgeDetector::sobelRow(up, mid, down, cols, gx, gy);
        body(y, gx, gy);
    }
}

// The result component for each (alpha, premultiplied component) pair of posterize.
const std::vector<uchar> &posterTable(int levels, bool clip)
{
    static std::mutex mutex;
    static std::map<std::pair<int, bool>, std::unique_ptr<const std::vector<uchar>>> tables;
    std::lock_guard lock(mutex);
    auto &entry = tables[{levels, clip}];
    if (!entry) {
        auto table = std::make_unique<std::vector<uchar>>(256 * 256);
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                const float straight = a > 0 ? std::min(1.f, float(c) / float(a)) : 0.f;
                const int level = std::min(int(straight * float(levels)), levels - 1);
                const int value = (level * 255 + (levels - 1) / 2) / (levels - 1);
                (*table)[size_t(a * 256 + c)] = uchar(clip ? (value * a + 127) / 255 : value);
            }
        }
        entry = std::move(table);
    }
    return *entry;
}

} // namespace

namespace {

// Dark lines: coverage as alpha, the colour black. Clipped, a transparent source pixel stays transparent.
void lineRow(const uchar *__restrict s, const int *__restrict gx, const int *__restrict gy, const EdgeDetector &edges,
             bool clip, uchar *__restrict d, int cols)
{
    for (int x = 0; x < cols; ++x) {
        const float alpha = clip ? (s[4 * x + 3] ? edges.coverage(gx[x], gy[x]) * float(s[4 * x + 3]) : 0.f)
                                 : edges.coverage(gx[x], gy[x]) * 255.f;
        d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = 0;
        d[4 * x + 3] = uchar(alpha + 0.5f);
    }
}

} // namespace

void lineOverlay(const cv::Mat &rgba8, cv::Mat &dst, bool clip, const LineOverlaySettings &settings)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    const EdgeDetector edges(settings, 0.0);
    const int rows = rgba8.rows, cols = rgba8.cols;
    dst.create(rgba8.size(), CV_8UC4);
    forEachBand(rows, cols, edges.halo, [&](int first, int last) {
        const int l0 = std::max(0, first - edges.halo), l1 = std::min(rows, last + edges.halo);
        Scratch a, b, c, gxScratch, gyScratch;
        const cv::Mat sharp = edges.sharpened(rgba8, l0, l1, a, b, c);
        forEachGradientRow(
            sharp, l0, rows, first, last, gxScratch, gyScratch,
            [&](int y, const int *gx, const int *gy) { lineRow(rgba8.ptr(y), gx, gy, edges, clip, dst.ptr(y), cols); });
    });
}

namespace {

// A dot screen at 45 degrees, its centres 4 * sqrt 2 pixels apart: the lattice of (4, 4) and (4, -4),
// periodic over 8 x 8 pixels.
struct HalftoneScreen {
    HalftoneScreen()
    {
        for (int ty = 0; ty < 8; ++ty)
            for (int tx = 0; tx < 8; ++tx) {
                const float u = (tx + ty + 1.f) / 8.f, v = (tx - ty) / 8.f;
                const float du = u - std::floor(u + 0.5f), dv = v - std::floor(v + 0.5f);
                tile[ty][tx] = cell * std::sqrt(du * du + dv * dv);
            }
        constexpr float invPi = 0.31830988618f;
        for (int i = 0; i < 256; ++i) {
            const float shadow = std::clamp((0.72f - i / 255.f) * (1.f / 0.72f), 0.f, 1.f);
            radiusOf[i] = cell * std::sqrt(shadow * 0.8f * invPi);
            inverse[i] = i > 0 ? 1.f / float(i) : 0.f;
        }
    }
    static constexpr float cell = 5.656854f;
    // Distance in pixels from each pixel centre to the nearest dot centre.
    float tile[8][8];
    // Dot radius in pixels by luminance (1/255ths): the dots grow with the shadow.
    float radiusOf[256];
    // 1 / alpha, to make the smoothed colour straight.
    float inverse[256];
};

void comicRow(const uchar *__restrict sm, const uchar *__restrict s, const int *__restrict gx, const int *__restrict gy,
              const HalftoneScreen &screen, const EdgeDetector &edges, bool clip, int y, uchar *__restrict d, int cols)
{
    const float *tileRow = screen.tile[y & 7];
    for (int x = 0; x < cols; ++x) {
        if (clip && s[4 * x + 3] == 0) {
            // Whatever the colour, it is scaled by an alpha of 0.
            std::memset(d + 4 * x, 0, 4);
            continue;
        }
        const float inv = screen.inverse[sm[4 * x + 3]];
        float rgb[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = std::min(1.f, float(sm[4 * x + c]) * inv);
        const float lum = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
        // Livelier, flatter colour: saturation pushed out from the grey of the same luminance.
        for (float &v : rgb)
            v = std::clamp(lum + (v - lum) * 1.35f + 0.06f, 0.f, 1.f);
        // The dot's edge is antialiased over a pixel.
        const float radius = screen.radiusOf[int(lum * 255.f + 0.5f)];
        const float dot = std::clamp(radius - tileRow[x & 7] + 0.5f, 0.f, 1.f);
        const float keep = (1.f - 0.8f * dot) * (1.f - edges.coverage(gx[x], gy[x]));
        const float alpha = clip ? float(s[4 * x + 3]) : 255.f;
        for (int c = 0; c < 3; ++c)
            d[4 * x + c] = uchar(rgb[c] * keep * alpha + 0.5f);
        d[4 * x + 3] = uchar(alpha);
    }
}

} // namespace

void comicEffect(const cv::Mat &rgba8, cv::Mat &dst, bool clip)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    // Colour smoothed on premultiplied pixels (so transparency does not bleed in), made straight below.
    constexpr double smoothSigma = 1.5;
    const int smoothReach = gaussianReach(smoothSigma);

    LineOverlaySettings settings;
    settings.threshold = 0.09f;
    settings.contrast = 16.f;
    const EdgeDetector edges(settings, 0.8);

    const HalftoneScreen screen;

    const int rows = rgba8.rows, cols = rgba8.cols;
    dst.create(rgba8.size(), CV_8UC4);
    forEachBand(rows, cols, std::max(smoothReach, edges.halo), [&](int first, int last) {
        const int m0 = std::max(0, first - smoothReach), m1 = std::min(rows, last + smoothReach);
        const int l0 = std::max(0, first - edges.halo), l1 = std::min(rows, last + edges.halo);
        Scratch smoothScratch, a, b, c, gxScratch, gyScratch;
        cv::Mat smooth = smoothScratch.mat(m1 - m0, cols, CV_8UC4);
        // The band's rows of the source, blurred as an image of their own (the rows around them are there).
        cv::GaussianBlur(rgba8.rowRange(m0, m1), smooth, cv::Size(0, 0), smoothSigma, smoothSigma,
                         cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
        const cv::Mat sharp = edges.sharpened(rgba8, l0, l1, a, b, c);
        forEachGradientRow(
            sharp, l0, rows, first, last, gxScratch, gyScratch, [&](int y, const int *gx, const int *gy) {
                comicRow(smooth.ptr(y - m0), rgba8.ptr(y), gx, gy, screen, edges, clip, y, dst.ptr(y), cols);
            });
    });
}

namespace {

void posterRow(const uchar *__restrict s, const uchar *__restrict table, bool clip, uchar *__restrict d, int cols)
{
    for (int x = 0; x < cols; ++x) {
        const uchar a = s[4 * x + 3];
        const uchar *row = table + size_t(a) * 256;
        d[4 * x] = row[s[4 * x]];
        d[4 * x + 1] = row[s[4 * x + 1]];
        d[4 * x + 2] = row[s[4 * x + 2]];
        d[4 * x + 3] = clip ? a : 255;
    }
}

} // namespace

void posterize(const cv::Mat &rgba8, cv::Mat &dst, bool clip, int levels)
{
    CV_Assert(rgba8.type() == CV_8UC4);
    levels = std::clamp(levels, 2, 256);
    const std::vector<uchar> &table = posterTable(levels, clip);
    dst.create(rgba8.size(), CV_8UC4);
    forEachBand(rgba8.rows, rgba8.cols, 0, [&](int first, int last) {
        for (int y = first; y < last; ++y)
            posterRow(rgba8.ptr(y), table.data(), clip, dst.ptr(y), rgba8.cols);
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
