/*
 * Takes frames from the filter graph sinks, encodes them and hands the packets to WritePacket; it
 * also prepares the output streams, encoded or copied, for this. PrepareOutputs settles the
 * parameters and opens encoders and decoders, and WriteHeaders comes after it because the muxers
 * need those parameters. During the run DrainFilterOutputs feeds the audio and video encoders and
 * EncodeSubtitle handles subtitles. FlushEncoders belongs after the last drain, since it ends the
 * input of the encoders. The steps share sync_opts, the next output timestamp in the encoder's
 * time base, and the finished flags, which stop the writing while encoders and sinks are still
 * emptied.
 */
#include "Encode.h"

#include "AVMutex.h"
#include "Decode.h"
#include "FilterGraphs.h"
#include "MainLoop.h"
#include "Mux.h"
#include "runtime/AVError.h"
#include "runtime/CheckedEnum.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

namespace vantelo::convert {

namespace {

// VSYNC_VSCFR is what VSYNC_AUTO can turn into for a single-stream input; VSYNC_DROP gets the same
// timestamps as VSYNC_PASSTHROUGH in EncodeVideoFrame.
enum { VSYNC_AUTO = -1, VSYNC_PASSTHROUGH = 0, VSYNC_CFR = 1, VSYNC_VFR = 2, VSYNC_VSCFR = 254, VSYNC_DROP = 255 };

// Null when the stream has no single source, for example when a graph with several inputs feeds
// it; callers have to test for that.
InputStream* SourceOf(TRun& run, const OutputStream& ost)
{
    return ost.source_index >= 0 ? run.input_streams[static_cast<size_t>(ost.source_index)].get() : nullptr;
}

TOutputFile& FileOf(TRun& run, const OutputStream& ost) { return *run.output_files[static_cast<size_t>(ost.file_index)]; }

// Tests the next timestamp against the file's time limit, where INT64_MAX means no limit. With a
// limit of 10 s and a time base of 1/25, 249 ticks after first_pts still pass, while 250 ticks
// equal 10 s and close the stream. On false the stream is already closed and the caller has to
// drop its frame.
bool CheckRecordingTime(TRun& run, OutputStream& ost)
{
    TOutputFile& of = FileOf(run, ost);
    if (of.recording_time != INT64_MAX &&
        av_compare_ts(ost.sync_opts - ost.first_pts, ost.enc_ctx->time_base, of.recording_time, AV_TIME_BASE_Q) >= 0) {
        CloseOutputStream(ost);
        return false;
    }
    return true;
}

// The larger of min(a, b) and min(max(a, b), c): for 0, 3, 1 that is max(0, min(3, 1)) = 1, so a
// single outlier has no effect.
int64_t MedianOf3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Does nothing without a logfile, which SetUpEncoder opens only for a first pass of encoders other
// than libx264. It has to run once per received packet, because stats_out holds the text for the
// latest one.
void AppendStats(OutputStream& ost)
{
    // The log is written unbuffered: a full disk fails the run at the frame
    // it happens, not silently at the close.
    if (ost.logfile && ost.enc_ctx->stats_out && std::fputs(ost.enc_ctx->stats_out, ost.logfile) == EOF)
        throw EAVError("Error writing the pass-1 log file", AVERROR(errno));
}

void RaiseVideoStats(TRun& run, OutputStream& ost, int lastSize)
{
    // A size of 0 means that the encoder returned nothing to write for this frame, so there is
    // nothing to report.
    if (!run.host->WantsVideoStats() || lastSize <= 0)
        return;
    // cur_dts is in microseconds here. The floor of 0.01 s keeps the average bit rate below from
    // dividing by zero at the start of the stream.
    const double elapse = std::max(0.01, ost.cur_dts == AV_NOPTS_VALUE ? 0.0 : ost.cur_dts / 1e6);
    const double tb = av_q2d(ost.enc_ctx->time_base);
    // Both rates are in kbit/s: a packet of 5000 bytes at a time base of 1/25 gives 5000 * 8 /
    // 0.04 / 1000 = 1000.
    run.host->VideoStats(ost.enc_ctx->width, ost.enc_ctx->height, tb > 0 ? lastSize * 8.0 / tb / 1000.0 : 0,
                         run.stats().VideoSize * 8.0 / elapse / 1000.0, ost.frame_number, elapse);
}

// Receives every packet the encoder has ready and writes it; returns the size of the last one.
int ReceivePackets(TRun& run, OutputStream& ost, bool lock, int64_t syncOpts)
{
    AVCodecContext* enc = ost.enc_ctx.get();
    PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    int lastSize = 0;
    for (;;) {
        int ret;
        // The lock covers the single receive call and is released before the packet is written.
        // Video passes true; audio passes false and is encoded outside AVMutex.
        if (lock) {
            AVMutexLock g(AVMutex());
            ret = avcodec_receive_packet(enc, pkt.get());
        } else {
            ret = avcodec_receive_packet(enc, pkt.get());
        }
        // EAGAIN means the encoder wants another frame first, EOF that it has been drained; both
        // are the normal end of the loop.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0)
            throw EAVError(enc->codec_type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed", ret);
        AppendStats(ost);
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            // An encoder without delay returns the packet of the frame just sent, so that frame's
            // timestamp, passed in as syncOpts, is the right one. With delay the packet may belong
            // to an earlier frame and the guess would be wrong.
            if (pkt->pts == AV_NOPTS_VALUE && !(ost.enc->capabilities & AV_CODEC_CAP_DELAY))
                pkt->pts = syncOpts;
            // One tick of the encoder's time base, so it must be set before the rescale below: at
            // 1/25 it becomes 3600 in a 1/90000 stream.
            if (ost.is_cfr && pkt->duration <= 0)
                pkt->duration = 1;
            run.stats().VideoSize += pkt->size;
        }
        // Packets of a finished stream are still received, and counted above, so that the encoder
        // does not stall with full output; they are just not written.
        if (ost.finished & MUXER_FINISHED) {
            av_packet_unref(pkt.get());
            continue;
        }
        // The muxer may have changed the stream's time base while writing the header, so
        // timestamps cannot be passed on in encoder ticks.
        av_packet_rescale_ts(pkt.get(), enc->time_base, ost.st->time_base);
        lastSize = pkt->size;
        WritePacket(run, pkt.get(), ost);
    }
    return lastSize;
}

// Timestamps count samples, as SetUpEncoder sets the time base to 1 / sample_rate. The recording
// limit is tested against sync_opts, the end of the previous frame, before this frame's own
// timestamp is looked at.
void EncodeAudioFrame(TRun& run, OutputStream& ost, AVFrame* frame)
{
    if (!CheckRecordingTime(run, ost))
        return;
    // Without a timestamp, or with a negative sync method, the frame is placed directly behind the
    // previous one, so gaps in the input timestamps are ignored.
    if (frame->pts == AV_NOPTS_VALUE || run.opts.AudioOptions.AudioSyncMethod < 0)
        frame->pts = ost.sync_opts;
    // Where the next frame is expected: a frame at 2048 with 1024 samples leaves 3072.
    ost.sync_opts = frame->pts + frame->nb_samples;
    int ret = avcodec_send_frame(ost.enc_ctx.get(), frame);
    // EOF means the encoder was already told that its input ended; the frame is then dropped
    // without an error.
    if (ret < 0 && ret != AVERROR_EOF)
        throw EAVError("Audio encoding failed", ret);
    ReceivePackets(run, ost, false, ost.sync_opts);
}

// Decides how often a picture is encoded to keep the output on its time grid: not at all, once, or
// several times, with the first nb0Frames repeats taken from the previous picture. syncIpts is the
// picture's time in encoder ticks with a fraction. A null next marks the end of the input, where
// only repeats of the last picture can be added.
void EncodeVideoFrame(TRun& run, OutputStream& ost, AVFrame* next, double syncIpts)
{
    AVCodecContext* enc = ost.enc_ctx.get();
    InputStream* ist = SourceOf(run, ost);
    TOutputFile& of = FileOf(run, ost);
    const TAVConvertOptions& o = run.opts;

    double duration = 0;
    const AVRational rate = av_buffersink_get_frame_rate(ost.filter->filter);
    // Frame duration in encoder ticks: 25 frames per second at a time base of 1/50 gives 1 / (25 *
    // 0.02) = 2. It stays 0 when the sink does not know its rate.
    if (rate.num > 0 && rate.den > 0)
        duration = 1 / (av_q2d(rate) * av_q2d(enc->time_base));
    if (ist && ist->st->start_time != AV_NOPTS_VALUE && ost.frame_rate.num)
        duration = std::min(duration, 1 / (av_q2d(ost.frame_rate) * av_q2d(enc->time_base)));
    // With no user filters the packet's own duration still describes the picture, so it wins if it
    // rounds to at least one tick: 3600 at 1/90000 is one tick of 1/25.
    if (o.FilterOptions.VideoFilters.empty() && o.FilterOptions.AudioFilters.empty() && next && ist &&
        std::lrint(next->pkt_duration * av_q2d(ist->st->time_base) / av_q2d(enc->time_base)) > 0)
        duration = std::lrint(next->pkt_duration * av_q2d(ist->st->time_base) / av_q2d(enc->time_base));

    int64_t nbFrames = 1, nb0Frames = 0;
    if (!next) {
        // No later timestamp exists to compute with, so the typical number of repeats is assumed:
        // a history of 0, 2, 0 adds nothing, 1, 1, 0 adds one. Both counts are equal, so the loop
        // below draws on last_frame.
        nb0Frames = nbFrames = MedianOf3(ost.last_nb0_frames[0], ost.last_nb0_frames[1], ost.last_nb0_frames[2]);
    } else {
        // delta0 is the distance from the next free output slot to the start of the picture, delta
        // the distance to its end. Negative values mean that the picture is late.
        double delta0 = syncIpts - static_cast<double>(ost.sync_opts);
        double delta = delta0 + duration;
        int method = o.VideoOptions.VideoSyncMethod();
        if (method == VSYNC_AUTO) {
            const AVOutputFormat* fmt = of.ctx->oformat;
            if (std::strcmp(fmt->name, "avi") == 0)
                method = VSYNC_VFR;
            else
                method = (fmt->flags & AVFMT_VARIABLE_FPS)
                             ? ((fmt->flags & AVFMT_NOTIMESTAMPS) ? VSYNC_PASSTHROUGH : VSYNC_VFR)
                             : VSYNC_CFR;
            // With a single stream there is nothing to stay in sync with, so a late start may be
            // cut off instead of being filled.
            if (ist && method == VSYNC_CFR && run.input_files[static_cast<size_t>(ist->file_index)]->nb_streams == 1)
                method = VSYNC_VSCFR;
        }
        // Remembered on the stream because ReceivePackets and FlushEncoders use it to fill in
        // missing packet durations.
        ost.is_cfr = method == VSYNC_CFR || method == VSYNC_VSCFR;
        // A picture that starts before the slot but ends after it is trimmed to start at the slot.
        // With sync_opts 10, syncIpts 9.7 and duration 1, delta0 goes from -0.3 to 0 and duration
        // to 0.7; delta stays at 0.7 because the end has not moved.
        if (delta0 < 0 && delta > 0 && method != VSYNC_PASSTHROUGH && method != VSYNC_DROP) {
            syncIpts = static_cast<double>(ost.sync_opts);
            duration += delta0;
            delta0 = 0;
        }
        switch (method) {
        case VSYNC_VSCFR:
            if (ost.frame_number == 0 && delta0 >= 0.5) {
                // Start where the input starts instead of duplicating up to it.
                delta = duration;
                delta0 = 0;
                ost.sync_opts = std::llrint(syncIpts);
            }
            [[fallthrough]];
        case VSYNC_CFR:
            // Between -1.1 and 1.1 exactly one picture goes out, so small timestamp jitter causes
            // neither a drop nor a repeat.
            if (delta < -1.1)
                nbFrames = 0;
            else if (delta > 1.1) {
                // With sync_opts 10, syncIpts 12 and duration 1, delta0 is 2 and delta is 3: three
                // pictures are due. llrint(2 - 0.6) = 1 of them repeats the previous picture at
                // slot 10, and the new one fills slots 11 and 12.
                nbFrames = std::llrint(delta);
                if (delta0 > 1.1)
                    nb0Frames = std::llrint(delta0 - 0.6);
            }
            break;
        case VSYNC_VFR:
            // At most one picture goes out. One that ends 0.6 ticks or more before the slot is
            // dropped, one that ends more than 0.6 ticks after it moves sync_opts to its own time,
            // and anything in between takes the next slot.
            if (delta <= -0.6)
                nbFrames = 0;
            else if (delta > 0.6)
                ost.sync_opts = std::llrint(syncIpts);
            break;
        default:  // pass-through and drop
            ost.sync_opts = std::llrint(syncIpts);
            break;
        }
    }

    // Repeats count towards MaxFrames: with a limit of 100 and 98 frames written, five due
    // pictures become two. The next line covers a limit that is already passed, and nb0Frames must
    // not exceed what is left.
    nbFrames = std::min<int64_t>(nbFrames, static_cast<int64_t>(o.VideoOptions.MaxFrames) - ost.frame_number);
    nbFrames = std::max<int64_t>(nbFrames, 0);
    nb0Frames = std::min(nb0Frames, nbFrames);
    // The history takes the limited counts, newest first, for the median used at the end of the
    // input.
    ost.last_nb0_frames[2] = ost.last_nb0_frames[1];
    ost.last_nb0_frames[1] = ost.last_nb0_frames[0];
    ost.last_nb0_frames[0] = static_cast<int>(nb0Frames);

    // The first test discounts pictures that are no real duplicates: the new picture itself, and
    // the first showing of one that was dropped last time. The limit is 3,240,000 pictures, 30
    // hours at 30 per second.
    if (nbFrames > ((nb0Frames && ost.last_dropped) ? 1 : 0) + (nbFrames > nb0Frames ? 1 : 0) &&
        nbFrames > int64_t(3600) * 30 * 30) {
        av_log(nullptr, AV_LOG_ERROR, "%d frame duplication too large, skipping\n", static_cast<int>(nbFrames - 1));
        return;
    }
    // True when the new picture was not encoded itself. It is still kept as last_frame, so its
    // first use in the next call is not a duplicate.
    ost.last_dropped = nbFrames == nb0Frames && next;

    for (int64_t i = 0; i < nbFrames; ++i) {
        // Without a kept picture the repeats fall back to the new one; at the end of the input
        // that is null too and there is nothing to encode.
        AVFrame* in = (i < nb0Frames && ost.last_frame) ? ost.last_frame.get() : next;
        if (!in)
            return;
        // One picture may stand for minutes of them (a photo of a slide
        // show): a stop ends the repeating.
        if (i > 0 && run.host->StopRequested())
            return;
        // The same frame object is sent for each repeat with a new timestamp. sync_opts has to be
        // set before the recording check, which reads it, and goes up only after the packets are
        // received.
        in->pts = ost.sync_opts;
        if (!CheckRecordingTime(run, ost))
            return;
        // Forces the field order only for an encoder in interlaced mode; a negative TopFieldFirst
        // keeps what the frame says.
        if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) &&
            o.VideoOptions.TopFieldFirst() >= 0)
            in->top_field_first = o.VideoOptions.TopFieldFirst();
        // Set for each picture, since a stream can mix interlaced and progressive frames or change
        // its field order.
        if (in->interlaced_frame) {
            if (enc->codec->id == AV_CODEC_ID_MJPEG)
                enc->field_order = in->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
            else
                enc->field_order = in->top_field_first ? AV_FIELD_TB : AV_FIELD_BT;
        } else {
            enc->field_order = AV_FIELD_PROGRESSIVE;
        }
        in->quality = enc->global_quality;
        // The decoded frame still carries the picture type of the source; clearing it leaves the
        // choice of key frames to the encoder.
        in->pict_type = AV_PICTURE_TYPE_NONE;
        {
            // Held for the send only: ReceivePackets takes the lock again for each of its receive
            // calls.
            AVMutexLock g(AVMutex());
            int ret = avcodec_send_frame(enc, in);
            if (ret < 0)
                throw EAVError("Video encoding failed", ret);
        }
        const int lastSize = ReceivePackets(run, ost, true, ost.sync_opts);
        ost.sync_opts++;
        ost.frame_number++;
        RaiseVideoStats(run, ost, lastSize);
    }

