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
#include <functional>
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
    // The callback threw (a handler of OnAudioBuffer or OnSoundPlayed): the
    // buffer went out silent; the first failure of each open is reported
    // through the player. Inside the catch, under MixerMutex.
    void CallbackFailed() noexcept;

    // Bytes of the device buffer SDL obtained, whatever was asked for.
    // 0 before the device filled its first buffer.
    static int DeviceBufferBytes();

    // For each piece of decoded sound handed to the device: the samples (in
    // the device format), their size, the media time of the first one and
    // the moment the callback hands it over: the monotonic time (ClockNow)
    // at which the mixer's callback for this device buffer began, plus the
    // piece's place in that buffer at the device's rate. Facts only, none of
    // the player's latency model: a measure of when the sound is heard adds
    // the device buffer actually obtained (DeviceBufferBytes), as
    // bench/playback/README.md defines. Mixer thread; assign before opening.
    std::function<void(const uint8_t* data, int bytes, double media_time, double handed_at)> OnSoundPlayed;

private:
    // play_at: when the piece's first byte will be heard (seconds).
    int DecodeNextPiece(double play_at);
    // The samples a frame of nb_samples should become to follow another
    // master clock; `skip`: seconds of its start to leave out.
    // The frame's sound from `start` (media time) is heard at `heard_at`.
    int SynchronizedSamples(int nb_samples, double start, double heard_at, double& skip);
    // Brings the sound of a device buffer that starts behind another master
    // back into step: the external clock waits for it, the video clock's
    // sound is cut.
    void CatchUpLateBuffer(double queued);

    // Set by Open/Close on the opening thread while no effect runs.
    TAVPlayer* player_ = nullptr;
    Mix_Chunk* chunk_ = nullptr;
    int channel_ = -1;
    uint8_t chunk_buffer_[1024] = {};
    TAudioParams tgt_;

    // Mixer thread (under MixerMutex), set by Open before the first effect:
    int hw_buf_size_ = 0;
    uint64_t seen_generation_ = 0;  // device buffer the last piece belonged to
    int device_offset_ = 0;         // bytes of that buffer already filled
    double buffer_time_ = 0;        // ClockNow when that buffer started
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
    int hold_serial_ = -1;   // audio serial the wait for the first picture began with
    double hold_since_ = 0;  // and when (seconds)
    int start_serial_ = -1;  // audio serial whose first sound was aligned
    double last_diff_ = 0;   // the previous audio/master difference (seconds)
    double late_skip_ = 0;   // lateness still to cut from the next frames (seconds)
    bool align_pending_ = false;  // the next sound starts with the first picture
    double align_to_ = 0;         // media time it starts at; NaN until known
    double diff_cum_ = 0;
    int diff_avg_count_ = 0;
    bool failure_reported_ = false;

    std::atomic<int64_t> callback_time_{0};
    std::atomic<int> write_buf_size_{0};
};

}  // namespace vantelo
