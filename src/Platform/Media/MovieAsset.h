#pragma once

#include "Platform/Media/Container/UnitSearch.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/ReadLimits.h"

#include <QFuture>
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

// A movie file on disk, shared by the player, the still generator and the duration load. Each of them opens the
// file on its own decoder; what they learn of it is kept here for the others: where the video ends (found once,
// by the first decoder that needs it, while the others wait for that result), where clusters or tags start, how
// far apart key frames lie, whether it has sound. Making the asset never fails, errors show on use.
class MovieAsset : public std::enable_shared_from_this<MovieAsset> {
public:
    // limits: what its readers may read beyond the frames they decode (tests make them small).
    static std::shared_ptr<MovieAsset> create(const QString &path, const Ffmpeg::ReadLimits &limits = {});
    // A search for the end of the video under way stops: nothing reads this file any more.
    ~MovieAsset();
    MovieAsset(const MovieAsset &) = delete;
    MovieAsset &operator=(const MovieAsset &) = delete;

    const QString &path() const { return m_path; }
    const Ffmpeg::ReadLimits &limits() const { return m_limits; }

    // Loads the duration on a worker thread; fails with PlatformError(description).
    QFuture<MediaTime> loadDuration() const;

    // The same, blocking; throws PlatformError.
    MediaTime duration() const;

    // The end of the video stream in its time base; none when the file does not tell. `find` looks for it and
    // returns nullopt when it was stopped (by `cancel`, or by cancelEndSearch), which is then not kept: the next
    // caller looks again. While another caller looks, waits for it (or until `cancel`).
    struct End {
        std::optional<int64_t> pts;
        // Transport and program streams: where the last picture packet read near the end starts, and its decoding
        // time as the decoders count it. A search by time stamps for an earlier time is bounded there.
        struct Place {
            int64_t pos = 0;
            int64_t dts = 0;
        };
        std::optional<Place> lastPicture;
    };
    std::optional<End> end(const std::function<std::optional<End>()> &find, const std::atomic<bool> *cancel);
    // The end found so far, if any.
    std::optional<End> knownEnd() const;

    // Stops a search for the end under way, and every later one: for a file that nobody shows any more.
    void cancelEndSearch();
    const std::atomic<bool> *endSearchCancel() const { return &m_cancelled; }

    // What the decoders learn of the file as they read it, for one another: where clusters or tags start (found
    // by our own parser), and how far apart key frames lie (the longest interval between two read in order).
    void addUnits(const std::vector<Ffmpeg::Container::Unit> &units);
    Ffmpeg::Container::Bracket unitsAround(int64_t time) const;
    void noteKeyInterval(int64_t interval) { m_keyInterval = interval; }
    int64_t keyInterval() const { return m_keyInterval; }
    // Whether the file has a sound track, as the streams read by the first opening tell; nullopt before it.
    void noteSoundTrack(bool present);
    std::optional<bool> hasSoundTrack() const;

private:
    MovieAsset(QString path, const Ffmpeg::ReadLimits &limits);
    static MediaTime durationOf(const std::shared_ptr<MovieAsset> &asset);

    const QString m_path;
    const Ffmpeg::ReadLimits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_searching = false;
    std::optional<End> m_end;
    std::atomic<bool> m_cancelled{false};
    std::map<int64_t, Ffmpeg::Container::Unit> m_units; // by time, under m_mutex
    std::atomic<int64_t> m_keyInterval{0};
    std::atomic<int> m_soundTrack{-1}; // -1: not known yet, else 0 or 1
};
