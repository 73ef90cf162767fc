#pragma once

#include "Persistence/ProjectFile.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Writes and reads project files, and makes and resolves the bookmarks by which a project refers to its video
// and output folder. A bookmark here is the UTF-8 absolute path of the item.
namespace ProjectStore {
// Pretty-printed JSON with the keys of every object sorted, written atomically over any file at path.
// Throws PlatformError (French description); a number that is not finite fails before anything is written.
void save(const ProjectFile &project, const QString &path);
// Reads the whole file; throws PlatformError when it cannot be read, is not JSON or breaks a reading rule.
ProjectFile load(const QString &path);
// None when the item does not exist. Never throws.
std::optional<QByteArray> makeBookmark(const QString &path);
// The path, with access started, when the bytes name an existing item by absolute path; else none.
std::optional<QString> resolveBookmark(const QByteArray &bookmark);
} // namespace ProjectStore
