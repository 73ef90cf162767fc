#pragma once

#include <QString>

#include <vector>

// Where the set-up puts the vision files (the model, the inference runtime), and how they are found.
namespace InstalledFiles {

// The user's cache folder of the application: $XDG_CACHE_HOME/tindral, or ~/.cache/tindral.
QString cacheFolder();
// The folder of the running executable; empty when it cannot be read.
QString executableFolder();
// The first of the paths that is an existing file, or an empty string.
QString firstExisting(const std::vector<QString> &paths);

} // namespace InstalledFiles
