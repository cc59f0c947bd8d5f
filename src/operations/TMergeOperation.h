// Merge: the first audio stream of one file and the first video stream of
// another into one output, audio first. A stream the output's container can
// hold is copied as it is; the other is encoded with the container's defaults.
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
