/*
 * Moves packets from one demuxer to the main loop through a bounded queue, using a thread that
 * starts in the constructor. FLock guards the queue and both error fields, and one condition
 * variable serves both sides. FSendError carries the stop request to the reader, and FRecvError
 * carries the reader's last result back.
 */
#include "InputReader.h"

#include <chrono>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vantelo {

TAVReadInputThread::TAVReadInputThread(AVFormatContext* ctx, bool nonBlocking, IAVLogger* sink)
    : FCtx(ctx), FNonBlocking(nonBlocking), FSink(sink)
{
    FThread = std::thread([this] { Run(); });
}

TAVReadInputThread::~TAVReadInputThread() { Stop(); }

int TAVReadInputThread::Send(PacketPtr& pkt, bool wait)
{
    std::unique_lock g(FLock);
    if (wait)
        FCond.wait(g, [&] { return FSendError != 0 || FQueue.size() < kQueueSize; });
    if (FSendError)
        return FSendError;
    if (FQueue.size() >= kQueueSize)
        return AVERROR(EAGAIN);
    FQueue.push_back(std::move(pkt));
    FCond.notify_all();
    return 0;
}

void TAVReadInputThread::Run()
{
    ScopedLogSink logSink(FSink);
    bool wait = !FNonBlocking;
    for (;;) {
        PacketPtr pkt(av_packet_alloc());
        int ret = pkt ? av_read_frame(FCtx, pkt.get()) : AVERROR(ENOMEM);
        if (ret == AVERROR(EAGAIN)) {
            // Sleeps without the lock, so Receive and Stop are not held up. FSendError is checked
            // afterwards because a source without data does not reach Send, where a stop is
            // otherwise noticed.
            std::this_thread::sleep_for(std::chrono::microseconds(10000));
            std::lock_guard g(FLock);
            if (FSendError) {
                FRecvError = FSendError;
                FCond.notify_all();
                return;
            }
            continue;
        }
        if (ret >= 0) {
            // A failed Send leaves pkt unmoved, so the same packet can be sent again below.
            ret = Send(pkt, wait);
            if (ret == AVERROR(EAGAIN)) {
                // A live source outran the main loop: wait from now on.
                wait = true;
                ret = Send(pkt, true);
            }
        }
        if (ret < 0) {
            std::lock_guard g(FLock);
            FRecvError = ret;
            FCond.notify_all();
            return;
        }
    }
}

int TAVReadInputThread::Receive(AVPacket* pkt, bool wait)
{
    std::unique_lock g(FLock);
    if (wait)
        FCond.wait(g, [&] { return !FQueue.empty() || FRecvError != 0; });
    if (FQueue.empty())
        return FRecvError ? FRecvError : AVERROR(EAGAIN);
    av_packet_move_ref(pkt, FQueue.front().get());
    FQueue.pop_front();
    // A reader blocked on a full queue is woken only once half of it is
    // free, so it refills in bursts instead of one thread switch per packet.
    if (FQueue.size() == kQueueSize / 2)
        FCond.notify_all();
    return 0;
}

void TAVReadInputThread::Stop()
{
    {
        std::lock_guard g(FLock);
        if (!FSendError)
            FSendError = AVERROR_EOF;
        FQueue.clear();
        FCond.notify_all();
    }
    // The join waits for an av_read_frame call in progress to return. The lock is released first,
    // since the reader needs it to leave Run.
    if (FThread.joinable())
        FThread.join();
    std::lock_guard g(FLock);
    FQueue.clear();
}

}  // namespace vantelo
