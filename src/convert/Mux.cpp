/*
 * Carries encoded or copied packets to the output files. CopyPacket retimes an input packet and
 * hands it to WritePacket, which applies the frame limit and passes it to Mux, directly or through
 * the stream's bitstream filters; Mux repairs the timestamps and writes. OutputStream keeps the
 * state between packets, such as the last dts and the finished bits. Filters must be initialised
 * before the first packet and flushed before the trailers.
 */
#include "Mux.h"

#include "AVMutex.h"
#include "runtime/AVError.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/mathematics.h>
}

namespace vantelo::convert {

void ThrowWriteError(AVFormatContext* oc, const std::string& message, int ret)
{
    // The I/O context keeps the first write error; the muxer may report a later one.
    const int err = oc->pb && oc->pb->error < 0 ? oc->pb->error : ret;
    const std::string file = oc->url ? oc->url : "";
    if (err == AVERROR(ENOSPC))
        throw EAVError("No space left on the device - " + file, err);
    if (err == AVERROR(EDQUOT) || err == AVERROR(EFBIG) || err == AVERROR(EIO))
        throw EAVError(message + ": " + AVErrorText(err) + " - " + file, err);
    throw EAVError(message, err);
}

// Adds its bit instead of assigning, so a MUXER_FINISHED already set survives. With
// ENCODER_FINISHED alone, the stream's bitstream filters are still drained at the end of the run.
void CloseOutputStream(OutputStream& ost) { ost.finished |= ENCODER_FINISHED; }

void FinishOutputStream(OutputStream& ost) { ost.finished = ENCODER_FINISHED | MUXER_FINISHED; }

namespace {

// The middle one of three values, without the overflow of a+b+c-min-max.
int64_t Median3(int64_t a, int64_t b, int64_t c)
{
    // Median3(10, 12, 8): min(10, 12) is 10, min(12, 8) is 8, and the larger of these, 10, is the
    // middle.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

void CopyExtradata(AVCodecParameters* par, const uint8_t* data, int size)
{
    if (par->extradata || !data || size <= 0)
        return;
    par->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return;
    std::memcpy(par->extradata, data, static_cast<size_t>(size));
    par->extradata_size = size;
}

void Mux(TRun& run, AVPacket* pkt, OutputStream& ost)
{
    TOutputFile& of = *run.output_files[static_cast<size_t>(ost.file_index)];
    AVFormatContext* s = of.ctx.get();
    AVStream* st = ost.st;

    if (ost.enc_ctx && ost.enc_ctx->extradata && !st->codecpar->extradata)
        CopyExtradata(st->codecpar, ost.enc_ctx->extradata, ost.enc_ctx->extradata_size);

    if (!(s->oformat->flags & AVFMT_NOTIMESTAMPS)) {
        // A muxer rejects a dts later than its pts, so both get the median of pts, dts and the
        // next free dts. With pts 10, dts 12 and last dts 7 that is 10; with last dts 10 it is 11.
        // Without a last dts, pts wins.
        if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
            const int64_t next = ost.last_mux_dts == AV_NOPTS_VALUE ? INT64_MIN : ost.last_mux_dts + 1;
            pkt->pts = pkt->dts = Median3(pkt->pts, pkt->dts, next);
        }
        const AVMediaType type = st->codecpar->codec_type;
        if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_SUBTITLE) &&
            pkt->dts != AV_NOPTS_VALUE && !(st->codecpar->codec_id == AV_CODEC_ID_VP9 && ost.stream_copy) &&
            ost.last_mux_dts != AV_NOPTS_VALUE) {
            // The lowest dts allowed: last + 1, or last itself where the format accepts equal
            // values. After 100 in a strict format, dts 98 with pts 99 becomes 101 for both.
            const int64_t max = ost.last_mux_dts + !(s->oformat->flags & AVFMT_TS_NONSTRICT);
            if (pkt->dts < max) {
                // AV_NOPTS_VALUE is the smallest int64_t, so a missing pts fails this test and
                // stays missing.
                if (pkt->pts >= pkt->dts)
                    pkt->pts = std::max(pkt->pts, max);
                pkt->dts = max;
            }
        }
    }

    // Writing waits on the output (a pipe, the network, a full disk): no
    // process-wide lock is held across it.
    ost.last_mux_dts = pkt->dts;
    // The end of the packet in microseconds, worked out before the write empties the packet.
    if (pkt->dts != AV_NOPTS_VALUE)
        ost.cur_dts = av_rescale_q(pkt->dts + pkt->duration, st->time_base, AV_TIME_BASE_Q);
    pkt->stream_index = ost.index;
    int ret = av_interleaved_write_frame(s, pkt);
    av_packet_unref(pkt);
    if (ret < 0)
        ThrowWriteError(s, "av_interleaved_write_frame() ", ret);
}

