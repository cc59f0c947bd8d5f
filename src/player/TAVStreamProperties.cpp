/*
 * Collects a stream's metadata lines and decoder name once, at construction; the AVStream pointer
 * is kept but not freed here.
 */
#include "player/TAVStreamProperties.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vantelo {

std::vector<std::string> DictionaryLines(const AVDictionary* dict)
{
    std::vector<std::string> lines;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
        lines.push_back(std::string(e->key) + "=" + e->value);
    return lines;
}

TAVStreamProperties::TAVStreamProperties(AVStream* stream) : FStream(stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // With no decoder found, the metadata lines stay empty too, not only the name.
    if (!codec)
        return;
    FCodecName = codec->name;
    FMetas = DictionaryLines(stream->metadata);
}

}  // namespace vantelo
