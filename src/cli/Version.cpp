/*
 * Asks each loaded library for its version at run time, turns the answers into dotted text and
 * prints them in one block. The FFmpeg libraries pack a version into one integer while SDL and
 * SDL_mixer use a struct, so each form has its own formatter.
 */
#include "Version.h"

#include <QtGlobal>
#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vantelo::cli {

namespace {
// The packed value keeps the major number above bit 16, the minor in bits 8 to 15 and the micro in
// the low 8 bits: 0x3A1D64 becomes "58.29.100".
std::string ffmpegVersion(const char* library, unsigned v)
{
    return std::string(library) + " " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
           std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
}

std::string sdlVersion(const SDL_version& v)
{
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}
}  // namespace

int PrintVersion()
{
    const std::string ffmpeg = ffmpegVersion("libavutil", avutil_version()) + ", " +
                               ffmpegVersion("libavcodec", avcodec_version()) + ", " +
                               ffmpegVersion("libavformat", avformat_version()) + ", " +
                               ffmpegVersion("libavfilter", avfilter_version()) + ", " +
                               ffmpegVersion("libavdevice", avdevice_version()) + ", " +
                               ffmpegVersion("libswscale", swscale_version()) + ", " +
                               ffmpegVersion("libswresample", swresample_version());
    SDL_version sdl{};
    SDL_GetVersion(&sdl);
    // The temporary strings behind the c_str() calls live until the whole printf statement ends,
    // so their pointers stay valid while it prints.
    std::printf("vantelo-cli %s\nFFmpeg %s (%s)\nSDL %s, SDL_mixer %s\nQt %s\n", VANTELO_VERSION, av_version_info(),
                ffmpeg.c_str(), sdlVersion(sdl).c_str(), sdlVersion(*Mix_Linked_Version()).c_str(), qVersion());
    return 0;
}

}  // namespace vantelo::cli
