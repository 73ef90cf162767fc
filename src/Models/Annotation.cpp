/*
 * Converts annotation kinds to and from their text names, and hashes an annotation over the same
 * fields its equality compares, so that equal marks hash alike.
 */
#include "Annotation.h"

namespace AnnotationKinds {

std::string rawValue(AnnotationKind kind)
{
    switch (kind) {
    case AnnotationKind::arrow:
        return "arrow";
    case AnnotationKind::line:
        return "line";
    case AnnotationKind::circle:
        return "circle";
    }
    // Reached only by a value cast from outside the enumerators.
    return "arrow";
}

std::optional<AnnotationKind> fromRawValue(std::string_view text)
{
    for (AnnotationKind k : allCases)
        if (text == rawValue(k))
            return k;
    return std::nullopt;
}

} // namespace AnnotationKinds

size_t std::hash<Annotation>::operator()(const Annotation &a) const noexcept
{
    size_t h = std::hash<Uuid>()(a.id);
    // Folds each value into the hash so far, so the order of the calls below affects the result.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    // -0.0 and 0.0 are equal, so they must hash alike.
    auto num = [&mix](double d) { mix(std::hash<double>()(d == 0 ? 0.0 : d)); };
    mix(std::hash<std::string>()(AnnotationKinds::rawValue(a.kind)));
    num(a.start.x);
    num(a.start.y);
    num(a.end.x);
    num(a.end.y);
    num(a.r);
    num(a.g);
    num(a.b);
    num(a.a);
    num(a.lineWidth);
    return h;
}
