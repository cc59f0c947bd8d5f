// Setup of the output side: the muxer of every output file and its output
// streams (selected by map or automatically, or bound to complex graph
// outputs), each with its encoder choice or stream copy. Encoders are opened
// later by Encode's PrepareOutputs. Runs on the worker thread without AVMutex (it opens the file).
#pragma once

#include "RunState.h"

namespace vantelo::convert {

// Opens output `index`; throws EAVError with the documented messages.
void OpenOutputFile(TRun& run, int index);

// Adds an output stream of `type` to output file `fileIndex`, fed by input
// stream `sourceIndex` (-1 when a complex graph feeds it).
OutputStream& NewOutputStream(TRun& run, int fileIndex, AVMediaType type, int sourceIndex);
// NewOutputStream plus the per-type settings taken from the options.
OutputStream& NewTypedStream(TRun& run, int fileIndex, AVMediaType type, int sourceIndex);

}  // namespace vantelo::convert
