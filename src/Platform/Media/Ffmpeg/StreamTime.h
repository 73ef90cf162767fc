#pragma once

// Comparing the times of a stream: clocks that wrap (transport and program streams count 90 kHz in 33 bits, so
// their times start again from zero after about 26.5 hours), and times that lie far from their neighbours.
// Internal to the media library.

#include <cstdint>
#include <optional>

namespace Ffmpeg {

// The time that a clock of wrapBits bits reads as `time` and that lies nearest `reference`: a wrap of the clock
// between the two is undone, in either direction. A clock of 63 bits or more never wraps: the time as it is.
int64_t unwrappedTime(int64_t reference, int64_t time, int wrapBits);

// A time that lies farther than `jump` from the times on both sides of it (in decoding order for packets,
// in presentation order for frames) is a stray: damaged or forged, not where the picture belongs. At the
// end of a sequence the time before it decides alone. nullopt: no neighbour on that side. The times are
// compared as they are: a clock that wraps is unwrapped first.
bool isStrayTime(std::optional<int64_t> before, int64_t time, std::optional<int64_t> after, int64_t jump);

} // namespace Ffmpeg
