// Compressed packets from the read thread to one decoder thread.
//
//   read thread --Put--> TAVPacketQueue --Get--> decoder thread
//
// A serial numbers each restart of the packet stream: every flush marker put
// raises it, every node is stamped with it, so consumers recognise stale data
// without draining anything. Markers are a node kind, never a packet address,
// so a marker cannot be confused with a real packet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

extern "C" {
struct AVPacket;
}

namespace vantelo {

enum class TPacketKind {
    pkData,   // a packet; an empty one (no data) tells the decoder to drain
    pkFlush,  // the stream restarts here: flush the decoder
    pkEof     // playback reached its end (input or play range)
};

class TAVPacketQueue {
public:
    // Accounted bytes per queued node on top of the packet's size.
    static constexpr int kNodeOverhead = 96;

    // Created aborted: refuses packets until Start().
    TAVPacketQueue();
    ~TAVPacketQueue();
    TAVPacketQueue(const TAVPacketQueue&) = delete;
    TAVPacketQueue& operator=(const TAVPacketQueue&) = delete;

    // Opens (or re-opens) the queue: drops what is queued, clears the abort
    // flag and puts the flush marker, so the serial advances and the consumer
    // meets a flush before any data.
    void Start();
    // Refuses further packets and wakes every waiter. Start() opens it again.
    void Abort();
    // Drops every queued node; the serial is left alone.
    void Flush();

    // Takes over the packet's reference (pkt is left blank). 0, or -1 when
    // aborted; on -1 the packet's data is released.
    int Put(AVPacket* pkt);
    int PutFlush();
    int PutEof();
    // An empty packet for `stream_index`: the decoder drains.
    int PutNullPacket(int stream_index);

    // 1 with a node (the packet's reference moves into pkt, which must be
    // blank; markers leave it blank), -1 when aborted or, with block false,
    // when nothing is queued. Waits without a time-out otherwise.
    int Get(AVPacket* pkt, bool block, int* serial = nullptr, TPacketKind* kind = nullptr);

    bool AbortRequest() const { return abort_request_.load(std::memory_order_acquire); }
    int NbPackets() const;
    int Size() const;
    int Serial() const { return serial_.load(std::memory_order_acquire); }
    // The clocks watch this to know whether they are current.
    const std::atomic<int>* SerialPtr() const { return &serial_; }

private:
    struct Node {
        AVPacket* pkt;  // owned; null for markers
        TPacketKind kind;
        int serial;
    };
    int PutPrivate(AVPacket* pkt, TPacketKind kind);  // caller holds mutex_
    void FlushLocked();

    mutable std::mutex mutex_;
    std::condition_variable cond_;         // signalled on every put and on abort
    std::deque<Node> nodes_;               // guarded by mutex_
    int nb_packets_ = 0;                   // guarded by mutex_
    int size_ = 0;                         // guarded by mutex_
    std::atomic<int> serial_{0};           // written under mutex_, read anywhere
    std::atomic<bool> abort_request_{true};  // written under mutex_, read anywhere
};

}  // namespace vantelo
