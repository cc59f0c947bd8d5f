// End-to-end conversions through TAVConverter on media made by the test helper.
#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

struct RunResult {
    bool completed = false, stopped = false, failed = false;
    std::string error;
    std::vector<std::string> events;
};

// Runs `c` to the end with handlers on the worker thread and records the events.
RunResult RunToEnd(TAVConverter& c)
{
    RunResult r;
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
    c.OnError = [&](TAVConverter*, const std::string& msg, const std::string&, bool& handled) {
        r.error = msg;
        r.events.push_back("error");
        handled = true;
    };
    c.Convert();
    EXPECT_TRUE(c.WaitFor(std::chrono::minutes(5)));
    EXPECT_EQ(c.State(), csNone);
    return r;
}

const char* kVideo1080 = "testsrc2=size=1920x1080:rate=25:duration=10";
const char* kAudio = "sine=frequency=440:sample_rate=44100:duration=10";

}  // namespace

TEST(ConvertPipeline, TranscodesToSmallerMpeg4WithAacAtNtscRate)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    MakeClip(src, {kVideo1080, kAudio});
    MediaInfo in = Probe(src);
    ASSERT_EQ(in.streams.size(), 2u);
    EXPECT_EQ(in.streams[0].codec, "h264");
    EXPECT_EQ(in.streams[1].codec, "aac");

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(src);
    c.OutputFiles.Add(dir / "out.mp4");
    auto& o = c.ConvertOptions;
    o.VideoOptions.VideoCodecName = "mpeg4";
    o.AudioOptions.AudioCodecName = "aac";
    o.VideoOptions.FrameWidth = 480;
    o.VideoOptions.FrameHeight = 320;
    o.VideoOptions.FrameRate = TRational(30000, 1001);
    o.VideoOptions.Bitrate = 1000000;
    RunResult r = RunToEnd(c);
    ASSERT_TRUE(r.completed) << r.error;
    EXPECT_FALSE(r.failed) << r.error;

    MediaInfo out = Probe(dir / "out.mp4");
    ASSERT_EQ(out.streams.size(), 2u);
    EXPECT_EQ(out.streams[0].codec, "mpeg4");
    EXPECT_EQ(out.streams[0].width, 480);
    EXPECT_EQ(out.streams[0].height, 320);
    EXPECT_EQ(out.streams[0].frameRateNum * 1001, out.streams[0].frameRateDen * 30000);
    EXPECT_EQ(out.streams[1].codec, "aac");
    EXPECT_NEAR(out.duration, in.duration, 1001.0 / 30000);
    EXPECT_NEAR(static_cast<double>(out.streams[0].bitRate), 1000000.0, 200000.0);
}
