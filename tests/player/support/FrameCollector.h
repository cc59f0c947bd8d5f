// Plays the part of the presentation side in tests: drains the test thread's
// dispatcher and takes every readable picture and sample frame off the
// player's frame queues, recording what it saw.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/TAVPlayer.h"
#include "runtime/Dispatcher.h"

namespace vantelo::test {

struct SeenPicture {
    double pts;
    int serial;
    int width;   // of the picture handed to views
    int height;
    int format;
    uint8_t first_byte;  // first byte of the picture, to tell pictures apart
};

class FrameCollector {
public:
    FrameCollector(TAVPlayer& player, QueueDispatcher& dispatcher) : player_(player), dispatcher_(dispatcher) {}

    // With honour_pause, frames are taken only while the player is not paused
    // and every taken frame advances a pending step, as the presenters do.
    // Takes what the queues hold; with `stop`, returns as soon as it holds
    // (so a caller that changes something at that point finds the rest of the
    // file still to come, however fast the decoders ran).
    void Pump(bool honour_pause = false, const std::function<bool()>& stop = {});
    // Pumps until pred() holds; false on time-out.
    bool RunUntil(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20), bool honour_pause = false);
    // Pumps until both decoders drained and their queues are empty.
    bool RunToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool Drained();

    std::vector<SeenPicture> pictures;
    std::vector<double> sample_pts;
    std::vector<int> sample_serials;
    bool take_samples = true;  // false while a sound device takes them
    bool take_pictures = true;  // false while the player's refresh thread shows them
    std::vector<std::string> subtitles;  // text of each subtitle's first rectangle
    int64_t samples = 0;       // sample frames' samples, all serials
    int sample_rate = 0;
    int sample_format = -1;

private:
    TAVPlayer& player_;
    QueueDispatcher& dispatcher_;
};

}  // namespace vantelo::test
