/*
 * Moves a project between memory and a JSON file, and turns paths into bookmarks and back. Saving
 * builds the whole text before the atomic write, so an encoding failure leaves the old file alone;
 * loading checks the path, reads all the bytes, parses them, then converts the document to a
 * ProjectFile. File and JSON failures leave as PlatformError with a French text, while the
 * bookmark functions answer with an empty optional.
 */
#include "ProjectStore.h"

#include "Models/Models.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/FileErrors.h"
#include "Platform/Files/SecurityScope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

QString quoted(const QString &path)
{
    return QStringLiteral("« ") + QDir::toNativeSeparators(path) + QStringLiteral(" »");
}

[[noreturn]] void writeFailed(const QString &path, const QString &reason)
{
    throw PlatformError(QStringLiteral("Impossible d'écrire ") + quoted(path) + QStringLiteral(" : ") +
                        frenchFileError(reason));
}

[[noreturn]] void readFailed(const QString &path, const QString &reason)
{
    throw PlatformError(QStringLiteral("Impossible de lire ") + quoted(path) + QStringLiteral(" : ") +
                        frenchFileError(reason));
}

} // namespace

namespace ProjectStore {

void save(const ProjectFile &project, const QString &path)
{
    // Encoding first: a number that is not finite fails here, before the file is touched.
    const json document = project;
    std::string text;
    try {
        // Strict handling makes dump() throw on invalid UTF-8 instead of replacing or dropping the
        // bytes.
        text = document.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception &) {
        throw PlatformError(QStringLiteral("Le projet contient un texte qui n'est pas de l'UTF-8 valide"));
    }
    text.push_back('\n');

    const QString failure = writeFileAtomically(path, QByteArray::fromStdString(text));
    if (!failure.isEmpty())
        writeFailed(path, failure);
}

ProjectFile load(const QString &path)
{
    const QFileInfo info(path);
    // Checking before open() gives a missing item and a directory a fixed reason each, whatever
    // open() would report.
    if (!info.exists())
        readFailed(path, QStringLiteral("No such file or directory"));
    if (info.isDir())
        readFailed(path, QStringLiteral("Is a directory"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        readFailed(path, file.errorString());
    const QByteArray data = file.readAll();
    // readAll() returns what it got even when reading broke off; only the error state tells a
    // partial read from a complete one.
    if (file.error() != QFileDevice::NoError)
        readFailed(path, file.errorString());
    if (data.isEmpty())
        throw PlatformError(QStringLiteral("Le fichier de projet est vide"));

    json document;
    try {
        document = json::parse(data.constBegin(), data.constEnd());
    } catch (const json::parse_error &e) {
        throw PlatformError(QStringLiteral("Le fichier n'est pas un document JSON valide (erreur à l'octet %1)")
                                .arg(static_cast<qulonglong>(e.byte)));
    } catch (const json::exception &) {
        // Syntax errors are caught above, as parse_error derives from json::exception; this is for
        // a number too large for a double, such as 1e999.
        throw PlatformError(QStringLiteral("Le fichier contient un nombre hors limites"));
    }
    return document.get<ProjectFile>();
}

std::optional<QByteArray> makeBookmark(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return std::nullopt;
    // Access is borrowed for the existence check only and given back below if it was granted.
    const bool granted = SecurityScope::startAccessing(path);
    std::optional<QByteArray> bookmark;
    const QFileInfo info(path);
    if (info.exists())
        bookmark = QDir::cleanPath(info.absoluteFilePath()).toUtf8();
    if (granted)
        SecurityScope::stopAccessing(path);
    return bookmark;
}

std::optional<QString> resolveBookmark(const QByteArray &bookmark)
{
    if (!bookmark.startsWith('/') || bookmark.contains('\0'))
        return std::nullopt;
    const QString path = QString::fromUtf8(bookmark);
    // fromUtf8() puts replacement characters in place of broken sequences, so such bytes do not
    // survive the round trip.
    if (path.toUtf8() != bookmark) // not valid UTF-8
        return std::nullopt;
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // Access stays open; whoever replaces this item stops it.
    SecurityScope::startAccessing(path);
    return path;
}

} // namespace ProjectStore
