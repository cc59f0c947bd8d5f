// The "live" output: a sink for the converter that keeps every encoded packet
// in memory for a consumer (a streaming server, a preview, a network sender).
//
//   converter.OutputFiles.Add("live");           // any name: nothing is written
//   converter.ConvertOptions.OutputFormat = "live";
//   ...                                          // consumer thread:
//   TLiveMuxer& m = TLiveMuxer::Instance();
//   PacketPtr pkt = m.GetFrame(true, &data, &size, &pts, &duration);
//   if (pkt) { send(data, size); m.ReleasePkt(true, pkt.get()); }
//
// Two bounded queues, H.264 video and PCM audio. A producer that finds its
// queue full waits until a packet is released, the queues are cleared, the
// muxer is destroyed, or its stop predicate says so (AVERROR_EXIT). Times are
// in microseconds. The format declares no global header, so H.264 arrives in
// Annex-B form with its parameter sets in band.
//
// Thread-safe. The frame event runs on the producer's thread with the muxer's
// lock held: a handler must not wait for another thread that calls into the
// muxer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "runtime/FFmpegPtr.h"

extern "C" {
struct AVOutputFormat;
}

namespace vantelo {

class TLiveMuxer;

// Sender, video flag, the packet handed to AddPacket.
using TLiveFrameEvent = std::function<void(TLiveMuxer* sender, bool video, const AVPacket* AFrame)>;

class TLiveMuxer {
public:
    // The process-wide muxer the "live" output writes to.
    static TLiveMuxer& Instance();

    TLiveMuxer() = default;
    // Wakes every waiting producer (they return AVERROR_EXIT) and waits until
    // they have left before freeing the packets.
    virtual ~TLiveMuxer();
    TLiveMuxer(const TLiveMuxer&) = delete;
    TLiveMuxer& operator=(const TLiveMuxer&) = delete;

    // Queues a new reference to `pkt`. With the queue at its limit it waits
    // until there is room; `stop` (may be empty) is asked while waiting.
    // 0 when queued or dropped (not Active), AVERROR_EXIT when stopped or the
    // muxer is going away, AVERROR(ENOMEM).
    int AddPacket(bool video, const AVPacket* pkt, const std::function<bool()>& stop = {});
    // The same, queuing `pkt` itself (the "live" output hands over its own copy).
    int AddPacket(bool video, PacketPtr pkt, const std::function<bool()>& stop = {});

    // The oldest packet of a queue, still queued: a new reference the caller
    // owns (null when the queue is empty; the outputs are then untouched).
    // Video skips the 4-byte start code of the first NAL unit.
    PacketPtr GetFrame(bool video, const uint8_t** frame, int* frameSize, int64_t* pts, int64_t* duration);
    // Removes the queued packet `pkt` (what GetFrame gave) and wakes producers.
    void ReleasePkt(bool video, const AVPacket* pkt);
    // Frees both queues and lets every waiting producer queue its packet.
    void Clear();

    size_t Count(bool video) const;

    TLiveFrameEvent OnFrame() const;
    void SetOnFrame(TLiveFrameEvent handler);
    int MaxAudioPacket() const;
    void SetMaxAudioPacket(int value);
    int MaxVideoPacket() const;
    void SetMaxVideoPacket(int value);
    bool Active() const;
    void SetActive(bool value);

protected:
    // Raises OnFrame (the lock is held).
    virtual void DoFrame(bool video, const AVPacket* pkt);

private:
    int Enqueue(bool video, PacketPtr copy, const AVPacket* handed, const std::function<bool()>& stop);

    bool FWaitRelease = false;
    std::deque<PacketPtr> FH264PktList;
    std::deque<PacketPtr> FWavPktList;
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    TLiveFrameEvent FOnFrame;
    int FMaxAudioPacket = 900;
    int FMaxVideoPacket = 90;
    bool FActive = true;
    uint64_t FGeneration = 0;  // bumped by Clear: waiting producers may go on
    bool FClosing = false;
    int FWaiters = 0;
};

// The "live" output format (no file, no timestamps required, variable frame
// rate; H.264 and PCM s16le by default; packets go to TLiveMuxer::Instance()).
// Give it to avformat_alloc_output_context2. The muxer's stop predicate is the
// context's interrupt callback.
const AVOutputFormat* LiveOutputFormat();
// "live", the name the converter's output format option uses.
extern const char* const kLiveFormatName;

}  // namespace vantelo
