/*
 * Stateless text helpers that search a string backwards, convert slashes on a copy and build a
 * date text from the system locale.
 */
#include "StrUtils.h"

#include <QLocale>

namespace vantelo {

int InStrRev(const QString& WrkString, const QString& WrkChar)
{
    if (WrkChar.size() != 1)
        return -1;
    const int at = static_cast<int>(WrkString.lastIndexOf(WrkChar.at(0)));
    // Qt counts from 0, so a match at index 3 is returned as 4.
    return at < 0 ? -1 : at + 1;
}

QString SlashConvert(const QString& path)
{
    QString out = path;
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

QString DateTimeText(const QDateTime& when)
{
    const QLocale locale = QLocale::system();
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Short time formats stop at the minutes: add the seconds after them.
    if (!time.contains(QLatin1Char('s'))) {
        // In "h:mm AP" the last "m" is at index 3, which gives "h:mm:ss AP".
        const qsizetype minutes = time.lastIndexOf(QLatin1Char('m'));
        if (minutes >= 0)
            time.insert(minutes + 1, QStringLiteral(":ss"));
    }
    return locale.toString(when, locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time);
}

}  // namespace vantelo
