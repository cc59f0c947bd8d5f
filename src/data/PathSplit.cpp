/*
 * Cuts a path at its last separator and the resulting name at its last dot; "a.b/c" gives "c" for
 * both parts.
 */
#include "PathSplit.h"

namespace vantelo {

TPathParts SplitPath(const QString& path, QChar delim)
{
    TPathParts parts;
    const qsizetype slash = path.lastIndexOf(delim);
    parts.FileName = slash < 0 ? path : path.mid(slash + 1);
    const qsizetype dot = parts.FileName.lastIndexOf(QLatin1Char('.'));
    parts.Extension = dot < 0 ? parts.FileName : parts.FileName.mid(dot + 1);
    return parts;
}

}  // namespace vantelo
