/*
 * Builds paths for installed files from the environment and the running process; an unreadable
 * executable link, or a list without an existing file, gives an empty string.
 */
#include "InstalledFiles.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>

namespace InstalledFiles {

QString cacheFolder()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative value counts as unset, or the folder would move with the working directory.
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + "/.cache";
    return cache + "/tindral";
}

QString executableFolder()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return QFileInfo(QString::fromStdString(exe.string())).absolutePath();
}

QString firstExisting(const std::vector<QString> &paths)
{
    for (const QString &path : paths)
        if (QFileInfo(path).isFile())
            return path;
    return {};
}

} // namespace InstalledFiles
