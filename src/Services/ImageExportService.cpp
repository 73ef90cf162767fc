#include "ImageExportService.h"

void ImageExportService::writePNG(const QImage &, const QString &) const
{
}

void ImageExportService::writeText(const QString &, const QString &) const
{
}
