// Test media made on the spot: clips from FFmpeg's lavfi sources, encoded by
// our own converter, plus small probing and decoding helpers for assertions.
//
//   MakeClip(dir / "a.mp4", {"testsrc2=size=320x240:rate=25:duration=2",
//                           "sine=frequency=440:sample_rate=48000:duration=2"});
//   MediaInfo info = Probe(dir / "a.mp4");
//
// Every function throws std::runtime_error with the engine's message on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantelo::testmedia {

struct ClipOptions {
    std::string videoCodec;                  // encoder name; empty = what the container proposes
    std::string audioCodec;                  // encoder name; empty = what the container proposes
    std::string format;                      // output format name; empty = from the extension
    std::vector<std::string> outputOptions;  // key=value lines ("preset=ultrafast", "b=500k")
    int width = 0, height = 0;               // output size; 0 = the source's
};

// Converts the lavfi sources (one input each, in order) into `path`.
// Defaults to "preset=ultrafast" for libx264 so clips are quick to make.
void MakeClip(const std::string& path, const std::vector<std::string>& sources, const ClipOptions& options = {});

struct StreamInfo {
    std::string type;   // "video", "audio", "subtitle", "data"
    std::string codec;  // codec name ("h264", "aac")
    int width = 0, height = 0;
    int frameRateNum = 0, frameRateDen = 0;  // average frame rate
    int sampleRate = 0, channels = 0;
    double duration = 0;     // seconds, from the stream (0 when unknown)
    int64_t packets = 0;     // counted only when asked
    int64_t bitRate = 0;
    double rotation = 0;     // display matrix: clockwise turn when shown, degrees
};

struct MediaInfo {
    std::string format;
    double duration = 0;  // container duration, seconds
    std::vector<StreamInfo> streams;
};

MediaInfo Probe(const std::string& path, bool countPackets = false);

// All packet timestamps (dts in seconds) of stream `index`, in file order.
std::vector<double> PacketTimes(const std::string& path, int index);

// Decodes the first video stream; `fn` receives each frame as packed BGRA
// (stride = width * 4) with its time in seconds. Returns the frame count.
int ForEachVideoFrame(const std::string& path,
                      const std::function<void(const uint8_t* bgra, int width, int height, double time)>& fn = {});

// Copies `in` to `out` packet for packet and gives its video stream a display
// matrix that asks for a clockwise turn of `clockwiseDegrees` when shown (what
// a phone writes for a portrait clip: 90).
void RemuxWithRotation(const std::string& in, const std::string& out, double clockwiseDegrees);

// A fresh folder for one test, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

}  // namespace vantelo::testmedia
