// Option helpers of the player: splitting the user's "name=value" lines into
// demuxer and decoder options, and picking the entries one codec understands.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "runtime/FFmpegPtr.h"

extern "C" {
struct AVClass;
struct AVOption;
struct AVFormatContext;
struct AVCodec;
}

namespace vantelo {

const AVOption* PlayerFindOption(const AVClass* cls, const char* name, int flags, int search_flags);

// Every "name=value" line goes to the decoder options when libavcodec knows the
// name and to the format options when libavformat does (both may apply);
// flag-type options are appended. Unknown names and lines without '=' are skipped.
void ApplyOptionLines(const std::vector<std::string>& lines, DictionaryPtr& format_opts,
                      DictionaryPtr& codec_opts);

// The entries of `opts` that the decoder (or encoder) for codec_id accepts,
// with type-prefixed keys ("vb", "ar") unprefixed. Null when no such codec.
DictionaryPtr FilterCodecOptions(const AVDictionary* opts, AVCodecID codec_id, bool encoder,
                                 const AVCodec* codec = nullptr);

// One decoder-option dictionary per stream of `ic`, for avformat_find_stream_info.
std::vector<DictionaryPtr> SetupFindStreamInfoOptions(AVFormatContext* ic, const AVDictionary* opts);

}  // namespace vantelo
