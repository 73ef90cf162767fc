#include "AnnotationRenderer.h"

QImage AnnotationRenderer::draw(const std::vector<Annotation> &, const QImage &image)
{
    return image;
}
