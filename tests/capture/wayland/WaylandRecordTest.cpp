// Screen recording in a headless Wayland session (run by wayland-session.sh):
// the portal's stream read by the program's own PipeWire client, with sound
// from the Pulse server, against gst-launch's pipewiresrc reading a stream of
// the same kind at the same time; and the portal's restore token keeping the
// user's choice.
#include "common/RunCommand.h"
#include "portal/TScreenCastPortal.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace vantelo;
using vantelo::test::RunCommand;

namespace {

// A background program, ended (SIGINT, then SIGKILL) when the object goes.
class Child {
public:
    explicit Child(const std::string& shellCommand)
    {
        const char* argv[] = {"/bin/sh", "-c", shellCommand.c_str(), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~Child() { End(); }
    bool Ok() const { return pid_ > 0; }
    // Interrupts the program's group and waits for it (at most 5 s, then kills it).
    void End()
    {
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGINT);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

int Questions()
{
    std::ifstream f(std::getenv("VANTELO_TEST_PORTAL_QUESTIONS"));
    int n = -1;
    f >> n;
    return n;
}

std::string Slurp(const std::filesystem::path& p)
{
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Pictures that differ from the one before (repeats of a quiet screen not counted).
int DistinctPictures(const std::string& file)
{
    const auto r = RunCommand("ffprobe -v error -f lavfi -i \"movie='" + file +
                              "',mpdecimate\" -count_frames -show_entries stream=nb_read_frames -of csv=p=0 2>&1");
    return r.status == 0 ? std::atoi(r.output.c_str()) : -1;
}

double MeanVolume(const std::string& file)
{
    const auto r = RunCommand("ffmpeg -nostats -v info -i '" + file + "' -vn -af volumedetect -f null - 2>&1");
    std::smatch m;
    static const std::regex re("mean_volume: (-?[0-9.]+) dB");
    return std::regex_search(r.output, m, re) ? std::stod(m[1]) : -1000;
}

// Buffers per second gst's fakesink saw, from the "pts: H:MM:SS.N" of its
// chain messages, over the span after the first second.
double GstRate(const std::string& log, int* counted)
{
    static const std::regex re("chain.*pts: ([0-9]+):([0-9]+):([0-9.]+)");
    std::vector<double> pts;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            pts.push_back(std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]));
    }
    *counted = static_cast<int>(pts.size());
    if (pts.size() < 10)
        return 0;
    const double from = pts.front() + 1.0, to = pts.back();
    int n = 0;
    for (double t : pts)
        n += t >= from && t < to;
    return to > from ? n / (to - from) : 0;
}

}  // namespace

TEST(WaylandRecord, PortalStreamWithSoundKeepsUpWithPipewiresrcAndTheChoiceIsKept)
{
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("VANTELO_TEST_PORTAL_QUESTIONS"))
        GTEST_SKIP() << "runs inside tests/capture/wayland/wayland-session.sh";
    static int argc = 1;
    static char name[] = "wayland_record_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    const std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "record";
    std::filesystem::create_directories(dir);
    const std::string cli = VANTELO_CLI;

    // A window whose picture changes 30 times a second, and a tone into the sink.
    Child window("SDL_VIDEODRIVER=wayland exec ffplay -loglevel error -an -f lavfi "
                 "-i testsrc2=size=640x360:rate=30 >/dev/null 2>&1");
    Child tone("exec ffmpeg -loglevel error -re -f lavfi -i sine=frequency=440:sample_rate=48000 -f pulse "
               "-device vsink tone >/dev/null 2>&1");
    ASSERT_TRUE(window.Ok() && tone.Ok());

    // The first recording asks the user once and keeps the restore token.
    EXPECT_EQ(Questions(), 0);
    const auto first = RunCommand(cli + " record --screen --t 1 -y -o '" + (dir / "first.mp4").string() + "' 2>&1");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(Questions(), 1);
    EXPECT_NE(Slurp(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "vantelo/settings.ini")
                  .find("MonitorRestoreToken="),
              std::string::npos);

