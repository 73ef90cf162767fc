#pragma once

#include <set>
#include <vector>

// Reorders a list as a drag of several rows does: the items not moved whose offset is below `destination`, then
// the moved items in their order, then the other items not moved. Offsets count in the list before the move;
// `destination` runs from 0 to the list's size. Returns false and leaves the list alone when an offset is out
// of range.
template <class T> bool applyListMove(std::vector<T> &list, const std::set<int> &sources, int destination)
{
    const int count = int(list.size());
    if (destination < 0 || destination > count)
        return false;
    if (!sources.empty() && (*sources.begin() < 0 || *sources.rbegin() >= count))
        return false;
    std::vector<T> before, moved, after;
    for (int i = 0; i < count; ++i) {
        if (sources.count(i))
            moved.push_back(std::move(list[i]));
        else if (i < destination)
            before.push_back(std::move(list[i]));
        else
            after.push_back(std::move(list[i]));
    }
    list.clear();
    list.reserve(count);
    for (auto *part : {&before, &moved, &after})
        for (T &item : *part)
            list.push_back(std::move(item));
    return true;
}
