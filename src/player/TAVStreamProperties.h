// Description of one listed stream: the stream, its metadata lines and the
// name of the decoder libavcodec finds for it.
#pragma once

#include <string>
#include <vector>

extern "C" {
struct AVStream;
struct AVDictionary;
}

namespace vantelo {

class TAVStreamProperties {
public:
    explicit TAVStreamProperties(AVStream* stream);

    AVStream* Stream() const { return FStream; }
    const std::vector<std::string>& Metas() const { return FMetas; }
    void SetMetas(const std::vector<std::string>& metas) { FMetas = metas; }
    const std::string& CodecName() const { return FCodecName; }

private:
    AVStream* FStream;
    std::vector<std::string> FMetas;  // "key=value"
    std::string FCodecName;
};

// "key=value" lines of a dictionary, in order.
std::vector<std::string> DictionaryLines(const AVDictionary* dict);

}  // namespace vantelo
