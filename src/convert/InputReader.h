// One reader thread per input when a run has two or more inputs: it reads
// packets from its demuxer into a bounded queue (16 packets) that the main
// loop takes from. The thread touches nothing but its demuxer and its queue.
// A reader's final result (end of file or an error) travels through the queue
// to the main loop.
#pragma once

#include "runtime/AVLog.h"
#include "runtime/FFmpegPtr.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
struct AVFormatContext;
}

namespace vantelo {

class TAVReadInputThread {
public:
    static constexpr size_t kQueueSize = 16;

    // Starts reading `ctx` at once. `sink` receives the thread's log lines.
    TAVReadInputThread(AVFormatContext* ctx, bool nonBlocking, IAVLogger* sink);
    // Stops and joins (see Stop).
    ~TAVReadInputThread();

    // Takes the next packet into `pkt`. Without waiting it answers
    // AVERROR(EAGAIN) when the queue is empty; once the reader ended and the
    // queue is drained it answers the reader's final result.
    int Receive(AVPacket* pkt, bool wait);
    // Makes every further send fail with end of file, drops queued packets and
    // joins the thread. Safe to call more than once.
    void Stop();

private:
    void Run();
    int Send(PacketPtr& pkt, bool wait);

    AVFormatContext* FCtx;
    bool FNonBlocking;
    IAVLogger* FSink;
    std::mutex FLock;
    std::condition_variable FCond;
    std::deque<PacketPtr> FQueue;  // guarded by FLock
    int FRecvError = 0;            // guarded by FLock; set when the reader ended
    int FSendError = 0;            // guarded by FLock; set by Stop
    std::thread FThread;
};

}  // namespace vantelo
