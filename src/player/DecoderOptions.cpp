#include "player/DecoderOptions.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include "runtime/AVError.h"

namespace vantelo {

const AVOption* PlayerFindOption(const AVClass* cls, const char* name, int flags, int search_flags)
{
    const AVOption* o = av_opt_find(&cls, name, nullptr, flags, search_flags);
    if (o && !o->flags)
        return nullptr;
    return o;
}

void ApplyOptionLines(const std::vector<std::string>& lines, DictionaryPtr& format_opts,
                      DictionaryPtr& codec_opts)
{
    const AVClass* cc = avcodec_get_class();
    const AVClass* fc = avformat_get_class();
    const int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
    for (const auto& line : lines) {
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (const AVOption* o = PlayerFindOption(cc, name.c_str(), 0, search)) {
            AVDictionary* d = codec_opts.release();
            av_dict_set(&d, name.c_str(), value.c_str(), o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
            codec_opts.reset(d);
        }
        if (const AVOption* o = PlayerFindOption(fc, name.c_str(), 0, search)) {
            AVDictionary* d = format_opts.release();
            av_dict_set(&d, name.c_str(), value.c_str(), o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
            format_opts.reset(d);
        }
    }
}

DictionaryPtr FilterCodecOptions(const AVDictionary* opts, AVCodecID codec_id, bool encoder,
                                 const AVCodec* codec)
{
    if (!codec)
        codec = encoder ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);
    if (!codec)
        return nullptr;
    int flags = encoder ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    char prefix = 0;
    switch (codec->type) {
    case AVMEDIA_TYPE_VIDEO: prefix = 'v'; flags |= AV_OPT_FLAG_VIDEO_PARAM; break;
    case AVMEDIA_TYPE_AUDIO: prefix = 'a'; flags |= AV_OPT_FLAG_AUDIO_PARAM; break;
    case AVMEDIA_TYPE_SUBTITLE: prefix = 's'; flags |= AV_OPT_FLAG_SUBTITLE_PARAM; break;
    default: break;
    }
    const AVClass* cc = avcodec_get_class();
    AVDictionary* out = nullptr;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX))) {
        if (PlayerFindOption(cc, e->key, flags, AV_OPT_SEARCH_FAKE_OBJ) ||
            (codec->priv_class &&
             PlayerFindOption(codec->priv_class, e->key, flags, AV_OPT_SEARCH_FAKE_OBJ)))
            av_dict_set(&out, e->key, e->value, 0);
        else if (prefix && e->key[0] == prefix &&
                 PlayerFindOption(cc, e->key + 1, flags, AV_OPT_SEARCH_FAKE_OBJ))
            av_dict_set(&out, e->key + 1, e->value, 0);
    }
    return DictionaryPtr(out);
}

std::vector<DictionaryPtr> SetupFindStreamInfoOptions(AVFormatContext* ic, const AVDictionary* opts)
{
    std::vector<DictionaryPtr> result;
    for (unsigned i = 0; i < ic->nb_streams; i++)
        result.push_back(FilterCodecOptions(opts, ic->streams[i]->codecpar->codec_id, false));
    return result;
}

}  // namespace vantelo
