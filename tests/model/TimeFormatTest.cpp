/*
 * Checks how a MediaTime becomes seconds, a display text and a part of a file name, and how export
 * file and folder names are put together. One table passes each time through safeSeconds,
 * displayString and fileNameString; the file name test then builds on that last form, with the
 * video's name before it and an optional index after it. Folder names are compared with an
 * expected text and also held to rules that apply to every row.
 */
#include "Support/TimeFormat.h"
#include "Support/ExportNaming.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Starts from a valid time of one second, so code that ignored the added flag would give 1 instead
// of the expected 0.
MediaTime withFlag(uint32_t flag)
{
    MediaTime t(600, 600);
    t.flags |= flag;
    return t;
}

} // namespace

// The display text counts minutes past 59, while the file name splits off hours and uses hyphens
// throughout: 3725.5 s is 62 × 60 + 5.5, shown as 62:05.500, and also 1 h 2 min 5.5 s, written
// 01-02-05-500.
TEST(TimeFormat, TableOfTimes)
{
    struct Case {
        const char *what;
        MediaTime time;
        double seconds;
        const char *display;
        const char *fileName;
    };
    // Milliseconds are cut, not rounded, from the fraction left in a double: 1.001 leaves slightly
    // less than 0.001 and shows 000, and 61.04 shows 039. For -1.5 s the sign stays on the seconds
    // and the milliseconds are written without one. Times that are not finite, or whose timescale
    // is not positive, count as zero.
    const std::vector<Case> cases = {
        {"zero", MediaTime::zero(), 0, "00:00.000", "00-00-00-000"},
        {"65.25 s", MediaTime(6525, 100), 65.25, "01:05.250", "00-01-05-250"},
        {"3725.5 s: minutes are not wrapped", MediaTime(7451, 2), 3725.5, "62:05.500", "01-02-05-500"},
        {"1.9999 s is truncated", MediaTime(19999, 10000), 1.9999, "00:01.999", "00-00-01-999"},
        {"1.001 s falls just below a millisecond", MediaTime(1001, 1000), 1.001, "00:01.000", "00-00-01-000"},
        {"61.04 s", MediaTime(36624, 600), 61.04, "01:01.039", "00-01-01-039"},
        {"83.25 s", MediaTime(8325, 100), 83.25, "01:23.250", "00-01-23-250"},
        {"7/30 s", MediaTime(7, 30), 7.0 / 30, "00:00.233", "00-00-00-233"},
        {"negative -1.5 s", MediaTime(-3, 2), -1.5, "00:-1.500", "00-00--1-500"},
        {"invalid", MediaTime::invalid(), 0, "00:00.000", "00-00-00-000"},
        {"indefinite", MediaTime::indefinite(), 0, "00:00.000", "00-00-00-000"},
        {"positive infinity", MediaTime::positiveInfinity(), 0, "00:00.000", "00-00-00-000"},
        {"negative infinity", MediaTime::negativeInfinity(), 0, "00:00.000", "00-00-00-000"},
        {"indefinite flag on a value", withFlag(MediaTime::Indefinite), 0, "00:00.000", "00-00-00-000"},
        {"infinity flag on a value", withFlag(MediaTime::PositiveInfinity), 0, "00:00.000", "00-00-00-000"},
        {"timescale 0", MediaTime(7, 0), 0, "00:00.000", "00-00-00-000"},
        {"timescale -1", MediaTime(7, -1), 0, "00:00.000", "00-00-00-000"},
        // Seconds at the edge of the int64 range saturate rather than overflow.
        {"largest value", MediaTime(std::numeric_limits<int64_t>::max(), 1), 9223372036854775807.0,
         "153722867280912930:07.000", "2562047788015215-30-07-000"},
        {"smallest value", MediaTime(std::numeric_limits<int64_t>::min(), 1), -9223372036854775808.0,
         "-153722867280912930:-8.000", "-2562047788015215--30--8-000"},
    };
    for (const Case &c : cases) {
        // Exact comparison works here because one correctly rounded division of value by timescale
        // gives the same double as the literal, as with 19999 / 10000 and 1.9999.
        EXPECT_EQ(safeSeconds(c.time), c.seconds) << c.what;
        EXPECT_EQ(displayString(c.time), QString::fromLatin1(c.display)) << c.what;
        EXPECT_EQ(fileNameString(c.time), QString::fromLatin1(c.fileName)) << c.what;
    }
}

