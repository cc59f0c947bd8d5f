// Opening and closing the decoder of each stream kind (a "component").
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

#include "player/DecoderOptions.h"
#include "player/TAVPlayer.h"
#include "runtime/AVError.h"

namespace vantelo {

namespace {
// Names the Quick Sync decoder for a codec. nullptr sends OpenDecoderContext straight to the
// software decoder.
const char* HardwareDecoderName(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_H264: return "h264_qsv";
    case AV_CODEC_ID_HEVC: return "hevc_qsv";
    case AV_CODEC_ID_VC1: return "vc1_qsv";
    case AV_CODEC_ID_MPEG2VIDEO: return "mpeg2_qsv";
    default: return nullptr;
    }
}
// Pictures per second up to which one decoding thread is used: 1080p at 30.
// One thread decodes 1080p H.264 at several times its speed; each frame
// thread costs a picture in flight and a decoder context with its tables
// (about 10 MB at 1080p), so threads are kept for larger or faster video.
constexpr double kOneThreadPixelRate = 1920.0 * 1088 * 30;
}  // namespace

// Gives the "threads" value by comparing pixels per second with the limit above. 1920 x 1080 at 30
// is 62,208,000, below 62,668,800, so "1"; the same size at 60 gives "auto". A null stream, as
// passed for sound and subtitles, or an unknown size also gives "auto".
const char* TAVPlayer::DecoderThreads(AVStream* video) const
{
    if (!video || video->codecpar->width <= 0 || video->codecpar->height <= 0)
        return "auto";
    const AVRational rate = av_guess_frame_rate(FIc.get(), video, nullptr);
    // An unknown rate counts as 30 pictures a second.
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30.0;
    const double pixels = static_cast<double>(video->codecpar->width) * video->codecpar->height * fps;
    return pixels <= kOneThreadPixelRate ? "1" : "auto";
}

// Hands out the list itself, not a copy, so the caller must hold streams_lock_ while using it.
// Types other than video and audio end up with the subtitle list.
std::vector<int>& TAVPlayer::IdxList(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return FVideoIdxList;
    case AVMEDIA_TYPE_AUDIO: return FAudioIdxList;
    default: return FSubtitleIdxList;
    }
}

// Takes the selected stream of one kind out of the lists and leaves that kind with no selection.
void TAVPlayer::DropStream(AVMediaType type)
{
    std::atomic<int>& sel = type == AVMEDIA_TYPE_VIDEO   ? FVideoStreamIndex
                            : type == AVMEDIA_TYPE_AUDIO ? FAudioStreamIndex
                                                         : FSubtitleStreamIndex;
    std::atomic<AVStream*>& st = type == AVMEDIA_TYPE_VIDEO   ? FVideoStream
                                 : type == AVMEDIA_TYPE_AUDIO ? FAudioStream
                                                              : FSubtitleStream;
    {
        std::lock_guard g(streams_lock_);
        auto& list = IdxList(type);
        auto& props = type == AVMEDIA_TYPE_VIDEO   ? FVideoPropList
                      : type == AVMEDIA_TYPE_AUDIO ? FAudioPropList
                                                   : FSubtitlePropList;
        // The selection is a position in the list, not a stream number. With the list {0, 3, 5}
        // and selection 1, stream 3 goes and {0, 5} stays. Both lists must lose the same position,
        // since they are matched by it.
        const int i = sel.load();
        if (i >= 0 && i < static_cast<int>(list.size())) {
            list.erase(list.begin() + i);
            props.erase(props.begin() + i);
        }
    }
    // The entries behind the erased one moved down, so the old position would now select another
    // stream.
    sel = -1;
    st = nullptr;
}

