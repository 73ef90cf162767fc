#include "EdgeProcessingService.h"

#include "Platform/Imaging/ImageOps.h"

#include <opencv2/core.hpp>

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

        // The mask that multiplies every premultiplied component: the eroded alpha, then the blur of the
        // alpha that erosion left.
        cv::Mat mask;
        if (erodesAll) {
            mask = cv::Mat::zeros(src.size(), CV_32FC1);
        } else if (shrink > 0) {
            erodeDisc(alpha8, shrink).convertTo(mask, CV_32F, 1.0 / 255.0);
        }
        if (feather > 0) {
            cv::Mat current;
            alpha8.convertTo(current, CV_32F, 1.0 / 255.0);
            if (!mask.empty())
                current = current.mul(mask);
            const cv::Mat blurred = gaussianBlurClamped(current, feather);
            mask = mask.empty() ? blurred : mask.mul(blurred);
        }
        const QImage out = toImage(blendWithAlphaMask(src, mask));
        return out.isNull() ? image : out;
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
        const cv::Mat padded = pad(view(source), margin);
        const cv::Mat grown = dilateDisc(alphaChannel(padded), width);
        const cv::Mat band = solidThroughMask(grown, colour.r, colour.g, colour.b, colour.a);
        const QImage out = toImage(sourceOver(padded, band));
        return out.isNull() ? image : out;
    } catch (const cv::Exception &) {
        return image;
    } catch (const std::bad_alloc &) {
        return image;
    }
}
