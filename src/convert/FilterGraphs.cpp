/*
 * Builds the libavfilter graphs between decoders and encoders. A simple graph joins one input
 * stream to one output stream; a complex one comes from a description and may have several of
 * each. Graphs are first only recorded in run.filtergraphs, and BuildFilterGraph later parses the
 * text and attaches sources and sinks to the open pads. A complex graph is finished in two stages:
 * the first build binds its inputs and parks its open outputs, then BindGraphOutput gives each of
 * those a stream and a sink. Libav failures mostly travel up as negative codes, which the outer
 * functions turn into EAVError.
 */
#include "FilterGraphs.h"

#include "InputFiles.h"
#include "OutputFiles.h"
#include "runtime/AVError.h"
#include "runtime/AVUtils.h"

#include <cmath>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vantelo::convert {

namespace {

AVMediaType PadType(const AVFilterInOut* io, bool input)
{
    return avfilter_pad_get_type(input ? io->filter_ctx->input_pads : io->filter_ctx->output_pads, io->pad_idx);
}

// The pad is added only when the filter has more than one on that side, where the filter's name
// alone would be ambiguous. The two inputs of an overlay filter get names ending in ":main" and
// ":overlay", while a filter with a single input keeps its plain name.
std::string PadName(const AVFilterInOut* io, bool input)
{
    std::string name = io->filter_ctx->name;
    const unsigned count = input ? io->filter_ctx->nb_inputs : io->filter_ctx->nb_outputs;
    if (count > 1) {
        const char* pad = avfilter_pad_get_name(input ? io->filter_ctx->input_pads : io->filter_ctx->output_pads, io->pad_idx);
        name += std::string(":") + (pad ? pad : "");
    }
    return name;
}

// Inserts a filter after (*last, *pad) and makes it the new end of the chain.
int InsertFilter(AVFilterGraph* graph, AVFilterContext** last, int* pad, const char* filterName, const std::string& name,
                 const std::string& args)
{
    // The graph owns the new filter from its creation, so a failed link needs no cleanup here.
    // *last and *pad move on only after the link succeeded, and the next filter then starts from
    // output pad 0 of this one.
    AVFilterContext* ctx = nullptr;
    int ret = avfilter_graph_create_filter(&ctx, avfilter_get_by_name(filterName), name.c_str(),
                                           args.empty() ? nullptr : args.c_str(), nullptr, graph);
    if (ret < 0)
        return ret;
    ret = avfilter_link(*last, static_cast<unsigned>(*pad), ctx, 0);
    if (ret < 0)
        return ret;
    *last = ctx;
    *pad = 0;
    return 0;
}

// Drops what the reader decoded before the start position (reading begins at
// the key frame before it) and whatever lies past the recording time, at the
// graph's input so both streams are cut to the same picture and sample.
int InsertInputTrim(TRun& run, TAVFilterGraph& fg, TInputFilter& ifilter, AVFilterContext** last, int* pad, bool video)
{
    const InputStream* ist = ifilter.ist;
    const InputFile& file = *run.input_files[static_cast<size_t>(ist->file_index)];
    // Only a run that starts inside its input is cut here; a length alone is
    // kept at the output, where a constant frame rate can still fill the last
    // picture's time (a slide show's last photo).
    const bool fromStart = file.start_time != 0;
    // With no start offset the chain is left as it is, without even a pass-through filter, and the
    // caller goes on from the same *last and *pad.
    if (!fromStart)
        return 0;
    const char* filterName = video ? "trim" : "atrim";
    const std::string name = Format("trim for input stream %d:%d", ist->file_index, ist->st->index);
    AVFilterContext* ctx = nullptr;
    int ret = avfilter_graph_create_filter(&ctx, avfilter_get_by_name(filterName), name.c_str(), nullptr, nullptr,
                                           fg.graph.get());
    if (ret < 0)
        return ret;
    // Timestamps already count from the start position (the input's offset).
    if (fromStart && (ret = av_opt_set_int(ctx, "starti", 0, AV_OPT_SEARCH_CHILDREN)) < 0)
        return ret;
    if (file.recording_time != INT64_MAX &&
        (ret = av_opt_set_int(ctx, "durationi", file.recording_time, AV_OPT_SEARCH_CHILDREN)) < 0)
        return ret;
    if ((ret = avfilter_init_str(ctx, nullptr)) < 0)
        return ret;
    if ((ret = avfilter_link(*last, static_cast<unsigned>(*pad), ctx, 0)) < 0)
        return ret;
    *last = ctx;
    *pad = 0;
    return 0;
}

// Filters that show a picture of `orientation` (EXIF code) upright.
int InsertOrientationFilters(AVFilterGraph* graph, AVFilterContext** last, int* pad, int orientation)
{
    // Code 3 is a half turn, made of two mirrorings. Codes 5 to 8 swap width and height, so what
    // follows in the chain sees the turned size. Code 1 and unknown values insert nothing and
    // count as success.
    switch (orientation) {
    case 2: return InsertFilter(graph, last, pad, "hflip", "orient hflip", "");
    case 3: {
        const int ret = InsertFilter(graph, last, pad, "hflip", "orient hflip", "");
        return ret < 0 ? ret : InsertFilter(graph, last, pad, "vflip", "orient vflip", "");
    }
    case 4: return InsertFilter(graph, last, pad, "vflip", "orient vflip", "");
    case 5: return InsertFilter(graph, last, pad, "transpose", "orient transpose", "cclock_flip");
    case 6: return InsertFilter(graph, last, pad, "transpose", "orient transpose", "clock");
    case 7: return InsertFilter(graph, last, pad, "transpose", "orient transpose", "clock_flip");
    case 8: return InsertFilter(graph, last, pad, "transpose", "orient transpose", "cclock");
    default: return 0;
    }
}

// Finds the input stream for one open input pad of a complex graph and appends a TInputFilter for
// it to fg.inputs. BuildFilterGraph calls it in list order and later pairs pads and inputs by
// index, so each call has to append exactly one entry or throw.
void BindGraphInput(TRun& run, TAVFilterGraph& fg, AVFilterInOut* in)
{
    const AVMediaType type = PadType(in, true);
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
        throw EAVError("Only video and audio filters supported currently.");
    InputStream* ist = nullptr;
    if (in->name) {
        // A label is a file index with an optional stream specifier: "0:v:1" gives file 0 and,
        // once the colon is dropped, the specifier "v:1". A bare "1" leaves an empty specifier,
        // which matches any stream, so the first stream of the pad's type in file 1 is taken.
        const std::string label = in->name;
        long fileIndex = -1;
        size_t end = 0;
        if (!ReadLeadingInt(label, fileIndex, end) || fileIndex < 0 ||
            fileIndex >= static_cast<long>(run.input_files.size()))
            throw EAVError("Invalid file index in filtergraph description");
        std::string specifier = label.substr(end);
        if (!specifier.empty() && specifier[0] == ':')
            specifier.erase(0, 1);
        InputFile& file = *run.input_files[static_cast<size_t>(fileIndex)];
        AVFormatContext* ic = file.ctx.get();
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            if (ic->streams[i]->codecpar->codec_type != type)
                continue;
            if (avformat_match_stream_specifier(ic, ic->streams[i], specifier.c_str()) == 1) {
                // run.input_streams is one flat list over the input files. ist_index is where this
                // file's streams begin in it, so stream i of the file is found at ist_index + i.
                ist = run.input_streams[static_cast<size_t>(file.ist_index) + i].get();
                break;
            }
        }
        if (!ist)
            throw EAVError("Steram specifier in filtergraph description");
    } else {
        for (auto& candidate : run.input_streams) {
            // An unlabeled pad takes the first stream of its type that is still marked as
            // discarded, that is, not yet in use. Binding clears the mark below, so two unlabeled
            // video pads get two different streams. A labeled pad doesn't look at the mark and may
            // share a stream.
            if (candidate->st->codecpar->codec_type == type && candidate->discard) {
                ist = candidate.get();
                break;
            }
        }
        if (!ist)
            throw EAVError("cannot find a matching stream for unlabeled input pad on filter");
    }
    ist->discard = 0;
    // The bit is or-ed in so that a reason for decoding that was set earlier stays. The discard
    // setting on the AVStream is lifted as well, since otherwise the demuxer could go on dropping
    // the packets this graph needs.
    ist->decoding_needed |= 2;
    ist->st->discard = AVDISCARD_NONE;
    auto ifilter = std::make_unique<TInputFilter>();
    ifilter->ist = ist;
    ifilter->graph = &fg;
    // The stream keeps a plain pointer while the graph owns the object, so the pointer has to be
    // taken before the move on the next line empties ifilter.
    ist->filters.push_back(ifilter.get());
    fg.inputs.push_back(std::move(ifilter));
}

