#pragma once

#include "Models/EdgeOptions.h"
#include "Models/FilterStyle.h"
#include "Services/EdgeProcessingService.h"
#include "Services/ImageFilterService.h"

#include <QImage>

#include <memory>

// The final look of one lifted subject: cleaned edges, the style, then the optional outline.
// A copyable value sharing its two services; usable on any thread.
class ExtractRenderer {
public:
    // A null service is replaced by a fresh one of its kind.
    ExtractRenderer(std::shared_ptr<const ImageFilterService> filter,
                    std::shared_ptr<const EdgeProcessingService> edge);

    // With no cleaning, style `none` and no outline, returns the very image given. Never fails.
    QImage render(const QImage &image, FilterStyle style, const EdgeParams &edge) const;

    const std::shared_ptr<const ImageFilterService> &filter() const { return m_filter; }
    const std::shared_ptr<const EdgeProcessingService> &edge() const { return m_edge; }

private:
    std::shared_ptr<const ImageFilterService> m_filter;
    std::shared_ptr<const EdgeProcessingService> m_edge;
};