// Runs a packet (none: the end of the stream) through the stream's bitstream
// filters and writes what comes out. The packets arrive in the stream's time
// base, which the muxer may have changed since the filters were initialised.
void FilterAndMux(TRun& run, AVPacket* pkt, OutputStream& ost)
{
    if (!ost.bsf_ready)
        throw EAVError("error create bitstreamfilter");
    const AVRational muxTb = ost.st->time_base;
    std::vector<PacketPtr> pending;
    {
        AVMutexLock lock(AVMutex());
        PacketPtr in;
        if (pkt) {
            in.reset(av_packet_alloc());
            if (!in)
                throw EAVError("error create bitstreamfilter", AVERROR(ENOMEM));
            av_packet_move_ref(in.get(), pkt);
            // The first filter still counts in the time base it was initialised with. If that was
            // 1/25 and the muxer now uses 1/90000, a pts of 10800 goes in as 3.
            av_packet_rescale_ts(in.get(), muxTb, ost.bitstream_filters.front()->time_base_in);
        }
        std::vector<PacketPtr> current;
        current.push_back(std::move(in));  // a null entry flushes
        for (auto& bsf : ost.bitstream_filters) {
            std::vector<PacketPtr> next;
            for (auto& p : current) {
                int ret = av_bsf_send_packet(bsf.get(), p.get());
                if (ret < 0)
                    throw EAVError("error create bitstreamfilter", ret);
                // Each filter is emptied before it gets its next packet; one with output still
                // waiting may refuse input with EAGAIN, which the send above treats as an error.
                for (;;) {
                    PacketPtr outp(av_packet_alloc());
                    if (!outp)
                        throw EAVError("error create bitstreamfilter", AVERROR(ENOMEM));
                    ret = av_bsf_receive_packet(bsf.get(), outp.get());
                    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                        break;
                    if (ret < 0)
                        throw EAVError("error create bitstreamfilter", ret);
                    next.push_back(std::move(outp));
                }
            }
            // The end marker goes behind the packets this filter released: if the first filter
            // gives A and B, the second receives A, B and then the end.
            if (!pkt)
                next.emplace_back();  // pass the end on to the next filter
            current = std::move(next);
        }
        pending = std::move(current);
    }
    const AVRational outTb = ost.bitstream_filters.back()->time_base_out;
    for (auto& p : pending) {
        if (!p || (p->size == 0 && p->side_data_elems == 0))
            continue;
        av_packet_rescale_ts(p.get(), outTb, muxTb);
        Mux(run, p.get(), ost);
    }
}

}  // namespace

void WritePacket(TRun& run, AVPacket* pkt, OutputStream& ost)
{
    const AVMediaType type = ost.st->codecpar->codec_type;
    if ((type == AVMEDIA_TYPE_VIDEO && run.opts.VideoOptions.VideoSyncMethod() == 255) ||
        (type == AVMEDIA_TYPE_AUDIO && run.opts.AudioOptions.AudioSyncMethod < 0)) {
        pkt->pts = AV_NOPTS_VALUE;
        pkt->dts = AV_NOPTS_VALUE;
    }
    // Encoded video is neither counted nor limited here. For the rest, max_frames 2 passes two
    // packets and drops the third. Counting before the bitstream filters means packets going in,
    // not coming out.
    if (!(type == AVMEDIA_TYPE_VIDEO && ost.encoding_needed)) {
        if (ost.frame_number >= ost.max_frames) {
            av_packet_unref(pkt);
            return;
        }
        ost.frame_number++;
    }

    if (ost.bitstream_filters.empty()) {
        Mux(run, pkt, ost);
        return;
    }
    FilterAndMux(run, pkt, ost);
}

// Chains the filters through the stream itself: each takes the stream's current parameters and
// time base and writes its results back, where the next one finds them.
void InitBitstreamFilters(OutputStream& ost)
{
    AVStream* st = ost.st;
    for (auto& bsf : ost.bitstream_filters) {
        AVBSFContext* ctx = bsf.get();
        int ret = avcodec_parameters_copy(ctx->par_in, st->codecpar);
        if (ret < 0)
            throw EAVError("Out of memory", ret);
        ctx->time_base_in = st->time_base;
        ret = av_bsf_init(ctx);
        if (ret < 0)
            throw EAVError(Format("Error initializing bitstream filter: %s", ctx->filter->name), ret);
        ret = avcodec_parameters_copy(st->codecpar, ctx->par_out);
        if (ret < 0)
            throw EAVError("Out of memory", ret);
        st->time_base = ctx->time_base_out;
    }
    // Set only when the whole chain is ready; a throw above leaves it false, and FilterAndMux then
    // refuses packets.
    ost.bsf_ready = true;
}

