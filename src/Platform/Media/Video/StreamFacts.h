#pragma once

// What a decoder knows of its video stream once the file is open: read by the units that search the file for it.
// Internal to the media library.

#include "Platform/Media/Container/UnitSearch.h"

#include <cstdint>
#include <optional>

struct AVFormatContext;
struct AVStream;

namespace Ffmpeg {

struct StreamFacts {
    AVFormatContext *format = nullptr; // the decoder's context
    AVStream *stream = nullptr;        // its video stream
    int index = -1;                    // the video stream's number in the context
    int tbNum = 1, tbDen = 1;          // the stream's time base
    int64_t startPts = 0;              // where media time zero lies: the stream's start, then its first frame's
    int64_t durationPts = -1;          // -1: unknown
    int64_t firstPts = 0;
    bool firstDecoded = false; // firstPts is the first frame's
    int64_t fileSize = -1;
    // How the file is searched by time: with our own parser (Matroska, FLV), or, for streams without times
    // of their own (raw H.264, ...), only by reading on.
    std::optional<Container::Kind> scanKind;
    bool rawTimes = false;
    int64_t dataStart = 0;    // where the first cluster or tag lies
    int64_t jump = INT64_MAX; // a time farther than this from its neighbours is a stray

    // A frame's length from the frame rate.
    int64_t frameDuration() const;
    // n seconds in the stream's time base, at least one tick.
    int64_t seconds(int64_t n) const;
    // How long before it is shown a frame may be decoded (reordered frames), with a frame to spare.
    int64_t reorderSpan() const;
};

} // namespace Ffmpeg
