#pragma once

#include <QString>

// Access to a file or folder the user picked. Linux grants it through ordinary permissions, so both calls do
// nothing; callers still pair them so that every start has its stop where the access is given up.
namespace SecurityScope {
// Whether access was granted (always true here).
inline bool startAccessing(const QString &path)
{
    Q_UNUSED(path);
    return true;
}
inline void stopAccessing(const QString &path)
{
    Q_UNUSED(path);
}
} // namespace SecurityScope
