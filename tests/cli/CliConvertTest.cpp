// vantelo-cli convert and probe as a script would use them.
#include "common/MediaMaker.h"

#include <gtest/gtest.h>

#include "common/RunCommand.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

using namespace vantelo::testmedia;

namespace {

struct Output {
    int status = -1;
    std::string text;  // stdout and stderr together
};

Output RunCli(const std::string& args)
{
    const auto r = vantelo::test::RunCommand(std::string(VANTELO_CLI) + " " + args + " 2>&1");
    return Output{r.status, r.output};
}

std::string Q(const std::string& path) { return "'" + path + "'"; }

}  // namespace

TEST(CliConvert, ConvertsAndProbesAsJson)
{
    TempDir dir;
    Output made = RunCli("convert -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
                         "sine=sample_rate=48000:duration=2 --vcodec mpeg4 --size 160x120 --rate 30000/1001 --vb 300k "
                         "--acodec aac --ab 96k --ar 44100 --ac 2 -o " + Q(dir / "out.mp4"));
    ASSERT_EQ(made.status, 0) << made.text;
    EXPECT_NE(made.text.find("progress"), std::string::npos);  // plain lines when not on a terminal

    Output probe = RunCli("probe " + Q(dir / "out.mp4"));
    ASSERT_EQ(probe.status, 0) << probe.text;
    EXPECT_NE(probe.text.find("\"type\": \"video\", \"codec\": \"mpeg4\", \"width\": 160, \"height\": 120, "
                              "\"frame_rate\": \"30000/1001\""),
              std::string::npos)
        << probe.text;
    EXPECT_NE(probe.text.find("\"type\": \"audio\", \"codec\": \"aac\", \"sample_rate\": 44100, \"channels\": 2"),
              std::string::npos)
        << probe.text;
    EXPECT_NE(probe.text.find("\"duration\": 2"), std::string::npos) << probe.text;
}

TEST(CliConvert, RefusesToOverwriteWithoutYesAndReportsFailures)
{
    TempDir dir;
    MakeClip(dir / "in.mp4", {"testsrc2=size=160x120:rate=25:duration=1"});
    MakeClip(dir / "taken.mkv", {"testsrc2=size=160x120:rate=25:duration=1"});
    const auto before = std::filesystem::file_size(dir / "taken.mkv");

    Output refused = RunCli("convert -i " + Q(dir / "in.mp4") + " -o " + Q(dir / "taken.mkv"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.text.find("already exists"), std::string::npos) << refused.text;
    EXPECT_EQ(std::filesystem::file_size(dir / "taken.mkv"), before);

    Output forced = RunCli("convert -i " + Q(dir / "in.mp4") + " --vcodec copy -y -o " + Q(dir / "taken.mkv"));
    EXPECT_EQ(forced.status, 0) << forced.text;

    Output self = RunCli("convert -i " + Q(dir / "in.mp4") + " -y -o " + Q(dir / "in.mp4"));
    EXPECT_EQ(self.status, 1);

    Output missing = RunCli("convert -i " + Q(dir / "nothere.mp4") + " -o " + Q(dir / "x.mkv"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.text.find("Could not open file:"), std::string::npos) << missing.text;

    Output badCodec = RunCli("convert -i " + Q(dir / "in.mp4") + " --vcodec nosuch -o " + Q(dir / "y.mkv"));
    EXPECT_EQ(badCodec.status, 1);
    EXPECT_NE(badCodec.text.find("Unknown Codec Name nosuch"), std::string::npos) << badCodec.text;

    EXPECT_EQ(RunCli("convert --size 0x0 -i a -o b").status, 1);
    EXPECT_EQ(RunCli("probe " + Q(dir / "nothere.mp4")).status, 1);
}
