#include "ImageFilterService.h"

#include "Platform/Imaging/ImageOps.h"

#include <opencv2/core.hpp>

#include <new>

using namespace ImageOps;

namespace {

cv::Mat stylised(FilterStyle style, const cv::Mat &src)
{
    switch (style) {
    case FilterStyle::none:
        return src;
    case FilterStyle::sketch:
        return lineOverlay(src);
    case FilterStyle::comic:
        return comicEffect(src);
    case FilterStyle::poster:
        break;
    }
    return posterize(src, 6);
}

} // namespace

QImage ImageFilterService::apply(FilterStyle style, const QImage &image) const
{
    if (style == FilterStyle::none || image.isNull())
        return image;
    try {
        const QImage source = premultipliedRGBA(image);
        const cv::Mat src = view(source);
        const cv::Mat styled = stylised(style, src);
        if (styled.empty())
            return image;
        // Whatever the style paints shows only where the subject is.
        cv::Mat mask;
        alphaChannel(src).convertTo(mask, CV_32F, 1.0 / 255.0);
        const QImage out = toImage(blendWithAlphaMask(styled, mask));
        return out.isNull() ? image : out;
    } catch (const cv::Exception &) {
        return image;
    } catch (const std::bad_alloc &) {
        return image;
    }
}
