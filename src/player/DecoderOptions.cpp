/*
 * Turns the user's option text into FFmpeg dictionaries, split by library, and derives from them
 * one decoder dictionary per stream for probing.
 */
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

void ApplyOptionLines(const std::vector<std::string>& lines, DictionaryPtr& format_opts,
                      DictionaryPtr& codec_opts)
{
    // RouteOption gets the addresses of raw pointers and may replace them, so the owners let go
    // first and take back the results afterwards.
    AVDictionary* codec = codec_opts.release();
    AVDictionary* format = format_opts.release();
    for (const auto& line : lines) {
        // The first '=' splits: "a=b=c" gives "a" and "b=c".
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        RouteOption(line.substr(0, eq), line.substr(eq + 1), &codec, &format);
    }
    codec_opts.reset(codec);
    format_opts.reset(format);
}

std::vector<DictionaryPtr> SetupFindStreamInfoOptions(AVFormatContext* ic, const AVDictionary* opts)
{
    std::vector<DictionaryPtr> result;
    for (unsigned i = 0; i < ic->nb_streams; i++)
        result.push_back(FilterCodecOptions(opts, ic->streams[i]->codecpar->codec_id, ic, ic->streams[i], nullptr));
    return result;
}

}  // namespace vantelo
