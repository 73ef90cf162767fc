// Times of a clock that wraps, as transport and program streams count them.
#include "Platform/Media/Ffmpeg/StreamTime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr int64_t kTurn = int64_t(1) << 33; // 90 kHz in 33 bits: about 26.5 hours

struct Unwrap {
    int64_t reference;
    int64_t time;
    int bits;
    int64_t expected;
};

} // namespace

TEST(StreamTime, AWrapOfTheClockBetweenTheReferenceAndTheTimeIsUndone)
{
    const Unwrap cases[] = {
        {1000, 5000, 33, 5000},                                   // no wrap between them
        {kTurn - 90000 * 60, 90000 * 40, 33, kTurn + 90000 * 40}, // wrapped after the reference
        {90000 * 40, kTurn - 90000 * 60, 33, -90000 * 60},        // wrapped before it
        {-90000 * 24, 90000 * 16, 33, 90000 * 16},                // a reference already counted back from the wrap
        {3 * kTurn + 10, 20, 33, 3 * kTurn + 20},                 // a clock that has turned more than once
        {0, kTurn / 2 - 1, 33, kTurn / 2 - 1},                    // nearest within half a turn either way
        {0, kTurn / 2, 33, -kTurn / 2},
        {0, INT64_MAX, 64, INT64_MAX}, // a clock that never wraps
        {INT64_MAX - 5, 10, 33, 10},   // no time beyond 64 bits
    };
    for (const Unwrap &c : cases)
        EXPECT_EQ(Ffmpeg::unwrappedTime(c.reference, c.time, c.bits), c.expected)
            << c.time << " near " << c.reference << " on " << c.bits << " bits";
}
