// Filter graphs between decoders and encoders. A simple graph feeds one
// output stream from one input stream with the user's video or audio filter
// text (or a pass-through); a complex graph comes from one ComplexFilters line,
// binds its labelled inputs to input streams and turns its unlabelled outputs
// into output streams of the first output file. Graphs are rebuilt when the
// decoded format of a stream they read changes.
#pragma once

#include "RunState.h"

namespace vantelo::convert {

void AddComplexGraph(TRun& run, const std::string& description);
// Builds every graph not built yet; throws "Error configuring filters." on failure.
void BuildComplexGraphs(TRun& run);
// Makes an unbound complex-graph output an output stream of `fileIndex`.
void BindGraphOutput(TRun& run, TOutputFilter& ofilter, int fileIndex);
void CreateSimpleGraph(TRun& run, InputStream* ist, OutputStream* ost);
// Builds or rebuilds one graph: 0 or a negative FFmpeg error code.
int BuildFilterGraph(TRun& run, TAVFilterGraph& fg);
bool GraphReadsStream(const TAVFilterGraph& fg, const InputStream* ist);
// Rebuilds every graph that reads `ist`; throws "Error reinitializing filters".
void ReinitFilters(TRun& run, InputStream& ist);
// The orientation code (EXIF 2..8) of a picture's own display matrix; 0 when it
// has none, is upright or is not a quarter turn with an optional flip.
int FrameOrientation(const AVFrame* frame);

}  // namespace vantelo::convert
