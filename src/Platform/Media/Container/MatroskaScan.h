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
    // The bytes of the first cluster, its header included, when they are known from the bytes read; else -1.
    int64_t firstClusterBytes = -1;
};
MatroskaHeader readMatroskaHeader(FileBytes &file);
MatroskaHeader readMatroskaHeader(FileBytes &file, int64_t bytes); // from the first `bytes` only

namespace Matroska {

// The most clusters hopped over, header by header, from the first one to the last.
constexpr int kMostHops = 4096;

// The timestamp of the cluster that starts at bytes[i]; none when the bytes there are not a cluster's header
// followed by its timestamp (after at most three elements of the kinds that may come first).
std::optional<int64_t> clusterTime(Bytes bytes, int64_t i);

// The times of the video blocks of the cluster at pos, in decoding order, hopping from one element to the
// next; a block cut by the end of the file is left out. Returns where the cluster ends (the next element of
// the segment), or -1 when that is not known (a cut file).
int64_t clusterBlockTimes(FileBytes &file, int64_t pos, int64_t videoTrack, std::vector<int64_t> &times);

// The header of the cluster that starts at pos: its timestamp, where its elements start, and where the element after
// it starts (-1 for a cluster of unknown size, which ends at the next level-1 element); none when the bytes there are
// not a cluster's header followed by its timestamp.
struct ClusterHead {
    int64_t time = 0;
    int64_t body = 0;
    int64_t end = -1;
};
std::optional<ClusterHead> clusterAt(FileBytes &file, int64_t pos);

// From the cluster `from`, on from one cluster to the next by their sizes, reading only their headers and passing over
// the cues, tags and padding between them, at most `hops` clusters: the last one at or before the time and the first
// one after it (`from` itself when it lies after the time). `reachedEnd`: the file ends within the last cluster
// reached, or after it. The hops stop early, with the last cluster reached at or before the time and no cluster after
// it, at a cluster of unknown size and at bytes that are not an element between clusters. The clusters met after
// `from` are added to `seen`.
struct ClusterHops {
    Bracket bracket;
    bool reachedEnd = false;
    // Whether the hops tell the clusters around the time, so that no search is needed.
    bool settled() const { return !bracket.atOrBefore || bracket.after || reachedEnd; }
};
ClusterHops hopClusters(FileBytes &file, const Unit &from, int64_t time, int hops, std::vector<Unit> *seen = nullptr);

// The time of the last key frame of the video track at or before `time` in the cluster at `pos`, reading the headers
// of its blocks only (a block in a group is a key frame when the group holds no reference to another block). The
// search ends at the cluster's end, at a block cut by the end of the file, or at a block of the track timed more than
// `slack` after `time`. None when the cluster holds no such key frame.
std::optional<int64_t> lastKeyIn(FileBytes &file, int64_t pos, int64_t videoTrack, int64_t time, int64_t slack);

// The presentation times of the video blocks of the last clusters, in decoding order, at least `wanted` of them where
// the file has that many, those clusters found by hopping from the first one (at most `hops` clusters): for clusters
// larger than what the search backwards from the end reads. Empty when the hops do not reach the end.
std::vector<int64_t> lastClusterTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &header, int wanted,
                                      int hops, int64_t piece);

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
