/*
 * Opens an output file for a run and fills it with streams. OpenOutputFile resolves the audio and
 * video parameters into TRun, allocates the muxer, then takes streams from complex graph outputs,
 * from the stream maps or, without maps, from the best matching inputs. Mapped and automatically
 * chosen streams pass through NewTypedStream, which calls NewOutputStream for the common part
 * (encoder choice, context, dictionaries) and then adds per-type settings. The run's option
 * dictionaries are shared input to these steps and are reset at the end, so they must be filled
 * again before another file is opened.
 */
#include "OutputFiles.h"

#include "FilterGraphs.h"
#include "InputFiles.h"
#include "MessageBox.h"
#include "runtime/AVError.h"

#include <cmath>
#include <filesystem>
#include <strings.h>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vantelo::convert {

namespace {

// An all-blank string comes back empty: the first erase removes everything, and in the second npos
// + 1 wraps to 0, which is harmless on an empty string.
std::string Trimmed(std::string s)
{
    s.erase(0, s.find_first_not_of(" \t\r\n"));
    s.erase(s.find_last_not_of(" \t\r\n") + 1);
    return s;
}

// Has three outcomes: an empty name takes the container's default codec, "copy" in any letter case
// sets stream_copy and leaves enc null, and another name must match an encoder of the stream's own
// type. codec_type must already be set on the stream, since both the guess and the type check read
// it.
void ChooseEncoder(TRun& run, TOutputFile& of, OutputStream& ost, const std::string& name)
{
    AVFormatContext* s = of.ctx.get();
    if (name.empty()) {
        // The guess may have no encoder in this build; enc then stays null without an error here.
        const AVCodecID id = av_guess_codec(s->oformat, nullptr, s->url, nullptr, ost.st->codecpar->codec_type);
        ost.st->codecpar->codec_id = id;
        ost.enc = avcodec_find_encoder(id);
        return;
    }
    if (strcasecmp(name.c_str(), "copy") == 0) {
        ost.stream_copy = true;
        return;
    }
    ost.enc = avcodec_find_encoder_by_name(name.c_str());
    if (!ost.enc)
        throw EAVError("Unknown Codec Name " + name);
    if (ost.enc->type != ost.st->codecpar->codec_type)
        throw EAVError("Invalid codec type");
    ost.st->codecpar->codec_id = ost.enc->id;
}

// Zero or a negative aspect gives 0/0, the "not set" value of frame_aspect_ratio. Otherwise
// numerator and denominator are kept to at most 255, so 1.7778 becomes 16/9.
AVRational AspectToRational(float aspect)
{
    AVRational r{0, 0};
    if (aspect > 0)
        r = av_d2q(aspect, 255);
    return r;
}

// Picks the video stream with the largest picture area, or -1 when none qualifies. On a tie the
// earlier stream wins, because only a greater score replaces the best.
int ChooseVideoSource(TRun& run, const AVOutputFormat* ofmt)
{
    // Containers that answer with the APIC tag hold video only as attached pictures, so for them
    // just the attached pictures of the inputs qualify.
    const bool wantsAPIC = avformat_query_codec(ofmt, ofmt->video_codec, 0) == MKTAG('A', 'P', 'I', 'C');
    int best = -1;
    int64_t bestScore = 0;
    for (size_t i = 0; i < run.input_streams.size(); ++i) {
        AVStream* st = run.input_streams[i]->st;
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const bool attached = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
        // Widened before multiplying so that large dimensions can't overflow int.
        int64_t score = static_cast<int64_t>(st->codecpar->width) * st->codecpar->height;
        if (wantsAPIC) {
            if (!attached)
                continue;
        } else if (attached) {
            // Cover art counts as one pixel: a 3000x3000 cover loses to a 320x240 video (76800)
            // but is still chosen when it is the only picture.
            score = 1;
        }
        // The test for best < 0 accepts a first candidate whose size is unknown and whose score is
        // therefore 0.
        if (best < 0 || score > bestScore) {
            bestScore = score;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Picks the audio stream with the most channels; the first one wins a tie. Starting at -1 lets a
// stream that reports 0 channels still be chosen.
int ChooseAudioSource(TRun& run)
{
    int best = -1, bestChannels = -1;
    for (size_t i = 0; i < run.input_streams.size(); ++i) {
        AVStream* st = run.input_streams[i]->st;
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (st->codecpar->ch_layout.nb_channels > bestChannels) {
            bestChannels = st->codecpar->ch_layout.nb_channels;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Returns the first usable subtitle stream. With a codec named in the options that is simply the
// first one; otherwise its kind must suit the container's default subtitle codec.
int ChooseSubtitleSource(TRun& run, const AVOutputFormat* ofmt)
{
    const bool named = !run.opts.SubtitleOptions.SubtitleCodecName.empty();
    const AVCodecDescriptor* outDesc = avcodec_descriptor_get(ofmt->subtitle_codec);
    for (size_t i = 0; i < run.input_streams.size(); ++i) {
        AVStream* st = run.input_streams[i]->st;
        if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        if (named)
            return static_cast<int>(i);
        const AVCodecDescriptor* inDesc = avcodec_descriptor_get(st->codecpar->codec_id);
        const int mask = AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB;
        // Text goes with text and bitmap with bitmap, since one can't be encoded as the other. A
        // descriptor without properties says nothing about its kind and is accepted.
        if (inDesc && outDesc &&
            ((inDesc->props & outDesc->props & mask) || !inDesc->props || !outDesc->props))
            return static_cast<int>(i);
    }
    return -1;
}

// Used for mapped streams; the automatic selection tests the same flags itself. Types without a
// switch, such as attachments, are never disabled.
bool TypeDisabled(const TAVConvertOptions& o, AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return o.VideoOptions.VideoDisable;
    case AVMEDIA_TYPE_AUDIO: return o.AudioOptions.AudioDisable;
    case AVMEDIA_TYPE_SUBTITLE: return o.SubtitleOptions.SubtitleDisable;
    case AVMEDIA_TYPE_DATA: return o.DataOptions.DataDisable;
    default: return false;
    }
}

}  // namespace

OutputStream& NewTypedStream(TRun& run, int fileIndex, AVMediaType type, int source)
{
    const TAVConvertOptions& o = run.opts;
    // Decides stream_copy for the named types, so the cases below can test it and leave before
    // touching encoder settings.
    OutputStream& ost = NewOutputStream(run, fileIndex, type, source);
    AVCodecContext* enc = ost.enc_ctx.get();
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: {
        const TVideoOptions& v = o.VideoOptions;
        // Set ahead of the stream copy exit, so a display aspect from the options is recorded for
        // copied video too.
        ost.frame_aspect_ratio = AspectToRational(v.FrameAspectRatio);
        if (ost.stream_copy)
            break;
        // A zero numerator means no forced rate. A zero denominator is read as 1, so 25/0 becomes
        // 25/1.
        if (v.FrameRate.num)
            ost.frame_rate = AVRational{v.FrameRate.num, v.FrameRate.den ? v.FrameRate.den : 1};
        enc->width = run._FrameWidth;
        enc->height = run._FrameHeight;
        enc->pix_fmt = static_cast<AVPixelFormat>(v.FramePixFormat);
        enc->bits_per_raw_sample = 0;
        ost.st->sample_aspect_ratio = enc->sample_aspect_ratio;
        if (v.IntraOnly)
            enc->gop_size = 0;
        // The library wants quality in lambda units, 118 per quantiser step: a qscale of 2.5 gives
        // 295. Zero leaves the encoder's own rate control in place.
        if (v.VideoQscale != 0) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = static_cast<int>(std::trunc(FF_QP2LAMBDA * v.VideoQscale));
        }
        // Pass is a bit mask, so 3 both reads and writes statistics. The flag goes into the
        // context and the dictionary; appending keeps flags already given there, and pass 3 adds
        // "+pass1+pass2".
        if (v.Pass() & 1) {
            enc->flags |= AV_CODEC_FLAG_PASS1;
            av_dict_set(DictOut(ost.encoder_opts), "flags", "+pass1", AV_DICT_APPEND);
        }
        if (v.Pass() & 2) {
            enc->flags |= AV_CODEC_FLAG_PASS2;
            av_dict_set(DictOut(ost.encoder_opts), "flags", "+pass2", AV_DICT_APPEND);
        }
        // An empty filter text becomes the pass-through filter, so the stream always has a graph
        // description; audio does the same with "anull".
        ost.avfilter = o.FilterOptions.VideoFilters.empty() ? "null" : o.FilterOptions.VideoFilters;
        break;
    }
    case AVMEDIA_TYPE_AUDIO: {
        const TAudioOptions& a = o.AudioOptions;
        // Placed before the stream copy exit because the tag also matters for copied audio.
        if (a.AudioCodecTag)
            enc->codec_tag = static_cast<unsigned>(a.AudioCodecTag);
        if (ost.stream_copy)
            break;
        // Values at or below -99999 mean "not set"; zero and ordinary negative numbers are real
        // quality values here.
        if (a.AudioQScale > -99999) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = static_cast<int>(std::trunc(FF_QP2LAMBDA * a.AudioQScale));
        }
        if (run._AudioChannels)
            av_channel_layout_default(&enc->ch_layout, run._AudioChannels);
        enc->sample_fmt = static_cast<AVSampleFormat>(run._AudioSampleFmt);
        if (run._AudioSampleRate)
            enc->sample_rate = run._AudioSampleRate;
        ost.avfilter = o.FilterOptions.AudioFilters.empty() ? "anull" : o.FilterOptions.AudioFilters;
        break;
    }
    // Data has no encoding path, so it is copied whatever ChooseEncoder found.
    case AVMEDIA_TYPE_DATA: ost.stream_copy = true; break;
    case AVMEDIA_TYPE_ATTACHMENT:
        ost.stream_copy = true;
        // Both flags are set from the start (1 | 2 = 3), so no packets are awaited for an
        // attachment.
        ost.finished = ENCODER_FINISHED | MUXER_FINISHED;
        break;
    case AVMEDIA_TYPE_SUBTITLE: break;
    default:
        if (!ost.stream_copy)
            throw EAVError("Unknown stream encoding not supported yet (only streamcopy)");
        break;
    }
    return ost;
}

// The run owns the new stream through a unique_ptr, so the returned reference stays valid when
// output_streams grows. The file must already be in run.output_files.
OutputStream& NewOutputStream(TRun& run, int fileIndex, AVMediaType type, int sourceIndex)
{
    const TAVConvertOptions& o = run.opts;
    TOutputFile& of = *run.output_files[static_cast<size_t>(fileIndex)];
    AVFormatContext* oc = of.ctx.get();
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st)
        throw EAVError("Could not alloc stream.");
    auto owner = std::make_unique<OutputStream>();
    OutputStream& ost = *owner;
    ost.file_index = fileIndex;
    ost.index = static_cast<int>(oc->nb_streams) - 1;
    ost.st = st;
    st->codecpar->codec_type = type;
    // Handed to the run before the steps that can throw; st itself belongs to the muxer context.
    run.output_streams.push_back(std::move(owner));

    std::string codecName, bsfs;
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        // The copy switch wins over a codec name given at the same time.
        codecName = o.VideoOptions.VideoStreamCopy ? "copy" : o.VideoOptions.VideoCodecName;
        bsfs = o.FilterOptions.VideoBitstreamFilters;
        break;
    case AVMEDIA_TYPE_AUDIO:
        codecName = o.AudioOptions.AudioStreamCopy ? "copy" : o.AudioOptions.AudioCodecName;
        bsfs = o.FilterOptions.AudioBitstreamFilters;
        break;
    case AVMEDIA_TYPE_SUBTITLE: codecName = o.SubtitleOptions.SubtitleCodecName; break;
    default: break;
    }
    ChooseEncoder(run, of, ost, codecName);

