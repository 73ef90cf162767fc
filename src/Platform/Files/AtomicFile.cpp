#include "AtomicFile.h"

#include "FileErrors.h"

#include <QFileInfo>
#include <QSaveFile>

QString writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    if (target.isDir())
        return frenchFileError(QStringLiteral("Is a directory"));
    const QFileInfo folder(target.absolutePath());
    if (folder.exists() && !folder.isDir())
        return frenchFileError(QStringLiteral("Not a directory"));
    if (!folder.exists())
        return frenchFileError(QStringLiteral("No such file or directory"));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return frenchFileError(file.errorString());
    // commit() alone can accept a short write (disk full, file size limit) and replace the old file with a cut
    // one, so the whole content must be on disk before committing.
    const qint64 size = bytes.size();
    if (file.write(bytes) != size || !file.flush() || file.size() != size) {
        const QString reason =
            file.error() == QFileDevice::NoError ? QStringLiteral("écriture incomplète") : file.errorString();
        file.cancelWriting();
        return frenchFileError(reason);
    }
    if (!file.commit())
        return frenchFileError(file.errorString());
    return {};
}
