// vantelo-cli probe FILE: the streams of a media file as JSON.
#include "Command.h"

#include "runtime/AVLog.h"
#include "runtime/FFmpegPtr.h"
#include "runtime/Utf8.h"

#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vantelo::cli {

namespace {

// Opens the one file named on the command line with libavformat, gathers its container and stream
// parameters into a single JSON string and writes that string to standard output at the end.
// Errors go to standard error with status 1 before any JSON is printed, so a failed probe leaves
// standard output empty. Quote escapes the names and Number formats the durations, while sizes,
// rates and counts are appended as plain integers.
std::string Quote(const std::string& text)
{
    std::string out = "\"";
    // unsigned char keeps UTF-8 bytes from 0x80 up positive; as negative values they would pass
    // the c < 0x20 test and be escaped one by one.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string Number(double v)
{
    char buf[64];
    // Six significant digits: 3723.456 gives 3723.46.
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

int RunProbe(const std::vector<std::string>& args)
{
    if (args.size() != 1 || args[0] == "-h" || args[0] == "--help") {
        // A lone -h or --help is a request, answered on stdout with status 0; a wrong argument
        // count is an error, on stderr with status 1.
        std::fprintf(args.size() == 1 ? stdout : stderr, "Usage: vantelo-cli probe FILE\n");
        return args.size() == 1 ? 0 : 1;
    }
    EnsureRegistered();
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, args[0].c_str(), nullptr, nullptr);
    if (ret < 0) {
        char err[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(ret, err, sizeof err);
        std::fprintf(stderr, "vantelo-cli probe: cannot open '%s': %s\n", args[0].c_str(), err);
        return 1;
    }
    // The pointer owns the context on every return from here on. The error path above frees
    // nothing because avformat_open_input releases the context itself when it fails.
    InputFormatPtr ic(raw);
    // A failed analysis is fatal only when no stream is known; otherwise the streams found so far
    // are still listed.
    if (avformat_find_stream_info(ic.get(), nullptr) < 0 && ic->nb_streams == 0) {
        std::fprintf(stderr, "vantelo-cli probe: cannot read the streams of '%s'\n", args[0].c_str());
        return 1;
    }
    // JSON is UTF-8: a name that is not shows U+FFFD in "file", and
    // "file_bytes" gives its exact bytes in hexadecimal.
    std::string json = "{\n  \"file\": " + Quote(ValidUtf8(args[0])) + ",\n  \"file_bytes\": \"" +
                       HexBytes(args[0]) + "\",\n  \"format\": " + Quote(ic->iformat->name) +
                       ",\n  \"duration\": " + Number(ic->duration > 0 ? ic->duration / 1e6 : 0) + ",\n  \"streams\": [";
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // Null for a media type the library has no name for, hence the fallback below.
        const char* type = av_get_media_type_string(par->codec_type);
        json += i ? ",\n    {" : "\n    {";
        json += "\"index\": " + std::to_string(i);
        json += ", \"type\": " + Quote(type ? type : "unknown");
        json += ", \"codec\": " + Quote(avcodec_get_name(par->codec_id));
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            json += ", \"width\": " + std::to_string(par->width) + ", \"height\": " + std::to_string(par->height);
            // A zero numerator means the average rate is unknown. The rate is written as a
            // fraction in a string, so 30000/1001 stays exact.
            const AVRational fr = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
            json += ", \"frame_rate\": " + Quote(std::to_string(fr.num) + "/" + std::to_string(fr.den));
        }
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            json += ", \"sample_rate\": " + std::to_string(par->sample_rate);
            json += ", \"channels\": " + std::to_string(par->ch_layout.nb_channels);
        }
        // Stream durations count time_base units: 450000 at 1/90000 is 5 seconds. An unknown
        // duration is negative and is written as 0.
        const double duration = st->duration > 0 ? st->duration * av_q2d(st->time_base) : 0;
        json += ", \"duration\": " + Number(duration);
        if (par->bit_rate > 0)
            json += ", \"bit_rate\": " + std::to_string(par->bit_rate);
        json += "}";
    }
    // Without streams the bracket closes on the same line, giving an empty array.
    json += ic->nb_streams ? "\n  ]\n}\n" : "]\n}\n";
    std::fputs(json.c_str(), stdout);
    return 0;
}

CommandRegistrar registrar({"probe", "print the streams of a media file as JSON", RunProbe});

}  // namespace
}  // namespace vantelo::cli
