#pragma once

#include "Platform/Media/MediaTime.h"

#include <QString>

#include <optional>

namespace ExportNaming {
// videoName + "_" + time as "hh-mm-ss-mmm" [+ "_s" + index] + ".png"; videoName is used unchanged.
QString fileName(const QString &videoName, const MediaTime &time, std::optional<int> subjectIndex);
// A group name made into one path component: "/", "\" and ":" become "-", whitespace and line breaks are
// trimmed from the ends, the control characters left become "-", and an empty result, "." or ".." gives
// "Sans-nom".
QString folderName(const QString &groupName);
} // namespace ExportNaming
