/*
 * Turns one stream's packets into frames or subtitles on a thread of its own. start() stores the
 * thread body and opens the packet queue, and run() launches the body, which is expected to call
 * decode_frame() until the queue is aborted. Serials tie the steps together: a packet or buffered
 * frame counts only while the serial it was taken under is still the queue's. Other threads see
 * the codec context only through an atomic pointer, so contexts replaced by a fallback are kept,
 * not freed.
 */
#include "player/TDecoder.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "runtime/AVError.h"

namespace vantelo {

void SetThreadName(const char* name)
{
    // Linux takes names of at most 15 characters plus the terminator, and strncpy writes no
    // terminator when it cuts a longer name.
    char buf[16];
    std::strncpy(buf, name, sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

TDecoder::TDecoder(CodecContextPtr avctx, TAVPacketQueue* queue, std::function<void()> wake_reader,
                   std::function<void()> on_end_marker)
    : avctx_(std::move(avctx)),
      queue_(queue),
      wake_reader_(std::move(wake_reader)),
      on_end_marker_(std::move(on_end_marker)),
      pkt_(MakePacket())
{
    ctx_view_.store(avctx_.get());
}

bool TDecoder::TryFallback(int error)
{
    // EAGAIN and EOF are normal answers of a working decoder, not failures.
    if (produced_ || !fallback_ || error == AVERROR(EAGAIN) || error == AVERROR_EOF)
        return false;
    // Taken out before the call, so the fallback is tried once even if it yields no context.
    auto fallback = std::move(fallback_);
    fallback_ = nullptr;
    CodecContextPtr ctx = fallback();
    if (!ctx)
        return false;
    ctx_view_.store(ctx.get(), std::memory_order_release);
    // The old context stays alive until the owner goes: others may still hold
    // the pointer they read a moment ago.
    retired_.push_back(std::move(avctx_));
    avctx_ = std::move(ctx);
    return true;
}

std::vector<CodecContextPtr> TDecoder::TakeContexts()
{
    std::vector<CodecContextPtr> all = std::move(retired_);
    retired_.clear();
    ctx_view_.store(nullptr, std::memory_order_release);
    if (avctx_)
        all.push_back(std::move(avctx_));
    return all;
}

// The abort must come before the join: it ends a blocking Get() in decode_frame().
TDecoder::~TDecoder()
{
    if (thread_.joinable()) {
        queue_->Abort();
        thread_.join();
    }
}

void TDecoder::start(std::function<void()> body, const char* thread_name)
{
    std::string name = thread_name;
    // The name is copied because the caller's pointer need not live until run().
    body_ = [this, body = std::move(body), name] {
        SetThreadName(name.c_str());
        body();
        done_.store(true, std::memory_order_release);
    };
    queue_->Start();
}

void TDecoder::run()
{
    if (!thread_.joinable() && body_) {
        // Cleared before the thread exists; a store after its creation could overwrite the true
        // set by a body that ended quickly.
        done_.store(false, std::memory_order_release);
        thread_ = std::thread(std::move(body_));
    }
    body_ = nullptr;
}

void TDecoder::abort(TFrameQueue* fq)
{
    // The thread may be waiting for a free slot in a full ring, where it would never reach its
    // end.
    if (fq)
        fq->signal();
    if (thread_.joinable())
        thread_.join();
    body_ = nullptr;
    queue_->Flush();
}

void TDecoder::ChooseSkip(AVCodecContext* ctx, const AVPacket* pkt)
{
    bool skip;
    {
        std::lock_guard g(skip_lock_);
        // With a limit of 9000, a packet at 8999 is skippable and one at 9000 is not; a packet
        // without a pts is decoded in full.
        skip = skip_serial_ == pkt_serial_ && pkt->pts != AV_NOPTS_VALUE && pkt->pts < skip_limit_;
    }
    // Acting only on a change keeps saved_skip_ from being overwritten with our own value.
    if (skip == skipping_)
        return;
    // An option the user set is put back afterwards.
    if (skip) {
        saved_skip_ = ctx->skip_frame;
        // The larger value discards more, so a stricter user setting such as AVDISCARD_NONKEY
        // stays in force.
        ctx->skip_frame = std::max(saved_skip_, AVDISCARD_NONREF);
    } else {
        ctx->skip_frame = saved_skip_;
    }
    skipping_ = skip;
}

int TDecoder::decode_frame(AVFrame* frame, AVSubtitle* sub)
{
    AVCodecContext* ctx = avctx_.get();
    PacketPtr work = MakePacket();
    int ret = AVERROR(EAGAIN);
    for (;;) {
        // After a serial change the frames still inside the decoder are outdated, so none are
        // received until a packet of the new serial arrives.
        if (queue_->Serial() == pkt_serial_ && ctx->codec_type != AVMEDIA_TYPE_SUBTITLE) {
            do {
                if (queue_->AbortRequest())
                    return -1;
                ret = avcodec_receive_frame(ctx, frame);
                if (ret >= 0) {
                    if (ctx->codec_type == AVMEDIA_TYPE_VIDEO) {
                        frame->pts = frame->best_effort_timestamp;
                    } else {
                        // Audio times count in samples: at 48000 Hz a pts of 1000 ms becomes
                        // 48000, and after 1024 samples a frame without a pts gets 49024.
                        const AVRational tb{1, frame->sample_rate};
                        if (frame->pts != AV_NOPTS_VALUE)
                            frame->pts = av_rescale_q(frame->pts, ctx->pkt_timebase, tb);
                        else if (next_pts_ != AV_NOPTS_VALUE)
                            frame->pts = av_rescale_q(next_pts_, next_pts_tb_, tb);
                        if (frame->pts != AV_NOPTS_VALUE) {
                            next_pts_ = frame->pts + frame->nb_samples;
                            next_pts_tb_ = tb;
                        }
                    }
                }
                if (ret == AVERROR_EOF) {
                    set_finished(pkt_serial_);
                    // A drained codec accepts no more packets until it is flushed.
                    avcodec_flush_buffers(ctx);
                    return 0;
                }
                if (ret >= 0) {
                    produced_ = true;
                    return 1;
                }
                // ret keeps the old error, so the loop goes on and asks the new context, which
                // wants input first.
                if (TryFallback(ret))
                    ctx = avctx_.get();
            } while (ret != AVERROR(EAGAIN));
        }

        TPacketKind kind = TPacketKind::pkData;
        do {
            if (queue_->NbPackets() == 0 && wake_reader_)
                wake_reader_();
            // A held packet goes before newer ones to keep the order; it still has pkt_serial_, so
            // the check below drops it if the serial moved on.
            if (packet_pending_) {
                av_packet_move_ref(work.get(), pkt_.get());
                packet_pending_ = false;
                kind = TPacketKind::pkData;
            } else {
                av_packet_unref(work.get());
                if (queue_->Get(work.get(), true, &pkt_serial_, &kind) < 0)
                    return -1;
            }
            if (queue_->Serial() == pkt_serial_)
                break;
            av_packet_unref(work.get());
        } while (true);

        if (kind == TPacketKind::pkEof) {
            if (ctx->codec_type != AVMEDIA_TYPE_SUBTITLE && on_end_marker_)
                on_end_marker_();
            continue;
        }
        if (kind == TPacketKind::pkFlush) {
            avcodec_flush_buffers(ctx);
            set_finished(0);
            // Frames without a pts count from the stream's start time again.
            next_pts_ = start_pts_;
            next_pts_tb_ = start_pts_tb_;
            continue;
        }
        if (ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            int got = 0;
            ret = avcodec_decode_subtitle2(ctx, sub, &got, work.get());
            if (ret < 0) {
                ret = AVERROR(EAGAIN);
            } else {
                // An empty packet drains the decoder: while it still yields subtitles it is held
                // and sent again, and the first time it yields none means the end.
                if (got && !work->data) {
                    packet_pending_ = true;
                    av_packet_move_ref(pkt_.get(), work.get());
                }
                ret = got ? 0 : (work->data ? AVERROR(EAGAIN) : AVERROR_EOF);
            }
            av_packet_unref(work.get());
            if (ret >= 0)
                return 1;
            if (ret == AVERROR_EOF) {
                set_finished(pkt_serial_);
                return 0;
            }
        } else {
            if (ctx->codec_type == AVMEDIA_TYPE_VIDEO)
                ChooseSkip(ctx, work.get());
            int sent = avcodec_send_packet(ctx, work.get());
            // Sending leaves the packet with the caller, so the replacement can be given the same
            // one.
            if (sent < 0 && TryFallback(sent)) {
                ctx = avctx_.get();
                sent = avcodec_send_packet(ctx, work.get());
            }
            // The decoder's output is full: the packet waits while the next round receives frames.
            // After any other error it is dropped and decoding goes on.
            if (sent == AVERROR(EAGAIN)) {
                packet_pending_ = true;
                av_packet_move_ref(pkt_.get(), work.get());
            }
            av_packet_unref(work.get());
        }
    }
}

}  // namespace vantelo
