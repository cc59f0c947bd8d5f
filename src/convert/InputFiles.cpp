/*
 * Turns option lines and file names into the opened inputs that a run reads from. ParseOptionLines
 * fills the run's two option dictionaries; OpenInputFile uses them up for one input and clears
 * them, so the lines have to be parsed again before the next input is opened. Each open appends
 * one InputFile, and its streams go to the end of a flat list shared by all inputs.
 * ResolveStreamMaps and ApplyTSScales look only at what has been opened so far, so they belong
 * after the opens they refer to.
 */
#include "InputFiles.h"

#include "runtime/OptionTables.h"
#include "runtime/AVError.h"
#include "runtime/InputRegistry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vantelo::convert {

// FFmpeg polls this during blocking I/O, and a nonzero answer makes the pending call give up.
// `opaque` is the run itself, so the run must outlive every context that holds this callback.
int TRun::InputInterrupted(void* opaque)
{
    const TRun* run = static_cast<const TRun*>(opaque);
    return run->closing.load() || (run->host && run->host->StopRequested()) ? 1 : 0;
}

// av_dict_free also nulls the pointer, so the next option starts a new dictionary and the
// destructor can free again without harm.
void TRun::ResetOptions()
{
    av_dict_free(&codec_opts);
    av_dict_free(&format_opts);
}

TRun::~TRun()
{
    av_dict_free(&codec_opts);
    av_dict_free(&format_opts);
    av_dict_free(&swr_opts);
    av_dict_free(&resample_opts);
}

// An empty description counts as simple too, because all_of is true for an empty range.
bool TAVFilterGraph::IsSimple() const
{
    return std::all_of(graph_desc.begin(), graph_desc.end(), [](unsigned char c) { return std::isspace(c); });
}

void ParseOptionLines(TRun& run, const TStringList& lines)
{
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string key = lines.Names(i);
        if (key.empty())
            continue;
        // The result is dropped on purpose of the loop going on: an unknown key does not stop the
        // remaining lines.
        RouteOption(key, lines.ValueFromIndex(i), &run.codec_opts, &run.format_opts);
    }
}

// Base 0 lets the prefix choose the radix: "0x10:v" gives 16 with `end` 4, and "010" gives 8.
// errno is cleared first because strtol leaves it alone on success; a number too large for long
// sets it and returns false. A minus sign is accepted, so callers must check the range.
bool ReadLeadingInt(const std::string& text, long& value, size_t& end)
{
    const char* s = text.c_str();
    char* e = nullptr;
    errno = 0;
    value = std::strtol(s, &e, 0);
    end = static_cast<size_t>(e - s);
    return e != s && errno == 0;
}

namespace {

// Appends in demuxer order, so stream j of a file sits at the file's ist_index + j in
// run.input_streams.
void AddInputStreams(TRun& run, int fileIndex, AVFormatContext* ic)
{
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        auto ist = std::make_unique<InputStream>();
        ist->file_index = fileIndex;
        ist->st = st;
        ist->discard = 1;
        // Every stream starts out discarded, which lets the demuxer skip its packets for as long
        // as this setting stands.
        st->discard = AVDISCARD_ALL;
        ist->ts_scale = 1.0;
        ist->filter_in_rescale_delta_last = AV_NOPTS_VALUE;
        const AVCodecParameters* par = st->codecpar;
        ist->dec = avcodec_find_decoder(par->codec_id);
        if (par->codec_type == AVMEDIA_TYPE_SUBTITLE || par->codec_type == AVMEDIA_TYPE_DATA) {
            // A decoder chosen by name applies to subtitle and data streams only, and an unknown
            // name keeps the default one. This has to happen before the options are filtered and
            // the context is allocated, as both depend on ist->dec.
            const std::string& name = run.opts.SubtitleOptions.SubtitleCodecName;
            if (!name.empty())
                if (const AVCodec* named = avcodec_find_decoder_by_name(name.c_str()))
                    ist->dec = named;
        }
        ist->decoder_opts = FilterCodecOptions(run.codec_opts, par->codec_id, ic, st, ist->dec);
        ist->dec_ctx.reset(avcodec_alloc_context3(ist->dec));
        if (!ist->dec_ctx)
            throw EAVError("Error allocating the decoder context.");
        if (avcodec_parameters_to_context(ist->dec_ctx.get(), par) < 0)
            throw EAVError("Error initializing the decoder context.");
        ist->dec_ctx->pkt_timebase = st->time_base;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ist->resample_width = ist->dec_ctx->width;
            ist->resample_height = ist->dec_ctx->height;
            ist->resample_pix_fmt = ist->dec_ctx->pix_fmt;
            ist->top_field_first = -1;
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (ist->dec_ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && ist->dec_ctx->ch_layout.nb_channels > 0) {
                // The channel count is known here but not the speaker order, so the default layout
                // for that count is used, such as stereo for 2. The count is saved first because
                // the uninit call zeroes the layout.
                int n = ist->dec_ctx->ch_layout.nb_channels;
                av_channel_layout_uninit(&ist->dec_ctx->ch_layout);
                av_channel_layout_default(&ist->dec_ctx->ch_layout, n);
            }
            ist->resample_sample_fmt = ist->dec_ctx->sample_fmt;
            ist->resample_sample_rate = ist->dec_ctx->sample_rate;
            ist->resample_channels = ist->dec_ctx->ch_layout.nb_channels;
            av_channel_layout_copy(&ist->resample_channel_layout, &ist->dec_ctx->ch_layout);
            break;
        default: break;
        }
        run.input_streams.push_back(std::move(ist));
    }
}

}  // namespace

