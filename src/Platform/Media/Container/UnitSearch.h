#pragma once

// Where the times of a Matroska or FLV file lie in its bytes, read with our own small parsers: the start of
// each cluster (Matroska) or tag (FLV) with its time, found near any byte position without reading from the
// start. The decoder gives the demuxer these positions as index entries, so that it seeks straight to them.
// Internal to the media library.

#include "Platform/Media/Container/FileBytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Ffmpeg {

namespace Container {

enum class Kind { matroska, flv };

// The kind of a file by the name of its demuxer (Matroska and WebM, FLV); none for the containers our parsers do not
// read.
std::optional<Kind> kindOfFormat(const char *name);

// The start of a Matroska cluster or an FLV tag, with its time in the stream's time base (Matroska: the
// cluster's timestamp; FLV: the tag's decoding time in milliseconds).
struct Unit {
    int64_t pos = 0;
    int64_t time = 0;
    bool video = true; // FLV: a video tag
};

struct MatroskaHeader;

// What a container's parser finds in its bytes.
class UnitScanner {
public:
    virtual ~UnitScanner() = default;

    // The units that start in [from, to), in file order: clusters whose header reads right, tags that chain by
    // their sizes. The bytes are read in one piece.
    virtual std::vector<Unit> unitsIn(FileBytes &file, int64_t from, int64_t to) const = 0;

    // The first unit that starts in [from, to), which may need bytes after `to` to tell.
    virtual std::optional<Unit> firstUnitIn(FileBytes &file, int64_t from, int64_t to) const;

    // The presentation times of the last video frames of a file, in decoding order, at least `wanted` of them
    // where the file has that many: Matroska's blocks of the video track in its last clusters (from the last
    // cluster that its cues name, else from the last clusters found backwards from the end), FLV's video tags.
    // Only the headers of clusters, blocks and tags are read, hopping from one to the next; a block or tag cut by
    // the end of the file is left out. `header`: what a Matroska file's start tells (FLV has no use for it).
    // `span`: about the time those frames take, in the stream's time base. Empty when nothing was found within
    // the file's budget.
    virtual std::vector<int64_t> lastVideoTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &header,
                                                int wanted, int64_t span, int64_t piece) const = 0;
};

const UnitScanner &scannerOf(Kind kind);

// The first unit at or after pos that starts before `limit`, read in pieces of `piece` bytes; none when the
// bytes run out first (the budget, the limit, the file's end).
std::optional<Unit> firstUnitFrom(const UnitScanner &scanner, FileBytes &file, int64_t pos, int64_t limit,
                                  int64_t piece);

// The units around a time: the last one at or before it and the first one after it, where found between
// dataStart and the file's end (or between units already known around it), by interpolation on byte positions
// (bisection where that does not narrow fast enough). The units met on the way are added to `seen`.
struct Bracket {
    std::optional<Unit> atOrBefore;
    std::optional<Unit> after;
};
Bracket locate(const UnitScanner &scanner, FileBytes &file, int64_t dataStart, int64_t time, int64_t piece,
               const Bracket &known = {}, std::vector<Unit> *seen = nullptr);

// The same for a file of the kind; Matroska's clusters, which may hold megabytes that a search scans through for the
// next one, are first hopped over by their sizes from the one known before the time (or the first one), a few
// headers, and the search goes on from the last cluster reached.
Bracket unitsAround(Kind kind, FileBytes &file, int64_t dataStart, int64_t time, int64_t piece, Bracket known,
                    std::vector<Unit> *seen);

} // namespace Container

} // namespace Ffmpeg