// Builds the chain from a buffer source to the graph's open pad: source, orientation, optional
// deinterlacing, trim. The source is described by the stream's resample_* values, so a change of
// picture size or pixel format needs a rebuilt graph.
int BuildVideoSource(TRun& run, TAVFilterGraph& fg, TInputFilter& ifilter, AVFilterInOut* in)
{
    InputStream* ist = ifilter.ist;
    AVFormatContext* ic = run.input_files[static_cast<size_t>(ist->file_index)]->ctx.get();
    const AVRational tb = ist->st->time_base;
    const AVRational fr = av_guess_frame_rate(ic, ist->st, nullptr);
    // The container's pixel aspect wins over the decoder's when it is set. A zero denominator
    // would be no valid ratio for the buffer filter, so it becomes 0/1, which means unknown.
    AVRational sar = ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio : ist->dec_ctx->sample_aspect_ratio;
    if (!sar.den)
        sar = AVRational{0, 1};
    std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ist->resample_width,
                              ist->resample_height, ist->resample_pix_fmt, tb.num, tb.den, sar.num, sar.den);
    if (fr.num && fr.den)
        args += Format(":frame_rate=%d/%d", fr.num, fr.den);
    const std::string name = Format("graph %d input from stream %d:%d", fg.index, ist->file_index, ist->st->index);
    int ret = avfilter_graph_create_filter(&ifilter.filter, avfilter_get_by_name("buffer"), name.c_str(), args.c_str(),
                                           nullptr, fg.graph.get());
    if (ret < 0)
        return ret;
    AVFilterContext* last = ifilter.filter;
    int pad = 0;
    // A picture's own matrix (a photo's EXIF orientation) wins over the stream's.
    if (ist->frame_orientation != 0) {
        ret = InsertOrientationFilters(fg.graph.get(), &last, &pad, ist->frame_orientation);
    } else {
        // Angles within one degree of a quarter or half turn use the exact transpose and flip
        // filters, which need no interpolation: 89.5 counts as 90. Other angles above one degree
        // go through the rotate filter, which keeps the picture size by default, and smaller ones
        // are ignored.
        const double angle = GetRotation(ist->st);
        if (std::fabs(angle - 90) < 1) {
            ret = InsertFilter(fg.graph.get(), &last, &pad, "transpose", "transpose", "clock");
        } else if (std::fabs(angle - 180) < 1) {
            ret = InsertFilter(fg.graph.get(), &last, &pad, "hflip", "hflip", "");
            if (ret >= 0)
                ret = InsertFilter(fg.graph.get(), &last, &pad, "vflip", "vflip", "");
        } else if (std::fabs(angle - 270) < 1) {
            ret = InsertFilter(fg.graph.get(), &last, &pad, "transpose", "transpose", "cclock");
        } else if (std::fabs(angle) > 1) {
            // The rotate filter takes radians, so the angle in degrees is passed as an expression
            // that the filter evaluates itself.
            ret = InsertFilter(fg.graph.get(), &last, &pad, "rotate", "rotate", FormatDecimal(angle, 2) + "*PI/180");
        }
    }
    if (ret < 0)
        return ret;
    if (run.opts.VideoOptions.Deinterlace) {
        ret = InsertFilter(fg.graph.get(), &last, &pad, "yadif",
                           Format("deinterlace input from stream %d:%d", ist->file_index, ist->st->index), "");
        if (ret < 0)
            return ret;
    }
    if ((ret = InsertInputTrim(run, fg, ifilter, &last, &pad, true)) < 0)
        return ret;
    return avfilter_link(last, static_cast<unsigned>(pad), in->filter_ctx, static_cast<unsigned>(in->pad_idx));
}

