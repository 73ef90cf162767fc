#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

enum class FilterStyle { none, sketch, comic, poster };

namespace FilterStyles {
inline constexpr std::array<FilterStyle, 4> allCases{FilterStyle::none, FilterStyle::sketch, FilterStyle::comic,
                                                     FilterStyle::poster};
QString rawValue(FilterStyle style);
QString displayName(FilterStyle style);
// Exact, case-sensitive match of a raw value, no trimming.
std::optional<FilterStyle> fromRawValue(std::string_view text);
} // namespace FilterStyles
