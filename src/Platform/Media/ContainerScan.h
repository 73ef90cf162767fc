#pragma once

// Where the times of a Matroska or FLV file lie in its bytes, read with our own small parsers: the start of
// each cluster (Matroska) or tag (FLV) with its time, found near any byte position without reading from the
// start. The decoder gives the demuxer these positions as index entries, so that it seeks straight to them.
// Internal to the media library.

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace Ffmpeg {

// A file read by byte ranges within a budget, that stops when asked to.
class FileBytes {
public:
    FileBytes(const QString &path, const std::atomic<bool> *cancel, const std::atomic<bool> *alsoCancel = nullptr);
    bool isOpen() const { return m_open; }
    int64_t size() const { return m_size; }
    // Up to len bytes from pos; fewer at the end of the file; empty once the budget is spent, on a read error or
    // when cancelled.
    QByteArray read(int64_t pos, int64_t len);
    int64_t bytesRead() const { return m_read; }
    // Reads beyond this many bytes in all give nothing.
    void setBudget(int64_t bytes) { m_budget = bytes; }
    bool stopped() const;
    // Stopped, or the budget spent.
    bool exhausted() const { return stopped() || m_read >= m_budget; }

private:
    QFile m_file;
    bool m_open = false;
    int64_t m_size = -1;
    int64_t m_read = 0;
    int64_t m_budget = INT64_MAX;
    const std::atomic<bool> *m_cancel;
    const std::atomic<bool> *m_alsoCancel;
};

namespace ContainerScan {

enum class Kind { matroska, flv };

// The start of a Matroska cluster or an FLV tag, with its time in the stream's time base (Matroska: the
// cluster's timestamp; FLV: the tag's decoding time in milliseconds).
struct Unit {
    int64_t pos = 0;
    int64_t time = 0;
    bool video = true; // FLV: a video tag
};

// The units that start in [from, to), in file order: clusters whose header reads right, tags that chain by
// their sizes. The bytes are read in one piece.
std::vector<Unit> unitsIn(Kind kind, FileBytes &file, int64_t from, int64_t to);

// The first unit at or after pos that starts before `limit`, read in pieces of `piece` bytes; none when the
// bytes run out first (the budget, the limit, the file's end).
std::optional<Unit> firstUnitFrom(Kind kind, FileBytes &file, int64_t pos, int64_t limit, int64_t piece);

// The units around a time: the last one at or before it and the first one after it, where found between
// dataStart and the file's end (or between units already known around it), by interpolation on byte positions
// (bisection where that does not narrow fast enough). The units met on the way are added to `seen`.
struct Bracket {
    std::optional<Unit> atOrBefore;
    std::optional<Unit> after;
};
Bracket locate(Kind kind, FileBytes &file, int64_t dataStart, int64_t time, int64_t piece, const Bracket &known = {},
               std::vector<Unit> *seen = nullptr);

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

// The presentation times of the last video frames of a file, in decoding order, at least `wanted` of them where
// the file has that many: Matroska's blocks of the video track in its last clusters (from the last cluster that
// its cues name, else from the last clusters found backwards from the end), FLV's video tags. Only the headers
// of clusters, blocks and tags are read, hopping from one to the next; a block or tag cut by the end of the file
// is left out. `span`: about the time those frames take, in the stream's time base. Empty when nothing was found
// within the file's budget.
std::vector<int64_t> lastVideoTimes(Kind kind, FileBytes &file, int64_t dataStart, const MatroskaHeader &header,
                                    int wanted, int64_t span, int64_t piece);

// Matroska: the clusters after `from` (a cluster), hopping from one to the next by their sizes and reading their
// headers only, up to the first one that starts after `time` or at most `hops` of them: the last one at or before
// `time` and the first one after it. `reachedEnd`: the file ends within the last one (or after it). A cluster of
// unknown size or bytes that are not an element end the hops. The clusters met are added to `seen`.
struct ClusterHops {
    Bracket bracket;
    bool reachedEnd = false;
};
ClusterHops hopClusters(FileBytes &file, const Unit &from, int64_t time, int hops, std::vector<Unit> *seen = nullptr);

// Matroska: the time of the last key frame of the video track at or before `time` in the cluster at `pos`, reading
// the headers of its blocks only; the search ends at the cluster's end, at a block cut by the end of the file, or at a
// block of the track timed more than `slack` after `time`. None when the cluster holds no such key frame.
std::optional<int64_t> lastKeyIn(FileBytes &file, int64_t pos, int64_t videoTrack, int64_t time, int64_t slack);

// Matroska: the presentation times of the video blocks of the last clusters, in decoding order, those clusters found by
// hopping from the first one (at most `hops` clusters): for clusters larger than what lastVideoTimes searches
// backwards from the end. Empty when the hops do not reach the end.
std::vector<int64_t> lastClusterTimes(FileBytes &file, int64_t dataStart, const MatroskaHeader &header, int wanted,
                                      int hops, int64_t piece);

// FLV: the last video key frame shown at or before `time`, walking back tag by tag from the tag at `pos` by the size
// written before each tag, reading their headers only (at most `tags` of them, none before dataStart). None when a
// size is wrong or the walk ends first.
std::optional<Unit> lastKeyTag(FileBytes &file, int64_t pos, int64_t dataStart, int64_t time, int tags);

// Reads an EBML variable-size integer at data[i]: its value and length, or length 0 when invalid. `unknown`
// is set for the all-ones value that stands for an unknown size.
struct Vint {
    uint64_t value = 0;
    int length = 0;
    bool unknown = false;
};
Vint readVint(const uint8_t *data, int64_t size, int64_t i);

} // namespace ContainerScan

// A time that lies farther than `jump` from the times on both sides of it (in decoding order for packets,
// in presentation order for frames) is a stray: damaged or forged, not where the picture belongs. At the
// end of a sequence the time before it decides alone. nullopt: no neighbour on that side.
bool isStrayTime(std::optional<int64_t> before, int64_t time, std::optional<int64_t> after, int64_t jump);

} // namespace Ffmpeg
