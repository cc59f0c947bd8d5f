// Decoded frames from one decoder thread to the presentation side.
//
//   decoder thread --peek_writable/push--> TFrameQueue --peek_readable/next--> consumer
//
// A ring of at most 16 slots. windex belongs to the producer; rindex and
// rindex_shown belong to the consumer; only size is shared, under mutex_.
// With keep_last the frame shown last stays in its slot until the next one is
// shown. The waits end when the feeding packet queue is aborted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "player/TAVPacketQueue.h"

namespace vantelo {

struct TVideoFrame {
    AVFrame* frame = nullptr;  // allocated with the queue; data is moved in and out
    AVSubtitle sub{};          // subtitle queue
    int serial = 0;            // packet-queue serial the data was decoded under
    double pts = 0;            // seconds; NaN when unknown
    double duration = 0;       // seconds
    int64_t pos = -1;          // byte position of the source packet, -1 when unknown
    AVFrame* bmp = nullptr;    // picture queue: the picture prepared for display
    int width = 0;             // picture queue: display size of bmp; subtitles: decoder size
    int height = 0;
    int64_t seq = 0;           // producer's push count when this slot was pushed
    int generation = 0;        // picture queue: live video-filter changes before this picture
};

class TFrameQueue {
public:
    static constexpr int kMaxSlots = 16;

    // Uses at most 16 slots whatever max_size asks for. Throws EAVError when a
    // frame cannot be allocated.
    TFrameQueue(TAVPacketQueue* pktq, int max_size, bool keep_last);
    ~TFrameQueue();
    TFrameQueue(const TFrameQueue&) = delete;
    TFrameQueue& operator=(const TFrameQueue&) = delete;

    static void unref_item(TVideoFrame* vp);

    // Empties the ring for the next file. Only while neither producer nor
    // consumer runs; an empty ring is left untouched.
    void Clear();

    // Wakes a producer or consumer waiting here (before joining its thread).
    void signal();

    // Producer: a free slot, waiting while the ring is full; null once the
    // packet queue is aborted (the producer then stops).
    TVideoFrame* peek_writable();
    void push();
    // Producer: drops every frame pushed so far except the one on screen. The
    // consumer performs the drop on its own thread at its next access, so the
    // producer never touches the read side.
    void flush();

    // Consumer: the next frame to show (waiting with block), null when nothing
    // is readable without waiting or the packet queue is aborted.
    TVideoFrame* peek_readable(bool block);
    TVideoFrame* peek();       // next to show
    TVideoFrame* peek_next();  // the one after it
    TVideoFrame* peek_last();  // shown last
    void next();
    int nb_remaining();
    // Byte position of the frame shown last when it is current, else -1.
    int64_t last_pos();

    int max_size() const { return max_size_; }
    bool keep_last() const { return keep_last_; }
    int rindex_shown() const { return rindex_shown_; }
    int size() const;
    std::mutex& mutex() { return mutex_; }
    TAVPacketQueue* pktq() const { return pktq_; }
    // Slot i of the ring, for the owner's bookkeeping after its threads ended.
    TVideoFrame& slot(int i) { return queue_[i]; }

private:
    void DropFlushed();  // consumer thread
    int Remaining() const;  // caller holds mutex_

    TVideoFrame queue_[kMaxSlots];
    TAVPacketQueue* pktq_;
    int max_size_;
    bool keep_last_;
    int windex_ = 0;         // producer
    int64_t pushed_ = 0;     // producer
    int rindex_ = 0;         // consumer
    int rindex_shown_ = 0;   // consumer
    int size_ = 0;           // guarded by mutex_
    std::atomic<int64_t> drop_before_{0};  // set by the producer's flush(), read by the consumer
    mutable std::mutex mutex_;
    std::condition_variable cond_;  // signalled on push, next and signal
};

}  // namespace vantelo
