#include "Platform/Media/Container/UnitSearch.h"

#include "Platform/Media/Container/FlvScan.h"
#include "Platform/Media/Container/MatroskaScan.h"

#include <algorithm>
#include <cstring>

namespace Ffmpeg {

namespace Container {

std::optional<Unit> UnitScanner::firstUnitIn(FileBytes &file, int64_t from, int64_t to) const
{
    const std::vector<Unit> units = unitsIn(file, from, to);
    if (units.empty())
        return std::nullopt;
    return units.front();
}

std::optional<Kind> kindOfFormat(const char *name)
{
    if (std::strncmp(name, "matroska", 8) == 0)
        return Kind::matroska;
    if (std::strcmp(name, "flv") == 0)
        return Kind::flv;
    return std::nullopt;
}

const UnitScanner &scannerOf(Kind kind)
{
    static const MatroskaScanner matroska;
    static const FlvScanner flv;
    if (kind == Kind::matroska)
        return matroska;
    return flv;
}

std::optional<Unit> firstUnitFrom(const UnitScanner &scanner, FileBytes &file, int64_t pos, int64_t limit,
                                  int64_t piece)
{
    limit = std::min(limit, file.size());
    piece = std::max<int64_t>(piece, 4096);
    for (int64_t at = std::max<int64_t>(0, pos); at < limit; at += piece) {
        if (const std::optional<Unit> unit = scanner.firstUnitIn(file, at, std::min(limit, at + piece)))
            return unit;
        if (file.exhausted())
            break;
    }
    return std::nullopt;
}

Bracket locate(const UnitScanner &scanner, FileBytes &file, int64_t dataStart, int64_t time, int64_t piece,
               const Bracket &known, std::vector<Unit> *seen)
{
    Bracket bracket;
    const int64_t size = file.size();
    const auto probe = [&](int64_t from, int64_t limit) {
        const std::optional<Unit> unit = firstUnitFrom(scanner, file, from, limit, piece);
        if (unit && seen)
            seen->push_back(*unit);
        return unit;
    };
    std::optional<Unit> lo = known.atOrBefore ? known.atOrBefore : probe(dataStart, size);
    if (!lo)
        return bracket;
    if (lo->time > time) {
        bracket.after = lo;
        return bracket;
    }
    std::optional<Unit> hi = known.after;
    std::optional<Unit> first = lo; // with lo, the rate of the file before the upper bound is known
    int64_t hiPos = hi ? hi->pos : size;
    int64_t lead = piece / 2; // how far before the estimate to look: about what a probe scans to find a unit
    bool interpolate = true;
    for (int step = 0; step < 64 && hiPos - lo->pos > piece; ++step) {
        int64_t guess = lo->pos + (hiPos - lo->pos) / 2;
        // The times grow with the bytes: aim where the time would lie at an even rate (between the bounds, or as
        // before the lower one), a little early, since a probe finds the first unit after where it starts.
        const Unit &a = hi ? *lo : *first;
        const Unit &b = hi ? *hi : *lo;
        if (interpolate && b.time > a.time && b.pos > a.pos) {
            const double rate = double(b.pos - a.pos) / double(b.time - a.time);
            const double estimate = double(lo->pos) + rate * double(time - lo->time);
            guess = int64_t(std::clamp(estimate - double(lead), double(lo->pos + 1), double(hiPos - 1)));
        }
        const int64_t before = hiPos - lo->pos;
        const std::optional<Unit> unit = probe(guess, hiPos);
        if (file.exhausted())
            break;
        if (!unit) {
            hiPos = guess; // nothing starts between the guess and the upper bound
        } else {
            lead = std::max(lead, (unit->pos - guess + lead) / 2);
            if (unit->time <= time) {
                if (!hi && unit->time > first->time && lo->time > first->time)
                    first = lo;
                lo = unit;
            } else {
                hi = unit;
                hiPos = unit->pos;
            }
        }
        // An even rate that does not halve the range is not trusted for the next step.
        interpolate = hiPos - lo->pos < before / 2 || !interpolate;
    }
    bracket.atOrBefore = lo;
    bracket.after = hi;
    // The units between the two, one of them the closest on either side.
    for (const Unit &unit : scanner.unitsIn(file, lo->pos, hiPos)) {
        if (seen)
            seen->push_back(unit);
        if (unit.time <= time && unit.pos >= bracket.atOrBefore->pos)
            bracket.atOrBefore = unit;
        else if (unit.time > time && (!bracket.after || unit.pos < bracket.after->pos))
            bracket.after = unit;
    }
    return bracket;
}

Bracket unitsAround(Kind kind, FileBytes &file, int64_t dataStart, int64_t time, int64_t piece, Bracket known,
                    std::vector<Unit> *seen)
{
    // Clusters hopped over from one already known before looking for the time's cluster by its bytes.
    constexpr int kNearClusterHops = 64;
    const UnitScanner &scanner = scannerOf(kind);
    if (kind == Kind::matroska) {
        std::optional<Unit> from = known.atOrBefore;
        if (!from && (from = firstUnitFrom(scanner, file, dataStart, file.size(), piece)) && seen)
            seen->push_back(*from);
        if (from) {
            const Matroska::ClusterHops hops = Matroska::hopClusters(file, *from, time, kNearClusterHops, seen);
            if (hops.settled())
                return hops.bracket;
            known.atOrBefore = hops.bracket.atOrBefore;
        }
    }
    return locate(scanner, file, dataStart, time, piece, known, seen);
}

} // namespace Container

} // namespace Ffmpeg
