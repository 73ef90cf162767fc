#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A 128-bit identifier; new ones are random (version 4).
class Uuid {
public:
    Uuid() = default; // the nil identifier
    static Uuid create();
    // Exactly 36 characters, 8-4-4-4-12 hexadecimal digits in either case; anything else gives none.
    static std::optional<Uuid> fromString(std::string_view text);
    // Upper-case hexadecimal digits with hyphens.
    std::string toString() const;
    bool isNull() const;

    const std::array<uint8_t, 16> &bytes() const { return m_bytes; }
    friend bool operator==(const Uuid &, const Uuid &) = default;
    friend auto operator<=>(const Uuid &, const Uuid &) = default;

private:
    std::array<uint8_t, 16> m_bytes{};
};

template <> struct std::hash<Uuid> {
    size_t operator()(const Uuid &u) const noexcept
    {
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : u.bytes())
            h = (h ^ b) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