std::string LayoutText(const AVChannelLayout& layout)
{
    char buf[128] = {};
    if (av_channel_layout_describe(&layout, buf, sizeof buf) < 0)
        return {};
    return buf;
}

int BuildAudioSource(TRun& run, TAVFilterGraph& fg, TInputFilter& ifilter, AVFilterInOut* in)
{
    InputStream* ist = ifilter.ist;
    const char* fmt = av_get_sample_fmt_name(static_cast<AVSampleFormat>(ist->resample_sample_fmt));
    // The time base is one tick per sample: at 48000 Hz a timestamp of 48000 means one second.
    // Frames sent into this source must carry timestamps in that unit, not in the stream's time
    // base.
    std::string args = Format("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, ist->resample_sample_rate,
                              ist->resample_sample_rate, fmt ? fmt : "none");
    // A layout of unspecified order has no speaker positions to name, so only the number of
    // channels is passed on.
    if (ist->resample_channel_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        args += ":channel_layout=" + LayoutText(ist->resample_channel_layout);
    else
        args += Format(":channels=%d", ist->resample_channels);
    const std::string name = Format("graph %d input from stream %d:%d", fg.index, ist->file_index, ist->st->index);
    int ret = avfilter_graph_create_filter(&ifilter.filter, avfilter_get_by_name("abuffer"), name.c_str(), args.c_str(),
                                           nullptr, fg.graph.get());
    if (ret < 0)
        return ret;
    AVFilterContext* last = ifilter.filter;
    int pad = 0;
    if ((ret = InsertInputTrim(run, fg, ifilter, &last, &pad, false)) < 0)
        return ret;
    return avfilter_link(last, static_cast<unsigned>(pad), in->filter_ctx, static_cast<unsigned>(in->pad_idx));
}

// Shared entry for first builds and rebuilds. A stream without a decoder can't produce frames for
// a filter, so this throws instead of returning a code.
int BuildGraphInput(TRun& run, TAVFilterGraph& fg, TInputFilter& ifilter, AVFilterInOut* in)
{
    ifilter.aname = PadName(in, true);
    InputStream* ist = ifilter.ist;
    if (!ist->dec)
        throw EAVError(Format("No decoder for stream #%d:%d, filtering impossible", ist->file_index, ist->st->index));
    switch (PadType(in, true)) {
    case AVMEDIA_TYPE_VIDEO: return BuildVideoSource(run, fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO: return BuildAudioSource(run, fg, ifilter, in);
    default: return AVERROR_BUG;
    }
}

// The unofficial pixel-format lists of the JPEG encoders.
const AVPixelFormat* CompliancePixFmts(AVCodecID id, const AVPixelFormat* def)
{
    static const AVPixelFormat mjpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,
                                          AV_PIX_FMT_NONE};
    static const AVPixelFormat ljpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV420P,
                                          AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,  AV_PIX_FMT_BGRA,    AV_PIX_FMT_NONE};
    if (id == AV_CODEC_ID_MJPEG)
        return mjpeg;
    if (id == AV_CODEC_ID_LJPEG)
        return ljpeg;
    return def;
}

