/*
 * Turns the packets of the inputs into frames for the filter graphs, encoded subtitles and
 * stream-copied packets. ProcessInputFile reads one packet, repairs its timestamps and passes it
 * to DecodeInputPacket, which runs the decoder for its media type, feeds the graphs and then
 * serves the stream copies. At end of input the same path runs with a null packet until the
 * decoder is empty. Stream clocks (pts, dts and their next_ predictions) are in AV_TIME_BASE
 * units, microseconds, while packets use their stream's time base. OpenInputDecoders has to run
 * before the first packet, as it resets the predictions.
 */
#include "Decode.h"

#include "AVMutex.h"
#include "Encode.h"
#include "FilterGraphs.h"
#include "InputReader.h"
#include "Mux.h"
#include "runtime/AVError.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavfilter/buffersrc.h>
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

namespace vantelo::convert {

namespace {

// Ten seconds: in formats that allow timestamp jumps, a larger difference from the expected time
// counts as a jump.
constexpr int64_t kDtsDeltaThreshold = 10 * AV_TIME_BASE;
// Thirty hours, for all other formats. The product is 108,000,000,000, so the multiplication has
// to be done in 64 bits.
constexpr int64_t kDtsErrorThreshold = int64_t(3600 * 30) * AV_TIME_BASE;

// One send/receive round: sends `pkt` when given, then takes one frame.
int Decode(AVCodecContext* avctx, AVFrame* frame, bool& gotFrame, const AVPacket* pkt)
{
    gotFrame = false;
    if (pkt) {
        int ret = avcodec_send_packet(avctx, pkt);
        // Draining sends an empty packet on every call, and after the first one the decoder
        // answers AVERROR_EOF. The frames it still holds must be taken all the same.
        if (ret < 0 && ret != AVERROR_EOF)
            return ret;
    }
    int ret = avcodec_receive_frame(avctx, frame);
    // EAGAIN only means that the decoder wants more input, so it becomes success without a frame.
    // AVERROR_EOF goes to the caller, which ends the drain on it.
    if (ret < 0 && ret != AVERROR(EAGAIN))
        return ret;
    gotFrame = ret >= 0;
    return 0;
}

// Both frames are allocated once per stream and reused, so whoever fills them must unreference
// them afterwards.
void EnsureFrames(InputStream& ist)
{
    if (!ist.decoded_frame)
        ist.decoded_frame.reset(av_frame_alloc());
    if (!ist.filter_frame)
        ist.filter_frame.reset(av_frame_alloc());
    if (!ist.decoded_frame || !ist.filter_frame)
        throw EAVError("cannot allocate memory for frame", AVERROR(ENOMEM));
}

// Hands `frame` to every graph input of the stream; end of file from a graph counts as success.
int SendFrameToFilters(InputStream& ist, AVFrame* frame)
{
    for (size_t i = 0; i < ist.filters.size(); ++i) {
        AVFrame* f = frame;
        // The buffer source takes over the reference it is given and leaves the frame empty. Every
        // graph but the last therefore gets a reference of its own: with three graphs, two are
        // made and the third receives the original.
        if (i + 1 < ist.filters.size()) {
            if (av_frame_ref(ist.filter_frame.get(), frame) < 0)
                return AVERROR(ENOMEM);
            f = ist.filter_frame.get();
        }
        int ret = av_buffersrc_add_frame_flags(ist.filters[i]->filter, f, AV_BUFFERSRC_FLAG_PUSH);
        if (ret == AVERROR_EOF)
            ret = 0;
        if (ret < 0)
            return ret;
    }
    return 0;
}

// Pulls what the graphs hold, then rebuilds those reading `ist`.
void Reinit(TRun& run, InputStream& ist)
{
    // Draining comes first because frames still waiting in the old graph would be lost when it is
    // replaced.
    DrainFilterOutputs(run, false);
    ReinitFilters(run, ist);
}

int DecodeAudio(TRun& run, InputStream& ist, const AVPacket* pkt, bool& gotOutput)
{
    EnsureFrames(ist);
    AVCodecContext* avctx = ist.dec_ctx.get();
    AVFrame* frame = ist.decoded_frame.get();
    int ret = Decode(avctx, frame, gotOutput, pkt);
    // Guards the divisions by the sample rate below. The negative result makes the caller give up
    // on this packet only.
    if (ret >= 0 && avctx->sample_rate <= 0)
        ret = -1;
    if (!gotOutput || ret < 0)
        return ret;

    // Moves the predictions on by the length of the frame: 1024 samples at 48000 Hz add 21333
    // microseconds. The cast keeps the product from overflowing an int.
    ist.next_pts += static_cast<int64_t>(AV_TIME_BASE) * frame->nb_samples / avctx->sample_rate;
    ist.next_dts += static_cast<int64_t>(AV_TIME_BASE) * frame->nb_samples / avctx->sample_rate;

    const bool changed = frame->format != ist.resample_sample_fmt ||
                         frame->ch_layout.nb_channels != ist.resample_channels ||
                         av_channel_layout_compare(&frame->ch_layout, &ist.resample_channel_layout) != 0 ||
                         frame->sample_rate != ist.resample_sample_rate;
    if (changed) {
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            AVChannelLayout def{};
            av_channel_layout_default(&def, frame->ch_layout.nb_channels);
            if (def.order == AV_CHANNEL_ORDER_UNSPEC)
                throw EAVError("Unable to find default channel layout for input stream");
            av_channel_layout_uninit(&frame->ch_layout);
            av_channel_layout_copy(&frame->ch_layout, &def);
        }
        // The new parameters are stored before the rebuild, which is handed the stream and not the
        // frame.
        ist.resample_sample_fmt = frame->format;
        ist.resample_sample_rate = frame->sample_rate;
        ist.resample_channels = frame->ch_layout.nb_channels;
        av_channel_layout_uninit(&ist.resample_channel_layout);
        av_channel_layout_copy(&ist.resample_channel_layout, &frame->ch_layout);
        Reinit(run, ist);
    }

