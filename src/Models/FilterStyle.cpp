/*
 * Maps filter styles to their text names and French labels, and text names back to styles.
 */
#include "FilterStyle.h"

namespace FilterStyles {

QString rawValue(FilterStyle style)
{
    switch (style) {
    case FilterStyle::none:
        return QStringLiteral("none");
    case FilterStyle::sketch:
        return QStringLiteral("sketch");
    case FilterStyle::comic:
        return QStringLiteral("comic");
    case FilterStyle::poster:
        return QStringLiteral("poster");
    }
    return QStringLiteral("none");
}

QString displayName(FilterStyle style)
{
    switch (style) {
    case FilterStyle::none:
        return QStringLiteral("Aucun");
    case FilterStyle::sketch:
        return QStringLiteral("Croquis");
    case FilterStyle::comic:
        return QStringLiteral("BD");
    case FilterStyle::poster:
        return QStringLiteral("Postérisation");
    }
    // A value outside the enumerators gets an empty label, whereas rawValue falls back to "none".
    return {};
}

std::optional<FilterStyle> fromRawValue(std::string_view text)
{
    // Compares exactly, case included, and with raw names only: "comic" matches, "Comic" and the
    // label "BD" do not.
    for (FilterStyle s : allCases)
        if (text == rawValue(s).toStdString())
            return s;
    return std::nullopt;
}

} // namespace FilterStyles
