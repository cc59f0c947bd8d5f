// Join: files one after the other without re-encoding, read through the
// concat demuxer from a list file that lives only as long as the run.
#pragma once

#include "TOperationRun.h"

namespace vantelo {

struct TJoinOperation {
    QStringList Sources;  // in joining order
    QString Output;

    // Probes the sources and refuses what the concat demuxer would join into
    // a broken file: fewer than two files, a path it cannot list, a differing
    // stream layout or parameters. Throws with the user's message. History
    // gets "J" with the first two sources and the output.
    TRunRequest Request() const;
};

// One line of a concat list naming `path`, quoted so blanks, quotes and
// backslashes reach the demuxer unchanged. Throws for a path with a line break.
QString ConcatListLine(const QString& path);

}  // namespace vantelo