    // Must follow ChooseEncoder: the context takes its defaults from the chosen encoder. With a
    // null encoder, as for stream copy, it is a generic context.
    ost.enc_ctx.reset(avcodec_alloc_context3(ost.enc));
    if (!ost.enc_ctx)
        throw EAVError("Error allocating the encoding context.\\n");
    ost.enc_ctx->codec_type = type;
    ost.max_frames = INT64_MAX;
    ost.encoder_opts = FilterCodecOptions(run.codec_opts, ost.enc ? ost.enc->id : AV_CODEC_ID_NONE, oc, st, ost.enc);

    // The list uses the library's syntax ("name=opt=value:opt=value,name2"),
    // so a filter can carry its options; it is initialised once the stream's
    // parameters are known (InitBitstreamFilters).
    bsfs = Trimmed(bsfs);
    if (!bsfs.empty()) {
        AVBSFContext* ctx = nullptr;
        const int ret = av_bsf_list_parse_str(bsfs.c_str(), &ctx);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Bitstream filters '%s': %s\n", bsfs.c_str(), AVErrorText(ret).c_str());
            throw EAVError("Unknown bitstream filter", ret);
        }
        // The parser returns one context for the whole chain, so this vector gets a single entry
        // however many filters the text lists.
        ost.bitstream_filters.emplace_back(ctx);
    }

    // Such containers keep codec headers in the file header instead of in the packets. The flag
    // has to be present before the encoder is opened.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        ost.enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    ost.sws_flags = o.SwsFlags;
    {
        // Each stream owns copies, because the run's dictionaries serve every stream of the file
        // and are freed by ResetOptions.
        AVDictionary* d = nullptr;
        av_dict_copy(&d, run.swr_opts, 0);
        // 24-bit samples travel in 32-bit containers, so the resampler is told how many bits
        // count.
        if (ost.enc && av_get_exact_bits_per_sample(ost.enc->id) == 24)
            av_dict_set(&d, "output_sample_bits", "24", 0);
        ost.swr_opts.reset(d);
        AVDictionary* r = nullptr;
        av_dict_copy(&r, run.resample_opts, 0);
        ost.resample_opts.reset(r);
    }

    ost.source_index = sourceIndex;
    if (sourceIndex >= 0) {
        InputStream* ist = run.input_streams[static_cast<size_t>(sourceIndex)].get();
        ost.sync_ist = ist;
        // Input streams start out discarded; both the run's own flag and the library's must be
        // cleared for packets to arrive. A source of -1 skips this, as a graph feeds the stream.
        ist->discard = 0;
        ist->st->discard = AVDISCARD_NONE;
    }
    ost.last_mux_dts = AV_NOPTS_VALUE;
    return ost;
}

