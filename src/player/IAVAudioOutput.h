// The sound device side of the player. The audio component opens it when an
// audio stream opens and closes it when the stream closes; the output then
// pulls sample frames from the player's sample queue on its own thread.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vantelo {

class TAVPlayer;

// An audio format: rate, channels, layout, sample format and sizes.
struct TAudioParams {
    int freq = 0;
    AVChannelLayout ch_layout{};
    int fmt = -1;  // AVSampleFormat
    int frame_size = 0;
    int bytes_per_sec = 0;
};

class IAVAudioOutput {
public:
    virtual ~IAVAudioOutput() = default;
    // Opens the device for `player`; fills `target` with the device format.
    // Throws EAVError with a fixed message on failure.
    virtual void Open(TAVPlayer& player, TAudioParams& target) = 0;
    // Releases the device; throws EAVError when it cannot.
    virtual void Close() = 0;
    // Pauses (true) or resumes the device around an audio stream switch.
    virtual void PauseDevice(bool pause) = 0;
};

}  // namespace vantelo
