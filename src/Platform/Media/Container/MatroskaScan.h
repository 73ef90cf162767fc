#pragma once

// Matroska's clusters and blocks, read from their headers. Internal to the media library.

#include "Platform/Media/Container/Ebml.h"
#include "Platform/Media/Container/UnitSearch.h"

namespace Ffmpeg::Container {

// What a Matroska header tells: whether the file holds the index that the header points to (its cues: the
// header's seek entry for them leads to them; a cut file or one written to a pipe has none), and the number of
// its first video track.
struct MatroskaHeader {
    bool hasCues = false;
    int64_t cuesPos = -1;     // where the cues start, when the file holds them
    int64_t segmentData = -1; // where the segment's elements start: positions in the cues count from here
    int64_t videoTrack = -1;
};
MatroskaHeader readMatroskaHeader(FileBytes &file);
MatroskaHeader readMatroskaHeader(FileBytes &file, int64_t bytes); // from the first `bytes` only

namespace Matroska {

// The timestamp of the cluster that starts at bytes[i]; none when the bytes there are not a cluster's header
// followed by its timestamp (after at most three elements of the kinds that may come first).
std::optional<int64_t> clusterTime(Bytes bytes, int64_t i);

// The times of the video blocks of the cluster at pos, in decoding order, hopping from one element to the
// next; a block cut by the end of the file is left out. Returns where the cluster ends (the next element of
// the segment), or -1 when that is not known (a cut file).
int64_t clusterBlockTimes(FileBytes &file, int64_t pos, int64_t videoTrack, std::vector<int64_t> &times);

// Where the last cluster that the file's cues name starts.
std::optional<int64_t> lastCuedCluster(FileBytes &file, const MatroskaHeader &header);

} // namespace Matroska

class MatroskaScanner : public UnitScanner {
public:
    std::vector<Unit> unitsIn(FileBytes &file, int64_t from, int64_t to) const override;
    std::vector<int64_t> lastVideoTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &header, int wanted,
                                        int64_t span, int64_t piece) const override;
};

} // namespace Ffmpeg::Container
