// Option helpers of the player: splitting the user's "name=value" lines into
// demuxer and decoder options.
#pragma once

#include <string>
#include <vector>

#include "runtime/FFmpegPtr.h"
#include "runtime/OptionTables.h"

extern "C" {
struct AVFormatContext;
}

namespace vantelo {

// Every "name=value" line goes to the decoder options when libavcodec knows the
// name and to the format options when libavformat does (both may apply), as
// RouteOption does. Unknown names and lines without '=' are skipped.
void ApplyOptionLines(const std::vector<std::string>& lines, DictionaryPtr& format_opts,
                      DictionaryPtr& codec_opts);

// One decoder-option dictionary per stream of `ic`, for avformat_find_stream_info.
std::vector<DictionaryPtr> SetupFindStreamInfoOptions(AVFormatContext* ic, const AVDictionary* opts);

}  // namespace vantelo
