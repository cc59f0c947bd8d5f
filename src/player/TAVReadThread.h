// The player's demultiplexer ("vtl-read"): reads packets into the three packet
// queues while they need data, performs seek requests and stream switches,
// pauses network inputs, and puts the end marker at the end of the input or
// of the play range. Runs from the end of the open until the player aborts.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

extern "C" {
struct AVPacket;
struct AVFormatContext;
}

namespace vantelo {

class TAVPlayer;

class TAVReadThread {
public:
    // Starts the thread at once.
    explicit TAVReadThread(TAVPlayer* player);
    // Joins; the player has set its abort flag.
    ~TAVReadThread();
    TAVReadThread(const TAVReadThread&) = delete;
    TAVReadThread& operator=(const TAVReadThread&) = delete;

    bool Done() const;
    void Join();

private:
    void Execute();
    void Loop();
    void PerformSeek();
    void ApplyStreamSwitches();
    void PutEndMarker(bool drain);
    bool InPlayRange(const AVPacket* pkt) const;
    void ReturnToReadPosition();
    bool AlreadyRead(const AVPacket* pkt);
    void WaitForWork();
    // Tells the player when the demuxer added programs or program streams.
    void WatchPrograms(const AVFormatContext* ic);

    TAVPlayer* FPlayer;
    // Read thread only:
    bool last_pkt_in_range = false;
    int infinite_buffer = -1;
    int FLastPktType = 0;  // 0 none, 1 audio, 2 video
    bool FLastPaused = false;
    bool range_end_marked = false;  // the play range's end marker is out
    // Decoding time stamp of the last packet read from each stream, and
    // whether a stream has read past it again after a failed seek.
    std::vector<int64_t> last_dts_;
    std::vector<bool> caught_up_;
    bool rereading_ = false;
    std::vector<unsigned> program_sizes_;  // streams of each program when last told
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace vantelo
