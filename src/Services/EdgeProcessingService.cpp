/*
 * Refines a lifted subject's edge in two separate operations, a clean-up of its alpha and a
 * coloured band around it, leaving the pixel work to ImageOps. Both take the same path: sanitise
 * the numbers, refuse sizes beyond the limits, convert to premultiplied RGBA, then let ImageOps
 * fill a new image through a cv::Mat view. A refusal, a null new image or an OpenCV or allocation
 * exception gives back the input.
 */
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
    // The radius limit counts only when a kernel is needed: on a 10 by 10 image a shrink of 5
    // means a disc of 11 and passes here whatever the limit.
    if ((!erodesAll && shrink > kMaxKernelRadius) || feather > kMaxBlurSigma)
        return image;
    try {
        const QImage source = premultipliedRGBA(image);
        QImage out = newImage(w, h);
        if (out.isNull())
            return image;
        cv::Mat dst = mutableView(out);
        ImageOps::cleanEdges(view(source), shrink, feather, dst);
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
    // Computed in 64 bits so that the limits see the true size. A width of 2.5 gives a margin of
    // 5, so 100 pixels become 110.
    const qint64 cw = qint64(image.width()) + 2 * margin, ch = qint64(image.height()) + 2 * margin;
    if (cw > kMaxCanvasSide || ch > kMaxCanvasSide || cw * ch > kMaxCanvasPixels)
        return image;
    try {
        const QImage source = premultipliedRGBA(image);
        QImage out = newImage(int(cw), int(ch));
        if (out.isNull())
            return image;
        cv::Mat dst = mutableView(out);
        ImageOps::addOutline(view(source), margin, width, colour.r, colour.g, colour.b, colour.a, dst);
        return out;
    } catch (const cv::Exception &) {
        return image;
    } catch (const std::bad_alloc &) {
        return image;
    }
}
