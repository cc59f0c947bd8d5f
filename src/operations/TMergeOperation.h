// Merge: the first audio stream of one file and the first video stream of
// another into one output, audio first, encoded with the defaults of the
// output's container.
#pragma once

#include "TOperationRun.h"

namespace vantelo {

struct TMergeOperation {
    QString Audio;
    QString Video;
    QString Output;

    // Probes both inputs and refuses one without the stream it gives.
    // History gets "M" with the video, the audio and the output.
    TRunRequest Request() const;
};

}  // namespace vantelo
