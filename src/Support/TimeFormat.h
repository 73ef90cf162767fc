#pragma once

#include "Platform/Media/MediaTime.h"

#include <QString>

// The time in seconds; 0 for an invalid or non-numeric time or a result that is not finite.
double safeSeconds(const MediaTime &time);
// Minutes, seconds and truncated milliseconds as "mm:ss.mmm"; minutes are not wrapped into hours.
QString displayString(const MediaTime &time);
// Hours, minutes, seconds and truncated milliseconds as "hh-mm-ss-mmm".
QString fileNameString(const MediaTime &time);
