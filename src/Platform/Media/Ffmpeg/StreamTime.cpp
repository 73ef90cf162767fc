/*
 * Places a time from a wrapping clock on the turn nearest a reference, and compares a time with
 * its neighbours, in 128 bits so that differences cannot overflow.
 */
#include "Platform/Media/Ffmpeg/StreamTime.h"

namespace Ffmpeg {

int64_t unwrappedTime(int64_t reference, int64_t time, int wrapBits)
{
    if (wrapBits <= 0 || wrapBits >= 63)
        return time;
    const __int128 period = __int128(1) << wrapBits;
    // How far the time lies from the reference on the clock, within half a turn either way.
    __int128 offset = (static_cast<__int128>(time) - reference) % period;
    // With 8 bits, reference 250 and time 5, -245 becomes 11 and the result is 261.
    if (offset < 0)
        offset += period;
    if (offset >= period / 2)
        offset -= period;
    const __int128 unwrapped = reference + offset;
    if (unwrapped > INT64_MAX || unwrapped < INT64_MIN)
        return time;
    return static_cast<int64_t>(unwrapped);
}

bool isStrayTime(std::optional<int64_t> before, int64_t time, std::optional<int64_t> after, int64_t jump)
{
    const auto far = [&](int64_t other) {
        const __int128 d = static_cast<__int128>(time) - other;
        return d > jump || -d > jump;
    };
    // The first time after a real jump is still near its follower, so one far side is not enough.
    if (before && after)
        return far(*before) && far(*after);
    if (before)
        return far(*before);
    if (after)
        return far(*after);
    return false;
}

} // namespace Ffmpeg
