// Option-table look-ups shared by the converter and the player: a key=value
// line is routed to the codec and/or format option dictionary the way the
// ffmpeg tool routes its command-line options, and each codec later takes the
// entries it understands.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
struct AVOption;
struct AVClass;
struct AVDictionary;
struct AVCodec;
struct AVFormatContext;
struct AVStream;
}

#include "runtime/FFmpegPtr.h"

namespace vantelo {

// av_opt_find on a class (searching its children too when `children`), where
// options declared without any flags count as not found.
const AVOption* FindOption(const AVClass* const* cls, const std::string& name, int optFlags, bool children);

// Routes one option line into `codecOpts` and/or `formatOpts` (codec and
// format tables including every codec's and (de)muxer's private table). For an
// option of the "flags" kind the value is appended ("+value") to an existing
// one. Returns false when no table knows the key (the line is then ignored).
bool RouteOption(const std::string& key, const std::string& value, AVDictionary** codecOpts, AVDictionary** formatOpts);

// The entries of `opts` that the codec (or, without one, the generic table)
// accepts for this stream's type; the direction is encoding when `fmt` is an
// output. "v"/"a"/"s"-prefixed generic keys are kept under the short key, and
// "key:specifier" entries only for the streams the specifier matches.
DictionaryPtr FilterCodecOptions(const AVDictionary* opts, AVCodecID codecId, AVFormatContext* fmt, AVStream* st,
                                 const AVCodec* codec);

}  // namespace vantelo
