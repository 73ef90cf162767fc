#include "ImageFilterService.h"

QImage ImageFilterService::apply(FilterStyle, const QImage &image) const
{
    return image;
}
