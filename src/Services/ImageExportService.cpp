/*
 * Turns images and text into bytes in memory and hands them to writeFileAtomically; whichever
 * stage reports a failure, its reason leaves as an AppError.
 */
#include "ImageExportService.h"

#include "Models/Models.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Imaging/ImageOps.h"

#include <QBuffer>

namespace {

// Throws in every case, so the code after a call runs only on success. An empty reason is replaced
// so that the message still says something.
[[noreturn]] void writeFailed(const QString &reason)
{
    throw AppError::exportFailed(reason.isEmpty() ? QStringLiteral("erreur inconnue") : reason);
}

} // namespace

void ImageExportService::writePNG(const QImage &image, const QString &path) const
{
    // Encoded in memory first, so that the file is written whole or not at all.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QString reason;
    if (!ImageOps::writePNG(image, &buffer, &reason))
        writeFailed(reason);
    const QString failure = writeFileAtomically(path, bytes);
    if (!failure.isEmpty())
        writeFailed(failure);
}

void ImageExportService::writeText(const QString &text, const QString &path) const
{
    const QString failure = writeFileAtomically(path, text.toUtf8());
    if (!failure.isEmpty())
        writeFailed(failure);
}
