// Private servers for capture tests: an Xvfb on a display number it picks
// itself (-displayfd), and a PulseAudio server with a null sink whose sockets
// live in a temporary folder. Nothing another test draws or plays reaches them.
//
//   XServer x(640, 480);              // x.Display() == ":97"
//   XWindow w(x, 10, 10, 200, 100, 0x00ff00);
//   w.SetColour(0xff0000);
//   PulseServer pulse;                // pulse.Address() for PULSE_SERVER
//   TonePlayer tone(pulse);           // silence into the null sink ...
//   tone.Start(440);                  // ... a sine from now on
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace vantelo::test {

class XServer {
public:
    XServer(int width, int height);
    ~XServer();
    bool Ok() const { return !display_.empty(); }
    const std::string& Display() const { return display_; }
    // Sets the screen's size through RandR's xrandr tool; false when it could not.
    bool Resize(int width, int height);

private:
    int pid_ = -1;
    std::string display_;
};

// A plain window of one colour (0xRRGGBB) without decorations (no window manager runs).
class XWindow {
public:
    XWindow(const XServer& server, int x, int y, int width, int height, uint32_t rgb);
    ~XWindow();
    bool Ok() const { return conn_ != nullptr; }
    void SetColour(uint32_t rgb);

private:
    void WaitDrawn();
    xcb_connection_t* conn_ = nullptr;
    uint32_t window_ = 0;
};

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    bool Ok() const { return ok_; }
    // "unix:<folder>/native"
    std::string Address() const { return "unix:" + dir_ + "/native"; }

private:
    int pid_ = -1;
    std::string dir_;
    bool ok_ = false;
};

// Plays into the server's null sink ("vsink"): silence until Start, then a sine.
class TonePlayer {
public:
    explicit TonePlayer(const PulseServer& server);
    ~TonePlayer();
    bool Ok() const { return ok_.load(); }
    void Start(double frequency);

private:
    void Run(std::string address);
    std::atomic<bool> ok_{false};
    std::atomic<bool> quit_{false};
    std::atomic<double> frequency_{0};
    std::thread thread_;
};

// Sets an environment variable for the test's life; restores the old value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace vantelo::test
