// Small helpers shared by the converter's tests.
#pragma once

#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vantelo::testmedia {

// Runs a converter to its end and gathers what its handlers report, then offers small checks on
// the output. RunToEnd fills a RunResult from the completion, stop and error handlers, with events
// keeping the order in which they fired. PacketSizes and Pixel read back encoded packets and raw
// pictures, and IsColour compares what Pixel returns.
struct RunResult {
    bool completed = false, stopped = false, failed = false;
    std::string error;
    std::vector<std::string> events;
};

// Runs `c` to the end with its handlers on the worker thread; records events.
inline RunResult RunToEnd(TAVConverter& c, std::chrono::seconds limit = std::chrono::seconds(120))
{
    RunResult r;
    // Replaces these three handlers and this option on the caller's converter; others, such as
    // OnLog, stay as set.
    c.ConvertOptions.Synchronous = true;
    c.OnComplete = [&](TAVConverter* s) {
        r.completed = true;
        r.failed = s->RunFailed();
        r.events.push_back("complete");
    };
    c.OnStopped = [&](TAVConverter*) {
        r.stopped = true;
        r.events.push_back("stopped");
    };
    c.OnError = [&](TAVConverter* s, const std::string& msg, const std::string&, bool& handled) {
        r.error = msg;
        r.failed = true;
        r.events.push_back("error");
        handled = true;
    };
    c.Convert();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(c.WaitFor(limit)) << "conversion did not end";
    EXPECT_EQ(c.State(), csNone);
    return r;
}

inline std::vector<int> PacketSizes(const std::string& path, int index)
{
    AVFormatContext* ic = nullptr;
    std::vector<int> sizes;
    // A file that cannot be opened gives an empty list, not a test failure.
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return sizes;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == index)
            sizes.push_back(pkt->size);
        // Needed for packets of other streams too, as each read hands over a new reference.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return sizes;
}

// {R, G, B} of a packed BGRA picture.
inline std::array<int, 3> Pixel(const uint8_t* bgra, int width, int x, int y)
{
    // Assumes rows without padding: width 160, x 2, y 1 gives byte 648.
    const uint8_t* p = bgra + (static_cast<size_t>(y) * width + x) * 4;
    return {p[2], p[1], p[0]};
}

// Each channel must be within the tolerance, limit included: a difference of 40 passes, 41 does
// not.
inline bool IsColour(std::array<int, 3> rgb, int r, int g, int b, int tolerance = 40)
{
    return std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance && std::abs(rgb[2] - b) <= tolerance;
}

}  // namespace vantelo::testmedia