    // Keeps a reference to the picture for later repeats, not a copy of its pixels, which is why
    // VideoBufferHook must make a frame writable before drawing into it. If the reference fails,
    // last_frame is empty and repeats use the next picture.
    if (next) {
        if (!ost.last_frame)
            ost.last_frame.reset(av_frame_alloc());
        if (ost.last_frame) {
            av_frame_unref(ost.last_frame.get());
            if (av_frame_ref(ost.last_frame.get(), next) < 0)
                ost.last_frame.reset();
        }
    } else {
        ost.last_frame.reset();
    }
}

// The BGRA picture exchanged with OnVideoBuffer, built at the encoder size.
void SetUpPictureHook(OutputStream& ost, const AVFrame* frame)
{
    // A change of width or height rebuilds the scaling contexts, the padded picture and the bitmap
    // together, so that their sizes agree.
    if (ost.bitmap && ost.frame_rgb && ost.frame_rgb->width == frame->width && ost.frame_rgb->height == frame->height)
        return;
    const auto fmt = static_cast<AVPixelFormat>(frame->format);
    ost.sws_ctx.reset(sws_getContext(frame->width, frame->height, fmt, frame->width, frame->height, AV_PIX_FMT_BGRA,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
    ost.sws_ctx_chg.reset(sws_getContext(frame->width, frame->height, AV_PIX_FMT_BGRA, frame->width, frame->height, fmt,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!ost.sws_ctx || !ost.sws_ctx_chg)
        throw EAVError("Cannot initialize the conversion context");
    av_pix_fmt_get_chroma_sub_sample(fmt, &ost.h_sub, &ost.v_sub);
    // swscale writes whole groups of pixels past a row's end, and leaves the
    // last pixels of a row unconverted when its stride has no room for the
    // group: it gets a picture of FFmpeg's alignment and padding. The bitmap
    // handed to OnVideoBuffer keeps rows of width * 4 bytes, copied.
    ost.frame_rgb.reset(av_frame_alloc());
    if (!ost.frame_rgb)
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    ost.frame_rgb->format = AV_PIX_FMT_BGRA;
    ost.frame_rgb->width = frame->width;
    ost.frame_rgb->height = frame->height;
    if (const int ret = av_frame_get_buffer(ost.frame_rgb.get(), 64); ret < 0)
        throw EAVError("Out of memory", ret);
    // Alignment 1 means rows without padding: 1920 x 1080 takes 1920 * 4 * 1080 = 8,294,400 bytes.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_BGRA, frame->width, frame->height, 1);
    if (size < 0)
        throw EAVError("Cannot initialize the conversion context", size);
    ost.rgb_buf.assign(static_cast<size_t>(size), 0);
    // The bitmap is built on rgb_buf's memory, and later frames are copied there without building
    // it again. The vector must therefore have its final size first and must not be reallocated
    // while the bitmap is in use.
    ost.bitmap = std::make_unique<TAVBitmap>(ost.rgb_buf.data(), frame->width, frame->height);
}

// Offers the picture to the host and, if the host changed it, converts it back into the frame. The
// way there and back passes through the padded frame_rgb on one side and the tight rgb_buf on the
// other.
void VideoBufferHook(TRun& run, OutputStream& ost, AVFrame* frame)
{
    // Counts even when nobody listens, and over the video streams of the whole run, not per
    // stream. With an interval of 5 the host sees pictures 5, 10, 15 and so on.
    run.VideoBufferCount++;
    if (!run.host->WantsVideoBuffer())
        return;
    const int interval = std::max(1, run.host->VideoBufferInterval());
    if (run.VideoBufferCount % interval != 0)
        return;
    SetUpPictureHook(ost, frame);
    sws_scale(ost.sws_ctx.get(), frame->data, frame->linesize, 0, frame->height, ost.frame_rgb->data,
              ost.frame_rgb->linesize);
    const int row = frame->width * 4;
    av_image_copy_plane(ost.rgb_buf.data(), row, ost.frame_rgb->data[0], ost.frame_rgb->linesize[0], row,
                        frame->height);
    // False means that the picture is to stay as it is; the frame then skips the lossy conversion
    // back from BGRA.
    if (!run.host->VideoBuffer(*ost.bitmap, OutputStreamPosition(run, ost)))
        return;
    av_image_copy_plane(ost.frame_rgb->data[0], ost.frame_rgb->linesize[0], ost.rgb_buf.data(), row, row,
                        frame->height);
    // The frame may share its buffer with others (the last frame kept for
    // duplication, a split graph): draw only into our own copy.
    if (av_frame_make_writable(frame) < 0)
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    sws_scale(ost.sws_ctx_chg.get(), ost.frame_rgb->data, ost.frame_rgb->linesize, 0, frame->height, frame->data,
              frame->linesize);
}

// Interleaved copy of a frame's samples for OnAudioBuffer.
void AudioBufferHook(TRun& run, const AVFrame* frame, std::vector<uint8_t>& scratch)
{
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const int size = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, fmt, 1);
    if (size <= 0)
        return;
    // Packed samples and a single channel are already in the wanted order and are passed without a
    // copy.
    if (!av_sample_fmt_is_planar(fmt) || channels <= 1) {
        run.host->AudioBuffer(frame->extended_data[0], size);
        return;
    }
    const int bps = av_get_bytes_per_sample(fmt);
    scratch.resize(static_cast<size_t>(size));
    uint8_t* out = scratch.data();
    // Takes one sample of each channel in turn: planes L0 L1 and R0 R1 become L0 R0 L1 R1.
    // extended_data is used because data has room for only eight planes.
    for (int s = 0; s < frame->nb_samples; ++s)
        for (int c = 0; c < channels; ++c) {
            std::memcpy(out, frame->extended_data[c] + static_cast<size_t>(s) * bps, static_cast<size_t>(bps));
            out += bps;
        }
    run.host->AudioBuffer(scratch.data(), size);
}

// The decoder's time base as the older libraries gave it to a stream's codec
// context: one tick per field for codecs that count fields (H.264, MPEG-1/2),
// one per frame otherwise. An unopened decoder context no longer carries it.
AVRational DecoderTimeBase(const InputStream& ist, int& ticksPerFrame)
{
    const AVCodecID id = ist.st->codecpar->codec_id;
    ticksPerFrame = (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO) ? 2 : 1;
    AVRational rate = ist.st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = ist.st->r_frame_rate;
    // Streams without a usable frame rate: audio counts samples, the rest gets 0/1. That reads as
    // zero seconds, so CopyTimeBase does not adopt it as a time base.
    if (ist.st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || rate.num <= 0 || rate.den <= 0) {
        ticksPerFrame = 1;
        if (ist.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ist.st->codecpar->sample_rate > 0)
            return AVRational{1, ist.st->codecpar->sample_rate};
        return AVRational{0, 1};
    }
    // H.264 at 25 frames per second gives 25 * 2 = 50 ticks per second, so the result is 1/50.
    return av_inv_q(av_mul_q(rate, AVRational{ticksPerFrame, 1}));
}

// Time base of a copied stream: the source's, coarsened for muxers that
// count frames (AVI writes an empty chunk for every tick without a packet).
AVRational CopyTimeBase(const AVOutputFormat* fmt, const InputStream& ist, uint32_t tag)
{
    const AVStream* st = ist.st;
    AVRational tb = st->time_base;
    int ticks = 1;
    const AVRational decTb = DecoderTimeBase(ist, ticks);
    const double stTb = av_q2d(st->time_base), dec = decTb.den ? av_q2d(decTb) : 0;
    const AVRational r = st->r_frame_rate;
    if (std::strcmp(fmt->name, "avi") == 0) {
        if (r.num > 0 && r.den > 0 && av_q2d(r) >= av_q2d(st->avg_frame_rate) && 0.5 / av_q2d(r) > stTb &&
            0.5 / av_q2d(r) > dec && stTb < 1.0 / 500 && dec < 1.0 / 500) {
            tb = AVRational{r.den, 2 * r.num};
        } else if (decTb.den && dec * ticks > 2 * stTb && stTb < 1.0 / 500) {
            // Two ticks per frame. For H.264 at 25 frames per second from a 1/1000 source, decTb
            // is 1/50 and ticks is 2: dec * ticks = 0.04 exceeds 2 * 0.001, and 2/100 is reduced
            // to 1/50 at the end.
            tb = AVRational{decTb.num * ticks, decTb.den * 2};
        }
    } else if (!(fmt->flags & AVFMT_VARIABLE_FPS)) {
        // These muxers keep the source's time base even if their flags do not announce a variable
        // frame rate.
        static const char* const kOwnTimeBase[] = {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "f4v"};
        bool own = false;
        for (const char* name : kOwnTimeBase)
            own = own || std::strcmp(fmt->name, name) == 0;
        // One tick per frame: the 25 frames per second H.264 stream from a 1/1000 source gets 2/50
        // = 1/25. A source whose ticks are 2 ms or longer is left alone.
        if (!own && decTb.den && dec * ticks > stTb && stTb < 1.0 / 500)
            tb = AVRational{decTb.num * ticks, decTb.den};
    }
    if (tag == MKTAG('t', 'm', 'c', 'd') && decTb.num > 0 && decTb.num < decTb.den &&
        int64_t(121) * decTb.num > decTb.den)
        tb = decTb;
    av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
    return tb;
}

void InitStreamCopy(TRun& run, OutputStream& ost, InputStream& ist)
{
    TOutputFile& of = FileOf(run, ost);
    AVCodecParameters* par = ost.st->codecpar;
    const AVCodecParameters* ipar = ist.st->codecpar;
    uint32_t tag = ost.enc_ctx->codec_tag;
    // Without a tag set by the caller, the source's tag is kept if the muxer has no tag table, if
    // the table gives it the same codec, or if the table knows no tag for the codec. Otherwise the
    // tag stays 0 and the muxer picks its own.
    if (!tag) {
        unsigned int tmp = 0;
        const AVOutputFormat* fmt = of.ctx->oformat;
        if (!fmt->codec_tag || av_codec_get_id(fmt->codec_tag, ipar->codec_tag) == ipar->codec_id ||
            !av_codec_get_tag2(fmt->codec_tag, ipar->codec_id, &tmp))
            tag = ipar->codec_tag;
    }
    if (avcodec_parameters_copy(par, ipar) < 0)
        throw EAVError("failed to allocate extradata", AVERROR(ENOMEM));
    // Has to follow the copy, which overwrites the tag with the source's.
    par->codec_tag = tag;
    ost.st->time_base = CopyTimeBase(of.ctx->oformat, ist, tag);

    for (int i = 0; i < ist.st->nb_side_data; ++i) {
        const AVPacketSideData& sd = ist.st->side_data[i];
        uint8_t* dst = av_stream_new_side_data(ost.st, sd.type, sd.size);
        if (!dst)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        std::memcpy(dst, sd.data, sd.size);
    }

    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        // frame_aspect_ratio is the shape of the whole picture, the stream wants that of one
        // pixel: 16:9 at 720 x 576 gives 16/9 * 576/720 = 64/45. Without a setting the container's
        // value is preferred to the one in the codec parameters.
        if (ost.frame_aspect_ratio.num && par->width && par->height)
            par->sample_aspect_ratio = av_mul_q(ost.frame_aspect_ratio, AVRational{par->height, par->width});
        else if (ist.st->sample_aspect_ratio.num)
            par->sample_aspect_ratio = ist.st->sample_aspect_ratio;
        ost.st->sample_aspect_ratio = par->sample_aspect_ratio;
        ost.st->avg_frame_rate = ist.st->avg_frame_rate;
        ost.st->r_frame_rate = ist.st->r_frame_rate;
        break;
    case AVMEDIA_TYPE_AUDIO:
        // 256 is the neutral volume; anything else would need decoded samples.
        if (run.opts.AudioOptions.AudioVolume != 256)
            throw EAVError("-acodec copy and -vol are incompatible (frames are not decoded)");
        // Zero leaves the block size unset for the muxer: for MP3 only these three values are
        // cleared, for AC-3 whatever the source had.
        if ((par->block_align == 1 || par->block_align == 1152 || par->block_align == 576) &&
            par->codec_id == AV_CODEC_ID_MP3)
            par->block_align = 0;
        if (par->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN: break;
    default: throw EAVError("unknown codec type");
    }
}

// Fills in the encoder's parameters from the filter sink, whose output is what the encoder will
// receive, and prepares the two-pass log. The encoder stays closed until PrepareOutputs has been
// through all streams.
void SetUpEncoder(TRun& run, OutputStream& ost, InputStream* ist)
{
    AVCodecContext* enc = ost.enc_ctx.get();
    if (!ost.enc)
        ost.enc = avcodec_find_encoder(ost.st->codecpar->codec_id);
    if (!ost.enc)
        throw EAVError("Encoder codec not found for output stream");
    // This mark has to be set before PrepareOutputs reaches OpenInputDecoders, which opens the
    // streams that need decoding.
    if (ist)
        ist->decoding_needed |= 1;
    ost.encoding_needed = true;
    const AVMediaType type = enc->codec_type;
    // Audio and video pass through a graph even without filters. A stream that has none gets a
    // simple one here, which needs a source; the graph just created is the last in the list.
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !ost.filter) {
        if (!ist)
            throw EAVError("Error opening filters");
        CreateSimpleGraph(run, ist, &ost);
        if (BuildFilterGraph(run, *run.filtergraphs.back()) < 0)
            throw EAVError("Error opening filters");
    }
    AVFilterContext* sink = ost.filter ? ost.filter->filter : nullptr;
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !sink)
        throw EAVError("Error opening filters");

    if (type == AVMEDIA_TYPE_VIDEO) {
        // The order of preference is the rate already set, the sink's, the source stream's and
        // finally 25.
        if (!ost.frame_rate.num)
            ost.frame_rate = av_buffersink_get_frame_rate(sink);
        if (!ost.frame_rate.num && ist)
            ost.frame_rate = ist->st->r_frame_rate;
        if (!ost.frame_rate.num || !ost.frame_rate.den)
            ost.frame_rate = AVRational{25, 1};
        // An encoder with a fixed list gets the nearest entry: 26 with 24, 25 and 30 to choose
        // from becomes 25.
        if (ost.enc->supported_framerates)
            ost.frame_rate = ost.enc->supported_framerates[av_find_nearest_q_idx(ost.frame_rate, ost.enc->supported_framerates)];
        // MPEG-4 stores its time resolution in 16 bits, so both terms must fit into 65535;
        // 30000/1001 does so unchanged.
        if (ost.enc->id == AV_CODEC_ID_MPEG4)
            av_reduce(&ost.frame_rate.num, &ost.frame_rate.den, ost.frame_rate.num, ost.frame_rate.den, 65535);
    }

    switch (type) {
    case AVMEDIA_TYPE_AUDIO: {
        enc->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink));
        enc->sample_rate = av_buffersink_get_sample_rate(sink);
        // A channel layout can own memory, so the old one is released before the sink's is copied
        // in.
        av_channel_layout_uninit(&enc->ch_layout);
        if (av_buffersink_get_ch_layout(sink, &enc->ch_layout) < 0)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        // One tick per sample, which EncodeAudioFrame relies on when it adds nb_samples to
        // sync_opts.
        enc->time_base = AVRational{1, enc->sample_rate};
        break;
    }
    case AVMEDIA_TYPE_VIDEO: {
        // One tick per frame, which is why EncodeVideoFrame can step sync_opts by one.
        enc->time_base = av_inv_q(ost.frame_rate);
        if (!enc->time_base.num)
            enc->time_base = av_buffersink_get_time_base(sink);
        enc->width = av_buffersink_get_w(sink);
        enc->height = av_buffersink_get_h(sink);
        if (ost.frame_aspect_ratio.num && enc->width && enc->height)
            enc->sample_aspect_ratio = av_mul_q(ost.frame_aspect_ratio, AVRational{enc->height, enc->width});
        else
            enc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink);
        ost.st->sample_aspect_ratio = enc->sample_aspect_ratio;
        enc->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink));
        enc->framerate = ost.frame_rate;
        ost.st->avg_frame_rate = ost.frame_rate;
        // PrepareOutputs copied this depth from the decoder. It holds only for an unchanged
        // picture, so a new size or pixel format resets it to unknown.
        if (!ist || enc->width != ist->dec_ctx->width || enc->height != ist->dec_ctx->height ||
            enc->pix_fmt != ist->dec_ctx->pix_fmt)
            enc->bits_per_raw_sample = 0;
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE: enc->time_base = AVRational{1, 1000}; break;
    case AVMEDIA_TYPE_DATA: break;
    default: throw EAVError("Invalid Media Type");
    }

    if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
        int index = 0;
        for (size_t i = 0; i < run.output_streams.size(); ++i)
            if (run.output_streams[i].get() == &ost)
                index = static_cast<int>(i);
        // One file per converter and output stream, so that pass 2 reads the
        // statistics of this converter's own pass 1.
        const std::string logname = run.passLogPrefix + Format("-%d.log", index);
        // A run with both flags set reads and writes statistics and is a pass in the middle, not
        // the last one.
        const bool lastPass = (enc->flags & AV_CODEC_FLAG_PASS2) && !(enc->flags & AV_CODEC_FLAG_PASS1);
        // libx264 reads and writes its statistics file itself through the stats option. A name
        // already given there is respected and not added to passLogs.
        if (std::strcmp(ost.enc->name, "libx264") == 0) {
            if (!av_dict_get(ost.encoder_opts.get(), "stats", nullptr, 0)) {
                av_dict_set(DictOut(ost.encoder_opts), "stats", logname.c_str(), 0);
                run.passLogs.push_back(logname);
                run.lastPass = run.lastPass || lastPass;
            }
        } else {
            run.passLogs.push_back(logname);
            run.lastPass = run.lastPass || lastPass;
            // Read before the file is opened for writing below: "wb" empties it, and with both
            // flags set the earlier statistics would be lost.
            if (enc->flags & AV_CODEC_FLAG_PASS2) {
                std::ifstream in(logname, std::ios::binary);
                if (!in)
                    throw EAVError("Could not allocate log buffer");
                std::ostringstream text;
                text << in.rdbuf();
                ost.stats_in = text.str();
                // The encoder gets a pointer into the stream's own string, which must stay
                // unchanged until ReleaseOutputHooks clears the pointer.
                enc->stats_in = ost.stats_in.data();
            }
            if (enc->flags & AV_CODEC_FLAG_PASS1) {
                ost.logfile = std::fopen(logname.c_str(), "wb");
                if (!ost.logfile)
                    throw EAVError(Format("Cannot write log file '%s' for pass-1 encoding", logname.c_str()));
                // The buffering mode has to be set before the first write to the file.
                std::setvbuf(ost.logfile, nullptr, _IONBF, 0);
            }
        }
    }
}

