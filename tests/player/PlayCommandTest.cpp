/*
 * Runs the command-line player on a short clip and judges it by its exit status and the figures it
 * prints. Each run goes through a shell and returns status and text together; single numbers are
 * then picked out of the text by name. One clip serves for the pacing, the three clocks, an exact
 * start with a filter and the command lines that must fail, so it is written first and its folder
 * removed last.
 */
#include <gtest/gtest.h>

#include "common/RunCommand.h"

#include <cstdio>
#include <regex>
#include <string>

#include "support/TestClip.h"

using namespace vantelo::test;

namespace {
struct CliRun {
    int status;
    std::string out;
};

CliRun RunCli(const std::string& args)
{
    // No sound card here: SDL's dummy driver takes the sound.
    const std::string command = "SDL_AUDIODRIVER=dummy " + std::string(VANTELO_CLI) + " " + args + " 2>&1";
    const auto r = vantelo::test::RunCommand(command);
    return CliRun{r.status, r.output};
}

double Field(const std::string& json, const std::string& name)
{
    std::smatch m;
    // A field that is missing or negative does not match and gives -1, so a check for at least 0
    // shows that the figure was printed.
    if (!std::regex_search(json, m, std::regex("\"" + name + "\": ([0-9.]+)")))
        return -1;
    return std::stod(m[1]);
}
}  // namespace

TEST(PlayCommand, PlaysAFileAtItsOwnPaceAndReportsStats)
{
    const std::string dir = MakeTempDir("play");
    ClipSpec spec;
    spec.seconds = 2;
    const std::string clip = dir + "/two.mkv";
    WriteClip(clip, spec);

    CliRun r = RunCli("play '" + clip + "' --stats");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Field(r.out, "pictures_decoded"), 50);
    // Dropping pictures to keep time is allowed, but each decoded one must be counted as shown or
    // dropped.
    EXPECT_EQ(Field(r.out, "pictures_shown") + Field(r.out, "pictures_dropped"), 50);
    EXPECT_NEAR(Field(r.out, "audio_seconds"), 2.0, 0.1);
    EXPECT_GE(Field(r.out, "wall_seconds"), 1.9) << "paced, not as fast as possible";
    EXPECT_LT(Field(r.out, "wall_seconds"), 6.0);

    for (const char* clock : {"audio", "video", "external"}) {
        r = RunCli("play '" + clip + "' --stats --clock " + clock);
        EXPECT_EQ(r.status, 0) << clock << ": " << r.out;
        ASSERT_GE(Field(r.out, "av_offset_max_ms"), 0) << clock << ": " << r.out;
        EXPECT_LT(Field(r.out, "av_offset_max_ms"), 100) << clock << ": pictures keep with the sound";
        // Following another clock, the sound is stretched or shrunk by up to a tenth.
        EXPECT_NEAR(Field(r.out, "audio_seconds"), 2.0, std::string(clock) == "audio" ? 0.1 : 0.25) << clock;
    }

    // An exact start, between key frames a second apart: the picture and
    // the sound at 1.5 s.
    r = RunCli("play '" + clip + "' --ss 1.5 --vf 'scale=100:80' --stats");
    EXPECT_EQ(r.status, 0) << r.out;
    // The first picture at or after it (no key frame's at 1 s or 2 s).
    EXPECT_GE(Field(r.out, "first_picture_s"), 1.5) << r.out;
    // Pictures are 0.04 s apart, so the one wanted is at 1.52 s.
    EXPECT_LT(Field(r.out, "first_picture_s"), 1.54) << r.out;
    EXPECT_NEAR(Field(r.out, "audio_seconds"), 0.5, 0.05);

    const struct {
        std::string args;
        std::string message;
    } failures[] = {
        {"play '" + dir + "/missing.mkv'", "Can not open file"},
        {"play '" + clip + "' --vf 'scal=1'", "Parse Graph Failed with Filter scal=1"},
        {"play", "Usage:"},
        {"play '" + clip + "' --ss", "Usage:"},
        {"play '" + clip + "' --bogus", "Usage:"},
        {"play '" + clip + "' --clock wall", "Usage:"},
    };
    for (const auto& f : failures) {
        r = RunCli(f.args);
        EXPECT_NE(r.status, 0) << f.args;
        EXPECT_NE(r.out.find(f.message), std::string::npos) << f.args << ": " << r.out;
    }
    RemoveTree(dir);
}
