// Save in a profile: the loaded file converted into one of the output
// profiles, with the editor's filter chains. The converter starts from fresh
// options every time, so nothing an earlier job set carries over (an audio
// profile would otherwise keep the container a video profile forced).
#pragma once

#include "TOperationRun.h"

namespace vantelo {

class TAVProfile;

struct TSaveOperation {
    QString Source;        // the file to convert
    QString Output;        // where the user asked for it
    TAVProfile* Profile = nullptr;
    QString VideoFilters;  // empty: none
    QString AudioFilters;

    // The path written: Output with the profile's extension.
    QString OutputPath() const;
    // Throws when no profile is given. History gets "S" with the written path.
    TRunRequest Request() const;
};

// `chosen`'s folder and name with the extension replaced by `extension`
// (".mp4"); a name without an extension gets it appended. An empty extension
// leaves the name as it is.
QString OutputPathFor(const QString& chosen, const QString& extension);

}  // namespace vantelo
