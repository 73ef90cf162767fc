#pragma once

#include <QImage>

#include <cstdint>

namespace ImageCrop {
// Cuts the image to the smallest box holding every pixel whose alpha is above `threshold`.
// Returns the input itself when it is empty or has no such pixel. Never fails.
QImage trimmedToContent(const QImage &image, uint8_t threshold = 8);
} // namespace ImageCrop
