/*
 * Finds the box around the pixels whose alpha exceeds a threshold by scanning each row from both
 * ends, then copies that box out.
 */
#include "ImageCrop.h"

#include "Platform/Imaging/ImageOps.h"

QImage ImageCrop::trimmedToContent(const QImage &image, uint8_t threshold)
{
    const int w = image.width(), h = image.height();
    if (w < 1 || h < 1)
        return image;
    const QImage pixels = ImageOps::premultipliedRGBA(image);
    if (pixels.isNull())
        return image;
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
        const uchar *row = pixels.constScanLine(y);
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x) {
            if (row[4 * x + 3] > threshold) {
                first = x;
                break;
            }
        }
        if (first < 0)
            continue;
        // Stops at first, which is known to pass, so last is always set.
        for (int x = w - 1; x >= first; --x) {
            if (row[4 * x + 3] > threshold) {
                last = x;
                break;
            }
        }
        minX = std::min(minX, first);
        maxX = std::max(maxX, last);
        minY = std::min(minY, y);
        maxY = y;
    }
    // With no pixel found the box keeps its starting values, where maxX is -1 and minX is w.
    if (maxX < minX || maxY < minY)
        return image;
    if (minX == 0 && minY == 0 && maxX == w - 1 && maxY == h - 1)
        return pixels;
    // Both bounds are inclusive: columns 3 to 7 make a width of 5.
    const QImage cut = pixels.copy(QRect(minX, minY, maxX - minX + 1, maxY - minY + 1));
    return cut.isNull() ? image : cut;
}