// Returns the argument for the format filter in front of the sink: one name when the encoder
// context already has a pixel format, otherwise the encoder's whole list joined with "|" for
// libavfilter to choose from. An empty string means no restriction, and BuildVideoSink then leaves
// the filter out.
std::string PixelFormats(OutputStream& ost)
{
    AVCodecContext* enc = ost.enc_ctx.get();
    // The option is copied into the context ahead of the rest because strict_std_compliance is
    // read just below to choose the list. Left in the dictionary alone, it would have no effect on
    // that choice.
    if (const AVDictionaryEntry* strict = av_dict_get(ost.encoder_opts.get(), "strict", nullptr, 0))
        av_opt_set(enc, "strict", strict->value, 0);
    const AVPixelFormat* list = ost.enc ? ost.enc->pix_fmts : nullptr;
    if (list && enc->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL)
        list = CompliancePixFmts(enc->codec_id, list);
    if (enc->pix_fmt != AV_PIX_FMT_NONE) {
        AVPixelFormat target = enc->pix_fmt;
        if (list) {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(target);
            // Formats with an even number of components carry alpha: 4 for yuva420p, 2 for gray
            // with alpha, against 3 for rgb24. The flag makes the search count a lost alpha
            // channel as a loss.
            const int alpha = desc ? desc->nb_components % 2 == 0 : 0;
            AVPixelFormat best = AV_PIX_FMT_NONE;
            const AVPixelFormat* p = list;
            // The loop stops early on an exact match and keeps target as it is. With the mjpeg
            // list and a target of yuv420p it breaks at the third entry. Only when it reaches the
            // terminator was the format not offered, and the closest candidate gathered in best
            // replaces it.
            for (; *p != AV_PIX_FMT_NONE; ++p) {
                best = av_find_best_pix_fmt_of_2(best, *p, target, alpha, nullptr);
                if (*p == target)
                    break;
            }
            if (*p == AV_PIX_FMT_NONE)
                target = best;
        }
        const char* name = av_get_pix_fmt_name(target);
        return name ? name : "";
    }
    std::string out;
    for (const AVPixelFormat* p = list; p && *p != AV_PIX_FMT_NONE; ++p) {
        if (!out.empty())
            out += "|";
        out += av_get_pix_fmt_name(*p);
    }
    return out;
}

