/*
 * Looks option names up in FFmpeg's codec and format tables and stores each line in the matching
 * dictionaries, under its full key.
 */
#include "FindOption.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace vantelo {

const AVOption* FindOption(const AVClass* const* cls, const std::string& name, int optFlags, bool children)
{
    // The class pointer stands in for a real object, so options can be found without opening a
    // codec or file.
    const AVOption* o = av_opt_find(const_cast<const AVClass**>(cls), name.c_str(), nullptr, optFlags,
                                    AV_OPT_SEARCH_FAKE_OBJ | (children ? AV_OPT_SEARCH_CHILDREN : 0));
    if (o && !o->flags)
        return nullptr;
    return o;
}

namespace {
void Put(AVDictionary** dict, const AVOption* o, const std::string& key, const std::string& value)
{
    // A flags option accumulates: "+a" after "+b" gives "+b+a" semantics.
    const bool flags = o->type == AV_OPT_TYPE_FLAGS && (value.empty() || (value[0] == '+' || value[0] == '-'));
    // Plain values replace an earlier entry for the same key.
    av_dict_set(dict, key.c_str(), value.c_str(), flags ? AV_DICT_APPEND : 0);
}
}  // namespace

bool RouteOption(const std::string& key, const std::string& value, AVDictionary** codecOpts, AVDictionary** formatOpts)
{
    const AVClass* cc = avcodec_get_class();
    const AVClass* fc = avformat_get_class();
    bool found = false;
    // "b:v", "b:a": the specifier is matched per stream later; look the bare key up.
    const std::string name = key.substr(0, key.find(':'));
    if (const AVOption* o = FindOption(&cc, name, 0, true)) {
        // The key keeps its specifier: "b:v" is looked up as "b" but stored as "b:v".
        Put(codecOpts, o, key, value);
        found = true;
    }
    // Both tables are tried, so an option known to both lands in both dictionaries.
    if (const AVOption* o = FindOption(&fc, name, 0, true)) {
        Put(formatOpts, o, key, value);
        found = true;
    }
    return found;
}

}  // namespace vantelo
