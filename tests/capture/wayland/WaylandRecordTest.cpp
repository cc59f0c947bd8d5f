// Screen recording in a headless Wayland session (run by wayland-session.sh):
// the portal's stream read by the program's own PipeWire client, with sound
// from the Pulse server, against gst-launch's pipewiresrc reading a stream of
// the same kind at the same time; and the portal's restore token keeping the
// user's choice.
#include "common/RunCommand.h"
#include "portal/TScreenCastPortal.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include <sys/stat.h>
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

// Pictures between `from` and `to` seconds that differ from the one before
// (repeats of a quiet screen not counted).
int DistinctPictures(const std::string& file, double from, double to)
{
    const auto r = RunCommand("ffprobe -v error -f lavfi -i \"movie='" + file + "',trim=start=" + std::to_string(from) +
                              ":end=" + std::to_string(to) +
                              ",mpdecimate\" -count_frames -show_entries stream=nb_read_frames -of csv=p=0 2>&1");
    return r.status == 0 ? std::atoi(r.output.c_str()) : -1;
}

double MeanVolume(const std::string& file)
{
    const auto r = RunCommand("ffmpeg -nostats -v info -i '" + file + "' -vn -af volumedetect -f null - 2>&1");
    std::smatch m;
    static const std::regex re("mean_volume: (-?[0-9.]+) dB");
    return std::regex_search(r.output, m, re) ? std::stod(m[1]) : -1000;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
    // Its brightness steps by a sixth of the range on every picture, so no two
    // pictures in a row look alike, also through the encoder.
    Child window("SDL_VIDEODRIVER=wayland exec ffplay -loglevel error -an -f lavfi "
                 "-i \"color=c=black:s=640x360:r=30,format=yuv420p,geq=lum='16+mod(N*37\\,200)':cb=128:cr=128\" "
                 ">/dev/null 2>&1");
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
    // Its pictures, 160x90 grey, reach this process through a pipe and are
    // timed on arrival; a picture counts when its mean brightness differs from
    // the one before (the compositor sends a picture again now and then).
    const std::string fifo = (dir / "gst.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::pair<double, double>> seen;  // arrival, mean brightness
    std::thread reader([&] {
        const int in = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<unsigned char> frame(160 * 90);
        for (size_t got = 0; in >= 0;) {
            const ssize_t n = ::read(in, frame.data() + got, frame.size() - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
            if (got < frame.size())
                continue;
            double sum = 0;
            for (unsigned char c : frame)
                sum += c;
            seen.emplace_back(Now(), sum / frame.size());
            got = 0;
        }
        if (in >= 0)
            ::close(in);
    });
    // Whatever happens below, the reader ends: a writer of our own lets its open return.
    struct Joiner {
        std::thread& thread;
        std::string fifo;
        ~Joiner()
        {
            if (!thread.joinable())
                return;
            const int w = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
            if (w >= 0)
                ::close(w);
            thread.join();
        }
    } joiner{reader, fifo};
    Child gst("exec gst-launch-1.0 -q pipewiresrc fd=" + std::to_string(fd) +
              " path=" + std::to_string(cast->Streams().front().Node) +
              " ! video/x-raw ! videoconvert ! videoscale ! video/x-raw,format=GRAY8,width=160,height=90"
              " ! fdsink fd=1 > '" + fifo + "' 2>'" + (dir / "gst.log").string() + "'");
    ASSERT_TRUE(gst.Ok());
    ::close(fd);

    // 10 s of the screen with sound, asked nothing: the token restores the choice.
    const std::string out = (dir / "screen.mp4").string();
    const double started = Now();
    const auto rec = RunCommand(cli + " record --screen --audio vsink.monitor --rate 30 --t 10 -y -o '" + out +
                                "' 2>&1");
    gst.End();
    reader.join();
    ASSERT_EQ(rec.status, 0) << rec.output;
    if (const char* keep = std::getenv("VANTELO_KEEP_RECORDING"))
        std::filesystem::copy_file(out, keep, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Questions(), 2) << "the second recording asked again";

    // Seconds 1 to 9 of both: the recording's clock starts a few tenths of a
    // second after the command (the portal, the stream's connection).
    const double from = started + 0.3 + 1.0, to = started + 0.3 + 9.0;
    int peer = 0;
    for (size_t i = 1; i < seen.size(); ++i)
        peer += seen[i].first >= from && seen[i].first < to && std::abs(seen[i].second - seen[i - 1].second) > 2;
    ASSERT_GT(peer, 40) << "pipewiresrc received " << seen.size() << " pictures\n" << Slurp(dir / "gst.log");
    const int distinct = DistinctPictures(out, 1.0, 9.0);
    std::printf("seconds 1 to 9: pipewiresrc %d distinct pictures (%zu in all), recorded %d\n", peer, seen.size(),
                distinct);
    EXPECT_GE(distinct, 0.97 * std::min(peer, 240));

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

    // A window: its own size, out of the monitor-sized stream; a choice of its own, asked once.
    const auto ofWindow = RunCommand(cli + " record --screen --window --t 1 -y -o '" + (dir / "window.mp4").string() +
                                   "' 2>&1");
    ASSERT_EQ(ofWindow.status, 0) << ofWindow.output;
    EXPECT_NE(RunCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                         (dir / "window.mp4").string() + "'").output.find("640,360"),
              std::string::npos);
    EXPECT_EQ(Questions(), 3);
    cast.reset();
}

// Times of the rising edges: where a picture's mean brightness crosses the
// middle of its range, and where the sound's level (5 ms pieces) rises above -30 dB.
std::vector<double> FlashOnsets(const std::string& file)
{
    const auto r = RunCommand("ffprobe -v error -f lavfi -i \"movie='" + file +
                              "',signalstats\" -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0");
    std::vector<std::pair<double, double>> v;
    std::istringstream in(r.output);
    std::string line;
    double lo = 1e9, hi = -1e9;
    while (std::getline(in, line)) {
        double t = 0, y = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &t, &y) == 2) {
            v.emplace_back(t, y);
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
    }
    std::vector<double> out;
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i].second > (lo + hi) / 2 && v[i - 1].second <= (lo + hi) / 2)
            out.push_back(v[i].first);
    return out;
}