// Opens a decoder for the stream, trying hardware first where allowed and software after that.
// Returns nullptr when no decoder exists or opens; throws when memory runs out or an option is
// left that the decoder did not take.
CodecContextPtr TAVPlayer::OpenDecoderContext(AVStream* stream, bool video, bool allow_hardware)
{
    auto try_open = [&](const AVCodec* codec, bool& option_left, std::string& left_key) -> CodecContextPtr {
        CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
        if (!ctx)
            throw EAVError("Out of memory");
        if (avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0)
            return nullptr;
        // Packets carry timestamps in the stream's time base, and the decoder has to be told which
        // one that is.
        ctx->pkt_timebase = stream->time_base;
        ctx->thread_count = FThreadCount.load();
        ctx->codec_id = codec->id;
        DictionaryPtr opts = FilterCodecOptions(codec_opts.get(), ctx->codec_id, FIc.get(), stream, codec);
        AVDictionary* d = opts.release();
        // A "threads" entry already among the options wins; DecoderThreads only fills the gap.
        if (!av_dict_get(d, "threads", nullptr, 0))
            av_dict_set(&d, "threads", DecoderThreads(video ? stream : nullptr), 0);
        ctx->lowres = 0;
        const int ret = avcodec_open2(ctx.get(), codec, &d);
        if (ret >= 0) {
            // avcodec_open2 removes the entries it used, so what remains is unknown to the
            // decoder. The empty key with AV_DICT_IGNORE_SUFFIX matches the first entry left, and
            // that one is reported.
            if (const AVDictionaryEntry* e = av_dict_get(d, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
                option_left = true;
                left_key = e->key;
            }
        }
        // The leftover dictionary belongs to this function whether the open worked or not.
        av_dict_free(&d);
        if (ret < 0)
            return nullptr;
        return ctx;
    };

    const AVCodecID id = stream->codecpar->codec_id;
    const AVCodec* codec = nullptr;
    bool hardware = false;
    if (video && allow_hardware && FHardwareAccelerated.load()) {
        if (const char* name = HardwareDecoderName(id)) {
            codec = avcodec_find_decoder_by_name(name);
            hardware = codec != nullptr;
        }
    }
    if (!codec)
        codec = avcodec_find_decoder(id);
    if (!codec)
        return nullptr;
    bool option_left = false;
    std::string left_key;
    CodecContextPtr ctx = try_open(codec, option_left, left_key);
    // A failed attempt sets neither option_left nor left_key, so the second attempt starts with
    // both untouched.
    if (!ctx && hardware) {
        Log(AV_LOG_INFO, Format("%s failed to open, using the software decoder", codec->name));
        if (const AVCodec* software = avcodec_find_decoder(id))
            ctx = try_open(software, option_left, left_key);
    }
    // Checked only after the fallback, so the complaint concerns the decoder that really opened.
    // The throw also frees that context.
    if (ctx && option_left)
        throw EAVError(Format("Option %s not found!", left_key.c_str()));
    return ctx;
}

namespace {
// Maps a list position to its stream: with the list {0, 2}, selection 1 gives streams[2]. No open
// file, a selection of -1 or one past the end gives nullptr.
AVStream* SelectedStream(AVFormatContext* ic, const std::vector<int>& list, int sel)
{
    if (!ic || sel < 0 || sel >= static_cast<int>(list.size()))
        return nullptr;
    return ic->streams[list[sel]];
}
}  // namespace

bool TAVPlayer::OpenVideoComponent()
{
    AVStream* st;
    {
        std::lock_guard g(streams_lock_);
        st = SelectedStream(FIc.get(), FVideoIdxList, FVideoStreamIndex.load());
    }
    if (!st)
        return false;
    // Set before the thread starts, because VideoThread and GetVideoFrame read the stream from
    // here.
    FVideoStream = st;
    CodecContextPtr ctx = OpenDecoderContext(st, true);
    if (!ctx)
        return false;
    // Lets the demuxer deliver this stream's packets again; closing the component sets
    // AVDISCARD_ALL.
    st->discard = AVDISCARD_DEFAULT;
    filter_out_width_ = 0;
    filter_out_height_ = 0;
    // Compares with the default decoder of the codec instead of trusting the request, since
    // OpenDecoderContext may already have fallen back. It has to happen before ctx is moved away.
    const bool hardware = ctx->codec != avcodec_find_decoder(ctx->codec_id);
    viddec = std::make_unique<TDecoder>(std::move(ctx), &FVideoQ, [this] { WakeReader(); },
                                        [this] { PlaybackFinishedReached(); });
    if (hardware) {
        // Hardware decoders may open fine and fail at the first picture.
        viddec->set_fallback([this, st] {
            Log(AV_LOG_INFO, "hardware decoder failed, using the software decoder");
            // The last argument keeps hardware out of this attempt; otherwise the decoder that
            // just failed could be chosen again.
            return OpenDecoderContext(st, true, false);
        });
    }
    viddec->start([this] { VideoThread(); }, "vtl-vdec");
    viddec_view_ = viddec.get();
    queue_attachments_req = true;
    return true;
}

// Opens the sound decoder, the filters and the device, in that order, and starts AudioThread last
// because it uses all three.
bool TAVPlayer::OpenAudioComponent()
{
    AVStream* st;
    {
        std::lock_guard g(streams_lock_);
        st = SelectedStream(FIc.get(), FAudioIdxList, FAudioStreamIndex.load());
    }
    if (!st)
        return false;
    FAudioStream = st;
    CodecContextPtr ctx = OpenDecoderContext(st, false);
    if (!ctx)
        return false;
    if (ctx->sample_rate < 1 || ctx->ch_layout.nb_channels < 1)
        throw EAVError("Invalid sample rate or channel count");
    st->discard = AVDISCARD_DEFAULT;

    // audio_filter_src records the format the filter graph is built for. AudioThread compares each
    // decoded frame with it and rebuilds the graph on a difference.
    audio_filter_src.freq = ctx->sample_rate;
    // A channel layout can own memory, so the old one is released before it is overwritten.
    av_channel_layout_uninit(&audio_filter_src.ch_layout);
    // An unspecified layout knows only its channel count; the default for that count stands in,
    // such as stereo for 2.
    if (ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&audio_filter_src.ch_layout, ctx->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&audio_filter_src.ch_layout, &ctx->ch_layout);
    audio_filter_src.fmt = ctx->sample_fmt;
    // The device is not open yet, hence false; AudioThread passes audio_tgt_valid_ when it
    // rebuilds the graph.
    ConfigureAudioFilters(false);

    std::shared_ptr<IAVAudioOutput> output;
    {
        // Only the pointer is copied under the lock, so the device opens without holding it.
        std::lock_guard g(props_lock_);
        output = audio_output_;
    }
    if (output) {
        output->Open(*this, audio_tgt);
        audio_tgt_valid_ = true;
        // Remembers the output that was opened, so the close reaches that one even if
        // audio_output_ has changed since.
        open_audio_output_ = output;
    }

    auddec = std::make_unique<TDecoder>(std::move(ctx), &FAudioQ, [this] { WakeReader(); },
                                        [this] { PlaybackFinishedReached(); });
    const AVInputFormat* iformat = FIc->iformat;
    // Any one of the flags is enough, but only for a demuxer without read_seek.
    if ((iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) && !iformat->read_seek)
        auddec->set_start_pts(st->start_time, st->time_base);
    auddec->start([this] { AudioThread(); }, "vtl-adec");
    auddec_view_ = auddec.get();
    FAudioStreamChanged = false;
    return true;
}

bool TAVPlayer::OpenSubtitleComponent()
{
    // Cleared before anything can fail, so the change counts as handled even when no subtitle
    // stream opens.
    FSubtitleStreamChanged = false;
    AVStream* st;
    {
        std::lock_guard g(streams_lock_);
        st = SelectedStream(FIc.get(), FSubtitleIdxList, FSubtitleStreamIndex.load());
    }
    if (!st)
        return false;
    FSubtitleStream = st;
    CodecContextPtr ctx = OpenDecoderContext(st, false);
    if (!ctx)
        return false;
    st->discard = AVDISCARD_DEFAULT;
    // The null callback stands where video and sound pass PlaybackFinishedReached, so this decoder
    // does not report there.
    subdec = std::make_unique<TDecoder>(std::move(ctx), &FSubtitleQ, [this] { WakeReader(); }, nullptr);
    subdec->start([this] { SubtitleThread(); }, "vtl-sdec");
    return true;
}

// Runs the decoders that were opened; a kind without a component has a null pointer here.
void TAVPlayer::StartDecoderThreads()
{
    if (viddec)
        viddec->run();
    if (auddec)
        auddec->run();
    if (subdec)
        subdec->run();
}

// Stops the thread before freeing what it uses: the queue is aborted, the thread awaited, the
// decoder retired, and only then the filter graph goes. Calling it with nothing open is harmless.
void TAVPlayer::CloseVideoComponent()
{
    FVideoQ.Abort();
    if (viddec) {
        TDecoder* d = viddec.get();
        // The thread may be waiting for room in the picture queue, where the abort of the packet
        // queue alone would not wake it.
        if (pictq)
            pictq->signal();
        WaitFor([d] { return d->done(); });
        d->abort(pictq.get());
        RetireDecoder(viddec, viddec_view_);
    }
    // Both filter pointers point into the graph and are dead once it is reset.
    video_graph.reset();
    filt_src = filt_out = nullptr;
    if (AVStream* st = FVideoStream.exchange(nullptr))
        st->discard = AVDISCARD_ALL;
}

void TAVPlayer::CloseAudioComponent()
{
    FAudioQ.Abort();
    if (auddec) {
        TDecoder* d = auddec.get();
        if (sampq)
            sampq->signal();
        WaitFor([d] { return d->done(); });
        d->abort(sampq.get());
        // The view is cleared under the lock before the device closes, while the decoder itself
        // lives on until RetireDecoder below. The lock ends with this block, so it is not held
        // during the device's close.
        std::lock_guard g(decoders_lock_);
        auddec_view_ = nullptr;
    }
    if (open_audio_output_) {
        // A device that refuses to let go must not stop the close.
        try {
            open_audio_output_->Close();
        } catch (const std::exception& e) {
            Log(AV_LOG_ERROR, e.what());
        }
        // Reached after a failed close too, so the output is not kept as open and audio_tgt_valid_
        // does not stay true.
        open_audio_output_.reset();
        audio_tgt_valid_ = false;
    }
    RetireDecoder(auddec, auddec_view_);
    // Freed only now, after AudioThread has ended, because that thread pushes into and pulls from
    // this graph.
    agraph.reset();
    in_audio_filter = out_audio_filter = nullptr;
    if (AVStream* st = FAudioStream.exchange(nullptr))
        st->discard = AVDISCARD_ALL;
}

void TAVPlayer::CloseSubtitleComponent()
{
    FSubtitleQ.Abort();
    if (subdec) {
        TDecoder* d = subdec.get();
        if (subpq)
            subpq->signal();
        WaitFor([d] { return d->done(); });
        d->abort(subpq.get());
        // RetireDecoder wants a view pointer to clear; subtitles keep none, so a local one serves.
        std::atomic<TDecoder*> none{nullptr};
        RetireDecoder(subdec, none);
    }
    if (AVStream* st = FSubtitleStream.exchange(nullptr))
        st->discard = AVDISCARD_ALL;
}

}  // namespace vantelo
