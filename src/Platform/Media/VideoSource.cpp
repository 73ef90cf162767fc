/*
 * Keeps what has been learnt of one file for its concurrent users: its end, the units found in it
 * and whether it has sound. The mutex guards the end and the units, while the sound track and the
 * cancel flag are atomics.
 */
#include "Platform/Media/VideoSource.h"

#include <chrono>

namespace Ffmpeg {

VideoSource::VideoSource(QString path, ReadLimits limits) : m_path(std::move(path)), m_limits(limits)
{
}

VideoSource::~VideoSource() = default;

std::optional<VideoSource::End> VideoSource::end(const std::function<std::optional<End>()> &find,
                                                 const std::atomic<bool> *cancel)
{
    const auto stopped = [&] { return (cancel && cancel->load()) || m_cancelled.load(); };
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Looked at before the flags, so a cancelled caller still gets an end that is known.
            if (m_end)
                return m_end;
            if (stopped())
                return std::nullopt;
            if (!m_searching)
                break;
            // The other caller's search reads a bounded number of bytes; the flags are looked at meanwhile.
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        // Set under the same lock as the check, so one caller at a time searches.
        m_searching = true;
    }
    // Runs unlocked, so the other methods stay usable during the search. If it finds nothing, a
    // waiting caller wakes and searches itself.
    std::optional<End> found = find();
    std::lock_guard lock(m_mutex);
    m_searching = false;
    if (found && !m_end)
        m_end = found;
    m_changed.notify_all();
    return m_end;
}

std::optional<VideoSource::End> VideoSource::knownEnd() const
{
    std::lock_guard lock(m_mutex);
    return m_end;
}

void VideoSource::addUnits(const std::vector<Container::Unit> &units)
{
    std::lock_guard lock(m_mutex);
    for (const Container::Unit &unit : units)
        if (m_units.size() < 65536)
            m_units.emplace(unit.time, unit);
}

Container::Bracket VideoSource::unitsAround(int64_t time) const
{
    std::lock_guard lock(m_mutex);
    Container::Bracket known;
    // With units at 0, 40 and 80, time 40 gives 40 and 80; time 90 gives 80 and nothing after.
    const auto after = m_units.upper_bound(time);
    if (after != m_units.end())
        known.after = after->second;
    if (after != m_units.begin())
        known.atOrBefore = std::prev(after)->second;
    return known;
}

void VideoSource::noteSoundTrack(bool present)
{
    int unknown = -1;
    // Succeeds only while the value is -1, so the first answer stays.
    m_soundTrack.compare_exchange_strong(unknown, present ? 1 : 0);
}

std::optional<bool> VideoSource::hasSoundTrack() const
{
    const int known = m_soundTrack.load();
    if (known < 0)
        return std::nullopt;
    return known == 1;
}

void VideoSource::cancelEndSearch()
{
    m_cancelled = true;
    m_changed.notify_all();
}

} // namespace Ffmpeg
