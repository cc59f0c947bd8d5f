// Option-table look-ups shared by the converter and the player: a key=value
// line is routed to the codec and/or format option dictionary the way the
// ffmpeg tool routes its command-line options.
#pragma once

#include <string>

extern "C" {
struct AVOption;
struct AVClass;
struct AVDictionary;
}

namespace vantelo {

// av_opt_find on a class (searching its children too when `children`), where
// options declared without any flags count as not found.
const AVOption* FindOption(const AVClass* const* cls, const std::string& name, int optFlags, bool children);

// Routes one option line into `codecOpts` and/or `formatOpts` (codec and
// format tables including every codec's and (de)muxer's private table). For an
// option of the "flags" kind the value is appended ("+value") to an existing
// one. Returns false when no table knows the key (the line is then ignored).
bool RouteOption(const std::string& key, const std::string& value, AVDictionary** codecOpts, AVDictionary** formatOpts);

}  // namespace vantelo
