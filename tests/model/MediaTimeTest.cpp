/*
 * Checks how MediaTime, a value over a timescale, compares, adds and converts from seconds, and
 * how its infinite and invalid values behave.
 */
#include "Platform/Media/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(MediaTime, ComparesExactlyAcrossTimescales)
{
    // 1/30 and 20/600 are the same instant, so equality goes by the time and not by the stored
    // pair.
    EXPECT_EQ(MediaTime(1, 30), MediaTime(20, 600));
    EXPECT_LT(MediaTime(1, 30), MediaTime(21, 600));
    EXPECT_LT(MediaTime::negativeInfinity(), MediaTime(-1000000, 1));
    EXPECT_LT(MediaTime(1000000, 1), MediaTime::positiveInfinity());
    // Invalid ranks above positive infinity, which gives even unusable times a place in the order.
    EXPECT_LT(MediaTime::positiveInfinity(), MediaTime::invalid());
}

TEST(MediaTime, TimescaleOfZeroOrBelowIsInvalid)
{
    for (int32_t scale : {0, -1, -600}) {
        const MediaTime t(7, scale);
        EXPECT_FALSE(t.isValid()) << scale;
        EXPECT_TRUE(std::isnan(t.seconds())) << scale;
    }
}

TEST(MediaTime, AddsInACommonTimescale)
{
    const MediaTime sum = MediaTime(1, 30) + MediaTime(1, 600);
    EXPECT_EQ(sum, MediaTime(21, 600));
    // 1/30 becomes exactly 20/600, so nothing is rounded.
    EXPECT_FALSE(sum.flags & MediaTime::HasBeenRounded);
    EXPECT_EQ(MediaTime(5, 1) - MediaTime(600, 600), MediaTime(4, 1));
    EXPECT_FALSE((MediaTime(1, 30) + MediaTime::invalid()).isValid());
    EXPECT_TRUE((MediaTime(1, 30) + MediaTime::positiveInfinity()).isPositiveInfinity());
}

TEST(MediaTime, FromSecondsRoundsToNearest)
{
    EXPECT_EQ(MediaTime::fromSeconds(1.0, 600), MediaTime(600, 600));
    // 0.0016 × 600 is 0.96, which truncation would turn into 0.
    EXPECT_EQ(MediaTime::fromSeconds(0.0016, 600).value, 1);
    EXPECT_FALSE(MediaTime::fromSeconds(NAN).isValid());
    EXPECT_TRUE(MediaTime::fromSeconds(INFINITY).isPositiveInfinity());
    EXPECT_TRUE(MediaTime::fromSeconds(1e300).isPositiveInfinity());
}
