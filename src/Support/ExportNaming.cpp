#include "ExportNaming.h"

#include "TimeFormat.h"

namespace ExportNaming {

QString fileName(const QString &videoName, const MediaTime &time, std::optional<int> subjectIndex)
{
    QString name = videoName + QLatin1Char('_') + fileNameString(time);
    if (subjectIndex)
        name += QStringLiteral("_s") + QString::number(*subjectIndex);
    return name + QStringLiteral(".png");
}

QString folderName(const QString &groupName)
{
    QString name = groupName;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u == u':')
            c = QLatin1Char('-');
    }
    name = name.trimmed();
    // A NUL would cut the path short for the system ("..\0x" is ".."), so the control characters left inside
    // go as separators do.
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            c = QLatin1Char('-');
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("Sans-nom");
    return name;
}

} // namespace ExportNaming
