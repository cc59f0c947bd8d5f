// The input side of the main loop: reading packets (directly, or from the
// reader threads when there are two or more inputs), timestamp repair,
// decoding and pushing frames into the filter graphs; stream copy packets are
// handed to Mux. Decoder calls run without AVMutex.
#pragma once

#include "RunState.h"

namespace vantelo::convert {

// Opens the decoder of every input stream that needs decoding; throws
// "can not init input stream" (the detailed reason is logged).
void OpenInputDecoders(TRun& run);
void CloseInputDecoders(TRun& run);

void StartReaderThreads(TRun& run, IAVLogger* sink);
void StopReaderThreads(TRun& run);

// Reads and processes one packet of input file `fileIndex`: 0, AVERROR(EAGAIN)
// (nothing available now, or the file just ended) or another negative error.
int ProcessInputFile(TRun& run, int fileIndex);

// Decodes `pkt` (none = one drain round) of `ist`; with `noEof` the graphs
// are not told that the input ended. Returns true while the decoder produced
// output (call again with no packet to drain further).
bool DecodeInputPacket(TRun& run, InputStream& ist, const AVPacket* pkt, bool noEof);

}  // namespace vantelo::convert
