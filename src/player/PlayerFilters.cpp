// The player's video and audio filter graphs: buffer source -> [rotation] ->
// user's chain -> sink offering BGRA (or YUV 4:2:0) pictures and 16-bit samples.
#include <cmath>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "player/TAVPlayer.h"
#include "runtime/AVError.h"
#include "runtime/AVUtils.h"

namespace vantelo {

// Builds the two graphs that decoded frames pass through before display and playback. Each of the
// two public steps discards its old graph, creates the endpoints, restricts what the sink accepts,
// and passes both ends to ConfigureFilterGraph, which splices in the user's filter text and
// configures the whole. For video, any rotation sits between the user's chain and the sink, so
// user filters see the picture as decoded. The member pointers to the endpoints stay null until
// configuration has succeeded; a failure throws EAVError and leaves them null.
void TAVPlayer::ConfigureFilterGraph(AVFilterGraph* graph, const std::string& filters, AVFilterContext* source,
                                     AVFilterContext* sink)
{
    // Counted before parsing, so the reordering below can tell the caller's filters from those the
    // parser adds.
    const unsigned nb_filters = graph->nb_filters;
    // Text made only of blanks counts as no filters: source and sink are then linked directly.
    if (filters.find_first_not_of(" \t\r\n") != std::string::npos) {
        FilterInOutPtr outputs(avfilter_inout_alloc());
        FilterInOutPtr inputs(avfilter_inout_alloc());
        if (!outputs || !inputs)
            throw EAVError("Out of memory");
        // The names are seen from the user's text: its "in" is fed by the source's open output,
        // its "out" feeds the sink's open input. They are heap copies because avfilter_inout_free
        // frees them with the entry.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        // The parser takes over these lists and rewrites the pointers to whatever stays
        // unconnected, so the smart pointers must let go first. Both remainders are freed before
        // ret is checked, which covers the failure path too.
        AVFilterInOut* in = inputs.release();
        AVFilterInOut* out = outputs.release();
        const int ret = avfilter_graph_parse_ptr(graph, filters.c_str(), &in, &out, nullptr);
        avfilter_inout_free(&in);
        avfilter_inout_free(&out);
        if (ret < 0)
            throw EAVError(Format("Parse Graph Failed with Filter %s", filters.c_str()), ret);
    } else if (avfilter_link(source, 0, sink, 0) < 0) {
        throw EAVError("line filter failed");
    }
    // Filters added by the parser go first, so the graph configures them in order.
    for (unsigned i = 0; i < graph->nb_filters - nb_filters; i++)
        std::swap(graph->filters[i], graph->filters[i + nb_filters]);
    const int ret = avfilter_graph_config(graph, nullptr);
    if (ret < 0)
        throw EAVError("config graph failed", ret);
}

void TAVPlayer::ConfigureVideoFilters(AVFrame* frame)
{
    AVStream* st = FVideoStream.load();
    video_graph.reset();
    // The contexts belong to the graph just freed, so these would dangle if a later step threw.
    filt_src = filt_out = nullptr;
    video_graph.reset(avfilter_graph_alloc());
    if (!video_graph)
        throw EAVError("Out of memory");
    AVFilterGraph* graph = video_graph.get();
    graph->scale_sws_opts = av_strdup("");
    graph->nb_threads = 1;

    const AVRational tb = st->time_base;
    const AVRational fr = av_guess_frame_rate(FIc.get(), st, nullptr);
    // The denominator is raised to at least 1 below, so an unset 0/0 is passed as 0/1, an unknown
    // aspect, rather than as an invalid ratio.
    const AVRational sar = st->codecpar->sample_aspect_ratio;
    // The source is declared with the frame's true size: declaring the rounded
    // display width would hand filters frames of a different size than they
    // were configured for. The display width is applied at the views.
    std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                              frame->height, frame->format, tb.num, tb.den, sar.num, sar.den > 1 ? sar.den : 1);
    // An unknown rate has a zero term and is left out of the arguments.
    if (fr.num && fr.den)
        args += Format(":frame_rate=%d/%d", fr.num, fr.den);
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "ffplay_buffer", args.c_str(), nullptr,
                                     graph) < 0)
        throw EAVError("Can not create filter");
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "ffplay_buffersink", nullptr,
                                     nullptr, graph) < 0)
        throw EAVError("Can not create buffersink filter");
    // RGBMode: the picture queue keeps the pictures as the chain gives them
    // (planar YUV 4:2:0, or BGRA when the chain ends in RGB); each is turned
    // into BGRA when it is presented (PresentationPicture). A queue of BGRA
    // pictures held four 1080p pictures of 8 MiB and their pool.
    const AVPixelFormat rgb[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, AV_PIX_FMT_NONE};
    const AVPixelFormat yuv[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    // The list must be set before the graph is configured, since formats are negotiated then; a
    // chain ending in another format gets a conversion inserted.
    if (av_opt_set_int_list(sink, "pix_fmts", FRGBMode.load() ? rgb : yuv, AV_PIX_FMT_NONE,
                            AV_OPT_SEARCH_CHILDREN) < 0)
        throw EAVError("Can not create pix format filter");

    AVFilterContext* last = sink;
    // Builds backwards from the sink: each new filter feeds the previous one, and last is the
    // input still open. A half turn gives vflip -> hflip -> sink, with the user's chain ending at
    // vflip.
    auto insert = [&](const char* name, const char* arg) {
        AVFilterContext* f = nullptr;
        const std::string inst = std::string("ffplay_") + name;
        if (avfilter_graph_create_filter(&f, avfilter_get_by_name(name), inst.c_str(), arg, nullptr, graph) < 0)
            throw EAVError("Can not create filter");
        if (avfilter_link(f, 0, last, 0) < 0)
            throw EAVError("Can not create filter");
        last = f;
    };
    // Clockwise degrees the picture must turn to stand upright.
    double theta = GetRotation(st);
    // Brings the angle into -0.9 up to 359.1 degrees: -90 becomes 270, and 359.5 becomes -0.5,
    // which is near enough to upright to need no filter.
    theta -= 360 * std::floor(theta / 360 + 0.0025);
    // Quarter turns match within one degree and use transpose, which swaps width and height
    // without resampling.
    if (std::fabs(theta - 90) < 1) {
        insert("transpose", "clock");
    } else if (std::fabs(theta - 180) < 1) {
        insert("hflip", nullptr);
        insert("vflip", nullptr);
    } else if (std::fabs(theta - 270) < 1) {
        insert("transpose", "cclock");
    } else if (std::fabs(theta) > 1) {
        // The filter expects radians, hence the expression. Its output keeps the input size by
        // default, so turned corners are cut off.
        insert("rotate", Format("%.2f*PI/180", theta).c_str());
    }

    ConfigureFilterGraph(graph, VideoFilters(), src, last);
    filt_src = src;
    filt_out = sink;
    // The sink knows its size only after configuration; it includes the effect of rotation and of
    // user filters such as a scale or crop.
    filter_out_width_ = av_buffersink_get_w(sink);
    filter_out_height_ = av_buffersink_get_h(sink);
    NotifyViewsSize(VideoWidth(), VideoHeight(), true);
}