// The order matters: the file joins the run before its streams are made, streams exist before the
// options are reset, and the dictionary is complete before it is handed on. Files must be opened
// in index order, since each is appended to output_files and looked up again by index.
void OpenOutputFile(TRun& run, int index)
{
    const TAVConvertOptions& o = run.opts;
    const std::string& filename = run.outputFiles[static_cast<size_t>(index)];

    // Resolved parameters come from this run's options only.
    if (o.AudioOptions.AudioChannels)
        run._AudioChannels = o.AudioOptions.AudioChannels;
    if (o.AudioOptions.AudioSampleRate)
        run._AudioSampleRate = o.AudioOptions.AudioSampleRate;
    // The options' enum lies one above the library's, so 2 is passed on as 1. sfAuto becomes -1,
    // the library's "none".
    run._AudioSampleFmt = o.AudioOptions.AudioSampleFmt() == sfAuto ? -1 : static_cast<int>(o.AudioOptions.AudioSampleFmt()) - 1;
    if (o.VideoOptions.FrameWidth)
        run._FrameWidth = o.VideoOptions.FrameWidth;
    if (o.VideoOptions.FrameHeight)
        run._FrameHeight = o.VideoOptions.FrameHeight;
    if (run._FrameWidth < 0 || run._FrameHeight < 0)
        run.host->Message("crop dimensions are outside the range of the original image.");

    // Writing over an input would destroy what is being read.
    for (const auto& input : run.inputFiles) {
        std::error_code ec;
        // Compares file identity, not spelling, so a link or a relative path to an input is caught
        // too. The error_code form keeps an output that doesn't exist yet from throwing.
        if (std::filesystem::equivalent(input, filename, ec))
            throw EAVError(Format("Output file %s is also an input file", filename.c_str()));
    }

    auto file = std::make_unique<TOutputFile>();
    // Position of this file's first stream in the run-wide list, so it must be read before any
    // stream is added.
    file->ost_index = static_cast<int>(run.output_streams.size());
    file->recording_time = o.RecordingTime == 0 ? INT64_MAX : o.RecordingTime;
    file->start_time = 0;
    file->limit_filesize = o.LimitFileSize;
    {
        AVDictionary* d = nullptr;
        av_dict_copy(&d, run.format_opts, 0);
        file->opts.reset(d);
    }

    const std::string fmtName = Trimmed(o.OutputFormat);
    AVFormatContext* oc = nullptr;
    // Without a format name the muxer is guessed from the file name's extension.
    avformat_alloc_output_context2(&oc, nullptr, fmtName.empty() ? nullptr : fmtName.c_str(), filename.c_str());
    if (!oc)
        throw EAVError(Format("Unable to find a suitable output format for %s", filename.c_str()));
    file->ctx.reset(oc);
    run.output_files.push_back(std::move(file));
    TOutputFile& of = *run.output_files.back();

    // Unlabelled outputs of complex graphs become streams of this file.
    bool videoFromGraph = false, audioFromGraph = false;
    for (auto& fg : run.filtergraphs) {
        for (auto& ofilter : fg->outputs) {
            // Skips outputs that are already bound and those with a label; only the rest belong to
            // this file by default.
            if (ofilter->ost || !ofilter->out_tmp || ofilter->out_tmp->name)
                continue;
            // Remembered so the automatic selection below doesn't add a second stream of the same
            // type.
            if (ofilter->type == AVMEDIA_TYPE_VIDEO)
                videoFromGraph = true;
            if (ofilter->type == AVMEDIA_TYPE_AUDIO)
                audioFromGraph = true;
            BindGraphOutput(run, *ofilter, index);
        }
    }

    if (!o.StreamMaps.Empty()) {
        // Every resolved entry is kept, also when one line matched several streams.
        for (const AVStreamMap& map : run.stream_maps) {
            // Maps number streams within their file, while input_streams is one flat list: a file
            // starting at 4 with stream 1 gives entry 5.
            const int src = run.input_files[static_cast<size_t>(map.file_index)]->ist_index + map.stream_index;
            const AVMediaType type = run.input_streams[static_cast<size_t>(src)]->st->codecpar->codec_type;
            if (TypeDisabled(o, type))
                continue;
            NewTypedStream(run, index, type, src);
            const int sync = run.input_files[static_cast<size_t>(map.sync_file_index)]->ist_index + map.sync_stream_index;
            // Replaces the source stream that NewOutputStream had set as the sync reference.
            run.output_streams.back()->sync_ist = run.input_streams[static_cast<size_t>(sync)].get();
        }
    } else {
        const AVOutputFormat* ofmt = oc->oformat;
        // A container without a default video codec for this name, such as a pure audio format,
        // gets no video stream.
        if (!o.VideoOptions.VideoDisable && !videoFromGraph &&
            av_guess_codec(ofmt, nullptr, filename.c_str(), nullptr, AVMEDIA_TYPE_VIDEO) != AV_CODEC_ID_NONE) {
            int src = ChooseVideoSource(run, ofmt);
            if (src >= 0)
                NewTypedStream(run, index, AVMEDIA_TYPE_VIDEO, src);
        }
        if (!o.AudioOptions.AudioDisable && !audioFromGraph &&
            av_guess_codec(ofmt, nullptr, filename.c_str(), nullptr, AVMEDIA_TYPE_AUDIO) != AV_CODEC_ID_NONE) {
            int src = ChooseAudioSource(run);
            if (src >= 0)
                NewTypedStream(run, index, AVMEDIA_TYPE_AUDIO, src);
        }
        // Needs either an encoder for the container's default subtitle codec or a codec named by
        // the options.
        if (!o.SubtitleOptions.SubtitleDisable &&
            (avcodec_find_encoder(ofmt->subtitle_codec) || !o.SubtitleOptions.SubtitleCodecName.empty())) {
            int src = ChooseSubtitleSource(run, ofmt);
            if (src >= 0)
                NewTypedStream(run, index, AVMEDIA_TYPE_SUBTITLE, src);
        }
    }

    for (int i = 0; i < o.MetaData.Count(); ++i) {
        const std::string name = o.MetaData.Names(i);
        // A name listed twice ends up with its last value.
        if (!name.empty())
            av_dict_set(&oc->metadata, name.c_str(), o.MetaData.ValueFromIndex(i).c_str(), 0);
    }

    // Formats that write one file per picture need a number pattern such as %03d in the name.
    if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !av_filename_number_test(oc->url))
        throw EAVError("unexpected error");

    // Formats with the no-file flag do their own output, so there is no I/O context to open.
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        std::filesystem::path folder = std::filesystem::path(filename).parent_path();
        if (!folder.empty() && folder.string().rfind("stream", 0) != 0) {
            std::error_code ec;
            // A failure is not reported here; if the folder is really missing, opening the file
            // below fails with the message.
            std::filesystem::create_directories(folder, ec);
        }
        // Protocol options are taken out of the file's option dictionary.
        AVDictionary* d = of.opts.release();
        int ret = avio_open2(&oc->pb, filename.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback, &d);
        // The library may have replaced the dictionary, so ownership is taken back before the
        // error check; otherwise a throw would leak it.
        of.opts.reset(d);
        if (ret < 0)
            throw EAVError(Format("Could not write to file %s", filename.c_str()), ret);
    }

    if (o.MuxerOptions.MuxPreload != 0) {
        AVDictionary* d = of.opts.release();
        // Seconds to microseconds: 0.5 is stored as 500000.
        av_dict_set_int(&d, "preload", std::lround(o.MuxerOptions.MuxPreload * AV_TIME_BASE), 0);
        of.opts.reset(d);
    }
    // In microseconds: the muxer holds packets back for at most 0.7 s while waiting for a sparse
    // stream.
    oc->max_interleave_delta = 700000;

    // Comes last because NewOutputStream copies from these dictionaries; afterwards nothing
    // carries over to the next file.
    run.ResetOptions();
}

}  // namespace vantelo::convert
