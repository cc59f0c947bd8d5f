// One stream's decoder: takes packets from its packet queue and hands back
// decoded frames (or subtitles) to the decoder thread that owns it.
//
//   TAVPacketQueue --Get--> TDecoder::decode_frame --> decoder thread --> TFrameQueue
//
// Flush markers reset the decoder; the end marker is reported through
// on_end_marker; an empty queue wakes the read thread through wake_reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "player/TAVPacketQueue.h"
#include "player/TFrameQueue.h"
#include "runtime/FFmpegPtr.h"

namespace vantelo {

class TDecoder {
public:
    TDecoder(CodecContextPtr avctx, TAVPacketQueue* queue, std::function<void()> wake_reader,
             std::function<void()> on_end_marker);
    ~TDecoder();
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    // Opens the packet queue (it receives the flush marker); the thread body
    // waits for run() so that decoding starts when the read thread says so.
    void start(std::function<void()> body, const char* thread_name);
    // Starts the thread given to start(); once.
    void run();
    bool running() const { return thread_.joinable(); }
    // True once the thread body has returned (or when it never ran).
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Wakes fq, joins the thread and flushes the packet queue. The caller has
    // aborted the packet queue already.
    void abort(TFrameQueue* fq);

    // 1 with a frame (or subtitle), 0 when the decoder has drained after the
    // end of its input, -1 when the queue was aborted. Decoder thread only.
    int decode_frame(AVFrame* frame, AVSubtitle* sub);

    AVCodecContext* avctx() const { return ctx_view_.load(std::memory_order_acquire); }
    // Hands over every decoder context this decoder used (the current one and
    // those a fallback replaced), for the owner to keep while others may still
    // read them. After the thread ended; avctx() is null afterwards.
    std::vector<CodecContextPtr> TakeContexts();
    // A replacement decoder for one that fails before its first frame (a
    // hardware decoder without its hardware). Set before run().
    void set_fallback(std::function<CodecContextPtr()> fallback) { fallback_ = std::move(fallback); }
    TAVPacketQueue* queue() const { return queue_; }
    // Serial of the last packet taken; decoder thread (and its frames carry it).
    int pkt_serial() const { return pkt_serial_; }
    // Serial at which the decoder drained after end of input, 0 while data flows.
    int finished() const { return finished_.load(std::memory_order_acquire); }
    void set_finished(int serial) { finished_.store(serial, std::memory_order_release); }
    // Packets of `serial` whose pts lies before `pts_limit` (stream time
    // base) are decoded without their non-reference pictures, which an
    // exact seek would drop anyway; serial -1 ends it. Any thread.
    void set_skip_before(int serial, int64_t pts_limit)
    {
        std::lock_guard g(skip_lock_);
        skip_serial_ = serial;
        skip_limit_ = pts_limit;
    }
    void set_start_pts(int64_t pts, AVRational tb)
    {
        start_pts_ = pts;
        start_pts_tb_ = tb;
    }

private:
    CodecContextPtr avctx_;
    std::vector<CodecContextPtr> retired_;
    TAVPacketQueue* queue_;
    std::function<void()> wake_reader_;
    std::function<void()> on_end_marker_;
    std::function<void()> body_;  // set by start(), run once by run()
    std::function<CodecContextPtr()> fallback_;  // decoder thread once running
    std::atomic<AVCodecContext*> ctx_view_{nullptr};  // avctx_.get() for other threads
    bool produced_ = false;  // decoder thread: a frame came out
    bool TryFallback(int error);
    std::thread thread_;

    // Decoder thread only:
    PacketPtr pkt_;  // a packet held back because the decoder could not take it yet
    bool packet_pending_ = false;
    int pkt_serial_ = -1;
    int64_t start_pts_ = AV_NOPTS_VALUE;
    AVRational start_pts_tb_{0, 1};
    int64_t next_pts_ = AV_NOPTS_VALUE;
    AVRational next_pts_tb_{0, 1};

    std::mutex skip_lock_;
    int skip_serial_ = -1;      // skip_lock_
    int64_t skip_limit_ = 0;    // skip_lock_
    bool skipping_ = false;     // decoder thread: skip_frame is ours
    AVDiscard saved_skip_ = AVDISCARD_DEFAULT;  // decoder thread
    void ChooseSkip(AVCodecContext* ctx, const AVPacket* pkt);

    std::atomic<int> finished_{0};
    std::atomic<bool> done_{true};
};

// Names the calling thread for debuggers and ps (at most 15 characters).
void SetThreadName(const char* name);

}  // namespace vantelo
