// The transcoding loop: picks the output stream that lags most, reads one
// packet of the input feeding it, decodes, filters, encodes or copies and
// writes, until no output wants data; then drains decoders, graphs and
// encoders and writes the trailers.
#pragma once

#include "RunState.h"

namespace vantelo::convert {

// Runs PrepareOutputs (under AVMutex) and the loop. Returns an empty text on
// success, or the description of a step that failed with an error code (the
// loop then still finished the outputs). Throws EAVError for failures that
// end the run at once; reader threads are stopped on every path.
std::string RunMainLoop(TRun& run, IAVLogger* sink);

// Position of an output stream in seconds (its source input stream's current
// time, or its own end time when a complex graph feeds it).
double OutputStreamPosition(TRun& run, const OutputStream& ost);

}  // namespace vantelo::convert