    // The peer: a stream of its own from the portal (asked without a token), read by pipewiresrc.
    TScreenCastChoice choice;
    auto cast = OpenScreenCast(choice);
    ASSERT_EQ(Questions(), 2);
    const int fd = cast->TakeFd();
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFD, 0);  // handed down to gst-launch
    const std::filesystem::path gstLog = dir / "gst.log";
    Child gst("exec gst-launch-1.0 -e -v pipewiresrc fd=" + std::to_string(fd) +
              " path=" + std::to_string(cast->Streams().front().Node) +
              " do-timestamp=true ! video/x-raw ! fakesink silent=false sync=false > '" + gstLog.string() + "' 2>&1");
    ASSERT_TRUE(gst.Ok());
    ::close(fd);

    // 10 s of the screen with sound, asked nothing: the token restores the choice.
    const std::string out = (dir / "screen.mp4").string();
    const auto rec = RunCommand(cli + " record --screen --audio vsink.monitor --rate 30 --t 10 -y -o '" + out +
                                "' 2>&1");
    gst.End();
    ASSERT_EQ(rec.status, 0) << rec.output;
    if (const char* keep = std::getenv("VANTELO_KEEP_RECORDING"))
        std::filesystem::copy_file(out, keep, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Questions(), 2) << "the second recording asked again";

    int gstBuffers = 0;
    const double gstRate = GstRate(Slurp(gstLog), &gstBuffers);
    ASSERT_GT(gstRate, 5) << "pipewiresrc received " << gstBuffers << " buffers\n" << Slurp(gstLog).substr(0, 6000);
    const int distinct = DistinctPictures(out);
    std::printf("pipewiresrc: %.2f pictures/s (%d buffers); recorded: %d distinct pictures in 10 s\n", gstRate,
                gstBuffers, distinct);
    EXPECT_GE(distinct, 0.97 * std::min(gstRate, 30.0) * 10) << "pipewiresrc saw " << gstRate << "/s";

    const auto probe = RunCommand("ffprobe -v error -show_entries stream=codec_type,width,height -show_entries "
                                  "format=duration -of compact '" + out + "' 2>&1");
    EXPECT_NE(probe.output.find("codec_type=video|width=1280|height=720"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("codec_type=audio"), std::string::npos) << probe.output;
    EXPECT_GT(MeanVolume(out), -35) << "no tone in the recording";

    // A region is a crop of the chosen monitor, checked against it.
    const auto crop = RunCommand(cli + " record --screen --region 640x360+100+50 --t 1 -y -o '" +
                                 (dir / "crop.mp4").string() + "' 2>&1");
    ASSERT_EQ(crop.status, 0) << crop.output;
    EXPECT_NE(RunCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                         (dir / "crop.mp4").string() + "'").output.find("640,360"),
              std::string::npos);
    const auto off = RunCommand(cli + " record --screen --region 640x360+1000+500 --t 1 -y -o '" +
                                (dir / "off.mp4").string() + "' 2>&1");
    EXPECT_EQ(off.status, 1);
    EXPECT_NE(off.output.find("Specified size greater than Desktop size."), std::string::npos) << off.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "off.mp4"));
    EXPECT_EQ(Questions(), 2);
    cast.reset();
}

TEST(WaylandRecord, DevicesNamesThePortal)
{
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("VANTELO_TEST_PORTAL_QUESTIONS"))
        GTEST_SKIP() << "runs inside tests/capture/wayland/wayland-session.sh";
    const auto r = RunCommand(std::string(VANTELO_CLI) + " devices 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Screen: Wayland (" + std::string(std::getenv("WAYLAND_DISPLAY")) +
                            "): screen-cast portal version 4"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("monitor (--screen), window (--screen --window)"), std::string::npos) << r.output;
}
