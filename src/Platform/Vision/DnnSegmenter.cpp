#include "ForegroundSegmenter.h"

#include "Models/Models.h"

std::shared_ptr<ForegroundSegmenter> defaultSegmenter()
{
    throw PlatformError(QStringLiteral("Modèle de segmentation indisponible."));
}
