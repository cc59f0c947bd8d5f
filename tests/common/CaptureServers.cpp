/*
 * Starts a private X server and a private PulseAudio server as child processes and gives tests a
 * coloured window, a tone and temporary environment variables to use with them. Each server's
 * constructor forks, waits until the child has answered, and leaves the object marked as not ready
 * if it does not; the destructor ends the child. A window connects to the display number the X
 * server reported, and the tone is played into the sink that the PulseAudio server loads, so the
 * server has to be up first. The tone runs on its own thread and is steered through atomic
 * members.
 */
#include "common/CaptureServers.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <pulse/simple.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace vantelo::test {

namespace {

std::string MakeTempDir(const char* prefix)
{
    // mkdtemp replaces the six X in place, so it needs a string it may write to. An empty result
    // means failure, which the caller has to check.
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

void StopChild(int& pid)
{
    // Keeps kill away from 0 and -1, which would signal the whole process group or every process
    // it may reach.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Allows 100 times 20 ms, about 2 s, for a normal end before SIGKILL. The pid is reset through
    // the reference once the child is reaped, so a second call does nothing and a reused number is
    // not signalled.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

XServer::XServer(int width, int height)
{
    int fds[2];
    // Through this pipe the X server reports the display number it has taken.
    if (pipe(fds) != 0)
        return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        // With -displayfd the server looks for a free display itself and writes its number and a
        // line end to the pipe. -noreset keeps it from resetting when the last client leaves, and
        // RANDR is what Resize relies on.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", "+extension", "RANDR", static_cast<char*>(nullptr));
        // Reached only if exec failed. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // The parent must give up its copy of the write end, or read would never see the end of the
    // pipe when the child dies.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        // Each wait is limited to 200 ms so that the deadline of 20 s is looked at even when
        // nothing arrives.
        if (poll(&p, 1, 200) > 0) {
            char c = 0;
            const ssize_t n = read(fds[0], &c, 1);
            // The line end completes the number; 0 or less means the child closed the pipe.
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
    }
    close(fds[0]);
    // No number, no server: the child is ended at once and the display name stays empty.
    if (number.empty()) {
        StopChild(pid_);
        return;
    }
    display_ = ":" + number;
}

XServer::~XServer()
{
    StopChild(pid_);
}

bool XServer::Resize(int width, int height)
{
    // xrandr may complain about the output while the screen did change: ask the server.
    const std::string cmd = "DISPLAY=" + display_ + " xrandr --fb " + std::to_string(width) + "x" +
                            std::to_string(height) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) < 0)
        return false;
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    bool ok = false;
    if (c && !xcb_connection_has_error(c)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // The reply is null on an error, hence the check of g; it belongs to the caller, and free
        // accepts null.
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, screen->root), nullptr);
        ok = g && g->width == width && g->height == height;
        free(g);
    }
    if (c)
        xcb_disconnect(c);
    return ok;
}

XWindow::XWindow(const XServer& server, int x, int y, int width, int height, uint32_t rgb)
{
    xcb_connection_t* c = xcb_connect(server.Display().c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when connecting fails, and that too has to be
        // released. conn_ stays null, which the other methods check.
        if (c)
            xcb_disconnect(c);
        return;
    }
    conn_ = c;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    // xcb expects the values in the order of their mask bits, with the back pixel first. Override
    // redirect keeps a window manager from moving or framing the window.
    const uint32_t values[] = {rgb, 1};  // back pixel, override redirect
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window_);
    WaitDrawn();
}

XWindow::~XWindow()
{
    // The server destroys the window together with the connection that made it.
    if (conn_)
        xcb_disconnect(conn_);
}

void XWindow::SetColour(uint32_t rgb)
{
    if (!conn_)
        return;
    xcb_change_window_attributes(conn_, window_, XCB_CW_BACK_PIXEL, &rgb);
    // A new back pixel alone repaints nothing. Clearing with width and height 0 covers everything
    // up to the window's edges.
    xcb_clear_area(conn_, 0, window_, 0, 0, 0, 0);
    WaitDrawn();
}

