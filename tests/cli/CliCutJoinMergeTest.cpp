// vantelo-cli cut, join and merge as a script would use them: results, the
// messages of what they refuse, and their exit status.
#include "common/MediaMaker.h"

#include <gtest/gtest.h>

#include "cli/RunCli.h"

#include <filesystem>

using namespace vantelo::testmedia;

namespace {

std::string Q(const std::string& path) { return "'" + path + "'"; }

}  // namespace

TEST(CliCutJoinMerge, CutJoinAndMergeWriteTheirResults)
{
    TempDir dir;
    // The clip has both video and sound, so the cut has two streams to keep and the merge has to
    // take the picture alone.
    MakeClip(dir / "a.mp4", {"testsrc2=size=160x120:rate=25:duration=4", "sine=sample_rate=48000:duration=4"});
    MakeClip(dir / "song.mp3", {"sine=frequency=660:sample_rate=44100:duration=3"});

    auto cut = RunCli("cut " + Q(dir / "a.mp4") + " --from 1.5 --to 3 --profile 'IPhone H264 Video' -o " +
                      Q(dir / "cut.avi"));
    ASSERT_EQ(cut.status, 0) << cut.output;
    // The name asked for ends in .avi, but with this profile the program writes cut.mp4 and says
    // so. The / binds tighter than +, so the path is complete before it is appended.
    EXPECT_NE(cut.output.find("writing " + dir / "cut.mp4"), std::string::npos) << cut.output;
    MediaInfo c = Probe(dir / "cut.mp4");
    ASSERT_EQ(c.streams.size(), 2u);
    // From 1.5 to 3 leaves 1.5 s. The tolerance for the picture is just over one frame at 25 fps
    // (0.04 s); the one for the sound is tighter.
    EXPECT_NEAR(c.streams[0].duration, 1.5, 0.041);
    EXPECT_NEAR(c.streams[1].duration, 1.5, 0.03);

    auto join = RunCli("join " + Q(dir / "a.mp4") + " " + Q(dir / "a.mp4") + " -o " + Q(dir / "twice.mp4"));
    ASSERT_EQ(join.status, 0) << join.output;
    // Compared with twice the probed length, not with 8 s, so that a source which is not exactly 4
    // s long does not count against the join.
    EXPECT_NEAR(Probe(dir / "twice.mp4").duration, 2 * Probe(dir / "a.mp4").duration, 0.05);

    auto merge = RunCli("merge --audio " + Q(dir / "song.mp3") + " --video " + Q(dir / "a.mp4") + " -o " +
                        Q(dir / "merged.mkv"));
    ASSERT_EQ(merge.status, 0) << merge.output;
    MediaInfo m = Probe(dir / "merged.mkv");
    ASSERT_EQ(m.streams.size(), 2u);
    EXPECT_EQ(m.streams[0].type, "audio");
    // 44100 Hz is the rate of song.mp3; the sound of a.mp4 has 48000, so this shows which of the
    // two was taken.
    EXPECT_EQ(m.streams[0].sampleRate, 44100);
    EXPECT_EQ(m.streams[1].type, "video");
}

TEST(CliCutJoinMerge, RefusalsNameTheProblemAndEndWithStatusOne)
{
    TempDir dir;
    MakeClip(dir / "a.mp4", {"testsrc2=size=160x120:rate=25:duration=1"});
    MakeClip(dir / "b.mp4", {"testsrc2=size=320x240:rate=25:duration=1"});
    // Already quoted for the command line. The messages hold the bare path, so they build it from
    // dir again.
    const std::string a = Q(dir / "a.mp4");
    // Each entry pairs the arguments with text the output must contain. The two clips differ in
    // picture size alone, which is what the failing join has to name, and neither has sound, which
    // the merge has to notice.
    struct Case {
        std::string args, message;
    } cases[] = {
        {"cut " + a + " --from 0.5 --to 0.2 --copy -o " + Q(dir / "x.mp4"),
         "vantelo-cli cut: The begin of the cut must lie before its end."},
        {"cut " + a + " --from x --to 1 --copy -o " + Q(dir / "x.mp4"), "vantelo-cli cut: invalid time 'x' after --from"},
        {"cut " + a + " --from 0 --to 1 -o " + Q(dir / "x.mp4"), "vantelo-cli cut: give either --profile or --copy"},
        {"cut " + a + " --from 0 --to 1 --copy -o " + a, "vantelo-cli cut: output file '" + dir / "a.mp4" +
                                                             "' already exists (use -y to overwrite)"},
        {"cut " + a + " --from 0 --to 1 --copy -y -o " + a,
         "vantelo-cli cut: The output file is one of the inputs - " + dir / "a.mp4"},
        {"join " + a + " -o " + Q(dir / "x.mp4"), "vantelo-cli join: Please add a second video file to join."},
        {"join " + a + " " + Q(dir / "b.mp4") + " -o " + Q(dir / "x.mp4"),
         "vantelo-cli join: " + dir / "b.mp4" + " cannot be joined to " + dir / "a.mp4" +
             ": stream 0: video size 320x240 against 160x120"},
        {"merge --audio " + a + " --video " + a + " -o " + Q(dir / "x.mp4"),
         "vantelo-cli merge: The file has no audio stream - " + dir / "a.mp4"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the printed
    // arguments tell which one it was.
    for (const Case& k : cases) {
        auto r = RunCli(k.args);
        EXPECT_EQ(r.status, 1) << k.args << "\n" << r.output;
        EXPECT_NE(r.output.find(k.message), std::string::npos) << k.args << "\n" << r.output;
    }
    // The cases that do not aim at a.mp4 itself all name x.mp4, so one check after the loop covers
    // them.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.mp4"));
}