// Creates the sink first but links it last. The chain in between grows from the graph's open
// output pad: scaling to the encoder's size, with or without padding, then the pixel format
// filter.
int BuildVideoSink(TRun& run, TOutputFilter& ofilter, AVFilterInOut* out, AVFilterGraph* graph)
{
    OutputStream& ost = *ofilter.ost;
    AVCodecContext* enc = ost.enc_ctx.get();
    const std::string name = Format("output stream %d:%d", ost.file_index, ost.index);
    int ret = avfilter_graph_create_filter(&ofilter.filter, avfilter_get_by_name("buffersink"), name.c_str(), nullptr,
                                           nullptr, graph);
    if (ret < 0)
        return ret;
    AVFilterContext* last = out->filter_ctx;
    int pad = out->pad_idx;
    if (enc->width > 0 && enc->height > 0 && run.opts.VideoOptions.FramePad) {
        // Fit by the displayed shapes (dar counts the source pixels' own
        // aspect; the frame's is its aspect ratio when one is set), then pad.
        const float aspect = run.opts.VideoOptions.FrameAspectRatio;
        // The display shape to fill is the set aspect ratio or else width by height, and sar is
        // the pixel aspect that gives the coded size that shape. For 1440x1080 shown at 16:9,
        // 1.7778 * 1080 / 1440 = 1.3333, so 4/3.
        const double frame = aspect > 0 ? aspect : double(enc->width) / enc->height;
        const AVRational sar = av_d2q(frame * enc->height / enc->width, 10000);
        // Wider sources keep the full width and others the full height. For a 720x360 frame (shape
        // 2), a source of shape 1 becomes 2*trunc(720*1/2/2) = 360 wide and 360 high, with bars of
        // (720-360)/2 = 180 at each side; one of shape 4 becomes 720x180. Truncating to even
        // numbers keeps the picture inside the frame, which pad requires, and max keeps it from
        // shrinking to zero.
        const std::string fit =
            Format("w=if(gt(dar,%.6f),%d,max(2,2*trunc(%d*dar/%.6f/2))):"
                   "h=if(gt(dar,%.6f),max(2,2*trunc(%d*%.6f/dar/2)),%d):flags=0x%X",
                   frame, enc->width, enc->width, frame, frame, enc->height, frame, enc->height,
                   static_cast<unsigned>(ost.sws_flags));
        const std::string where = Format("output stream %d:%d", ost.file_index, ost.index);
        // setsar has to come last: scale adjusts the pixel aspect to preserve the source's shape,
        // which would no longer be right for the padded frame.
        if ((ret = InsertFilter(graph, &last, &pad, "scale", "scaler for " + where, fit)) < 0 ||
            (ret = InsertFilter(graph, &last, &pad, "pad", "pad for " + where,
                                Format("%d:%d:(ow-iw)/2:(oh-ih)/2:black", enc->width, enc->height))) < 0 ||
            (ret = InsertFilter(graph, &last, &pad, "setsar", "aspect for " + where,
                                Format("%d/%d", sar.num, sar.den))) < 0)
            return ret;
    } else if (enc->width || enc->height) {
        // One dimension alone may be set here. The other is then 0, which the scale filter reads
        // as the input's own size, so the picture is stretched and not fitted.
        ret = InsertFilter(graph, &last, &pad, "scale", Format("scaler for output stream %d:%d", ost.file_index, ost.index),
                           Format("%d:%d:0x%X", enc->width, enc->height, static_cast<unsigned>(ost.sws_flags)));
        if (ret < 0)
            return ret;
    }
    const std::string formats = PixelFormats(ost);
    if (!formats.empty()) {
        ret = InsertFilter(graph, &last, &pad, "format", Format("format for output stream %d:%d", ost.file_index, ost.index),
                           formats);
        if (ret < 0)
            return ret;
    }
    return avfilter_link(last, static_cast<unsigned>(pad), ofilter.filter, 0);
}

