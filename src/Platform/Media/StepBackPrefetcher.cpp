#include "Platform/Media/StepBackPrefetcher.h"

#include "Models/Models.h"
#include "Platform/Media/FfmpegVideo.h"
#include "Platform/Memory/ProcessMemory.h"

namespace Ffmpeg {

StepBackPrefetcher::StepBackPrefetcher(std::shared_ptr<MovieAsset> asset, std::shared_ptr<FrameStore> store,
                                       int threads, int64_t firstPts)
    : m_asset(std::move(asset)), m_store(std::move(store)), m_threads(threads), m_firstPts(firstPts)
{
    m_thread = std::thread([this] { run(); });
}

StepBackPrefetcher::~StepBackPrefetcher()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_cancel = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

int StepBackPrefetcher::threadsFor(QSize size)
{
    const int64_t pixels = int64_t(size.width()) * size.height();
    return pixels <= 1920 * 1088 ? 8 : pixels <= 2560 * 1440 ? 4 : 2;
}

bool StepBackPrefetcher::fillLeadsTo(int64_t pts) const
{
    if (pts >= m_jobFrom && pts < m_jobUntil)
        return true; // a frame of the fill itself
    const FrameStore::Run run = m_store->runEndingAt(pts);
    return run.found && run.oldest == m_jobUntil; // the fill extends the frames kept behind pts
}

void StepBackPrefetcher::follow(int64_t pts)
{
    {
        std::lock_guard lock(m_mutex);
        m_following = true;
        m_focus = pts;
        ++m_serial;
        if (m_jobRunning && !fillLeadsTo(pts))
            m_cancel = true;
    }
    m_wake.notify_all();
}

void StepBackPrefetcher::expect(int64_t pts)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_jobRunning && !fillLeadsTo(pts))
            m_cancel = true;
        m_following = true;
        if (pts > m_firstPts) {
            m_early = pts;
            m_earlySerial = m_serial;
        }
    }
    m_wake.notify_all();
}

void StepBackPrefetcher::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_following = false;
        m_streak = false;
        m_again = false;
        m_early = INT64_MIN;
        m_release = true;
        if (m_jobRunning)
            m_cancel = true;
    }
    m_wake.notify_all();
}

bool StepBackPrefetcher::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return !m_busy && !m_again && !m_release && m_early == INT64_MIN && (!m_following || m_serial == m_handled);
}

void StepBackPrefetcher::run()
{
    bool unreadable = false; // the file did not open: nothing is decoded ahead (the player reports it)
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_busy = false;
        m_wake.wait(lock, [this] {
            return m_quit || m_release || m_early != INT64_MIN || (m_following && (m_serial != m_handled || m_again));
        });
        if (m_quit)
            break;
        if (m_release) {
            m_release = false;
            m_busy = true;
            lock.unlock();
            m_decoder.reset();
            ProcessMemory::giveBackFreed(); // the decoder's contexts came from the C heap
            lock.lock();
            continue;
        }
        if (m_early != INT64_MIN) {
            const int64_t target = m_early;
            const uint64_t serial = m_earlySerial;
            m_early = INT64_MIN;
            m_busy = true;
            m_cancel = false;
            lock.unlock();
            if (!unreadable && openDecoder(unreadable)) {
                const int64_t key = m_decoder->keyFramePtsAtOrBefore(target);
                if (key != INT64_MIN && key > m_firstPts)
                    fillBefore(key, serial);
            }
            lock.lock();
            continue;
        }
        const int64_t focus = m_focus;
        const uint64_t serial = m_serial;
        m_handled = serial;
        m_again = false;
        m_busy = true;
        m_cancel = false;
        lock.unlock();
        const bool again = !unreadable && fillOnce(focus, serial, unreadable);
        lock.lock();
        m_again = again && m_following && m_serial == serial;
    }
    lock.unlock();
    m_decoder.reset();
}

bool StepBackPrefetcher::openDecoder(bool &unreadable)
{
    if (m_decoder)
        return true;
    try {
        m_decoder = std::make_unique<VideoDecoder>(m_asset, m_threads, m_store, &m_cancel);
        m_decoder->setMovesFocus(false);
        return true;
    } catch (const PlatformError &) {
        unreadable = true;
        return false;
    }
}

bool StepBackPrefetcher::fillBefore(int64_t until, uint64_t serial)
{
    // From the index: at or a little before the key frame's own time (indexes may hold decoding times),
    // which is all the store needs to know which steps to hold for the fill.
    const int64_t from = m_decoder->keyFrameAtOrBefore(until - 1);
    {
        std::lock_guard lock(m_mutex);
        if (m_serial != serial || !m_following || m_quit || m_release)
            return false; // a newer frame to follow: the loop looks at it
        m_jobRunning = true;
        m_jobFrom = from;
        m_jobUntil = until;
    }
    m_store->beginFill(from, until);
    QString error;
    m_decoder->frameAt(until - 1, &error); // decodes from the key frame up to `until`, which links them
    m_store->endFill();
    std::lock_guard lock(m_mutex);
    m_jobRunning = false;
    return true;
}

bool StepBackPrefetcher::fillOnce(int64_t focus, uint64_t serial, bool &unreadable)
{
    const FrameStore::Run run = m_store->runEndingAt(focus);
    const double budget = double(m_store->budget());
    bool streak;
    {
        std::lock_guard lock(m_mutex);
        // A new run (a seek, a step beyond the kept frames, a fill that ended) fills up to the high mark at
        // once; the same run, shortened by steps back, waits for the low mark.
        const bool fresh = run.found && run.oldest != m_lastOldest;
        const int frames = m_store->maxFrames();
        const auto below = [&](double mark) { return run.bytes < mark * budget && run.frames < mark * frames; };
        if (!run.found || run.oldest <= m_firstPts)
            m_streak = false;
        else if (below(kLowMark) || (fresh && below(kHighMark)))
            m_streak = true;
        else if (!below(kHighMark))
            m_streak = false;
        streak = m_streak;
        if (run.found)
            m_lastOldest = run.oldest;
    }
    // The decoder opens at the first fill, so that a video shown at its start reads nothing more.
    if (!streak || !openDecoder(unreadable))
        return false;
    const int64_t until = run.oldest;
    if (!fillBefore(until, serial))
        return false;
    const FrameStore::Run after = m_store->runEndingAt(focus);
    if (!after.found || after.oldest >= until) { // no headway (kept frames dropped, a decoding error)
        std::lock_guard lock(m_mutex);
        m_streak = false;
        return false;
    }
    return true;
}

} // namespace Ffmpeg
