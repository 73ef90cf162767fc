#include "EdgeProcessingService.h"

#include "Platform/Imaging/ImageOps.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <new>

using namespace ImageOps;

QImage EdgeProcessingService::cleanEdges(const QImage &image, double shrink, double feather) const
{
    shrink = sanitised(shrink);
    feather = sanitised(feather);
    if (image.isNull() || (shrink <= 0 && feather <= 0))
        return image;
    const int w = image.width(), h = image.height();
    // A disc wider or taller than the image fits nowhere: the erosion leaves nothing, no kernel needed.
    const bool erodesAll = shrink > 0 && 2 * std::floor(shrink) + 1 > double(std::min(w, h));
    if ((!erodesAll && shrink > kMaxKernelRadius) || feather > kMaxBlurSigma)
        return image;
    try {
        const QImage source = premultipliedRGBA(image);
        const cv::Mat src = view(source);
        const cv::Mat alpha8 = alphaChannel(src);

        // Two 8-bit masks multiply every premultiplied component: the eroded alpha, then the blur of the
        // alpha that erosion left. One rounding at the end, so the alpha never rises.
        cv::Mat eroded, blurred;
        if (erodesAll)
            eroded = cv::Mat::zeros(src.size(), CV_8UC1);
        else if (shrink > 0)
            eroded = erodeDisc(alpha8, shrink);
        if (feather > 0) {
            cv::Mat current = alpha8;
            if (!eroded.empty())
                cv::multiply(alpha8, eroded, current, 1.0 / 255.0);
            blurred = gaussianBlurClamped(current, feather);
        }
        QImage out = newImage(w, h);
        if (out.isNull())
            return image;
        cv::Mat dst = mutableView(out);
        if (eroded.empty())
            blendWithAlphaMask(src, blurred, dst);
        else
            blendWithAlphaMask(src, eroded, dst, blurred);
        return out;
    } catch (const cv::Exception &) {
        return image;
    } catch (const std::bad_alloc &) {
        return image;
    }
}

QImage EdgeProcessingService::addOutline(const QImage &image, double width, const Rgba &colour) const
{
    width = sanitised(width);
    if (image.isNull() || width > kMaxKernelRadius)
        return image;
    const int margin = int(std::ceil(width)) + 2;
    const qint64 cw = qint64(image.width()) + 2 * margin, ch = qint64(image.height()) + 2 * margin;
    if (cw > kMaxCanvasSide || ch > kMaxCanvasSide || cw * ch > kMaxCanvasPixels)
        return image;
    try {
        const QImage source = premultipliedRGBA(image);
        const cv::Mat src = view(source);
        cv::Mat grownAlpha;
        cv::copyMakeBorder(alphaChannel(src), grownAlpha, margin, margin, margin, margin, cv::BORDER_CONSTANT,
                           cv::Scalar(0));
        const cv::Mat band = dilateDisc(grownAlpha, width);
        QImage out = newImage(int(cw), int(ch));
        if (out.isNull())
            return image;
        cv::Mat dst = mutableView(out);
        overSolidThroughMask(src, margin, band, colour.r, colour.g, colour.b, colour.a, dst);
        return out;
    } catch (const cv::Exception &) {
        return image;
    } catch (const std::bad_alloc &) {
        return image;
    }
}