void OpenEncoder(TRun& run, OutputStream& ost, InputStream* ist)
{
    AVCodecContext* enc = ost.enc_ctx.get();
    if (ist && ist->dec_ctx->subtitle_header && ist->dec_ctx->subtitle_header_size > 0) {
        // Allocated with FFmpeg's allocator because the codec context frees it; the extra zero
        // byte ends the text.
        enc->subtitle_header = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(ist->dec_ctx->subtitle_header_size) + 1));
        if (!enc->subtitle_header)
            throw EAVError("can not alloc subtitle header");
        std::memcpy(enc->subtitle_header, ist->dec_ctx->subtitle_header, static_cast<size_t>(ist->dec_ctx->subtitle_header_size));
        enc->subtitle_header_size = ist->dec_ctx->subtitle_header_size;
    }
    // Only a default: a thread count already in the options stays.
    av_dict_set(DictOut(ost.encoder_opts), "threads", "auto", AV_DICT_DONT_OVERWRITE);
    int ret = avcodec_open2(enc, ost.enc, DictOut(ost.encoder_opts));
    if (ret < 0)
        throw EAVError("Error while opening codec for output stream - maybe incorrect parameters such as bit_rate, rate, "
                       "width or height:" + run.host->LastError(),
                       ret);
    ost.encoder_opened = true;
    // Encoders with a fixed frame size need the sink to cut the audio into pieces of that many
    // samples, for example 1024 for AAC. The size is known only once the encoder is open.
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && !(ost.enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        enc->frame_size > 0 && ost.filter && ost.filter->filter)
        av_buffersink_set_frame_size(ost.filter->filter, static_cast<unsigned>(enc->frame_size));
    // avcodec_open2 leaves the options it did not recognise in the dictionary; they are dropped
    // here.
    ost.encoder_opts.reset();
    // Comes after opening, since the encoder may produce its extradata only then and the muxer
    // needs it for the header.
    if (avcodec_parameters_from_context(ost.st->codecpar, enc) < 0)
        throw EAVError("Error initializing the output stream codec context.");
    ost.st->time_base = av_add_q(enc->time_base, AVRational{0, 1});
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
        ost.st->avg_frame_rate = ost.frame_rate;
}

}  // namespace

