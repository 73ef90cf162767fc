#pragma once

// A video file as the decoders of one window share it. Internal to the media library.

#include "Platform/Media/Container/UnitSearch.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Ffmpeg {

// Bounds on what a decoder reads of a file beyond the packets of the frames it decodes; none of them grows with
// the file. Tests make them small, so that small files show what large ones do.
struct ReadLimits {
    int64_t tailBytes = 64ll << 10;    // read at a time, backwards from the end, to find where the video ends
    int64_t tailMaxBytes = 16ll << 20; // the most read to find where the video ends
    int64_t probeBytes = 64ll << 10;   // read at one place while looking for the time there
    int64_t searchBytes = 16ll << 20;  // read while looking for a time's place in a file without an index
    int64_t seekBytes = 16ll << 20;    // read by the demuxer's own seek (searching by time stamps)
    int64_t keyWaitBytes = 8ll << 20;  // read after a seek before the key frame, beyond the stream's rate
    int64_t rawScanBytes = 64ll << 20; // read from the start of a stream without times to count its frames
    int seekAttempts = 12;             // seeks further back for one time before giving up
    int64_t streamInfoBytes = 0;       // read at the start to learn the streams' parameters; 0: FFmpeg's own
    int64_t openBytes = 64ll << 20;    // read to open the file: its header, and what FFmpeg searches through beyond
                                       // streamInfoBytes while it learns the streams' parameters
    // Transport and program streams have no header: the most a picture decoder reads at their start to learn the
    // streams' parameters (the sound decoder reads up to streamInfoBytes, as its stream may start later).
    int64_t broadcastInfoBytes = 2ll << 20;
    int64_t chainBytes = 1ll << 20; // FLV: searched from the first tag for tags that chain by their sizes
};

// The file, the bounds of its reads, and where its video ends: found once, by the first decoder that needs it,
// while the others wait for that result.
class VideoSource {
public:
    explicit VideoSource(QString path, ReadLimits limits = {});
    ~VideoSource();
    VideoSource(const VideoSource &) = delete;
    VideoSource &operator=(const VideoSource &) = delete;

    const QString &path() const { return m_path; }
    const ReadLimits &limits() const { return m_limits; }

    // The end of the video stream in its time base; none when the file does not tell. `find` looks for it and
    // returns nullopt when it was stopped (by `cancel`, or by cancelEndSearch), which is then not kept: the next
    // caller looks again. While another caller looks, waits for it (or until `cancel`).
    struct End {
        std::optional<int64_t> pts;
    };
    std::optional<End> end(const std::function<std::optional<End>()> &find, const std::atomic<bool> *cancel);
    // The end found so far, if any.
    std::optional<End> knownEnd() const;

    // Stops a search for the end under way, and every later one: for a file that nobody shows any more.
    void cancelEndSearch();
    const std::atomic<bool> *endSearchCancel() const { return &m_cancelled; }

    // What the decoders learn of the file as they read it, for one another: where clusters or tags start (found
    // by our own parser), and how far apart key frames lie (the longest interval between two read in order).
    void addUnits(const std::vector<Container::Unit> &units);
    Container::Bracket unitsAround(int64_t time) const;
    void noteKeyInterval(int64_t interval) { m_keyInterval = interval; }
    int64_t keyInterval() const { return m_keyInterval; }
    // Whether the file has a sound track, as the streams read by the first opening tell; nullopt before it.
    void noteSoundTrack(bool present);
    std::optional<bool> hasSoundTrack() const;

private:
    const QString m_path;
    const ReadLimits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_searching = false;
    std::optional<End> m_end;
    std::atomic<bool> m_cancelled{false};
    std::map<int64_t, Container::Unit> m_units; // by time, under m_mutex
    std::atomic<int64_t> m_keyInterval{0};
    std::atomic<int> m_soundTrack{-1}; // -1: not known yet, else 0 or 1
};

} // namespace Ffmpeg
