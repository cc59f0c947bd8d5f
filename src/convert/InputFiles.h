// Setup of the input side: option lines into dictionaries, opening and
// probing every input, one InputStream per demuxer stream, stream maps and
// timestamp scales. Runs on the worker thread; opening and probing hold no lock.
#pragma once

#include "RunState.h"
#include "runtime/OptionTables.h"

namespace vantelo::convert {

// Routes every key=value line into run.codec_opts / run.format_opts.
void ParseOptionLines(TRun& run, const TStringList& lines);

// Opens input `index`; throws EAVError with the documented messages.
void OpenInputFile(TRun& run, int index);

// Resolves run.opts.StreamMaps into run.stream_maps.
void ResolveStreamMaps(TRun& run);

// Applies InputTSScale to the opened input streams.
void ApplyTSScales(TRun& run);

// Reads a leading integer (decimal, 0x hexadecimal or 0 octal) of `text`;
// `end` receives where it ended. Returns false when there is none.
bool ReadLeadingInt(const std::string& text, long& value, size_t& end);

}  // namespace vantelo::convert