    // The frame's own timestamp is preferred, then the packet's, then the stream clock. The clock
    // is already in microseconds, hence the different time base.
    AVRational tb;
    if (frame->pts != AV_NOPTS_VALUE) {
        tb = ist.st->time_base;
    } else if (pkt && pkt->pts != AV_NOPTS_VALUE) {
        frame->pts = pkt->pts;
        tb = ist.st->time_base;
    } else {
        frame->pts = ist.dts;
        tb = AV_TIME_BASE_Q;
    }
    // Converts to a count of samples without letting a coarse time base open gaps. With
    // millisecond ticks, frames of 1024 samples at 48000 Hz arrive at 0, 21 and 43, which plain
    // scaling turns into 0, 1008 and 2064. Carrying the expected position from call to call gives
    // 0, 1024 and 2048.
    if (frame->pts != AV_NOPTS_VALUE)
        frame->pts = av_rescale_delta(tb, frame->pts, AVRational{1, frame->sample_rate}, frame->nb_samples,
                                      &ist.filter_in_rescale_delta_last, AVRational{1, frame->sample_rate});
    ret = SendFrameToFilters(ist, frame);
    // Both are released on failure too, since a graph that refused its frame may have left the
    // reference in place.
    av_frame_unref(ist.filter_frame.get());
    av_frame_unref(frame);
    return ret;
}

// Pictures of one stream may each carry their own orientation (photos joined
// by the concat demuxer): a change rebuilds the graph like a change of size.
bool FrameOrientationChanged(InputStream& ist, const AVFrame* frame)
{
    const int orientation = FrameOrientation(frame);
    if (orientation == ist.frame_orientation)
        return false;
    ist.frame_orientation = orientation;
    return true;
}

// The still-image format a packet holds, from its first bytes.
AVCodecID SniffImageCodec(const AVPacket* pkt)
{
    // Twelve bytes are the most that any test below reads: the WEBP mark occupies bytes 8 to 11.
    if (!pkt || !pkt->data || pkt->size < 12)
        return AV_CODEC_ID_NONE;
    const uint8_t* d = pkt->data;
    if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return AV_CODEC_ID_MJPEG;
    if (std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
        return AV_CODEC_ID_PNG;
    if (d[0] == 'B' && d[1] == 'M')
        return AV_CODEC_ID_BMP;
    if (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)
        return AV_CODEC_ID_TIFF;
    // RIFF alone is not enough, as WAV and AVI files start with it too. The four bytes between the
    // two marks hold a size.
    if (std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0)
        return AV_CODEC_ID_WEBP;
    return AV_CODEC_ID_NONE;
}

// Photos joined by the concat demuxer share one stream that keeps the first
// file's codec: a picture of another format (a PNG among JPEGs) gets a decoder
// of its own kind. Only between single-picture codecs, which hold no frames
// back when decoding on one thread.
void FollowImageCodec(InputStream& ist, const AVPacket* pkt)
{
    const AVCodecID sniffed = SniffImageCodec(pkt);
    const AVCodecID current = ist.dec_ctx ? ist.dec_ctx->codec_id : AV_CODEC_ID_NONE;
    if (sniffed == AV_CODEC_ID_NONE || sniffed == current)
        return;
    const auto still = [](AVCodecID id) {
        return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_BMP || id == AV_CODEC_ID_TIFF ||
               id == AV_CODEC_ID_WEBP;
    };
    // The signatures are short, and a packet of ordinary video could start with "BM" by chance.
    // Requiring a still-image decoder now in use keeps such a stream on its own decoder.
    if (!still(current) || !ist.decoder_opened)
        return;
    const AVCodec* dec = avcodec_find_decoder(sniffed);
    if (!dec)
        return;
    CodecContextPtr ctx(avcodec_alloc_context3(dec));
    if (!ctx)
        throw EAVError("Error allocating the decoder context.", AVERROR(ENOMEM));
    // The fresh context knows nothing of the stream, and without this time base the decoder could
    // not interpret packet timestamps.
    ctx->pkt_timebase = ist.dec_ctx->pkt_timebase;
    ctx->thread_count = 1;
    AVMutexLock lock(AVMutex());
    const int ret = avcodec_open2(ctx.get(), dec, nullptr);
    if (ret < 0)
        throw EAVError("Error while opening decoder for input stream", ret);
    // The lock is still held at this point, which matters because the assignment frees the
    // previous decoder. It is replaced only after the new one has opened.
    ist.dec_ctx = std::move(ctx);
    ist.dec = dec;
}

int DecodeVideo(TRun& run, InputStream& ist, AVPacket* pkt, bool& gotOutput, int64_t& durationPts)
{
    EnsureFrames(ist);
    FollowImageCodec(ist, pkt);
    AVFrame* frame = ist.decoded_frame.get();
    // Gives the decoder the stream's running clock in place of the packet's own dts, which may be
    // unset. At a time base of 1/90000, a clock of 40000 becomes 3600. The packet is the stream's
    // private reference, so the one used for stream copy keeps its value.
    if (pkt)
        pkt->dts = av_rescale_q(ist.dts, AV_TIME_BASE_Q, ist.st->time_base);
    int ret = Decode(ist.dec_ctx.get(), frame, gotOutput, pkt);
    // A container without the reorder delay (or a probe that stopped before
    // the first reordered picture) leaves the stream's value below what the
    // decoder found; the stream keeps the larger one, as the decoder does.
    AVCodecParameters* par = ist.st->codecpar;
    if (par->video_delay < ist.dec_ctx->has_b_frames) {
        // Only H.264 gets the value raised. For other codecs the difference is logged once per
        // stream, not for each picture.
        if (par->codec_id == AV_CODEC_ID_H264) {
            av_log(nullptr, AV_LOG_INFO, "Input stream #%d:%d: reorder delay raised from %d to %d\n",
                   ist.file_index, ist.st->index, par->video_delay, ist.dec_ctx->has_b_frames);
            par->video_delay = ist.dec_ctx->has_b_frames;
        } else if (!ist.reported_video_delay) {
            av_log(nullptr, AV_LOG_WARNING, "Input stream #%d:%d: the decoder's reorder delay %d exceeds the stream's %d\n",
                   ist.file_index, ist.st->index, ist.dec_ctx->has_b_frames, par->video_delay);
            ist.reported_video_delay = true;
        }
    }
    if (!gotOutput || ret < 0)
        return ret;

    // A negative setting leaves the field order the decoder reported.
    if (ist.top_field_first >= 0)
        frame->top_field_first = ist.top_field_first;
    const int64_t best = frame->best_effort_timestamp;
    durationPts = frame->pkt_duration;
    // A known timestamp resets the clock, correcting any drift in the prediction.
    // DecodeInputPacket then adds the frame's duration to next_pts. Without one, the frame keeps
    // its pts and the prediction stands.
    if (best != AV_NOPTS_VALUE) {
        frame->pts = best;
        ist.next_pts = ist.pts = av_rescale_q(best, ist.st->time_base, AV_TIME_BASE_Q);
    }
    // A ratio given by the container overrides the decoder's. A zero numerator means that it is
    // unknown.
    if (ist.st->sample_aspect_ratio.num)
        frame->sample_aspect_ratio = ist.st->sample_aspect_ratio;

    // Evaluated outside the condition because it also stores the orientation. If a size change
    // skipped the call, the next frame would still look turned and force a second rebuild.
    const bool turned = FrameOrientationChanged(ist, frame);
    if (turned || frame->width != ist.resample_width || frame->height != ist.resample_height ||
        frame->format != ist.resample_pix_fmt) {
        ist.resample_width = frame->width;
        ist.resample_height = frame->height;
        ist.resample_pix_fmt = frame->format;
        Reinit(run, ist);
    }

    ret = SendFrameToFilters(ist, frame);
    av_frame_unref(ist.filter_frame.get());
    av_frame_unref(frame);
    // Thrown, not returned, since the caller treats a negative result as one bad packet and
    // carries on.
    if (ret < 0)
        throw EAVError("Failed to inject frame into filter network", ret);
    return 0;
}

int DecodeSubtitle(TRun& run, InputStream& ist, AVPacket* pkt, bool& gotOutput)
{
    AVSubtitle sub{};
    int got = 0;
    AVPacket empty{};
    int ret = avcodec_decode_subtitle2(ist.dec_ctx.get(), &sub, &got, pkt ? pkt : &empty);
    gotOutput = got != 0;
    if (ret < 0 || !got)
        return ret;
    // The heap copy shares the rectangles of sub, so only the owner may release them.
    SubtitlePtr owner(new AVSubtitle(sub));
    // A subtitle without rectangles is decoded but never reaches an encoder.
    if (sub.num_rects > 0) {
        for (auto& ost : run.output_streams) {
            if (ost->source_index >= 0 && run.input_streams[static_cast<size_t>(ost->source_index)].get() == &ist &&
                ost->encoding_needed && ost->enc && ost->enc->type == AVMEDIA_TYPE_SUBTITLE)
                EncodeSubtitle(run, *ost, ist, owner.get());
        }
    }
    return ret;
}

void SendFilterEof(InputStream& ist)
{
    for (TInputFilter* f : ist.filters) {
        // An input without a buffer source has no configured graph, so there is nothing to close.
        if (!f->filter)
            continue;
        int ret = av_buffersrc_close(f->filter, AV_NOPTS_VALUE, AV_BUFFERSRC_FLAG_PUSH);
        if (ret < 0 && ret != AVERROR_EOF)
            throw EAVError("Error marking filters as finished", ret);
    }
}

// Length of one frame in microseconds at the decoder's frame rate: 30000/1001 gives 33366. The
// result is 0 when the rate is unknown, and callers have to allow for that.
int64_t DecoderRateDuration(const InputStream& ist)
{
    const AVCodecContext* c = ist.dec_ctx.get();
    if (c->framerate.num != 0 && c->framerate.den != 0) {
        const int ticks = c->ticks_per_frame > 0 ? c->ticks_per_frame : 1;
        return static_cast<int64_t>(AV_TIME_BASE) * c->framerate.den * ticks / c->framerate.num / ticks;
    }
    return 0;
}

}  // namespace

// A null packet drains the decoder, at most one frame a call. The result is false once the decoder
// has reached its end, so a draining caller repeats the call while it gets true. A decoding error
// also yields true. With noEof set, the graphs are not told about the end.
bool DecodeInputPacket(TRun& run, InputStream& ist, const AVPacket* pkt, bool noEof)
{
    if (!ist.saw_first_ts) {
        // The first decoding time lies before zero by the reorder delay, so that presentation can
        // start at zero: two reordered frames at 25 a second give -80000.
        ist.dts = ist.st->avg_frame_rate.num
                      ? std::llround(-ist.dec_ctx->has_b_frames * AV_TIME_BASE / av_q2d(ist.st->avg_frame_rate))
                      : 0;
        ist.pts = 0;
        if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist.decoding_needed) {
            ist.dts += av_rescale_q(pkt->pts, ist.st->time_base, AV_TIME_BASE_Q);
            ist.pts = ist.dts;
        }
        ist.saw_first_ts = true;
    }
    // An unset prediction is normal here: OpenInputDecoders clears it, and so does a video packet
    // of unknown duration further down.
    if (ist.next_dts == AV_NOPTS_VALUE)
        ist.next_dts = ist.dts;
    if (ist.next_pts == AV_NOPTS_VALUE)
        ist.next_pts = ist.pts;