std::vector<double> BeepOnsets(const std::string& file)
{
    const auto r = RunCommand("ffprobe -v error -f lavfi -i \"amovie='" + file +
                              "',asetnsamples=240,astats=metadata=1:reset=1\" -show_entries "
                              "frame=pts_time:frame_tags=lavfi.astats.Overall.RMS_level -of csv=p=0");
    std::vector<double> out;
    std::istringstream in(r.output);
    std::string line;
    double before = -200;
    while (std::getline(in, line)) {
        double t = 0, level = -200;
        const int n = std::sscanf(line.c_str(), "%lf,%lf", &t, &level);
        if (n < 1)
            continue;
        if (n < 2)
            level = -200;  // "-inf"
        if (level > -30 && before <= -30)
            out.push_back(t);
        before = level;
    }
    return out;
}

TEST(WaylandRecord, AFlashAndItsBeepStayTogether)
{
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("VANTELO_TEST_PORTAL_QUESTIONS"))
        GTEST_SKIP() << "runs inside tests/capture/wayland/wayland-session.sh";
    const std::filesystem::path dir = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "sync";
    std::filesystem::create_directories(dir);
    // One process paces both: a window white for 0.2 s and a beep, once a second.
    Child flash("SDL_VIDEODRIVER=wayland exec ffmpeg -v error -re -f lavfi -i "
                "\"color=c=black:s=640x360:r=30,format=yuv420p,geq=lum='if(lt(mod(T\\,1)\\,0.2)\\,235\\,16)':cb=128:cr=128\" "
                "-f lavfi -i \"aevalsrc='if(lt(mod(t\\,1)\\,0.2)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000\" "
                "-map 0:v -f sdl flash -map 1:a -f pulse -buffer_duration 20 -device vsink beep >/dev/null 2>&1");
    ASSERT_TRUE(flash.Ok());
    const std::string out = (dir / "sync.mp4").string();
    // The first seconds let the window come up; the portal restores the earlier choice or asks.
    const auto rec = RunCommand(std::string(VANTELO_CLI) + " record --screen --audio vsink.monitor --rate 30 --t 6 -y -o '" +
                                out + "' 2>&1");
    flash.End();
    ASSERT_EQ(rec.status, 0) << rec.output;
    const std::vector<double> flashes = FlashOnsets(out), beeps = BeepOnsets(out);
    ASSERT_GE(std::count_if(flashes.begin(), flashes.end(), [](double f) { return f >= 1.5; }), 3);
    ASSERT_GE(beeps.size(), 3u);
    for (double f : flashes) {
        if (f < 1.5)
            continue;  // the window coming up, not a flash
        double nearest = beeps.front();
        for (double b : beeps)
            if (std::abs(b - f) < std::abs(nearest - f))
                nearest = b;
        // The compositor shows a picture up to a frame late and the recording's
        // pictures are a frame apart: two frame periods at most.
        std::printf("flash at %.3f s, beep %+.0f ms\n", f, 1000 * (nearest - f));
        EXPECT_LT(std::abs(nearest - f), 0.070) << "flash at " << f << " s, beep at " << nearest << " s";
    }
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
