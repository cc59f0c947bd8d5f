/*
 * Sorts key=value options by FFmpeg's option tables in two stages. RouteOption first copies a key
 * into the codec dictionary, the format dictionary or both, with its stream specifier still
 * attached. FilterCodecOptions later reduces such a dictionary to what one stream's codec accepts,
 * and there resolves specifiers and type prefixes. Both decide through FindOption, which reads
 * static class tables and needs no open context.
 */
#include "runtime/OptionTables.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

namespace vantelo {

const AVOption* FindOption(const AVClass* const* cls, const std::string& name, int optFlags, bool children)
{
    // The address of the class pointer stands in for an object, which AV_OPT_SEARCH_FAKE_OBJ
    // permits because only the class is then read.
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
    // A value without a sign replaces the earlier one: "a" after "+b" leaves "a".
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
    // The two tables are tried independently, so a key known to both lands in both dictionaries.
    // The full key is stored because FilterCodecOptions still needs the specifier.
    if (const AVOption* o = FindOption(&cc, name, 0, true)) {
        Put(codecOpts, o, key, value);
        found = true;
    }
    if (const AVOption* o = FindOption(&fc, name, 0, true)) {
        Put(formatOpts, o, key, value);
        found = true;
    }
    return found;
}

DictionaryPtr FilterCodecOptions(const AVDictionary* opts, AVCodecID codecId, AVFormatContext* fmt, AVStream* st,
                                 const AVCodec* codec)
{
    AVDictionary* out = nullptr;
    const bool encoding = fmt && fmt->oformat;
    int flags = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    // The look-up may return null; then only the generic table decides below.
    if (!codec)
        codec = encoding ? avcodec_find_encoder(codecId) : avcodec_find_decoder(codecId);
    char prefix = 0;
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: prefix = 'v'; flags |= AV_OPT_FLAG_VIDEO_PARAM; break;
    case AVMEDIA_TYPE_AUDIO: prefix = 'a'; flags |= AV_OPT_FLAG_AUDIO_PARAM; break;
    case AVMEDIA_TYPE_SUBTITLE: prefix = 's'; flags |= AV_OPT_FLAG_SUBTITLE_PARAM; break;
    default: break;
    }
    const AVClass* cc = avcodec_get_class();
    // "b" is the video bit rate and "ab" the audio one; libavcodec's "b" takes
    // audio too, and would override "ab" for an audio encoder.
    const bool audioRateGiven = prefix == 'a' && av_dict_get(opts, "ab", nullptr, 0);
    const AVDictionaryEntry* t = nullptr;
    while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = t->key;
        // "key:specifier" applies to the streams the specifier matches.
        if (auto colon = key.find(':'); colon != std::string::npos) {
            // For "b:v" the specifier passed is "v". Without a format context nothing can be
            // matched, so entries with a specifier are dropped.
            if (!fmt || avformat_match_stream_specifier(fmt, st, key.c_str() + colon + 1) <= 0)
                continue;
            key.erase(colon);
        }
        if (audioRateGiven && key == "b")
            continue;
        // The generic table is searched without its children, otherwise another codec's private
        // option would pass as accepted.
        const bool inGeneric = FindOption(&cc, key, flags, false) != nullptr;
        const bool inPrivate = codec && codec->priv_class && FindOption(&codec->priv_class, key, flags, false);
        // The full key is tried before the prefix is stripped, so an option that merely starts
        // with the type letter keeps its name. On a video stream "vprofile" is no option itself
        // and is stored as "profile".
        if (inGeneric || inPrivate)
            av_dict_set(&out, key.c_str(), t->value, 0);
        else if (prefix && key.size() > 1 && key[0] == prefix && FindOption(&cc, key.substr(1), flags, false))
            av_dict_set(&out, key.c_str() + 1, t->value, 0);
    }
    return DictionaryPtr(out);
}

}  // namespace vantelo