    if (!ist.pkt)
        ist.pkt.reset(av_packet_alloc());
    if (!ist.pkt)
        throw EAVError("cannot allocate memory for frame", AVERROR(ENOMEM));
    AVPacket* avpkt = ist.pkt.get();
    // When draining, the packet stays blank after this, and a blank packet is what tells the
    // decoder to flush.
    av_packet_unref(avpkt);
    if (pkt) {
        if (av_packet_ref(avpkt, pkt) < 0)
            throw EAVError("Can not alloc buffer", AVERROR(ENOMEM));
    }
    if (pkt && pkt->dts != AV_NOPTS_VALUE) {
        ist.next_dts = ist.dts = av_rescale_q(pkt->dts, ist.st->time_base, AV_TIME_BASE_Q);
        // For decoded video only the decoding clock follows the packet. With reordered frames the
        // presentation time differs and is taken from the decoded picture.
        if (ist.dec_ctx->codec_type != AVMEDIA_TYPE_VIDEO || !ist.decoding_needed)
            ist.next_pts = ist.pts = ist.dts;
    }

    bool eofReached = false;
    bool repeating = false;
    // One packet can yield several frames. The first pass sends it, and later passes send nothing
    // and only collect, until no frame comes back.
    while (ist.decoding_needed) {
        int64_t durationDts = 0, durationPts = 0;
        bool gotOutput = false;
        int ret = 0;
        ist.pts = ist.next_pts;
        ist.dts = ist.next_dts;
        switch (ist.dec_ctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            ret = DecodeAudio(run, ist, repeating ? nullptr : avpkt, gotOutput);
            break;
        case AVMEDIA_TYPE_VIDEO:
            ret = DecodeVideo(run, ist, repeating ? nullptr : avpkt, gotOutput, durationPts);
            // Advances the decoding clock once for the packet and again for each further frame.
            // The last pass, which merely finds the decoder empty, is left out: at 25 frames a
            // second a packet with one picture adds 40000, not 80000.
            if (!repeating || !pkt || gotOutput) {
                if (pkt && pkt->duration)
                    durationDts = av_rescale_q(pkt->duration, ist.st->time_base, AV_TIME_BASE_Q);
                else
                    durationDts = DecoderRateDuration(ist);
                if (ist.dts != AV_NOPTS_VALUE && durationDts)
                    ist.next_dts += durationDts;
                else
                    ist.next_dts = AV_NOPTS_VALUE;
            }
            if (gotOutput) {
                // DecodeVideo has set next_pts to the time of this picture if it was known, so
                // adding the duration predicts the following one.
                if (durationPts > 0)
                    ist.next_pts += av_rescale_q(durationPts, ist.st->time_base, AV_TIME_BASE_Q);
                else
                    ist.next_pts += durationDts;
            }
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            // The subtitle decoder handles a packet in a single call. Leaving the switch without
            // output ends the loop.
            if (repeating)
                break;
            ret = DecodeSubtitle(run, ist, pkt ? avpkt : nullptr, gotOutput);
            // This decoder call does not report its end itself, so one successful flush counts as
            // the end.
            if (!pkt && ret >= 0)
                ret = AVERROR_EOF;
            break;
        default: return false;
        }
        av_packet_unref(avpkt);
        if (ret == AVERROR_EOF) {
            eofReached = true;
            break;
        }
        if (ret < 0)  // a decoding error ends only this packet
            break;
        if (!gotOutput)
            break;
        // While draining, one frame per call so a format change never loses buffered frames.
        if (!pkt)
            break;
        repeating = true;
    }

