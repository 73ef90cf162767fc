#include "ImageCrop.h"

QImage ImageCrop::trimmedToContent(const QImage &image, uint8_t)
{
    return image;
}
