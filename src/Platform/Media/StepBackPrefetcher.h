#pragma once

// Decoding ahead of a paused player that steps back. Internal to the media library.

#include "Platform/Media/FrameStore.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class MovieAsset;

namespace Ffmpeg {

class VideoDecoder;

// Keeps the frames just before the paused player's frame decoded in a shared store, so that a step back,
// even across a key frame, finds its frame there. With its own decoder of the same file, on a thread of
// its own: when the frames kept without a gap behind the followed frame take less than a low mark of the
// store's budget, it decodes the group of pictures before the earliest of them (from that group's key
// frame), then the one before that, until they take a high mark or the video's start is reached. The
// store's budget bounds what is kept: frames farthest behind go first. A fill that no longer lies just
// behind the followed frame (a seek elsewhere) is dropped within a frame's decode. Its decoder is opened
// at the first fill and closed when playback stops it, so that it holds no memory while playing.
class StepBackPrefetcher {
public:
    // firstPts: the pts of the video's first frame.
    StepBackPrefetcher(std::shared_ptr<MovieAsset> asset, std::shared_ptr<FrameStore> store, int threads,
                       int64_t firstPts);
    // Decoding threads for pictures of a size: the frames they hold in flight stay near 50 MiB.
    static int threadsFor(QSize size);
    ~StepBackPrefetcher(); // stops and joins its thread
    StepBackPrefetcher(const StepBackPrefetcher &) = delete;
    StepBackPrefetcher &operator=(const StepBackPrefetcher &) = delete;

    // The paused player shows the frame at pts.
    void follow(int64_t pts);
    // The paused player is about to show the frame at pts (a seek): a fill that neither covers pts nor
    // leads to it stops, and the group of pictures before the one of pts is decoded at once, beside the
    // seek's own decoding.
    void expect(int64_t pts);
    // Playback: nothing more is decoded, a fill under way stops and the decoder closes, until the next follow.
    void stop();
    // No fill runs and none is due (for tests and benchmarks).
    bool isIdle() const;

    static constexpr double kLowMark = 0.6;  // of the store's budget: below it, fills start
    static constexpr double kHighMark = 0.8; // fills go on until the frames behind take this much

private:
    void run();
    // One fill, or none when nothing is due. Returns whether another look is due at once.
    bool fillOnce(int64_t focus, uint64_t serial, bool &unreadable);
    bool openDecoder(bool &unreadable);
    // Decodes the group of pictures before the frame at `until`; false when a newer request came first.
    bool fillBefore(int64_t until, uint64_t serial);
    // Whether the fill under way still lies just behind the frame at pts. Under m_mutex.
    bool fillLeadsTo(int64_t pts) const;

    const std::shared_ptr<MovieAsset> m_asset;
    const std::shared_ptr<FrameStore> m_store;
    const int m_threads;
    const int64_t m_firstPts;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_following = false;
    int64_t m_focus = 0;
    uint64_t m_serial = 0;       // counts follow calls
    uint64_t m_handled = 0;      // the last one looked at
    bool m_again = false;        // a fill ended: look again at the same frame
    bool m_busy = false;         // a decision or a fill is under way
    bool m_streak = false;       // fills go on up to the high mark
    bool m_release = false;      // close the decoder
    int64_t m_early = INT64_MIN; // a fill asked for by expect: the group before the one of this pts
    uint64_t m_earlySerial = 0;
    int64_t m_lastOldest = INT64_MIN; // the earliest kept frame behind the last frame looked at
    bool m_jobRunning = false;
    int64_t m_jobFrom = INT64_MIN, m_jobUntil = INT64_MIN;
    std::atomic<bool> m_cancel{false};

    // The thread's own.
    std::unique_ptr<VideoDecoder> m_decoder;
    std::thread m_thread;
};

} // namespace Ffmpeg
