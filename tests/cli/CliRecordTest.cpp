// vantelo-cli record and devices against a private Xvfb.
#include "RunCli.h"
#include "common/CaptureServers.h"
#include "common/MediaMaker.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vantelo::test;
using namespace vantelo::testmedia;

namespace {
// Shell assignments put in front of a command, which apply to that command only. Emptying the two
// Wayland variables keeps a tester's own desktop session from being picked instead of the private
// X server. The trailing space matters, because callers append the program name directly.
std::string WithDisplay(const XServer& x)
{
    return "DISPLAY=" + x.Display() + " WAYLAND_DISPLAY= XDG_SESSION_TYPE= ";
}
}  // namespace

TEST(CliRecord, TimeRunningOutAndCtrlCBothLeaveACompletePlayableFile)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    XWindow w(x, 0, 0, 320, 240, 0x3060c0);
    TempDir out;
    const std::string timed = out / "timed.mp4";
    // The odd width is deliberate: 161 is rounded down to 160 while 120 stays, and the message and
    // the probed width must both say so.
    auto r = RunCommand(WithDisplay(x) + VANTELO_CLI + " record --screen --region 161x120+10+10 --t 1 -o " + timed +
                        " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("rounded down to even sizes: 160x120"), std::string::npos) << r.output;
    MediaInfo info = Probe(timed);
    // No --audio was given, so the picture is the only stream expected.
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].width, 160);
    EXPECT_NEAR(info.duration, 1.0, 0.2);

    // Ctrl-C after three seconds (time enough to start on a busy machine), with the program's own grabber.
    const std::string stopped = out / "stopped.mkv";
    // timeout sends SIGINT after 3 s. Without --preserve-status it would return 124 whenever the
    // time ran out; with it the status is the recorder's own, so 0 means the interrupt was handled
    // as a normal end.
    r = RunCommand(WithDisplay(x) + "timeout --preserve-status -s INT 3 " + VANTELO_CLI +
                   " record --screen --grabber gdi2 -o " + stopped + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    info = Probe(stopped);
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].width, 320);
    EXPECT_GT(ForEachVideoFrame(stopped), 5);
    // Runs after both recordings, so neither the timed nor the interrupted one may leave a file
    // with "partial" in its name.
    for (const auto& e : std::filesystem::directory_iterator(out.path()))
        EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
}

TEST(CliRecord, RefusalsAndAMissingSoundServerAreClearAndWriteNothing)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    TempDir out;
    const std::string file = out / "a.mp4";
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"record --screen --region 0x100 -o " + file, "The region's width and height must be above 0."},
        {"record --screen --region 400x100+0+0 -o " + file, "Specified size greater than Desktop size."},
        {"record --screen --region 10x10+0 -o " + file, "the region is WxH+X+Y"},
        {"record -o " + file, "nothing to record"},
        {"record --audio default --t 1 -o " + out / "a.mp3", "cannot be opened"},
    };
    for (const auto& c : cases) {
        // The sound server address points to a socket that does not exist, so the audio case fails
        // the same way on a machine where a sound server is running. The region cases are judged
        // against the 320x240 screen: 400x100 is too wide for it.
        const auto r = RunCommand(WithDisplay(x) + "PULSE_SERVER=unix:/nonexistent/none " + VANTELO_CLI + " " + c.args +
                                  " 2>&1");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
    // Checked once after the loop, so a file left behind by any of the cases fails here, whatever
    // its name.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    // WithDisplay is left out on purpose, since it would empty WAYLAND_DISPLAY. With that variable
    // set and a session bus that cannot be reached, the error has to name the portal.
    const auto wayland = RunCommand("WAYLAND_DISPLAY=wayland-0 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " +
                                    std::string(VANTELO_CLI) + " record --screen -o " + file + " 2>&1");
    EXPECT_EQ(wayland.status, 1);
    EXPECT_NE(wayland.output.find("screen-cast portal"), std::string::npos) << wayland.output;
}

TEST(CliDevices, ListsTheScreenAndTheDefaultSoundSource)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    const auto r = RunCommand(WithDisplay(x) + "PULSE_SERVER=unix:/nonexistent/none " + VANTELO_CLI + " devices 2>&1");
    // An unreachable sound server must not make the listing fail; "default" is still expected in
    // the output.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Screen: X11 (" + x.Display() + ") 320x240"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Webcams (--webcam):"), std::string::npos);
    EXPECT_NE(r.output.find("default"), std::string::npos);
}