// A round trip: the server has done everything asked before it answers.
void XWindow::WaitDrawn()
{
    // Waiting for the reply also flushes the queued requests. Its content does not matter and is
    // just freed.
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

PulseServer::PulseServer()
{
    dir_ = MakeTempDir("vantelo-pulse-");
    if (dir_.empty())
        return;
    pid_ = fork();
    if (pid_ == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // Set in the child alone, so the test's own environment stays as it is. The server finds
        // no settings of the user and puts its files in the temporary folder.
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        unsetenv("PULSE_SERVER");
        const std::string native =
            "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native";
        // -n skips the default startup script, so the server starts with just the modules named
        // here, and the idle time of -1 keeps it running without clients.
        execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disallow-exit",
               "--use-pid-file=no", "--load=module-null-sink sink_name=vsink", ("--load=" + native).c_str(),
               "--load=module-always-sink", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid_ < 0)
        return;
    const std::string socket = dir_ + "/native";
    // Up to 200 rounds of 50 ms, at least 10 s in all. The socket can exist before the server
    // answers, so only a successful pactl info counts.
    for (int i = 0; i < 200 && !ok_; ++i) {
        usleep(50000);
        if (std::filesystem::exists(socket)) {
            const std::string cmd = "PULSE_SERVER=unix:" + socket + " pactl info >/dev/null 2>&1";
            ok_ = std::system(cmd.c_str()) == 0;
        }
        int status = 0;
        // A child that has ended is reaped here and its pid forgotten, which ends the wait early
        // and leaves StopChild nothing to do.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
    }
    if (ok_) {
        // The monitor carries what is played into vsink, so a recording from the default source
        // hears the tone.
        const std::string cmd = "PULSE_SERVER=unix:" + socket + " pactl set-default-source vsink.monitor >/dev/null 2>&1";
        ok_ = std::system(cmd.c_str()) == 0;
    }
}

PulseServer::~PulseServer()
{
    StopChild(pid_);
    if (!dir_.empty()) {
        std::error_code ec;
        // The server is stopped before its folder goes, and the error code overload does not throw
        // for a missing file, which matters in a destructor.
        std::filesystem::remove_all(dir_, ec);
    }
}

TonePlayer::TonePlayer(const PulseServer& server)
{
    thread_ = std::thread([this, a = server.Address()] { Run(a); });
    // Waits about 2 s at most. Run sets ok_ when the stream is open and quit_ when that fails, so
    // either outcome ends the wait.
    for (int i = 0; i < 200 && !ok_.load() && !quit_.load(); ++i)
        usleep(10000);
}

TonePlayer::~TonePlayer()
{
    quit_ = true;
    // The thread uses this object's members, and destroying a joinable std::thread would end the
    // program.
    if (thread_.joinable())
        thread_.join();
}

void TonePlayer::Start(double frequency)
{
    // The running thread picks this up with its next chunk; 0 or less means silence.
    frequency_ = frequency;
}

void TonePlayer::Run(std::string address)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // Two bytes per sample make 1920 bytes. The fields set to -1 leave the choice to the server.
    attr.tlength = 48000 * 2 * 20 / 1000;  // 20 ms: the tone is heard when it is written
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* s = pa_simple_new(address.c_str(), "tone", PA_STREAM_PLAYBACK, "vsink", "tone", &spec, nullptr, &attr,
                                 &error);
    if (!s) {
        quit_ = true;
        return;
    }
    ok_ = true;
    // 240 of 48000 samples per second. Its length decides how soon a new frequency or the request
    // to quit is noticed.
    std::vector<int16_t> chunk(240);  // 5 ms
    double phase = 0;
    while (!quit_.load()) {
        const double f = frequency_.load();
        for (auto& v : chunk) {
            // Silence is written as zeros rather than by pausing, so the stream keeps running
            // between tones.
            v = f > 0 ? static_cast<int16_t>(12000 * std::sin(phase)) : 0;
            // The phase carries on over chunks and changes of frequency, so the wave has no jumps.
            // At 440 Hz it grows by about 0.0576 per sample.
            if (f > 0)
                phase += 2 * M_PI * f / 48000;
        }
        // The length is in bytes, 480 for one chunk. The call blocks while the buffer is full,
        // which paces the loop without a sleep.
        if (pa_simple_write(s, chunk.data(), chunk.size() * 2, &error) < 0)
            break;
    }
    pa_simple_free(s);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    // had_ tells a variable that was unset from one that was empty. The old value is copied
    // because setenv may invalidate the pointer from getenv.
    if (const char* v = std::getenv(name)) {
        had_ = true;
        old_ = v;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    // Puts back the earlier state, including its absence. The environment belongs to the whole
    // process, so nested objects for one name must end in reverse order.
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace vantelo::test
