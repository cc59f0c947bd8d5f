/*
 * Opens the FFmpeg and SDL shared libraries at run time, checks that they offer a set of named
 * functions, and describes the loaded versions as text. The library list is meant to be passed to
 * LoadLibraries, which takes it in order and stops at the first library or function it can't find.
 * The version text looks its functions up in the global symbol scope, so it is useful only after a
 * successful load.
 */
#include "LibraryLoader.h"

#include <cstdint>
#include <dlfcn.h>
#include <sys/stat.h>

namespace vantelo::launcher {

const std::vector<LibrarySpec>& RuntimeLibraries()
{
    // The order matters: a library comes after those it depends on, libavutil first. The loader
    // then meets a dependency with the copy already open instead of searching for another.
    static const std::vector<LibrarySpec> libs = {
        {"libavutil.so.57", {"avutil_version", "av_frame_alloc", "av_log_set_callback", "av_dict_set",
                             "av_opt_set", "av_channel_layout_copy", "av_image_fill_arrays", "av_rescale_q"}},
        {"libswresample.so.4", {"swresample_version", "swr_alloc_set_opts2", "swr_init", "swr_convert", "swr_free"}},
        {"libswscale.so.6", {"swscale_version", "sws_getCachedContext", "sws_scale", "sws_freeContext"}},
        {"libavcodec.so.59", {"avcodec_version", "avcodec_send_packet", "avcodec_receive_frame",
                              "avcodec_send_frame", "avcodec_receive_packet", "avcodec_parameters_to_context",
                              "av_bsf_send_packet", "av_packet_alloc"}},
        {"libavformat.so.59", {"avformat_version", "avformat_open_input", "av_read_frame", "avformat_write_header",
                               "av_interleaved_write_frame", "av_write_trailer", "avio_alloc_context"}},
        {"libavfilter.so.8", {"avfilter_version", "avfilter_graph_alloc", "avfilter_graph_parse_ptr",
                              "av_buffersrc_add_frame_flags", "av_buffersink_get_frame_flags"}},
        {"libavdevice.so.59", {"avdevice_register_all"}},
        {"libSDL2-2.0.so.0", {"SDL_Init", "SDL_MixAudioFormat", "SDL_SetHintWithPriority"}},
        {"libSDL2_mixer-2.0.so.0", {"Mix_OpenAudio", "Mix_QuerySpec", "Mix_RegisterEffect"}},
    };
    return libs;
}

namespace {
bool fileExists(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts, while a directory of that
    // name does not.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void* openLibrary(const LibrarySpec& spec, const LoadOptions& options)
{
    // RTLD_GLOBAL so that the application library's needs are met by these copies.
    constexpr int mode = RTLD_NOW | RTLD_GLOBAL;
    void* handle = nullptr;
    // The "./" makes dlopen take this as a path, since a name without a slash is looked up in the
    // system's search path. If the file exists but does not load, the next place is still tried.
    if (options.currentDirectory && fileExists(spec.file))
        handle = dlopen(("./" + spec.file).c_str(), mode);
    // The folder and file name are joined as they are, so fallbackFolder has to end with a slash.
    if (!handle && fileExists(options.fallbackFolder + spec.file))
        handle = dlopen((options.fallbackFolder + spec.file).c_str(), mode);
    if (!handle && options.systemSearch)
        handle = dlopen(spec.file.c_str(), mode);
    return handle;
}
}  // namespace

bool LoadLibraries(const std::vector<LibrarySpec>& specs, const LoadOptions& options, std::string& error)
{
    for (const auto& spec : specs) {
        void* handle = openLibrary(spec, options);
        if (!handle) {
            error = "Can not load " + options.fallbackFolder + spec.file;
            // dlerror returns null when no error is pending, and the message then stays at its
            // first line.
            if (const char* why = dlerror())
                error += std::string("\n") + why;
            return false;
        }
        for (const auto& name : spec.entryPoints) {
            // Drops any pending error; the test itself is whether dlsym returns null.
            dlerror();
            if (!dlsym(handle, name.c_str())) {
                error = "Load " + name + " failed!";
                return false;
            }
        }
        // Handles stay open for the life of the process.
    }
    return true;
}

namespace {
// FFmpeg packs a version as major << 16 | minor << 8 | micro.
std::string ffmpegVersion(const char* library, const char* entry)
{
    using VersionFn = unsigned (*)();
    // RTLD_DEFAULT finds these functions because the libraries were opened with RTLD_GLOBAL. One
    // that is absent yields "?" instead of a failure.
    auto fn = reinterpret_cast<VersionFn>(dlsym(RTLD_DEFAULT, entry));
    if (!fn)
        return std::string(library) + " ?";
    // For example 3742820 is 57 << 16 | 28 << 8 | 100 and prints as 57.28.100.
    const unsigned v = fn();
    return std::string(library) + " " + std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xff) + "." +
           std::to_string(v & 0xff);
}

// SDL fills this through a pointer, so it must keep the layout of SDL_version: three bytes in this
// order.
struct SdlVersion {
    std::uint8_t major, minor, patch;
};

std::string sdlVersion(const SdlVersion& v)
{
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}
}  // namespace

std::string LoadedLibraryVersions()
{
    std::string text = "FFmpeg ";
    using InfoFn = const char* (*)();
    if (auto info = reinterpret_cast<InfoFn>(dlsym(RTLD_DEFAULT, "av_version_info")))
        text += info();
    text += " (";
    const char* const libs[][2] = {{"libavutil", "avutil_version"},       {"libavcodec", "avcodec_version"},
                                   {"libavformat", "avformat_version"},   {"libavfilter", "avfilter_version"},
                                   {"libavdevice", "avdevice_version"},   {"libswscale", "swscale_version"},
                                   {"libswresample", "swresample_version"}};
    for (std::size_t i = 0; i < std::size(libs); ++i)
        text += (i ? ", " : "") + ffmpegVersion(libs[i][0], libs[i][1]);
    text += ")\nSDL ";
    using GetVersionFn = void (*)(SdlVersion*);
    // Zeroed so that the text reads 0.0.0 if SDL_GetVersion is not found.
    SdlVersion sdl{};
    if (auto get = reinterpret_cast<GetVersionFn>(dlsym(RTLD_DEFAULT, "SDL_GetVersion")))
        get(&sdl);
    text += sdlVersion(sdl) + ", SDL_mixer ";
    using LinkedFn = const SdlVersion* (*)();
    // Both the function and the pointer it returns are tested before the version is read.
    if (auto linked = reinterpret_cast<LinkedFn>(dlsym(RTLD_DEFAULT, "Mix_Linked_Version")); linked && linked())
        text += sdlVersion(*linked());
    else
        text += "?";
    return text;
}

}  // namespace vantelo::launcher
