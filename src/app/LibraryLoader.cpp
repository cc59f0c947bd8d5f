#include "LibraryLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace vantelo::launcher {

const std::vector<LibrarySpec>& RuntimeLibraries()
{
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
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void* openLibrary(const LibrarySpec& spec, const LoadOptions& options)
{
    // RTLD_GLOBAL so that the application library's needs are met by these copies.
    constexpr int mode = RTLD_NOW | RTLD_GLOBAL;
    void* handle = nullptr;
    if (fileExists(spec.file))
        handle = dlopen(("./" + spec.file).c_str(), mode);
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
            if (const char* why = dlerror())
                error += std::string("\n") + why;
            return false;
        }
        for (const auto& name : spec.entryPoints) {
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

}  // namespace vantelo::launcher