// The order of the steps matters: graphs are configured before the encoders read their sinks,
// encoders are opened before bitstream filters see the parameters, and decoders come once it is
// known which inputs are needed.
void PrepareOutputs(TRun& run)
{
    for (auto& fg : run.filtergraphs) {
        // A graph with a single input has a clear source, so its outputs can inherit disposition
        // and sample depth from it. With several inputs source_index stays negative and SourceOf
        // returns null.
        if (fg->inputs.size() != 1)
            continue;
        InputStream* ist = fg->inputs[0]->ist;
        for (auto& out : fg->outputs) {
            if (!out->ost || out->ost->source_index >= 0)
                continue;
            for (size_t i = 0; i < run.input_streams.size(); ++i)
                if (run.input_streams[i].get() == ist)
                    out->ost->source_index = static_cast<int>(i);
        }
    }
    // Reference time for reading the input at its natural speed, taken for all streams at nearly
    // the same moment.
    if (run.opts.RateEmu)
        for (auto& ist : run.input_streams)
            ist->start = av_gettime_relative();

    for (auto& of : run.output_files)
        if (of->ctx->nb_streams == 0 && !(of->ctx->oformat->flags & AVFMT_NOSTREAMS))
            throw EAVError("Output file does not contain any stream");

    // Formats, sizes and rates of a sink are settled only by this step. Simple graphs are left
    // out, since SetUpEncoder builds them one by one.
    for (auto& fg : run.filtergraphs) {
        if (fg->IsSimple() || !fg->graph)
            continue;
        if (avfilter_graph_config(fg->graph.get(), nullptr) < 0)
            throw EAVError("Error configuring filters.");
    }

    for (auto& ostPtr : run.output_streams) {
        OutputStream& ost = *ostPtr;
        InputStream* ist = SourceOf(run, ost);
        if (ist) {
            ost.st->disposition = ist->st->disposition;
            ost.enc_ctx->bits_per_raw_sample = ist->dec_ctx->bits_per_raw_sample;
            // The decoder passes on the input's chroma location unchecked (found by fuzzing).
            ost.enc_ctx->chroma_sample_location =
                CheckedEnum(ist->dec_ctx->chroma_sample_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
        } else {
            // With no source to copy from, an audio or video stream is marked as default if it is
            // the only one of its type in the file.
            AVFormatContext* oc = FileOf(run, ost).ctx.get();
            int same = 0;
            for (unsigned j = 0; j < oc->nb_streams; ++j)
                if (oc->streams[j]->codecpar->codec_type == ost.st->codecpar->codec_type)
                    ++same;
            if (same == 1 && (ost.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ||
                              ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO))
                ost.st->disposition = AV_DISPOSITION_DEFAULT;
        }
        if (ost.stream_copy) {
            if (!ist)
                throw EAVError("Stream copy requested for output stream");
            InitStreamCopy(run, ost, *ist);
        } else {
            SetUpEncoder(run, ost, ist);
        }
    }

    for (auto& ost : run.output_streams)
        if (ost->encoding_needed)
            OpenEncoder(run, *ost, SourceOf(run, *ost));

    // The filters see the final parameters of the encoder or the copied stream.
    for (auto& ost : run.output_streams)
        if (!ost->bitstream_filters.empty())
            InitBitstreamFilters(*ost);

    OpenInputDecoders(run);

    for (auto& f : run.input_files) {
        AVFormatContext* ic = f->ctx.get();
        // Discards a program when no stream in it is used, and keeps it as soon as one is. Stream
        // numbers in a program count from the start of the file, so ist_index is added: 3 + 2 is
        // entry 5 of input_streams.
        for (unsigned j = 0; j < ic->nb_programs; ++j) {
            AVProgram* p = ic->programs[j];
            AVDiscard discard = AVDISCARD_ALL;
            for (unsigned k = 0; k < p->nb_stream_indexes; ++k)
                if (!run.input_streams[static_cast<size_t>(f->ist_index) + p->stream_index[k]]->discard) {
                    discard = AVDISCARD_DEFAULT;
                    break;
                }
            p->discard = discard;
        }
    }
}

// Needs the parameters set by PrepareOutputs. header_written is set file by file, so after an
// exception it shows which files got a header.
void WriteHeaders(TRun& run)
{
    for (auto& of : run.output_files) {
        int ret = avformat_write_header(of->ctx.get(), DictOut(of->opts));
        AVIOContext* pb = of->ctx->pb;
        // Output is buffered, so a full disk may show up only in the error field of pb while the
        // call itself succeeds; hence both are tested, ahead of the general error.
        if (ret == AVERROR(ENOSPC) || (pb && pb->error == AVERROR(ENOSPC)))
            ThrowWriteError(of->ctx.get(), std::string(), AVERROR(ENOSPC));
        if (ret < 0)
            throw EAVError("Could not write header for output file  (incorrect codec parameters ?)" + run.host->LastError(),
                           ret);
        of->header_written = true;
    }
}

// Empties each sink into its encoder. With flush set, a video sink that has reached its end also
// gets the closing repeats from EncodeVideoFrame. Failures are thrown; the return value is 0.
int DrainFilterOutputs(TRun& run, bool flush)
{
    std::vector<uint8_t> audioScratch;
    for (auto& ostPtr : run.output_streams) {
        OutputStream& ost = *ostPtr;
        // Copied streams have no filter, and a frame must not reach an encoder that is not open
        // yet.
        if (!ost.filter || !ost.filter->filter || !ost.encoder_opened)
            continue;
        AVFilterContext* sink = ost.filter->filter;
        AVCodecContext* enc = ost.enc_ctx.get();
        if (!ost.filtered_frame) {
            ost.filtered_frame.reset(av_frame_alloc());
            if (!ost.filtered_frame)
                throw EAVError("cannot allocate frame for filtergraph", AVERROR(ENOMEM));
        }
        AVFrame* frame = ost.filtered_frame.get();
        for (;;) {
            // Takes only frames that are already waiting and does not make the graph ask its
            // inputs for more, so the main loop stays in charge of reading.
            int ret = av_buffersink_get_frame_flags(sink, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
            if (ret < 0) {
                if (flush && ret == AVERROR_EOF && enc->codec_type == AVMEDIA_TYPE_VIDEO)
                    EncodeVideoFrame(run, ost, nullptr, static_cast<double>(AV_NOPTS_VALUE));
                break;
            }
            // Frames for a finished stream are taken and dropped, so that they do not pile up in
            // the sink.
            if (ost.finished) {
                av_frame_unref(frame);
                continue;
            }
            double floatPts = static_cast<double>(AV_NOPTS_VALUE);
            const AVRational ftb = av_buffersink_get_time_base(sink);
            if (frame->pts != AV_NOPTS_VALUE) {
                AVRational tb = enc->time_base;
                // Refines the time base to keep a fraction of a tick: for 1/25 the log is 4, so 25
                // is clipped to 16 bits and the result is in steps of 1/65536. For 1/90000 the log
                // is 16 and 13 bits are added, which still fits an int.
                const int extraBits = av_clip(29 - av_log2(static_cast<unsigned>(tb.den)), 0, 16);
                tb.den <<= extraBits;
                floatPts = static_cast<double>(av_rescale_q(frame->pts, ftb, tb));
                floatPts /= 1 << extraBits;
                // A tiny push away from zero, so that a value exactly on a half is not rounded to
                // even: llrint(2.5) is 2, but with the push it is 3.
                floatPts += (floatPts > 0 ? 1 : -1) * 1.0 / (1 << 17);
                ost.last_filter_pts = av_rescale_q(frame->pts, ftb, AV_TIME_BASE_Q);
                // Audio uses this whole-tick value; video goes by floatPts, and EncodeVideoFrame
                // overwrites the timestamp.
                frame->pts = av_rescale_q(frame->pts, ftb, enc->time_base);
            }
            if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
                // This encoder cannot change its parameters while running, so a frame with another
                // channel count is dropped and the stream is left for this call.
                if (!(ost.enc->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
                    frame->ch_layout.nb_channels != enc->ch_layout.nb_channels) {
                    av_frame_unref(frame);
                    break;
                }
                if (run.host->WantsAudioBuffer())
                    AudioBufferHook(run, frame, audioScratch);
                EncodeAudioFrame(run, ost, frame);
            } else if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
                // Runs before encoding, so that what the host draws ends up in the output.
                VideoBufferHook(run, ost, frame);
                // Follows a change of pixel shape in the source unless an aspect ratio was set for
                // the stream.
                if (!ost.frame_aspect_ratio.num)
                    enc->sample_aspect_ratio = frame->sample_aspect_ratio;
                EncodeVideoFrame(run, ost, frame, floatPts);
            }
            av_frame_unref(frame);
        }
    }
    return 0;
}

// Encodes one subtitle at a time. DVB needs two packets, one that shows the subtitle and an empty
// one that removes it; in other formats the duration of a single packet does that.
void EncodeSubtitle(TRun& run, OutputStream& ost, InputStream& ist, AVSubtitle* sub)
{
    AVCodecContext* enc = ost.enc_ctx.get();
    if (sub->pts == AV_NOPTS_VALUE)
        throw EAVError("Subtitle packets must have a pts");
    // An encoder cannot say how much room it needs: one buffer of 1 MiB
    // serves every subtitle of the stream.
    std::vector<uint8_t>& buffer = ost.subtitle_out;
    try {
        if (buffer.empty())
            buffer.resize(1 << 20);
    } catch (const std::bad_alloc&) {
        throw EAVError("Failed to allocate subtitle_out");
    }
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const int times = dvb ? 2 : 1;
    const int64_t pts = sub->pts;
    for (int i = 0; i < times; ++i) {
        // Sets the position that the recording check reads; subtitles do not count it up by
        // themselves.
        ost.sync_opts = av_rescale_q(pts, AV_TIME_BASE_Q, enc->time_base);
        if (!CheckRecordingTime(run, ost))
            return;
        // A shallow copy: the rectangles still belong to sub, and its times and rectangle count
        // stay intact for a second round.
        AVSubtitle copy = *sub;
        // Moves the start delay into the timestamp: a subtitle shown from 500 to 2500 ms gets
        // 500,000 microseconds added to pts, a start of 0 and an end of 2000.
        copy.pts = pts + av_rescale_q(sub->start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        copy.end_display_time = sub->end_display_time - sub->start_display_time;
        copy.start_display_time = 0;
        // No rectangles means an empty screen, which clears the subtitle.
        if (i == 1)
            copy.num_rects = 0;
        int size;
        {
            AVMutexLock g(AVMutex());
            size = avcodec_encode_subtitle(enc, buffer.data(), static_cast<int>(buffer.size()), &copy);
        }
        if (size < 0)
            throw EAVError("Subtitle encoding failed", size);
        PacketPtr pkt(av_packet_alloc());
        // The packet gets its own memory of the exact size, since the shared buffer is overwritten
        // by the next subtitle.
        if (!pkt || av_new_packet(pkt.get(), size) < 0)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        std::memcpy(pkt->data, buffer.data(), static_cast<size_t>(size));
        pkt->pts = av_rescale_q(copy.pts, AV_TIME_BASE_Q, ost.st->time_base);
        pkt->duration = av_rescale_q(copy.end_display_time, AVRational{1, 1000}, ost.st->time_base);
        if (dvb)
            pkt->pts += 90 * static_cast<int64_t>(i == 0 ? sub->start_display_time : sub->end_display_time);
        pkt->dts = pkt->pts;
        WritePacket(run, pkt.get(), ost);
    }
}

// Gets out the packets that encoders still hold back for reordering or lookahead. No frame can be
// encoded after it.
void FlushEncoders(TRun& run)
{
    for (auto& ostPtr : run.output_streams) {
        OutputStream& ost = *ostPtr;
        if (!ost.encoding_needed || !ost.encoder_opened)
            continue;
        AVCodecContext* enc = ost.enc_ctx.get();
        // Encoders without a real frame size, such as PCM, turn each frame into a packet at once
        // and hold nothing back.
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size <= 1)
            continue;
        if (enc->codec_type != AVMEDIA_TYPE_VIDEO && enc->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
        int ret;
        {
            AVMutexLock g(AVMutex());
            // A null frame tells the encoder that the input has ended. EOF in return means it had
            // been told before, and the loop below still collects what is left.
            ret = avcodec_send_frame(enc, nullptr);
        }
        if (ret < 0 && ret != AVERROR_EOF)
            throw EAVError("encoding failed", ret);
        PacketPtr pkt(av_packet_alloc());
        if (!pkt)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        for (;;) {
            {
                AVMutexLock g(AVMutex());
                ret = avcodec_receive_packet(enc, pkt.get());
            }
            if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN))
                break;
            if (ret < 0)
                throw EAVError("encoding failed", ret);
            AppendStats(ost);
            if (video)
                run.stats().VideoSize += pkt->size;
            else
                run.AudioSize += pkt->size;
            // Even a finished stream is received to the end, so its statistics and sizes are
            // complete; only the writing is left out.
            if (ost.finished & MUXER_FINISHED) {
                av_packet_unref(pkt.get());
                continue;
            }
            if (video && ost.is_cfr && pkt->duration <= 0)
                pkt->duration = 1;
            av_packet_rescale_ts(pkt.get(), enc->time_base, ost.st->time_base);
            const int size = pkt->size;
            WritePacket(run, pkt.get(), ost);
            if (video)
                RaiseVideoStats(run, ost, size);
        }
    }
}

// Releases what the hooks and the two-pass log hold while the streams themselves live on. It can
// be called after a failed start and more than once, as each step copes with parts that were not
// created or are already gone.
void ReleaseOutputHooks(TRun& run)
{
    for (auto& ost : run.output_streams) {
        // Cleared before the string it points into, so that the encoder is not left with a
        // dangling pointer.
        if (ost->enc_ctx)
            ost->enc_ctx->stats_in = nullptr;
        ost->stats_in.clear();
        ost->sws_ctx.reset();
        ost->sws_ctx_chg.reset();
        ost->frame_rgb.reset();
        // Goes before rgb_buf, whose memory it was built on.
        ost->bitmap.reset();
        ost->rgb_buf.clear();
        ost->rgb_buf.shrink_to_fit();
        if (ost->logfile) {
            std::fclose(ost->logfile);
            ost->logfile = nullptr;
        }
    }
}

}  // namespace vantelo::convert