TEST(ExportNaming, FileNames)
{
    const MediaTime t(8325, 100);
    // The index is written without padding, and no index means no suffix. An empty video name and
    // an invalid time still give a file name, made of the underscore and the zero time.
    const std::vector<std::tuple<QString, MediaTime, std::optional<int>, QString>> cases = {
        {QStringLiteral("clip"), t, std::nullopt, QStringLiteral("clip_00-01-23-250.png")},
        {QStringLiteral("clip"), t, 2, QStringLiteral("clip_00-01-23-250_s2.png")},
        {QStringLiteral("clip"), t, 12, QStringLiteral("clip_00-01-23-250_s12.png")},
        {QStringLiteral("Mon film"), MediaTime(7451, 2), 1, QStringLiteral("Mon film_01-02-05-500_s1.png")},
        {QString(), MediaTime::invalid(), std::nullopt, QStringLiteral("_00-00-00-000.png")},
    };
    for (const auto &[video, time, index, expected] : cases)
        EXPECT_EQ(ExportNaming::fileName(video, time, index), expected) << expected.toStdString();
}

TEST(ExportNaming, FolderNames)
{
    using namespace Qt::StringLiterals;
    // Trimming comes first and covers no-break and ideographic spaces; then each slash, backslash,
    // colon and remaining control character becomes one hyphen, so "//" gives "--". An empty
    // result, "." or ".." becomes "Sans-nom", because the last two name existing folders. The
    // lengths given to fromUtf16 keep the zero character in the text, where reading up to a
    // terminator would stop.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"Captures"_s, u"Captures"_s},
        {u"Plan A/B: essai"_s, u"Plan A-B- essai"_s},
        {u"a/b"_s, u"a-b"_s},
        {u"a\\b"_s, u"a-b"_s},
        {u"a:b"_s, u"a-b"_s},
        {u"/"_s, u"-"_s},
        {u"\\"_s, u"-"_s},
        {u"//"_s, u"--"_s},
        {u"  Plan 1  "_s, u"Plan 1"_s},
        {u"\u00A0Plan\u3000"_s, u"Plan"_s},
        {u""_s, u"Sans-nom"_s},
        {u"   "_s, u"Sans-nom"_s},
        {u"."_s, u"Sans-nom"_s},
        {u".."_s, u"Sans-nom"_s},
        {u" .. "_s, u"Sans-nom"_s},
        {u"..."_s, u"..."_s},
        {u"a.b ?*é"_s, u"a.b ?*é"_s},
        // Control characters left after trimming become "-", so nothing can cut the path short or end it in "..".
        {QString::fromUtf16(u"..\u0000x", 4), u"..-x"_s},
        {QString::fromUtf16(u"a\u0000b", 3), u"a-b"_s},
        {QString::fromUtf16(u"..\u0000", 3), u"..-"_s},
        {QString::fromUtf16(u"\u0000", 1), u"-"_s},
        {u"\u001F..\u007F"_s, u"-..-"_s},
        {u"a\tb\nc"_s, u"a-b-c"_s},
        // Line breaks and tabs at the ends are whitespace: trimmed, not replaced.
        {u"Plan\n"_s, u"Plan"_s},
        {u"\tPlan 2\r\n"_s, u"Plan 2"_s},
        {u"..\n"_s, u"Sans-nom"_s},
        {u"\t"_s, u"Sans-nom"_s},
        {u"\n\n"_s, u"Sans-nom"_s},
    };
    for (const auto &[name, expected] : cases) {
        const QString folder = ExportNaming::folderName(name);
        EXPECT_EQ(folder, expected) << name.toStdString();
        // These rules hold whatever the table expects, so a wrong expected text cannot let through
        // a name with a slash or one that leads to the parent folder.
        EXPECT_FALSE(folder.contains(u'/') || folder.contains(QChar(0))) << name.toStdString();
        EXPECT_TRUE(folder != u"."_s && folder != u".."_s && !folder.isEmpty()) << name.toStdString();
    }
}
