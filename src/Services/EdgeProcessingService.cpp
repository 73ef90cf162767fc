#include "EdgeProcessingService.h"

QImage EdgeProcessingService::cleanEdges(const QImage &image, double, double) const
{
    return image;
}

QImage EdgeProcessingService::addOutline(const QImage &image, double, const Rgba &) const
{
    return image;
}
