// String helpers the windows share for splitting and handing over paths.
#pragma once

#include <QDateTime>
#include <QString>

namespace vantelo {

// 1-based position of the last occurrence of the one-character string
// `WrkChar` in `WrkString`; -1 when there is none (or WrkChar is not one character).
int InStrRev(const QString& WrkString, const QString& WrkChar);

// `path` with every backslash turned into a forward slash.
QString SlashConvert(const QString& path);

// The system locale's short date and short time, with seconds.
QString DateTimeText(const QDateTime& when);

}  // namespace vantelo
