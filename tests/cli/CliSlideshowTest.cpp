// vantelo-cli slideshow as a script would use it.
#include "common/MediaMaker.h"

#include <gtest/gtest.h>

#include "cli/RunCli.h"

#include <filesystem>
#include <fstream>

using namespace vantelo::testmedia;

namespace {

// Needed here in particular, since one of the photos has a blank in its name.
std::string Q(const std::string& path) { return "'" + path + "'"; }

// One picture from a lavfi colour source.
std::string Photo(const TempDir& dir, const std::string& name, const std::string& colour, const char* size)
{
    const std::string path = dir / name;
    ClipOptions options;
    options.outputOptions = {"strict=-1"};  // JPEG from limited-range YUV
    // One second at one frame per second is exactly one picture, and the extension of the path
    // picks the image format.
    MakeClip(path, {"color=" + colour + ":size=" + size + ":rate=1:duration=1"}, options);
    return path;
}

bool Empty(const std::string& dir) { return std::filesystem::is_empty(dir); }

}  // namespace

TEST(CliSlideshow, BuildsEachPhotoForItsSecondsAndCleansUp)
{
    TempDir dir;
    TempDir tmp;
    const std::string a = Photo(dir, "a b.jpg", "red", "320x240");
    // The two photos differ in format, size and orientation, yet have to end up in one 200x100
    // video.
    const std::string b = Photo(dir, "b.png", "green", "120x300");
    // Never created. It stands between two good photos to show that it is named in the output and
    // skipped, without failing the run.
    const std::string missing = dir / "gone.jpg";
    // TMPDIR points the run's list at `tmp`.
    auto r = vantelo::test::RunCommand("TMPDIR=" + Q(tmp.path()) + " " + VANTELO_CLI + " slideshow " + Q(a) + " " +
                                       Q(missing) + " " + Q(b) + " --seconds 2 --size 200x100 --rate 10 -o " +
                                       Q(dir / "show.mp4") + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("gone.jpg"), std::string::npos) << r.output;
    const MediaInfo info = Probe(dir / "show.mp4", true);
    ASSERT_FALSE(info.streams.empty());
    EXPECT_EQ(info.streams[0].width, 200);
    EXPECT_EQ(info.streams[0].height, 100);
    // Two photos of 2 s at 10 fps make 40 packets; had the missing one been given its time, there
    // would be 60.
    EXPECT_NEAR(static_cast<double>(info.streams[0].packets), 40, 1);
    // Nothing may stay behind in the run's temporary folder, which is why it is kept apart from
    // the one holding the photos.
    EXPECT_TRUE(Empty(tmp.path()));

    auto viaEnv = vantelo::test::RunCommand("TMPDIR=" + Q(tmp.path()) + " " + VANTELO_CLI + " slideshow " + Q(a) +
                                            " --seconds 0.5 -y -o " + Q(dir / "short.mp4") + " 2>&1");
    ASSERT_EQ(viaEnv.status, 0) << viaEnv.output;
    // Without --rate the default of 5 fps applies. 0.5 s would be 2.5 frames, so the whole number
    // may fall to either side.
    EXPECT_NEAR(static_cast<double>(Probe(dir / "short.mp4", true).streams[0].packets), 3, 1);  // 0.5 s at 5 fps
    EXPECT_TRUE(Empty(tmp.path())) << "the list is removed after the run";
}

TEST(CliSlideshow, RefusesBadArgumentsAndWritesNothing)
{
    TempDir dir;
    const std::string a = Photo(dir, "a.jpg", "red", "64x48");
    const auto sizeOf = [](const std::string& p) { return std::filesystem::file_size(p); };
    // One case below aims -y at the photo itself; the size shows afterwards that it was not
    // overwritten.
    const auto before = sizeOf(a);
    // Each entry breaks one rule and names the words the refusal must contain. The size 201x100
    // fails for its odd width, and the case that writes onto its input spells the path with an
    // extra "./", so comparing the bare text of the paths would not be enough.
    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {Q(a) + " -o " + Q(dir / "o.mp4"), "--seconds"},
        {Q(a) + " --seconds 0 -o " + Q(dir / "o.mp4"), "invalid number of seconds"},
        {Q(a) + " --seconds 2 --size 201x100 -o " + Q(dir / "o.mp4"), "invalid size"},
        {Q(a) + " --seconds 2 --rate 0 -o " + Q(dir / "o.mp4"), "invalid rate"},
        {Q(dir / "none.jpg") + " --seconds 2 -o " + Q(dir / "o.mp4"), "no readable photo"},
        {Q(a) + " --seconds 2 -y -o " + Q(dir / "." + "/a.jpg"), "is also an input"},
        {Q(a) + " --seconds 2 --bogus -o " + Q(dir / "o.mp4"), "unknown option"},
    };
    for (const Case& c : cases) {
        // RunCli adds the program and joins the error output, so the messages are found wherever
        // they are printed.
        auto r = RunCli("slideshow " + c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    EXPECT_EQ(sizeOf(a), before);
    // The cases that do not aim at the photo all write to o.mp4, so its absence covers them
    // together.
    EXPECT_FALSE(std::filesystem::exists(dir / "o.mp4"));
}