void TAVPlayer::ConfigureAudioFilters(bool force_output_format)
{
    agraph.reset();
    in_audio_filter = out_audio_filter = nullptr;
    agraph.reset(avfilter_graph_alloc());
    if (!agraph)
        throw EAVError("Out of memory");
    AVFilterGraph* graph = agraph.get();
    graph->nb_threads = 1;
    av_opt_set(graph, "aresample_swr_opts", "", 0);

    const TAudioParams& in = audio_filter_src;
    // A time base of one sample makes timestamps sample counts: 1024 samples advance the time by
    // 1024 at any rate.
    std::string args = Format("sample_rate=%d:sample_fmt=%s:time_base=1/%d", in.freq,
                              av_get_sample_fmt_name(static_cast<AVSampleFormat>(in.fmt)), in.freq);
    // A layout of unspecified order has no speaker positions to describe, so only its channel
    // count is given.
    if (in.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        char desc[128];
        av_channel_layout_describe(&in.ch_layout, desc, sizeof desc);
        args += Format(":channel_layout=%s", desc);
    } else {
        args += Format(":channels=%d", in.ch_layout.nb_channels);
    }
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    if (avfilter_graph_create_filter(&src, avfilter_get_by_name("abuffer"), "ffplay_abuffer", args.c_str(), nullptr,
                                     graph) < 0)
        throw EAVError("Can not create filter");
    if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "ffplay_abuffersink", nullptr,
                                     nullptr, graph) < 0)
        throw EAVError("Can not create filter");
    // The audio output's device format is also S16, so when rate and layout match too it can play
    // these samples without its own resampler.
    const AVSampleFormat fmts[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    if (av_opt_set_int_list(sink, "sample_fmts", fmts, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0)
        throw EAVError("Can not create filter");
    // Without a forced format the sink takes any channel count, and the rate is left open as well.
    if (av_opt_set_int(sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN) < 0)
        throw EAVError("Can not create filter");
    // Pins the result to audio_tgt, which must already be filled in; the graph then does the rate
    // and channel conversion.
    if (force_output_format) {
        char desc[128];
        av_channel_layout_describe(&audio_tgt.ch_layout, desc, sizeof desc);
        const int rates[] = {audio_tgt.freq, -1};
        // Withdraws the permission given above, so that only the one listed layout remains
        // acceptable.
        if (av_opt_set_int(sink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN) < 0 ||
            av_opt_set(sink, "ch_layouts", desc, AV_OPT_SEARCH_CHILDREN) < 0 ||
            av_opt_set_int_list(sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN) < 0)
            throw EAVError("Can not create filter");
    }
    ConfigureFilterGraph(graph, AudioFilters(), src, sink);
    in_audio_filter = src;
    out_audio_filter = sink;
}

}  // namespace vantelo
