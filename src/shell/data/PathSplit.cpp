/*
 * Splits a path into file name and extension, and renders a date and time in the system locale's
 * short format.
 */
#include "PathSplit.h"

#include <QLocale>

namespace vantelo {

TPathParts SplitPath(const QString& path, QChar delim)
{
    TPathParts parts;
    const qsizetype slash = path.lastIndexOf(delim);
    parts.FileName = slash < 0 ? path : path.mid(slash + 1);
    const qsizetype dot = parts.FileName.lastIndexOf(QLatin1Char('.'));
    // A name without a dot is its own extension: "README" gives "README".
    parts.Extension = dot < 0 ? parts.FileName : parts.FileName.mid(dot + 1);
    return parts;
}

QString DateTimeText(const QDateTime& when)
{
    const QLocale locale = QLocale::system();
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Adds seconds: "h:mm AP" becomes "h:mm:ss AP".
    if (!time.contains(QLatin1Char('s')))
        time.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    return locale.toString(when, locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time);
}

}  // namespace vantelo
