// vantelo-cli convert --profile: the program's profiles by description.
#include "common/MediaMaker.h"

#include <gtest/gtest.h>

#include "cli/RunCli.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

using namespace vantelo::testmedia;

namespace {


// Ends in a blank because the options are appended directly. The sine source names no sample rate
// and so has lavfi's default of 44100 Hz.
const char* kSources = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i sine=duration=1 ";

}  // namespace

TEST(CliProfile, AppliesTheProfileWhereItStands)
{
    TempDir dir;
    auto video = RunCli(std::string("convert ") + kSources + "--profile 'IPhone H264 Video' -o '" + (dir / "v.mp4") + "'");
    ASSERT_EQ(video.status, 0) << video.output;
    MediaInfo v = Probe(dir / "v.mp4");
    ASSERT_EQ(v.streams.size(), 2u);
    EXPECT_EQ(v.streams[0].codec, "h264");
    // 480x320 is neither the size nor the shape of the 320x240 source, so it comes from the
    // profile, like the 48000 Hz below.
    EXPECT_EQ(v.streams[0].width, 480);
    EXPECT_EQ(v.streams[0].height, 320);
    EXPECT_EQ(v.streams[1].sampleRate, 48000);

    // A later option overrides the profile's value.
    auto audio = RunCli(std::string("convert ") + kSources + "--profile 'MP3 Audio' --ab 128k -o '" +
                          (dir / "a.mp3") + "'");
    ASSERT_EQ(audio.status, 0) << audio.output;
    MediaInfo a = Probe(dir / "a.mp3");
    EXPECT_EQ(a.format, "mp3");
    // The command also has a video source; the audio profile leaves it out of the result.
    ASSERT_EQ(a.streams.size(), 1u);
    EXPECT_EQ(a.streams[0].bitRate, 128000);

    // 'MP3' is just the beginning of 'MP3 Audio': a description has to match in full.
    auto unknown = RunCli(std::string("convert ") + kSources + "--profile 'MP3' -o '" + (dir / "b.mp3") + "'");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("unknown profile 'MP3'"), std::string::npos) << unknown.output;
    // The refusal also offers descriptions that do exist.
    EXPECT_NE(unknown.output.find("\"AAC Audio\""), std::string::npos) << unknown.output;
}
