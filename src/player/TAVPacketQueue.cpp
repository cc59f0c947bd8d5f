/*
 * Keeps the packets of one stream in a deque under one mutex. The Put calls all end in PutPrivate,
 * which refuses once aborted, stamps the node with the serial and wakes a waiter; Get takes the
 * front node or sleeps on the condition. nb_packets_ and size_ change together with the deque at
 * each push, pop and flush. Start has to come before the first put.
 */
#include "player/TAVPacketQueue.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace vantelo {

TAVPacketQueue::TAVPacketQueue() = default;

TAVPacketQueue::~TAVPacketQueue()
{
    std::lock_guard g(mutex_);
    FlushLocked();
}

void TAVPacketQueue::Start()
{
    std::lock_guard g(mutex_);
    FlushLocked();
    abort_request_.store(false, std::memory_order_release);
    PutPrivate(nullptr, TPacketKind::pkFlush);
}

void TAVPacketQueue::Abort()
{
    {
        std::lock_guard g(mutex_);
        // Stored under the mutex, so a Get that has just read false is already waiting when the
        // notify below comes.
        abort_request_.store(true, std::memory_order_release);
    }
    cond_.notify_all();
}

void TAVPacketQueue::Flush()
{
    std::lock_guard g(mutex_);
    FlushLocked();
}

void TAVPacketQueue::FlushLocked()
{
    for (auto& node : nodes_)
        av_packet_free(&node.pkt);
    nodes_.clear();
    nb_packets_ = 0;
    size_ = 0;
}

int TAVPacketQueue::PutPrivate(AVPacket* pkt, TPacketKind kind)
{
    if (abort_request_.load(std::memory_order_relaxed))
        return -1;
    AVPacket* owned = nullptr;
    if (pkt) {
        owned = av_packet_alloc();
        if (!owned)
            return -1;
        av_packet_move_ref(owned, pkt);
    }
    // Raised before the node is stamped: after serial 3, the marker itself and the packets behind
    // it carry 4.
    if (kind == TPacketKind::pkFlush)
        serial_.fetch_add(1, std::memory_order_acq_rel);
    nodes_.push_back(Node{owned, kind, serial_.load(std::memory_order_relaxed)});
    nb_packets_++;
    size_ += (owned ? owned->size : 0) + kNodeOverhead;
    cond_.notify_one();
    return 0;
}

int TAVPacketQueue::Put(AVPacket* pkt)
{
    int ret;
    {
        std::lock_guard g(mutex_);
        ret = PutPrivate(pkt, TPacketKind::pkData);
    }
    if (ret < 0)
        av_packet_unref(pkt);
    return ret;
}

int TAVPacketQueue::PutFlush()
{
    std::lock_guard g(mutex_);
    return PutPrivate(nullptr, TPacketKind::pkFlush);
}

int TAVPacketQueue::PutEof()
{
    std::lock_guard g(mutex_);
    return PutPrivate(nullptr, TPacketKind::pkEof);
}

int TAVPacketQueue::PutNullPacket(int stream_index)
{
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return -1;
    pkt->stream_index = stream_index;
    int ret = Put(pkt);
    // Put has emptied the packet whether it succeeded or not, so just the shell is left to free.
    av_packet_free(&pkt);
    return ret;
}

int TAVPacketQueue::Get(AVPacket* pkt, bool block, int* serial, TPacketKind* kind)
{
    std::unique_lock g(mutex_);
    for (;;) {
        if (abort_request_.load(std::memory_order_relaxed))
            return -1;
        if (!nodes_.empty()) {
            Node node = nodes_.front();
            nodes_.pop_front();
            nb_packets_--;
            // Counted before the move blanks node.pkt: a packet of 1000 bytes takes off 1096,
            // exactly what PutPrivate added.
            size_ -= (node.pkt ? node.pkt->size : 0) + kNodeOverhead;
            if (node.pkt) {
                av_packet_move_ref(pkt, node.pkt);
                av_packet_free(&node.pkt);
            }
            if (serial)
                *serial = node.serial;
            if (kind)
                *kind = node.kind;
            return 1;
        }
        if (!block)
            return -1;
        cond_.wait(g);
    }
}

int TAVPacketQueue::NbPackets() const
{
    std::lock_guard g(mutex_);
    return nb_packets_;
}

int TAVPacketQueue::Size() const
{
    std::lock_guard g(mutex_);
    return size_;
}

}  // namespace vantelo