    // The graphs are closed only after the last buffered frame has gone in, as they accept nothing
    // afterwards.
    if (!pkt && ist.decoding_needed && eofReached && !noEof)
        SendFilterEof(ist);

    // Without a decoder the clock is predicted from packet lengths. An audio frame of 1024 samples
    // at 44100 Hz adds 23219 microseconds, and presentation follows decoding time.
    if (!ist.decoding_needed && pkt) {
        ist.dts = ist.next_dts;
        switch (ist.dec_ctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            if (ist.dec_ctx->sample_rate && ist.dec_ctx->frame_size)
                ist.next_dts += static_cast<int64_t>(AV_TIME_BASE) * ist.dec_ctx->frame_size / ist.dec_ctx->sample_rate;
            else
                ist.next_dts += av_rescale_q(pkt->duration, ist.st->time_base, AV_TIME_BASE_Q);
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (pkt->duration)
                ist.next_dts += av_rescale_q(pkt->duration, ist.st->time_base, AV_TIME_BASE_Q);
            else
                ist.next_dts += DecoderRateDuration(ist);
            break;
        default: break;
        }
        ist.pts = ist.dts;
        ist.next_pts = ist.next_dts;
    }

    if (pkt) {
        // Copies receive the caller's packet, not the reference altered for decoding. They are
        // served even if decoding failed, and a stream can be both decoded and copied.
        for (auto& ost : run.output_streams) {
            if (!ost->stream_copy || ost->source_index < 0 || ost->finished ||
                run.input_streams[static_cast<size_t>(ost->source_index)].get() != &ist)
                continue;
            CopyPacket(run, ist, *ost, pkt);
        }
    }
    return !eofReached;
}

