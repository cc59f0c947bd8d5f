// Splitting a path into its file name and extension, as the log records store them.
#pragma once

#include <QString>

namespace vantelo {

struct TPathParts {
    QString FileName;   // text after the last separator; the whole path without one
    QString Extension;  // text after the last "." of FileName; the whole FileName without one
};

// Neither part is trimmed. The extension is taken from the file name, so a
// dot in a folder name never makes the type.
TPathParts SplitPath(const QString& path, QChar delim = QLatin1Char('/'));

}  // namespace vantelo
