#include "ImageExportService.h"

#include "Models/Models.h"
#include "Platform/Imaging/ImageOps.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

// A short French text for the common system errors; any other text as it comes.
QString frenchReason(const QString &systemText)
{
    struct Mapping {
        const char *system;
        const char *french;
    };
    static const Mapping mappings[] = {
        {"No such file or directory", "dossier ou fichier introuvable"},
        {"Permission denied", "permission refusée"},
        {"Operation not permitted", "opération non permise"},
        {"No space left on device", "espace disque insuffisant"},
        {"Disk quota exceeded", "quota disque dépassé"},
        {"Read-only file system", "système de fichiers en lecture seule"},
        {"Is a directory", "le chemin désigne un dossier"},
        {"Not a directory", "un élément du chemin n'est pas un dossier"},
        {"File name too long", "nom de fichier trop long"},
    };
    for (const Mapping &m : mappings) {
        if (systemText.contains(QLatin1String(m.system), Qt::CaseInsensitive))
            return QString::fromUtf8(m.french);
    }
    return systemText.isEmpty() ? QStringLiteral("erreur inconnue") : systemText;
}

void openOrThrow(QSaveFile &file)
{
    if (QFileInfo(file.fileName()).isDir())
        throw AppError::exportFailed(frenchReason(QStringLiteral("Is a directory")));
    if (!file.open(QIODevice::WriteOnly))
        throw AppError::exportFailed(frenchReason(file.errorString()));
}

void commitOrThrow(QSaveFile &file)
{
    if (!file.commit())
        throw AppError::exportFailed(frenchReason(file.errorString()));
}

} // namespace

void ImageExportService::writePNG(const QImage &image, const QString &path) const
{
    QSaveFile file(path);
    openOrThrow(file);
    QString reason;
    if (!ImageOps::writePNG(image, &file, &reason)) {
        // The file's own error (a full disk) says more than the encoder's "device error".
        const QString fileReason = file.error() != QFileDevice::NoError ? file.errorString() : QString();
        file.cancelWriting();
        throw AppError::exportFailed(frenchReason(fileReason.isEmpty() ? reason : fileReason));
    }
    commitOrThrow(file);
}

void ImageExportService::writeText(const QString &text, const QString &path) const
{
    QSaveFile file(path);
    openOrThrow(file);
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError::exportFailed(frenchReason(reason));
    }
    commitOrThrow(file);
}
