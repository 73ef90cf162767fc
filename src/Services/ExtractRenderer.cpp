/*
 * Chains the edge service and the filter service into one look, each step taking the image the
 * step before it gave.
 */
#include "ExtractRenderer.h"

ExtractRenderer::ExtractRenderer(std::shared_ptr<const ImageFilterService> filter,
                                 std::shared_ptr<const EdgeProcessingService> edge)
    : m_filter(filter ? std::move(filter) : std::make_shared<const ImageFilterService>()),
      m_edge(edge ? std::move(edge) : std::make_shared<const EdgeProcessingService>())
{
}

QImage ExtractRenderer::render(const QImage &image, FilterStyle style, const EdgeParams &edge) const
{
    QImage current = image;
    if (edge.needsClean())
        current = m_edge->cleanEdges(current, edge.shrink, edge.feather);
    // The style runs before the outline, so the band keeps its exact colour and the style works on
    // the canvas before it grows.
    current = m_filter->apply(style, current);
    if (edge.outline)
        current = m_edge->addOutline(current, edge.outlineWidth, Rgba{edge.r, edge.g, edge.b, edge.a});
    return current;
}
