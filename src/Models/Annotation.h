#pragma once

#include "Uuid.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

enum class AnnotationKind { arrow, line, circle };

namespace AnnotationKinds {
inline constexpr std::array<AnnotationKind, 3> allCases{AnnotationKind::arrow, AnnotationKind::line,
                                                        AnnotationKind::circle};
std::string rawValue(AnnotationKind kind);
// Exact, case-sensitive match of "arrow", "line" or "circle".
std::optional<AnnotationKind> fromRawValue(std::string_view text);
} // namespace AnnotationKinds

// A point in normalised image coordinates: (0, 0) top left, (1, 1) bottom right.
struct NormPoint {
    double x = 0, y = 0;
    friend bool operator==(const NormPoint &, const NormPoint &) = default;
};

// One drawn mark; its width is a fraction of the image width.
struct Annotation {
    Uuid id = Uuid::create();
    AnnotationKind kind = AnnotationKind::arrow;
    NormPoint start;
    NormPoint end;
    double r = 0, g = 0, b = 0, a = 1;
    double lineWidth = 0.006;

    friend bool operator==(const Annotation &, const Annotation &) = default;
};

template <> struct std::hash<Annotation> {
    size_t operator()(const Annotation &a) const noexcept;
};
