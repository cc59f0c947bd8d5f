// The shared half of the program's own capture inputs ("gdi2", "bmpcap",
// "bmpcap2", "audiocap"): a byte reader that muxes what a subclass captures
// into a NUT stream, so the demuxer, probing, reader threads and Stop of the
// open paths work on captures exactly as on files.
//
//   OpenIO (opening thread) ─ subclass fills Streams, Start() writes the header
//   demuxer Read (reading thread) ─ buffer empty? ─ Capture(pkt) ─ NUT packet
//        ├─ AVERROR_EOF from Capture: the stream ends cleanly (a stop, a changed picture)
//        └─ another error: handed to the demuxer as it is
//
// Time stamps are microseconds (time base 1/1000000) on the monotonic clock,
// counted from the capture's epoch (TCaptureClock).
#pragma once

#include "runtime/InputRegistry.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
struct AVPacket;
struct AVFormatContext;
}

namespace vantelo {

// Microseconds on the monotonic clock.
int64_t MonotonicMicros();

// When a recording starts, shared by its inputs so that they count from one instant.
struct TCaptureClock {
    int64_t epoch = MonotonicMicros();
};

// Waits for the ticks of a frame rate; honours a stop while waiting.
class TFramePacer {
public:
    TFramePacer(int num, int den, int64_t epoch);
    // Sleeps until the next tick and returns it (µs from the epoch), or -1 when
    // `stop` was raised. The first call returns 0 at once. Ticks that passed
    // while the caller was busy are skipped, never made up in a burst.
    int64_t Next(const std::atomic<bool>& stop);
    int64_t Period() const { return period_; }

private:
    int64_t epoch_;
    double period_us_;
    int64_t period_;
    int64_t n_ = -1;
};

struct TCaptureStream {
    bool video = true;
    // video: width, height and an AVPixelFormat
    int width = 0, height = 0, pix_fmt = -1;
    // audio: an AVSampleFormat of packed samples, rate, channels
    int sample_fmt = -1, sample_rate = 0, channels = 0;
    int codec_id = 0;  // AVCodecID; 0 = raw video / the PCM codec of sample_fmt
    int rate_num = 30000, rate_den = 1001;
};

class TCaptureReader : public IAVByteReader {
public:
    ~TCaptureReader() override;
    int Read(uint8_t* buf, int size) override;

protected:
    // Writes the NUT header for `streams`. Throws EAVError when the muxer refuses.
    void Start(const std::vector<TCaptureStream>& streams);
    // One packet: data, pts (µs from the epoch) and stream index. Returns 0,
    // AVERROR_EOF to end the stream, or another negative AVERROR.
    virtual int Capture(AVPacket* pkt) = 0;
    // Called once when the stream ends (EOF, error or destruction), on the thread
    // that noticed it; releases what the capture holds.
    virtual void Finish() {}

private:
    static int WriteBytes(void* opaque, uint8_t* buf, int size);  // FFmpeg 5.1 passes it non-const
    void Close();

    AVFormatContext* oc_ = nullptr;
    std::vector<uint8_t> pending_;
    size_t offset_ = 0;
    int ended_ = 0;  // 0 running, else the code Read returns once the bytes are out
};

// A number of a settings table (the handles in "vantelo-input:<name>/<index>").
// Shared by the capture sources; every operation is thread-safe.
template <typename T>
class THandleTable {
public:
    int64_t Add(std::shared_ptr<T> item);
    void Remove(int64_t handle);
    std::shared_ptr<T> Get(int64_t handle) const;

private:
    mutable std::mutex lock_;
    std::map<int64_t, std::shared_ptr<T>> items_;  // lock_
    int64_t next_ = 0;                              // lock_
};

template <typename T>
int64_t THandleTable<T>::Add(std::shared_ptr<T> item)
{
    std::lock_guard g(lock_);
    items_[next_] = std::move(item);
    return next_++;
}

template <typename T>
void THandleTable<T>::Remove(int64_t handle)
{
    std::shared_ptr<T> gone;
    std::lock_guard g(lock_);
    auto it = items_.find(handle);
    if (it != items_.end()) {
        gone = std::move(it->second);
        items_.erase(it);
    }
}

template <typename T>
std::shared_ptr<T> THandleTable<T>::Get(int64_t handle) const
{
    std::lock_guard g(lock_);
    auto it = items_.find(handle);
    return it == items_.end() ? nullptr : it->second;
}

}  // namespace vantelo
