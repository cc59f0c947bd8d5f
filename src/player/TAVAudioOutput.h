// The player's sound device on SDL2 + SDL2_mixer, shared by every player of
// the process: one mixer, one channel per player looping a silent chunk, and
// an effect on that channel that overwrites the chunk's silence with the
// player's own samples. Effects of all players run under one lock
// ("MixerMutex"); that lock is never held while calling mixer functions that
// take the device lock.
//
//   sample TFrameQueue --(mixer thread: effect)--> resample, volume --> device
//                                                   `--> audio clock
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "player/IAVAudioOutput.h"
#include "runtime/FFmpegPtr.h"

struct Mix_Chunk;

namespace vantelo {

class TAVPlayer;
struct TVideoFrame;

class TAVAudioOutput : public IAVAudioOutput {
public:
    TAVAudioOutput();
    ~TAVAudioOutput() override;

    void Open(TAVPlayer& player, TAudioParams& target) override;
    void Close() override;
    void PauseDevice(bool pause) override;

    // Microseconds (av_gettime_relative) at the start of the last callback.
    int64_t AudioCallbackTime() const { return callback_time_.load(); }
    // Bytes of decoded sound not yet handed to the device.
    int AudioWriteBufSize() const { return write_buf_size_.load(); }
    // Rate the mixer opened with, 0 before the first open.
    static int MixerRate();

    // Fills one device buffer; runs on the mixer's thread under MixerMutex.
    void Callback(uint8_t* stream, int len);

private:
    int DecodeNextPiece();
    int SynchronizedSamples(int nb_samples);

    // Set by Open/Close on the opening thread while no effect runs.
    TAVPlayer* player_ = nullptr;
    Mix_Chunk* chunk_ = nullptr;
    int channel_ = -1;
    uint8_t chunk_buffer_[1024] = {};
    TAudioParams tgt_;
    int hw_buf_size_ = 0;
    double diff_threshold_ = 0;
    double diff_avg_coef_ = 0;

    // Mixer thread (under MixerMutex):
    TAudioParams src_;
    SwrPtr swr_;
    std::vector<uint8_t> buf1_;
    const uint8_t* buf_ = nullptr;
    int buf_size_ = 0;
    int buf_index_ = 0;
    bool buf_is_sound_ = false;
    uint8_t silence_[1024] = {};
    double audio_clock_ = 0;
    int audio_clock_serial_ = -1;
    double diff_cum_ = 0;
    int diff_avg_count_ = 0;

    std::atomic<int64_t> callback_time_{0};
    std::atomic<int> write_buf_size_{0};
};

}  // namespace vantelo
