#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

class QIODevice;

// The image operations of the pipeline, on premultiplied RGBA pixels (bytes R, G, B, A; top row first).
// Functions whose results depend on their arguments alone (what they share, the imaging pool and its
// memory, is thread-safe): safe from several threads at once. 8-bit images are CV_8UC4 mats, masks are
// single-channel CV_32F mats from 0 to 1.
//
// The passes run as bands of rows in the shared imaging pool (ImagingPool.h). A band computes everything its
// rows need, from a few rows of context on either side, in scratch rows of its thread, and writes only its
// own rows of the result: the pixels are exactly those of the whole image processed in one piece.
namespace ImageOps {

// Largest radius a morphology or blur kernel may have; above it an operation refuses (see each caller).
// Far beyond any setting of the controls, and still computed within seconds.
inline constexpr double kMaxKernelRadius = 128;
inline constexpr double kMaxBlurSigma = 64;
// Largest canvas a grown image may have.
inline constexpr qint64 kMaxCanvasPixels = qint64(1) << 28;
inline constexpr int kMaxCanvasSide = 32767;

// A negative or not-a-number value counts as 0.
double sanitised(double value);

// a x b / 255 rounded to nearest: what cv::multiply with a scale of 1/255 gives for 8-bit values (for every pair;
// a test checks it), in integers that vectorise.
inline uchar multiply255(uchar a, uchar b)
{
    const unsigned n = unsigned(a) * b + 128;
    return uchar((n + (n >> 8)) >> 8);
}

// The image in Format_RGBA8888_Premultiplied: the very same image when it already is.
QImage premultipliedRGBA(const QImage &image);
// A read-only view of a premultiplied RGBA image's pixels (no copy). The image must outlive the view.
const cv::Mat view(const QImage &premultiplied);
// A new image holding a copy of an 8-bit RGBA mat's pixels.
QImage toImage(const cv::Mat &rgba8);
// A new, unshared image (null when it cannot be allocated; its pixels undefined, its memory recycled) and a
// writable view of it. Only for an image that nothing else shares yet, before it is handed out.
QImage newImage(int width, int height);
cv::Mat mutableView(QImage &unshared);

// A disc of radius r: (2 floor(r) + 1) squared, 1 where dx^2 + dy^2 <= r^2.
cv::Mat discKernel(double radius);
// Erosion and dilation of an 8-bit single-channel mat over a disc; outside the mat counts as 0.
cv::Mat erodeDisc(const cv::Mat &channel8, double radius);
cv::Mat dilateDisc(const cv::Mat &channel8, double radius);
// Gaussian blur (8-bit or float mat) with the given standard deviation; the edge pixels are repeated outwards.
cv::Mat gaussianBlurClamped(const cv::Mat &channel, double sigma);

// The alpha channel as 8-bit.
cv::Mat alphaChannel(const cv::Mat &rgba8);
// Every premultiplied component scaled by the mask (over a clear background), rounded once. The mask is
// float from 0 to 1 or 8-bit from 0 to 255; a second 8-bit mask, when given, multiplies the first.
cv::Mat blendWithAlphaMask(const cv::Mat &rgba8, const cv::Mat &mask);
void blendWithAlphaMask(const cv::Mat &rgba8, const cv::Mat &mask, cv::Mat &dst, const cv::Mat &secondMask = {});
// top + bottom x (1 - top alpha), premultiplied.
cv::Mat sourceOver(const cv::Mat &top8, const cv::Mat &bottom8);
// A solid premultiplied colour (straight components 0..1) through a mask of 8-bit coverage.
cv::Mat solidThroughMask(const cv::Mat &mask8, double r, double g, double b, double a);
// In one pass: the source grown by `margin` on every side, over the colour through the grown mask
// (which has the grown size).
void overSolidThroughMask(const cv::Mat &rgba8, int margin, const cv::Mat &mask8, double r, double g, double b,
                          double a, cv::Mat &dst);
// The part inside the rectangle (clipped to the mat), as a copy.
cv::Mat crop(const cv::Mat &rgba8, const cv::Rect &rect);
// The mat grown by `margin` transparent pixels on every side.
cv::Mat pad(const cv::Mat &rgba8, int margin);

struct LineOverlaySettings {
    float noiseLevel = 0.07f;
    float sharpness = 0.71f;
    float edgeIntensity = 1.0f;
    float threshold = 0.1f;
    float contrast = 50.0f;
};
// The styles. With `clip`, the result is also masked by the source's alpha, in the same pass.
// Edges as dark lines, the rest transparent; transparent input counts as black.
void lineOverlay(const cv::Mat &rgba8, cv::Mat &dst, bool clip, const LineOverlaySettings &settings = {});
// Outlined edges over halftoned colour; opaque.
void comicEffect(const cv::Mat &rgba8, cv::Mat &dst, bool clip);
// Each straight colour component reduced to `levels` values from 0 to 1; opaque.
void posterize(const cv::Mat &rgba8, cv::Mat &dst, bool clip, int levels);

// The edge operations of the pipeline, each in one banded pass (EdgeProcessingService gives their meaning).
// The alpha eroded over a disc of radius `shrink` (outside counts as 0), what is left blurred with sigma
// `feather` (edges repeated), and every premultiplied component scaled by both; 0 skips a step. Same size.
void cleanEdges(const cv::Mat &rgba8, double shrink, double feather, cv::Mat &dst);
// The source grown by `margin` on every side, over the colour through its alpha dilated over a disc of
// radius `width`. dst is (cols + 2 margin) x (rows + 2 margin).
void addOutline(const cv::Mat &rgba8, int margin, double width, double r, double g, double b, double a, cv::Mat &dst);

// Writes an 8-bit RGBA PNG (straight alpha, sRGB) of the whole image; false with a reason on failure.
bool writePNG(const QImage &image, QIODevice *device, QString *reason);

} // namespace ImageOps
