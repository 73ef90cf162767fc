#pragma once

#include <compare>
#include <cstdint>

// A rational media time: value / timescale seconds, with validity flags and an epoch.
struct MediaTime {
    enum Flags : uint32_t {
        Valid = 1,
        HasBeenRounded = 2,
        PositiveInfinity = 4,
        NegativeInfinity = 8,
        Indefinite = 16,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    constexpr MediaTime() = default;
    constexpr MediaTime(int64_t v, int32_t scale) : value(v), timescale(scale), flags(Valid) {}

    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    static constexpr MediaTime invalid() { return MediaTime(); }
    static MediaTime positiveInfinity();
    static MediaTime negativeInfinity();
    static MediaTime indefinite();
    // Nearest time in the given timescale; NaN gives an invalid time, infinities the infinite times.
    static MediaTime fromSeconds(double seconds, int32_t timescale = 600);

    // A time without the valid flag, or with a timescale of zero or below, is invalid.
    bool isValid() const { return (flags & Valid) != 0 && timescale > 0; }
    bool isNumeric() const { return isValid() && (flags & (PositiveInfinity | NegativeInfinity | Indefinite)) == 0; }
    bool isPositiveInfinity() const { return isValid() && (flags & PositiveInfinity) != 0; }
    bool isNegativeInfinity() const { return isValid() && (flags & NegativeInfinity) != 0; }
    bool isIndefinite() const { return isValid() && (flags & Indefinite) != 0; }

    // value / timescale as a double; NaN when invalid or indefinite, ±inf for the infinite times.
    double seconds() const;

    // The same instant in another timescale, rounded to nearest (flagged when rounded).
    MediaTime convertScale(int32_t newScale) const;

    friend MediaTime operator+(const MediaTime &a, const MediaTime &b);
    friend MediaTime operator-(const MediaTime &a, const MediaTime &b);

    // Total order: -inf < numeric < +inf < indefinite < invalid; numeric times compare exactly.
    friend int compare(const MediaTime &a, const MediaTime &b);
    friend bool operator==(const MediaTime &a, const MediaTime &b) { return compare(a, b) == 0; }
    friend bool operator<(const MediaTime &a, const MediaTime &b) { return compare(a, b) < 0; }
    friend bool operator>(const MediaTime &a, const MediaTime &b) { return compare(a, b) > 0; }
    friend bool operator<=(const MediaTime &a, const MediaTime &b) { return compare(a, b) <= 0; }
    friend bool operator>=(const MediaTime &a, const MediaTime &b) { return compare(a, b) >= 0; }
};
