#pragma once

#include <QImage>
#include <QString>

// Writes the export's files. Both writes are atomic (a temporary file that then replaces the target) and
// throw AppError::exportFailed with a French reason on failure. Holds no state.
class ImageExportService {
public:
    // An 8-bit RGBA PNG keeping the alpha; an existing file is replaced.
    void writePNG(const QImage &image, const QString &path) const;
    // The text as UTF-8 bytes, no byte-order mark.
    void writeText(const QString &text, const QString &path) const;
};