void FlushBitstreamFilters(TRun& run)
{
    for (auto& ost : run.output_streams) {
        if (ost->bitstream_filters.empty() || !ost->bsf_ready || (ost->finished & MUXER_FINISHED))
            continue;
        FilterAndMux(run, nullptr, *ost);
    }
}

void CopyPacket(TRun& run, InputStream& ist, OutputStream& ost, const AVPacket* pkt)
{
    TOutputFile& of = *run.output_files[static_cast<size_t>(ost.file_index)];
    InputFile& f = *run.input_files[static_cast<size_t>(ist.file_index)];

    // A copy starts at a key frame: frame_number stays 0 until WritePacket counts a packet, so
    // non-key packets before that are dropped.
    if (!ost.frame_number && !(pkt->flags & AV_PKT_FLAG_KEY))
        return;
    if (of.recording_time != INT64_MAX && ist.pts >= of.recording_time) {
        CloseOutputStream(ost);
        return;
    }
    // Input times already count from the start position (the input's offset).
    if (f.recording_time != INT64_MAX) {
        if (ist.pts >= f.recording_time) {
            CloseOutputStream(ost);
            return;
        }
    }
    if (ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        run.stats().VideoSize += pkt->size;
        ost.sync_opts++;
    }

    PacketPtr opkt(av_packet_alloc());
    if (!opkt || av_packet_ref(opkt.get(), pkt) < 0)
        throw EAVError("Can not alloc buffer", AVERROR(ENOMEM));
    const AVRational itb = ist.st->time_base, otb = ost.st->time_base;
    opkt->pts = pkt->pts != AV_NOPTS_VALUE ? av_rescale_q(pkt->pts, itb, otb) : AV_NOPTS_VALUE;
    // A missing dts is taken from the input stream's running position, which is in microseconds,
    // not in its time base: 40000 becomes 3600 in 1/90000.
    opkt->dts = pkt->dts == AV_NOPTS_VALUE ? av_rescale_q(ist.dts, AV_TIME_BASE_Q, otb) : av_rescale_q(pkt->dts, itb, otb);
    // Rounding each audio dts on its own would make the spacing uneven, so av_rescale_delta works
    // in samples and carries its position between calls in filter_in_rescale_delta_last. The
    // length comes from the packet size, else from frame_size; with neither, the plain conversion
    // above stands.
    if (ost.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && pkt->dts != AV_NOPTS_VALUE && ist.dec_ctx->sample_rate > 0) {
        int duration = av_get_audio_frame_duration(ist.dec_ctx.get(), pkt->size);
        if (duration <= 0)
            duration = ist.dec_ctx->frame_size;
        if (duration > 0)
            opkt->dts = opkt->pts = av_rescale_delta(itb, pkt->dts, AVRational{1, ist.dec_ctx->sample_rate}, duration,
                                                     &ist.filter_in_rescale_delta_last, otb);
    }
    opkt->duration = av_rescale_q(pkt->duration, itb, otb);
    opkt->time_base = otb;
    WritePacket(run, opkt.get(), ost);

    if (ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && run.host->WantsVideoStats()) {
        // The floor of 0.01 s prevents a division by zero at the start. The average is in kbit/s:
        // 1000000 bytes over 8 s give 1000.
        const double elapse = std::max(0.01, ost.cur_dts == AV_NOPTS_VALUE ? 0.0 : ost.cur_dts / 1e6);
        const double tb = av_q2d(otb);
        run.host->VideoStats(ost.st->codecpar->width, ost.st->codecpar->height,
                             tb > 0 ? pkt->size * 8.0 / tb / 1000.0 : 0, run.stats().VideoSize * 8.0 / elapse / 1000.0,
                             ost.frame_number, elapse);
    }
}

void WriteTrailers(TRun& run)
{
    for (auto& of : run.output_files) {
        if (!of->header_written)
            continue;
        // Cleared before the attempt, so a second call never writes a trailer twice. After a
        // failure, files not yet reached keep their flag for a further call.
        of->header_written = false;
        int ret = av_write_trailer(of->ctx.get());
        if (ret < 0)
            ThrowWriteError(of->ctx.get(), "Error writing trailer", ret);
    }
}

}  // namespace vantelo::convert
