// The muxer side: stream copy retiming, bitstream filters, timestamp
// monotonicity and interleaved writes (no process-wide lock: they wait on I/O), trailers.
#pragma once

#include "RunState.h"

namespace vantelo::convert {

// Marks the stream's encoder finished (no more frames wanted).
void CloseOutputStream(OutputStream& ost);
// Marks the stream finished for encoder and muxer.
void FinishOutputStream(OutputStream& ost);

// Copies one input packet to a stream-copy output stream.
void CopyPacket(TRun& run, InputStream& ist, OutputStream& ost, const AVPacket* pkt);

// Writes one packet (timestamps in the output stream's time base); takes the
// packet's data. Throws "av_interleaved_write_frame() " on a muxer failure.
// A full disk says "No space left on the device - <file>"; a quota, a file
// too large or an I/O error add the reason and the file to `message`.
[[noreturn]] void ThrowWriteError(AVFormatContext* oc, const std::string& message, int ret);
void WritePacket(TRun& run, AVPacket* pkt, OutputStream& ost);

// Gives the stream's bitstream filters its parameters and initialises them;
// their output parameters become the stream's. Call before the header.
void InitBitstreamFilters(OutputStream& ost);
// Drains every stream's bitstream filters at the end of the run.
void FlushBitstreamFilters(TRun& run);

// Writes the trailer of every output file whose header was written.
void WriteTrailers(TRun& run);

}  // namespace vantelo::convert