// Creates the audio sink and, in front of it, an aformat filter that limits sample format, rate
// and layout to what the encoder takes.
int BuildAudioSink(TRun& run, TOutputFilter& ofilter, AVFilterInOut* out, AVFilterGraph* graph)
{
    OutputStream& ost = *ofilter.ost;
    AVCodecContext* enc = ost.enc_ctx.get();
    const std::string name = Format("output stream %d:%d", ost.file_index, ost.index);
    AVFilterContext* sink = avfilter_graph_alloc_filter(graph, avfilter_get_by_name("abuffersink"), name.c_str());
    if (!sink)
        return AVERROR(ENOMEM);
    // The option has to be set between allocation and initialisation, which is why the sink is not
    // made in one call like the video one. It lets the sink accept audio whose channel count is
    // known but whose layout is not.
    av_opt_set_int(sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
    int ret = avfilter_init_str(sink, nullptr);
    if (ret < 0)
        return ret;
    ofilter.filter = sink;

    // With only a channel count the layout would have no name to give to aformat, so the default
    // one for that count is used: 2 becomes stereo. The count is saved first because uninit clears
    // the structure.
    if (enc->ch_layout.nb_channels && enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        int n = enc->ch_layout.nb_channels;
        av_channel_layout_uninit(&enc->ch_layout);
        av_channel_layout_default(&enc->ch_layout, n);
    }
    // For each property a value fixed in the encoder context wins, else the encoder's list is
    // offered, else the string stays empty and sets no limit. The lists end at AV_SAMPLE_FMT_NONE,
    // at a rate of 0 and at a layout without channels.
    std::string fmts, rates, layouts;
    if (enc->sample_fmt != AV_SAMPLE_FMT_NONE) {
        fmts = av_get_sample_fmt_name(enc->sample_fmt);
    } else if (ost.enc && ost.enc->sample_fmts) {
        for (const AVSampleFormat* p = ost.enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
            fmts += (fmts.empty() ? "" : "|") + std::string(av_get_sample_fmt_name(*p));
    }
    if (enc->sample_rate) {
        rates = std::to_string(enc->sample_rate);
    } else if (ost.enc && ost.enc->supported_samplerates) {
        for (const int* p = ost.enc->supported_samplerates; *p; ++p)
            rates += (rates.empty() ? "" : "|") + std::to_string(*p);
    }
    if (enc->ch_layout.nb_channels) {
        layouts = LayoutText(enc->ch_layout);
    } else if (ost.enc && ost.enc->ch_layouts) {
        for (const AVChannelLayout* p = ost.enc->ch_layouts; p->nb_channels; ++p)
            layouts += (layouts.empty() ? "" : "|") + LayoutText(*p);
    }
    AVFilterContext* last = out->filter_ctx;
    int pad = out->pad_idx;
    if (!fmts.empty() || !rates.empty() || !layouts.empty()) {
        // With format, rate and layout all fixed, the result is for example
        // "sample_fmts=fltp:sample_rates=44100:channel_layouts=stereo:".
        std::string args;
        if (!fmts.empty())
            args += "sample_fmts=" + fmts + ":";
        if (!rates.empty())
            args += "sample_rates=" + rates + ":";
        if (!layouts.empty())
            args += "channel_layouts=" + layouts + ":";
        ret = InsertFilter(graph, &last, &pad, "aformat",
                           Format("audio format for output stream %d:%d", ost.file_index, ost.index), args);
        if (ret < 0)
            return ret;
    }
    return avfilter_link(last, static_cast<unsigned>(pad), ofilter.filter, 0);
}

// Used for simple graphs, for rebuilds and by BindGraphOutput. ofilter.ost must be set already, as
// both sinks read their limits from its encoder context.
int BuildGraphOutput(TRun& run, TAVFilterGraph& fg, TOutputFilter& ofilter, AVFilterInOut* out)
{
    ofilter.aname = PadName(out, false);
    switch (PadType(out, false)) {
    case AVMEDIA_TYPE_VIDEO: return BuildVideoSink(run, ofilter, out, fg.graph.get());
    case AVMEDIA_TYPE_AUDIO: return BuildAudioSink(run, ofilter, out, fg.graph.get());
    default: return AVERROR_BUG;
    }
}

}  // namespace

// Only records the description. Parsing waits for BuildComplexGraphs, because binding the inputs
// looks them up in run.input_files and run.input_streams, which have to be filled by then.
void AddComplexGraph(TRun& run, const std::string& description)
{
    auto fg = std::make_unique<TAVFilterGraph>();
    fg->index = static_cast<int>(run.filtergraphs.size());
    fg->graph_desc = description;
    run.filtergraphs.push_back(std::move(fg));
}

void BuildComplexGraphs(TRun& run)
{
    for (auto& fg : run.filtergraphs) {
        // Graphs that already have a libavfilter graph are skipped, so a repeated call builds only
        // those added since.
        if (!fg->graph && BuildFilterGraph(run, *fg) < 0)
            throw EAVError("Error configuring filters.");
    }
}

// Second stage for one output of a complex graph: creates its output stream, ties the two together
// and builds the sink on the pad parked in out_tmp. It needs the first build to have run and works
// once per output, since out_tmp is released at the end.
void BindGraphOutput(TRun& run, TOutputFilter& ofilter, int fileIndex)
{
    if (ofilter.type != AVMEDIA_TYPE_VIDEO && ofilter.type != AVMEDIA_TYPE_AUDIO)
        throw EAVError("Only video and audio filters are supported");
    OutputStream& ost = NewTypedStream(run, fileIndex, ofilter.type, -1);
    ost.filter = &ofilter;
    ofilter.ost = &ost;
    // A copied stream passes on packets and never decoded frames, so it can't be fed from a
    // filter.
    if (ost.stream_copy)
        throw EAVError("Stream copy requested for output stream");
    if (BuildGraphOutput(run, *ofilter.graph, ofilter, ofilter.out_tmp.get()) < 0)
        throw EAVError("Error configuring filter.");
    ofilter.out_tmp.reset();
}

// Only ties the two streams together; BuildFilterGraph makes the libavfilter graph later from
// ost->avfilter. The plain pointers stored in the streams and filters stay valid as
// run.filtergraphs grows, because the vector holds unique_ptrs and the graph objects don't move.
void CreateSimpleGraph(TRun& run, InputStream* ist, OutputStream* ost)
{
    auto fg = std::make_unique<TAVFilterGraph>();
    fg->index = static_cast<int>(run.filtergraphs.size());
    auto ifilter = std::make_unique<TInputFilter>();
    ifilter->ist = ist;
    ifilter->graph = fg.get();
    ist->filters.push_back(ifilter.get());
    fg->inputs.push_back(std::move(ifilter));
    auto ofilter = std::make_unique<TOutputFilter>();
    ofilter->ost = ost;
    ofilter->graph = fg.get();
    ofilter->type = ost->st->codecpar->codec_type;
    ost->filter = ofilter.get();
    fg->outputs.push_back(std::move(ofilter));
    run.filtergraphs.push_back(std::move(fg));
}

// Builds or rebuilds a graph from its text. A simple graph and a rebuilt complex one are completed
// and configured here. The first build of a complex graph stops after its sources, since its
// outputs have no streams yet. Returns a negative code or throws on failure.
int BuildFilterGraph(TRun& run, TAVFilterGraph& fg)
{
    const bool simple = fg.IsSimple();
    // Must be read before the reset below, after which fg.graph is set and a first build could not
    // be told from a rebuild.
    const bool firstComplexBuild = !simple && !fg.graph;
    const std::string desc = simple ? fg.outputs.at(0)->ost->avfilter : fg.graph_desc;

    // The filter contexts belong to the old graph and are freed with it, so the pointers are
    // cleared first. Frames still held inside the old graph are lost at the reset.
    for (auto& in : fg.inputs)
        in->filter = nullptr;
    for (auto& out : fg.outputs)
        out->filter = nullptr;
    fg.graph.reset(avfilter_graph_alloc());
    if (!fg.graph)
        throw EAVError("Can not allocate memory for filter graph");
    AVFilterGraph* graph = fg.graph.get();

    if (simple) {
        OutputStream* ost = fg.outputs[0]->ost;
        // These flags apply to the scalers libavfilter inserts by itself for format conversion.
        // The graph frees the string with its own allocator, hence av_strdup.
        graph->scale_sws_opts = av_strdup(Format("flags=0x%X", static_cast<unsigned>(ost->sws_flags)).c_str());
        if (const AVDictionaryEntry* e = av_dict_get(ost->encoder_opts.get(), "threads", nullptr, 0))
            av_opt_set(graph, "threads", e->value, 0);
    }

    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    int ret = avfilter_graph_parse2(graph, desc.c_str(), &inputs, &outputs);
    // The lists of open pads are owned from here on, so that the early returns and throws below
    // free them too.
    FilterInOutPtr inOwner(inputs), outOwner(outputs);
    if (ret < 0)
        return ret;

    // A simple graph has one prepared entry on each side, so a text that opens more or fewer pads
    // can't be matched to them.
    if (simple && (!inputs || inputs->next || !outputs || outputs->next))
        throw EAVError("simple filtergraph does not have exactly one input and output");

    // Bound only once. A rebuild keeps the entries in fg.inputs, since binding again would add
    // duplicates and could pick other streams.
    if (firstComplexBuild)
        for (AVFilterInOut* cur = inputs; cur; cur = cur->next)
            BindGraphInput(run, fg, cur);

    size_t i = 0;
    // Pad and entry are paired by position. This holds for rebuilds too, because the same text
    // yields its open pads in the same order.
    for (AVFilterInOut* cur = inputs; cur; cur = cur->next, ++i) {
        if (i >= fg.inputs.size())
            return AVERROR(EINVAL);
        ret = BuildGraphInput(run, fg, *fg.inputs[i], cur);
        if (ret < 0)
            return ret;
    }
    inOwner.reset();

    if (firstComplexBuild) {
        AVFilterInOut* cur = outOwner.release();
        while (cur) {
            AVFilterInOut* next = cur->next;
            // Each node is cut off from the list before it gets its own owner. Freeing a node
            // frees what follows it as well, so an uncut list would be freed more than once.
            cur->next = nullptr;
            auto ofilter = std::make_unique<TOutputFilter>();
            ofilter->graph = &fg;
            ofilter->type = PadType(cur, false);
            ofilter->out_tmp.reset(cur);
            fg.outputs.push_back(std::move(ofilter));
            cur = next;
        }
        return 0;
    }

    i = 0;
    for (AVFilterInOut* cur = outputs; cur; cur = cur->next, ++i) {
        // Reached by simple graphs and by rebuilds. An output not yet bound to a stream has no
        // encoder to build a sink for, so the build fails.
        if (i >= fg.outputs.size() || !fg.outputs[i]->ost)
            return AVERROR(EINVAL);
        ret = BuildGraphOutput(run, fg, *fg.outputs[i], cur);
        if (ret < 0)
            return ret;
    }
    outOwner.reset();
    ret = avfilter_graph_config(graph, nullptr);
    if (ret < 0)
        return ret;

    // Matters when a graph is rebuilt after its encoder was opened: the new sink doesn't know the
    // encoder's frame size. Encoders without variable frame sizes need exactly that many samples
    // per frame, for example 1024, so the sink is told to regroup them.
    for (auto& out : fg.outputs) {
        OutputStream* ost = out->ost;
        if (ost && ost->encoder_opened && ost->enc && ost->enc->type == AVMEDIA_TYPE_AUDIO &&
            !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && ost->enc_ctx->frame_size > 0)
            av_buffersink_set_frame_size(out->filter, static_cast<unsigned>(ost->enc_ctx->frame_size));
    }
    return 0;
}

bool GraphReadsStream(const TAVFilterGraph& fg, const InputStream* ist)
{
    for (const auto& in : fg.inputs)
        if (in->ist == ist)
            return true;
    return false;
}

// Turns a frame's display matrix into the EXIF code that InsertOrientationFilters takes. 0 stands
// for an upright picture as well as for a missing, short or skewed matrix, and BuildVideoSource
// treats a stored 0 as a reason to use the stream's rotation.
int FrameOrientation(const AVFrame* frame)
{
    const AVFrameSideData* sd = frame ? av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX) : nullptr;
    if (!sd || sd->size < 9 * sizeof(int32_t))
        return 0;
    const auto* m = reinterpret_cast<const int32_t*>(sd->data);
    // Only the signs of the 2x2 part matter for quarter turns and flips.
    const auto sign = [](int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    // Elements 0, 1, 3 and 4 of the 3x3 matrix hold the turn and the mirroring. Signs of 0, 1, -1,
    // 0 give code 6, a clockwise quarter turn; -1, 0, 0, -1 give code 3, a half turn.
    const int a = sign(m[0]), b = sign(m[1]), c = sign(m[3]), d = sign(m[4]);
    if (b == 0 && c == 0) {
        if (a < 0 && d > 0) return 2;
        if (a < 0 && d < 0) return 3;
        if (a > 0 && d < 0) return 4;
        return 0;
    }
    if (a == 0 && d == 0) {
        if (b > 0 && c > 0) return 5;
        if (b > 0 && c < 0) return 6;
        if (b < 0 && c < 0) return 7;
        if (b < 0 && c > 0) return 8;
    }
    return 0;
}

// Rebuilds the graphs that read this stream, each one once even if the stream feeds several of its
// inputs. The sources are made from the stream's resample_* values, so these have to be updated
// before the call.
void ReinitFilters(TRun& run, InputStream& ist)
{
    for (auto& fg : run.filtergraphs) {
        if (GraphReadsStream(*fg, &ist) && BuildFilterGraph(run, *fg) < 0)
            throw EAVError("Error reinitializing filters");
    }
}

}  // namespace vantelo::convert
