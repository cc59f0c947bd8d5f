// vantelo-cli convert and probe as a script would use them.
#include "common/MediaMaker.h"

#include <gtest/gtest.h>

#include "cli/RunCli.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

using namespace vantelo::testmedia;

namespace {


// Single quotes keep spaces and shell characters in the path literal. A path holding an apostrophe
// would end the quoting early, so names passed here must not contain one.
std::string Q(const std::string& path) { return "'" + path + "'"; }

}  // namespace

TEST(CliConvert, ConvertsAndProbesAsJson)
{
    TempDir dir;
    // Each requested video and audio setting differs from its generated source: 320x240 becomes
    // 160x120, 25 becomes 30000/1001, 48000 Hz becomes 44100, and the mono sine becomes two
    // channels. An option that was ignored would therefore show up in the probe below.
    auto made = RunCli("convert -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
                         "sine=sample_rate=48000:duration=2 --vcodec mpeg4 --size 160x120 --rate 30000/1001 --vb 300k "
                         "--acodec aac --ab 96k --ar 44100 --ac 2 -o " + Q(dir / "out.mp4"));
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find("progress"), std::string::npos);  // plain lines when not on a terminal

    auto probe = RunCli("probe " + Q(dir / "out.mp4"));
    ASSERT_EQ(probe.status, 0) << probe.output;
    // The match is on literal text, so the order of the JSON keys and the spacing between them are
    // part of what this test fixes.
    EXPECT_NE(probe.output.find("\"type\": \"video\", \"codec\": \"mpeg4\", \"width\": 160, \"height\": 120, "
                              "\"frame_rate\": \"30000/1001\""),
              std::string::npos)
        << probe.output;
    EXPECT_NE(probe.output.find("\"type\": \"audio\", \"codec\": \"aac\", \"sample_rate\": 44100, \"channels\": 2"),
              std::string::npos)
        << probe.output;
    // A prefix match: 2, 2.0 and 2.002 all pass, which leaves room for the last frame at
    // 30000/1001 ending slightly past two seconds. A value just below, such as 1.99, fails.
    EXPECT_NE(probe.output.find("\"duration\": 2"), std::string::npos) << probe.output;
}

TEST(CliConvert, RefusesToOverwriteWithoutYesAndReportsFailures)
{
    TempDir dir;
    MakeClip(dir / "in.mp4", {"testsrc2=size=160x120:rate=25:duration=1"});
    MakeClip(dir / "taken.mkv", {"testsrc2=size=160x120:rate=25:duration=1"});
    const auto before = std::filesystem::file_size(dir / "taken.mkv");

    auto refused = RunCli("convert -i " + Q(dir / "in.mp4") + " -o " + Q(dir / "taken.mkv"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("already exists"), std::string::npos) << refused.output;
    // An unchanged size shows that the refusal came before the existing file was opened for
    // writing and truncated.
    EXPECT_EQ(std::filesystem::file_size(dir / "taken.mkv"), before);

    auto forced = RunCli("convert -i " + Q(dir / "in.mp4") + " --vcodec copy -y -o " + Q(dir / "taken.mkv"));
    EXPECT_EQ(forced.status, 0) << forced.output;

    // Here -y is given and the run must still fail: permission to overwrite does not extend to the
    // file being read.
    auto self = RunCli("convert -i " + Q(dir / "in.mp4") + " -y -o " + Q(dir / "in.mp4"));
    EXPECT_EQ(self.status, 1);

    auto missing = RunCli("convert -i " + Q(dir / "nothere.mp4") + " -o " + Q(dir / "x.mkv"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("Could not open file:"), std::string::npos) << missing.output;

    auto badCodec = RunCli("convert -i " + Q(dir / "in.mp4") + " --vcodec nosuch -o " + Q(dir / "y.mkv"));
    EXPECT_EQ(badCodec.status, 1);
    EXPECT_NE(badCodec.output.find("Unknown Codec Name nosuch"), std::string::npos) << badCodec.output;

    EXPECT_EQ(RunCli("convert --size 0x0 -i a -o b").status, 1);
    EXPECT_EQ(RunCli("probe " + Q(dir / "nothere.mp4")).status, 1);
}

TEST(CliConvert, ProgressEventsDrawFromTheHandlerOfTheRun)
{
    TempDir dir;
    MakeClip(dir / "in.mp4", {"testsrc2=size=160x120:rate=25:duration=4"});
    auto made = RunCli("convert --progress-events -i " + Q(dir / "in.mp4") + " --vcodec mpeg4 -o " + Q(dir / "out.mkv"));
    ASSERT_EQ(made.status, 0) << made.output;
    // The handler is in place before the run starts, so the bar moves during the run.
    int between = 0;
    for (size_t at = made.output.find("progress "); at != std::string::npos; at = made.output.find("progress ", at + 1)) {
        // Skips the 9 characters of "progress " and reads the number after it, so "progress 42"
        // gives 42. Text without a number gives 0, which the next check leaves out.
        const int p = std::atoi(made.output.c_str() + at + 9);
        // 0 and 100 could be printed at the start and end alone, so only values in between show
        // movement during the run.
        if (p > 0 && p < 100)
            ++between;
    }
    EXPECT_GE(between, 3) << made.output;
}

TEST(CliConvert, AFullDiskSaysSoAndNamesTheFile)
{
    // /dev/full: every write fails with ENOSPC, as on a full file system.
    for (const char* format : {"matroska", "mpegts"}) {
        SCOPED_TRACE(format);
        // /dev/full already exists, so -y is needed to get past the overwrite refusal and reach
        // the writing. The name has no extension to pick a container from, hence the explicit
        // --format.
        auto r = RunCli(std::string("convert -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 --format ") + format +
                        " -y -o /dev/full");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("No space left on the device - /dev/full"), std::string::npos) << r.output;
    }
}
