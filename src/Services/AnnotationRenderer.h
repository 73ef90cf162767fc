#pragma once

#include "Models/Annotation.h"

#include <QImage>

#include <vector>

namespace AnnotationRenderer {
// Burns the marks into a copy of the image (same pixel size, premultiplied RGBA), in list order, with round
// caps and joins and a stroke of max(lineWidth x width, 1) pixels. Normalised points have their origin at the
// top left. Returns the very image given when the list is empty or no canvas can be made. Never fails.
QImage draw(const std::vector<Annotation> &annotations, const QImage &image);
} // namespace AnnotationRenderer
