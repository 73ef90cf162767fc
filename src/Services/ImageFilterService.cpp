#include "ImageFilterService.h"

#include "Platform/Imaging/ImageOps.h"

#include <opencv2/core.hpp>

#include <new>

using namespace ImageOps;

QImage ImageFilterService::apply(FilterStyle style, const QImage &image) const
{
    if (style == FilterStyle::none || image.isNull())
        return image;
    try {
        const QImage source = premultipliedRGBA(image);
        const cv::Mat src = view(source);
        QImage out = newImage(src.cols, src.rows);
        if (out.isNull())
            return image;
        // Whatever the style paints shows only where the subject is: each style masks its result by the
        // source's alpha in its last pass.
        cv::Mat dst = mutableView(out);
        switch (style) {
        case FilterStyle::none:
            return image;
        case FilterStyle::sketch:
            lineOverlay(src, dst, true);
            break;
        case FilterStyle::comic:
            comicEffect(src, dst, true);
            break;
        case FilterStyle::poster:
        default:
            posterize(src, dst, true, 6);
            break;
        }
        return out;
    } catch (const cv::Exception &) {
        return image;
    } catch (const std::bad_alloc &) {
        return image;
    }
}