// Inputs must be opened in index order: the streams record `index` as their file_index, while the
// file itself lands at the end of run.input_files, and the two have to agree.
void OpenInputFile(TRun& run, int index)
{
    const std::string& filename = run.inputFiles[static_cast<size_t>(index)];
    const TAVConvertOptions& o = run.opts;

    AVFormatContext* ic = avformat_alloc_context();
    if (!ic)
        throw EAVError("Out of memory", AVERROR(ENOMEM));

    const AVInputFormat* fmt = nullptr;
    if (index < o.InputFormats.Count()) {
        // A blank entry trims down to an empty name and leaves `fmt` null, so the library detects
        // the format itself.
        std::string name = o.InputFormats[index];
        name.erase(0, name.find_first_not_of(" \t\r\n"));
        name.erase(name.find_last_not_of(" \t\r\n") + 1);
        if (!name.empty()) {
            fmt = av_find_input_format(name.c_str());
            if (!fmt) {
                // No owner holds the context yet, so it is freed by hand before the throw.
                avformat_free_context(ic);
                throw EAVError(Format("Unknow input format %s", name.c_str()));
            }
        }
    }

    // Asks whether the forced demuxer declares an option. No demuxer instance exists yet, so the
    // search runs on the class alone. Without a forced format the answer is no, and channels and
    // framerate are not passed on.
    auto hasPrivate = [&](const char* opt) {
        return fmt && fmt->priv_class && av_opt_find(const_cast<AVClass**>(&fmt->priv_class), opt, nullptr, 0,
                                                     AV_OPT_SEARCH_FAKE_OBJ);
    };
    if (o.AudioOptions.AudioSampleRate)
        av_dict_set_int(&run.format_opts, "sample_rate", o.AudioOptions.AudioSampleRate, 0);
    if (o.AudioOptions.AudioChannels && hasPrivate("channels"))
        av_dict_set_int(&run.format_opts, "channels", o.AudioOptions.AudioChannels, 0);
    if (o.VideoOptions.InputFrameRate.num && hasPrivate("framerate"))
        av_dict_set(&run.format_opts, "framerate",
                    Format("%d/%d", o.VideoOptions.InputFrameRate.num, o.VideoOptions.InputFrameRate.den).c_str(), 0);
    if (run._FrameWidth && run._FrameHeight)
        av_dict_set(&run.format_opts, "video_size", Format("%dx%d", run._FrameWidth, run._FrameHeight).c_str(), 0);
    if (o.VideoOptions.FramePixFormat != -1)
        if (const char* pf = av_get_pix_fmt_name(static_cast<AVPixelFormat>(o.VideoOptions.FramePixFormat)))
            av_dict_set(&run.format_opts, "pixel_format", pf, 0);

    // Stop (and the run's end) reaches every wait inside the library: a
    // connection that never answers, a probe or a read that stalls.
    ic->interrupt_callback.callback = &TRun::InputInterrupted;
    ic->interrupt_callback.opaque = &run;

    ic->video_codec_id = AV_CODEC_ID_NONE;
    ic->audio_codec_id = AV_CODEC_ID_NONE;
    ic->subtitle_codec_id = AV_CODEC_ID_NONE;

    bool scanSet = false;
    // A value set by the user wins. scanSet remembers that the entry was added here, so only then
    // is it removed after the open.
    if (!av_dict_get(run.format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
        av_dict_set(&run.format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        scanSet = true;
    }
    // A file, a URL, or an input registered by name ("vantelo-input:<name>").
    int err = OpenFormatInput(&ic, filename, fmt, &run.format_opts);
    if (err < 0)  // avformat_open_input frees the context on failure
        throw EAVError(Format("Could not open file:%s error(%d)!", filename.c_str(), err), err);
    // From here a throw frees the context through `owner`; `ic` stays usable as a plain pointer
    // even after ownership moves into the InputFile.
    InputFormatPtr owner(ic);
    if (scanSet)
        av_dict_set(&run.format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);

    // Without a header, streams may show up only as packets are read, so probing gets ten times
    // the data and time.
    if (ic->ctx_flags & AVFMTCTX_NOHEADER) {
        ic->probesize *= 10;
        ic->max_analyze_duration *= 10;
    }

    if (o.ProgramID) {
        bool found = false;
        // Everything is switched off first and the wanted program's streams back on afterwards.
        // The other programs are marked only as programs, so a stream they share with the wanted
        // one stays enabled.
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            ic->streams[i]->discard = AVDISCARD_ALL;
        for (unsigned i = 0; i < ic->nb_programs; ++i) {
            AVProgram* p = ic->programs[i];
            if (p->id == o.ProgramID) {
                found = true;
                for (unsigned j = 0; j < p->nb_stream_indexes; ++j)
                    ic->streams[p->stream_index[j]]->discard = AVDISCARD_DEFAULT;
            } else {
                p->discard = AVDISCARD_ALL;
            }
        }
        if (!found)
            throw EAVError("Specified program id not found");
    }

    // Probe with each stream's decoder options.
    {
        std::vector<AVDictionary*> probeOpts(ic->nb_streams, nullptr);
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            probeOpts[i] = FilterCodecOptions(run.codec_opts, ic->streams[i]->codecpar->codec_id, ic, ic->streams[i],
                                              nullptr).release();
        // Probing can add streams, so the old count is kept to free exactly the dictionaries
        // allocated above.
        const unsigned before = ic->nb_streams;
        int ret = avformat_find_stream_info(ic, probeOpts.empty() ? nullptr : probeOpts.data());
        for (unsigned i = 0; i < before; ++i)
            av_dict_free(&probeOpts[i]);
        // A probe error is tolerated as long as at least one stream is known.
        if (ret < 0 && ic->nb_streams == 0)
            throw EAVError(Format("Could not find codec parameters:%d!", ret), ret);
    }

    // Microseconds on the container's own clock: a StartTime of 5000000 in a file starting at
    // 1400000 gives 6400000. The seek may land earlier but not later. ts_offset below subtracts
    // the same value, so with no InputTSOffset that point becomes zero.
    int64_t timestamp = o.StartTime;
    if (ic->start_time != AV_NOPTS_VALUE)
        timestamp += ic->start_time;
    if (o.StartTime != 0 || o.ForceSeek)
        avformat_seek_file(ic, -1, INT64_MIN, timestamp, timestamp, 0);  // a failed seek is ignored

    if (ic->duration > 0)
        run.stats().Duration = static_cast<double>(ic->duration) / AV_TIME_BASE;
    // avio_size returns a negative error when the size is unknown, which is stored as 0.
    if (index == 0)
        run.stats().SourceFileSize = ic->pb ? std::max<int64_t>(0, avio_size(ic->pb)) : 0;

    auto file = std::make_unique<InputFile>();
    // Taken before AddInputStreams grows the list, so it points at this file's first stream.
    file->ist_index = static_cast<int>(run.input_streams.size());
    AddInputStreams(run, index, ic);
    file->ts_offset = o.InputTSOffset - timestamp;
    file->nb_streams = static_cast<int>(ic->nb_streams);
    file->rate_emu = o.RateEmu;
    file->recording_time = o.RecordingTime == 0 ? INT64_MAX : o.RecordingTime;
    file->start_time = o.StartTime;
    file->ctx = std::move(owner);
    run.input_files.push_back(std::move(file));

    run.ResetOptions();
}

// Each line is a file index and an optional stream specifier: "1:v" selects all video streams of
// the second input, and a bare "1" selects all its streams. The old result is cleared first, so
// the maps can be resolved again after more inputs are opened.
void ResolveStreamMaps(TRun& run)
{
    run.stream_maps.clear();
    const TStringList& maps = run.opts.StreamMaps;
    for (int m = 0; m < maps.Count(); ++m) {
        std::string line = maps[m];
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
        long fileIndex = 0;
        size_t end = 0;
        if (!ReadLeadingInt(line, fileIndex, end))
            fileIndex = -1;
        if (fileIndex < 0 || fileIndex >= static_cast<long>(run.inputFiles.size()))
            throw EAVError(Format("Invalid input file index:%d", static_cast<int>(fileIndex)));
        // The index is valid but that input is not open yet, so the line is passed over without an
        // error.
        if (fileIndex >= static_cast<long>(run.input_files.size()))
            continue;
        std::string specifier = line.substr(end);
        if (!specifier.empty() && specifier[0] == ':')
            specifier.erase(0, 1);
        AVFormatContext* ic = run.input_files[static_cast<size_t>(fileIndex)]->ctx.get();
        for (unsigned j = 0; j < ic->nb_streams; ++j) {
            if (avformat_match_stream_specifier(ic, ic->streams[j], specifier.c_str()) > 0)
                run.stream_maps.push_back({static_cast<int>(fileIndex), static_cast<int>(j), static_cast<int>(fileIndex),
                                           static_cast<int>(j)});
        }
    }
}

// StreamIndex counts across all inputs: if the first has two streams, index 2 is the first stream
// of the second. Entries out of range are ignored.
void ApplyTSScales(TRun& run)
{
    for (const auto& s : run.opts.InputTSScale) {
        if (s.StreamIndex >= 0 && s.StreamIndex < static_cast<int>(run.input_streams.size()))
            run.input_streams[static_cast<size_t>(s.StreamIndex)]->ts_scale = s.Scale;
    }
}

}  // namespace vantelo::convert
