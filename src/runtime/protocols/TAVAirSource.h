// "air": ALAC audio packets from a packet queue, read like a file.
//
//   auto queue = std::make_shared<TAVAirPacketQueue>();
//   const int n = TAVAirContexts::Global().Add("96 352 0 16 40 10 14 2 255 0 0 44100", queue);
//   player.OpenMovie("air:" + std::to_string(n));     // or "vantelo-input:air/<n>"
//   queue->Put(pkt); ...; queue->Finish();
//
// The parameter record is the peer's text of twelve numbers: payload type,
// frame length, compatible version, bit depth, pb, mb, kb, channel count, max
// run, max frame bytes, average bit rate, sample rate. Every field and every
// packet is checked; bad ones fail with AVERROR_INVALIDDATA. The packets are
// muxed into Matroska in memory, which FFmpeg's demuxer reads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/FFmpegPtr.h"
#include "runtime/InputRegistry.h"

namespace vantelo {

// A queue of ALAC packets: one thread puts, the "air" reader takes. Waits are
// timed waits signalled by Put, Finish and Abort.
class TAVAirPacketQueue {
public:
    // Queues a new reference; AVERROR_EXIT once finished or aborted.
    int Put(const AVPacket* pkt);
    // The producer is done: readers get what is queued, then the end.
    void Finish();
    // Ends every wait at once; what is queued is dropped.
    void Abort();
    // 1 with a packet, 0 at the end, AVERROR_EXIT when aborted or when
    // `interrupt` says stop (asked every few milliseconds while waiting).
    int Get(PacketPtr& out, const AVIOInterruptCB& interrupt);
    size_t Size() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FCond;
    std::deque<PacketPtr> FPackets;
    bool FFinished = false, FAborted = false;
};

// The parsed parameter record.
struct TAVAirParams {
    uint32_t payload_type = 0, frame_length = 0, compatible_version = 0, bit_depth = 0, pb = 0, mb = 0, kb = 0,
             channels = 0, max_run = 0, max_frame_bytes = 0, avg_bit_rate = 0, sample_rate = 0;
};

// Largest packet and largest max-frame-bytes field taken from a peer.
constexpr uint32_t kAirMaxFrameBytes = 1 << 20;

// Parses and checks the record: 0, or AVERROR_INVALIDDATA with the reason in
// `why`.
int ParseAirParams(const std::string& text, TAVAirParams& out, std::string* why = nullptr);
// The 36-byte ALAC decoder configuration ('alac' atom) for the record.
std::vector<uint8_t> AlacConfig(const TAVAirParams& p);

// Parameter records and their queues, named by handles that are never reused.
class TAVAirContexts {
public:
    static TAVAirContexts& Global();
    // Throws EAVError for a null queue.
    int Add(std::string params, std::shared_ptr<TAVAirPacketQueue> queue);
    void Remove(int handle);
    bool Find(int handle, std::string& params, std::shared_ptr<TAVAirPacketQueue>& queue) const;

private:
    mutable std::mutex FLock;
    std::map<int, std::pair<std::string, std::shared_ptr<TAVAirPacketQueue>>> FEntries;
    int64_t FNext = 1;
};

// The registry's "air" source ("air:<n>", "vantelo-input:air/<n>").
class TAVAirSource final : public IAVInputSource {
public:
    TAVInputIO OpenIO(int64_t index) override;
    TAVInputIO OpenRequest(const TAVOpenRequest& request) override;
    bool AcceptsNamedUrls() const override { return true; }
};

}  // namespace vantelo