void OpenInputDecoders(TRun& run)
{
    for (auto& ist : run.input_streams) {
        ist->next_pts = AV_NOPTS_VALUE;
        ist->next_dts = AV_NOPTS_VALUE;
        if (!ist->decoding_needed)
            continue;
        try {
            if (!ist->dec)
                throw EAVError(Format("Decoder (codec %s) not found for input stream #%d:%d",
                                      avcodec_get_name(ist->st->codecpar->codec_id), ist->file_index, ist->st->index));
            // avcodec_open2 swaps the dictionary for one with the options it did not use.
            // Ownership is therefore given up here and taken back before the error check, so that
            // a failure leaks nothing.
            AVDictionary* opts = ist->decoder_opts.release();
            if (ist->dec->id == AV_CODEC_ID_DVB_SUBTITLE && (ist->decoding_needed & 1))
                av_dict_set(&opts, "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
            // A thread count chosen by the user is kept, as the flag only fills in a missing
            // entry.
            av_dict_set(&opts, "threads", "auto", AV_DICT_DONT_OVERWRITE);
            int ret = avcodec_open2(ist->dec_ctx.get(), ist->dec, &opts);
            ist->decoder_opts.reset(opts);
            if (ret < 0)
                throw EAVError("Error while opening decoder for input stream", ret);
            ist->decoder_opened = true;
        } catch (const EAVError& e) {
            // The specific cause goes to the log, while the exception carries a general text and
            // the same error code.
            av_log(nullptr, AV_LOG_ERROR, "%s\n", e.what());
            throw EAVError("can not init input stream", e.averror());
        }
    }
}

// No packet may be processed after this, because DecodeInputPacket uses the context without
// checking it.
void CloseInputDecoders(TRun& run)
{
    for (auto& ist : run.input_streams) {
        if (ist->decoder_opened) {
            AVMutexLock lock(AVMutex());
            ist->dec_ctx.reset();
            ist->decoder_opened = false;
        }
    }
}

void StartReaderThreads(TRun& run, IAVLogger* sink)
{
    // A single input is read directly in ReadInputPacket. With two or more, each gets a thread, so
    // that reading one does not have to hold up the others.
    if (run.input_files.size() < 2)
        return;
    for (auto& f : run.input_files) {
        AVFormatContext* ic = f->ctx.get();
        // Sources that cannot seek, such as pipes, are polled and not waited for. An input without
        // an I/O context is polled too, unless it is lavfi, which generates its data itself.
        f->non_blocking = ic->pb ? !(ic->pb->seekable) : std::strcmp(ic->iformat->name, "lavfi") != 0;
        f->thread = std::make_unique<TAVReadInputThread>(ic, f->non_blocking, sink);
        f->joined = false;
    }
}

// May be called again or without any threads: inputs that have none are skipped, though the
// closing flag is set regardless.
void StopReaderThreads(TRun& run)
{
    run.closing = true;
    for (auto& f : run.input_files) {
        if (!f->thread)
            continue;
        f->thread->Stop();
        f->thread.reset();
        f->joined = true;
    }
}

namespace {

int ReadInputPacket(TRun& run, InputFile& f, AVPacket* pkt)
{
    // Paces the input at playback speed. If any of its streams is ahead of the time since its
    // start, say at 2000000 after 1500000 microseconds, nothing is read yet.
    if (f.rate_emu) {
        for (int i = 0; i < f.nb_streams; ++i) {
            InputStream& ist = *run.input_streams[static_cast<size_t>(f.ist_index + i)];
            const int64_t now = av_gettime_relative() - ist.start;
            if (ist.dts > now)
                return AVERROR(EAGAIN);
        }
    }
    if (f.thread)
        return f.thread->Receive(pkt, !f.non_blocking);
    return av_read_frame(f.ctx.get(), pkt);
}

// Called once a packet has arrived, so that inputs and outputs passed over earlier get another
// try.
void ResetEagain(TRun& run)
{
    for (auto& f : run.input_files)
        f->eagain = false;
    for (auto& ost : run.output_streams)
        ost->unavailable = false;
}

}  // namespace

// Returns 0 after progress, which includes a dropped packet or one drained frame, and EAGAIN when
// this input has nothing now or has ended. The eagain and eof_reached flags tell these two apart.
int ProcessInputFile(TRun& run, int fileIndex)
{
    InputFile& ifile = *run.input_files[static_cast<size_t>(fileIndex)];
    AVFormatContext* is = ifile.ctx.get();
    PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return AVERROR(ENOMEM);
    int ret = ReadInputPacket(run, ifile, pkt.get());
    if (ret == AVERROR(EAGAIN)) {
        ifile.eagain = true;
        return ret;
    }
    // Every other read error is handled as the end of the input, so what was already read is still
    // finished properly.
    if (ret < 0) {
        for (int i = 0; i < ifile.nb_streams; ++i) {
            InputStream& ist = *run.input_streams[static_cast<size_t>(ifile.ist_index + i)];
            // Leaves after one drained frame and relies on being called again. Streams drained
            // earlier simply report their end once more.
            if (ist.decoding_needed && DecodeInputPacket(run, ist, nullptr, false))
                return 0;
            for (auto& ost : run.output_streams) {
                // Outputs fed by a graph learn of the end through it. Copies and subtitles bypass
                // the graphs and have to be finished here.
                if (ost->source_index == ifile.ist_index + i &&
                    (ost->stream_copy || (ost->enc && ost->enc->type == AVMEDIA_TYPE_SUBTITLE)))
                    FinishOutputStream(*ost);
            }
        }
        ifile.eof_reached = true;
        return AVERROR(EAGAIN);
    }

    ResetEagain(run);

    // Some demuxers add streams while reading. Those have no InputStream, so using their index
    // would reach into another file's streams or past the end.
    if (pkt->stream_index >= ifile.nb_streams) {
        AVMutexLock lock(AVMutex());
        pkt.reset();
        return 0;
    }
    InputStream& ist = *run.input_streams[static_cast<size_t>(ifile.ist_index + pkt->stream_index)];
    ist.nb_packets++;
    if (ist.discard) {
        AVMutexLock lock(AVMutex());
        pkt.reset();
        return 0;
    }

    if (!ist.wrap_correction_done && is->start_time != AV_NOPTS_VALUE && ist.st->pts_wrap_bits < 64) {
        // The default offset comes from the earliest stream of the container, which may be one
        // that is not used. It is recomputed from the streams in use: if they start at 3000000 and
        // the container at 1000000, the offset becomes -3000000.
        if (ist.next_dts == AV_NOPTS_VALUE && ifile.ts_offset == -is->start_time &&
            (is->iformat->flags & AVFMT_TS_DISCONT)) {
            int64_t newStart = INT64_MAX;
            for (unsigned i = 0; i < is->nb_streams; ++i) {
                AVStream* st = is->streams[i];
                if (st->discard == AVDISCARD_ALL || st->start_time == AV_NOPTS_VALUE)
                    continue;
                newStart = std::min(newStart, av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
            }
            if (newStart != INT64_MAX && newStart > is->start_time)
                ifile.ts_offset = -newStart;
        }
        const int64_t stime = av_rescale_q(is->start_time, AV_TIME_BASE_Q, ist.st->time_base);
        const int bits = ist.st->pts_wrap_bits;
        // Widths of 63 bits or more are excluded, because the shift would overflow.
        const int64_t stime2 = bits < 63 ? stime + (int64_t(1) << bits) : INT64_MAX;
        ist.wrap_correction_done = true;
        if (bits < 63 && stime2 > stime) {
            const int64_t half = int64_t(1) << (bits - 1);
            // A value over half the range past the start belongs before the wrap. With 33 bits and
            // a start of 900000, a dts of 8589900000 becomes -34592. The flag is cleared again so
            // that the next packet is checked too, until one needs no correction.
            if (pkt->dts != AV_NOPTS_VALUE && pkt->dts > stime + half) {
                pkt->dts -= int64_t(1) << bits;
                ist.wrap_correction_done = false;
            }
            if (pkt->pts != AV_NOPTS_VALUE && pkt->pts > stime + half) {
                pkt->pts -= int64_t(1) << bits;
                ist.wrap_correction_done = false;
            }
        }
    }

    // Side data stored on the stream travels with its first packet. A type the packet already has
    // is kept, and the bytes are copied because the packet owns its buffers.
    if (ist.nb_packets == 1) {
        for (int i = 0; i < ist.st->nb_side_data; ++i) {
            const AVPacketSideData& sd = ist.st->side_data[i];
            if (av_packet_get_side_data(pkt.get(), sd.type, nullptr))
                continue;
            uint8_t* dst = av_packet_new_side_data(pkt.get(), sd.type, sd.size);
            if (!dst)
                throw EAVError("new side data failed", AVERROR(ENOMEM));
            std::memcpy(dst, sd.data, sd.size);
        }
    }

    const int64_t offset = av_rescale_q(ifile.ts_offset, AV_TIME_BASE_Q, ist.st->time_base);
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += offset;
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += offset;
    // Skipping a scale of 1 keeps large timestamps from losing precision in a double. Scaling
    // follows the offset, so it acts on times counted from the shifted start.
    if (ist.ts_scale != 1.0) {
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts = std::llround(pkt->pts * ist.ts_scale);
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts = std::llround(pkt->dts * ist.ts_scale);
    }

    const AVMediaType type = ist.dec_ctx->codec_type;
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && pkt->dts != AV_NOPTS_VALUE) {
        const bool discont = is->iformat->flags & AVFMT_TS_DISCONT;
        const int64_t pktDts = av_rescale_q_rnd(pkt->dts, ist.st->time_base, AV_TIME_BASE_Q,
                                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        // The stream has no prediction yet, so its first packet is compared with the last time
        // seen on any stream of this file.
        if (ist.next_dts == AV_NOPTS_VALUE && discont && ifile.last_ts != AV_NOPTS_VALUE) {
            const int64_t delta = pktDts - ifile.last_ts;
            if (std::llabs(delta) > kDtsDeltaThreshold) {
                ifile.ts_offset -= delta;
                pkt->dts -= av_rescale_q(delta, AV_TIME_BASE_Q, ist.st->time_base);
                if (pkt->pts != AV_NOPTS_VALUE)
                    pkt->pts -= av_rescale_q(delta, AV_TIME_BASE_Q, ist.st->time_base);
            }
        } else if (ist.next_dts != AV_NOPTS_VALUE) {
            const int64_t delta = pktDts - ist.next_dts;
            if (discont) {
                // A jump is absorbed in the offset of the whole file. With 5000000 expected and
                // 65000000 read, the offset drops by 60000000, the packet lands on 5000000 and
                // later packets follow. Falling over a tenth of a second behind the clock counts
                // as a jump as well.
                if (std::llabs(delta) > kDtsDeltaThreshold || pktDts + AV_TIME_BASE / 10 < std::max(ist.pts, ist.dts)) {
                    ifile.ts_offset -= delta;
                    pkt->dts -= av_rescale_q(delta, AV_TIME_BASE_Q, ist.st->time_base);
                    if (pkt->pts != AV_NOPTS_VALUE)
                        pkt->pts -= av_rescale_q(delta, AV_TIME_BASE_Q, ist.st->time_base);
                }
            } else {
                // These formats should not jump, so the offset stays and only an implausible
                // timestamp is erased. The clock then stands in for it. A pts that falls behind
                // the current one is dropped likewise.
                if (std::llabs(delta) > kDtsErrorThreshold)
                    pkt->dts = AV_NOPTS_VALUE;
                if (pkt->pts != AV_NOPTS_VALUE) {
                    const int64_t pktPts = av_rescale_q(pkt->pts, ist.st->time_base, AV_TIME_BASE_Q);
                    const int64_t pdelta = pktPts - ist.next_dts;
                    if (std::llabs(pdelta) > kDtsErrorThreshold || pktPts + 1 < ist.pts)
                        pkt->pts = AV_NOPTS_VALUE;
                }
            }
        }
    }
    // Stored after the corrections, so the next comparison is made on the repaired timeline.
    if (pkt->dts != AV_NOPTS_VALUE)
        ifile.last_ts = av_rescale_q(pkt->dts, ist.st->time_base, AV_TIME_BASE_Q);

    DecodeInputPacket(run, ist, pkt.get(), false);
    {
        // The lock covers only the release of the packet. Holding it during decoding would block
        // other converters for that long.
        AVMutexLock lock(AVMutex());
        pkt.reset();
    }
    return 0;
}

}  // namespace vantelo::convert
