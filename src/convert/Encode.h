// The encoder side: deriving every output stream's parameters from its graph
// (or, for stream copy, from its source), opening encoders and decoders and
// writing headers; taking filtered frames, the per-frame hooks, frame-rate
// synchronisation, encoding, and draining the encoders at the end.
#pragma once

#include "RunState.h"

namespace vantelo::convert {

// Called once before the loop, holding AVMutex. Throws EAVError.
void PrepareOutputs(TRun& run);
// Writes every output's header, after PrepareOutputs and without AVMutex (it
// writes to the output). Throws EAVError.
void WriteHeaders(TRun& run);

// Takes every frame the graph outputs hold and encodes it; with `flush`, an
// ended video sink also emits its pending duplicates.
int DrainFilterOutputs(TRun& run, bool flush);

void EncodeSubtitle(TRun& run, OutputStream& ost, InputStream& ist, AVSubtitle* sub);

// Drains every encoder at the end of the run.
void FlushEncoders(TRun& run);

// Frees the per-stream scalers, BGRA picture and statistics buffers and closes
// two-pass log files (also after a failed run).
void ReleaseOutputHooks(TRun& run);

}  // namespace vantelo::convert
