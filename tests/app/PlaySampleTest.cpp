// Plays the sample clip in the real program on the test X server (.ci/run
// provides one through VANTELO_TEST_DISPLAY) and reads the screen back with
// FFmpeg's x11grab: the player pane shows the clip's picture.
#include <gtest/gtest.h>

#include "common/RunCommand.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// The exit status is dropped, so callers judge success by whether there is output.
std::string run(const std::string& cmd)
{
    return vantelo::test::RunCommand(cmd).output;
}

// Rows follow each other without padding. at() does not check its range, so callers clamp first;
// it masks the top byte, which carries no colour.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> px;  // 0x00RRGGBB
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

// Decodes the first picture of `url` (a file, or a screen with x11grab) as RGB.
Picture FirstPicture(const std::string& url, const char* format)
{
    // A picture of width 0 is the answer for every failure before a frame is decoded, which is why
    // callers assert on the width.
    Picture pic;
    AVFormatContext* ic = nullptr;
    // A null format lets FFmpeg recognise the file by itself; a screen has to be named as x11grab.
    const AVInputFormat* fmt = format ? av_find_input_format(format) : nullptr;
    // On failure avformat_open_input frees the context and nulls the pointer, so returning here
    // leaks nothing.
    if (avformat_open_input(&ic, url.c_str(), fmt, nullptr) < 0)
        return pic;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int index = -1;
    if (avformat_find_stream_info(ic, nullptr) >= 0)
        index = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodec* codec = avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, ic->streams[index]->codecpar);
        // Freeing also sets dec to null, which makes the read loop below end at once.
        if (avcodec_open2(dec, codec, nullptr) < 0)
            avcodec_free_context(&dec);
    }
    bool got = false;
    // A decoder may need several packets before it gives a picture, so a receive that yields
    // nothing just leads to the next packet.
    while (dec && !got && av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0)
            got = avcodec_receive_frame(dec, frame) >= 0;
        // Each packet read holds a reference that must be dropped, including those of other
        // streams.
        av_packet_unref(pkt);
    }
    if (got) {
        pic.width = frame->width;
        pic.height = frame->height;
        pic.px.resize(static_cast<size_t>(pic.width) * pic.height);
        // Source and target sizes are equal, so only the pixel format changes. BGR0 bytes read as
        // 0x00RRGGBB in a little-endian uint32_t, the layout Picture expects.
        SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         frame->width, frame->height, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr,
                                         nullptr);
        uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(pic.px.data())};
        int lines[4] = {pic.width * 4};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, lines);
        sws_freeContext(sws);
    }
    // Success and failure both come through here; these calls accept null, so a decoder that was
    // never opened needs no special case.
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&ic);
    return pic;
}

// Colours in coarse bins (3 bits a channel), so encoding noise and scaling
// land in the same bin.
uint32_t Bin(uint32_t c)
{
    // Keeps the top three bits of each channel: 0xFF8000 gives 7, 4 and 0, so bin 7*64 + 4*8 + 0 =
    // 480.
    return ((c >> 21) & 7) << 6 | ((c >> 13) & 7) << 3 | ((c >> 5) & 7);
}
// Takes the spread between the strongest and weakest channel. Greys give 0 and are left out, while
// 0xC83C3C gives 200 - 60 = 140 and counts.
bool Saturated(uint32_t c)
{
    const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    return std::max({r, g, b}) - std::min({r, g, b}) > 120;
}
}  // namespace

TEST(ProgramWindow, PlaysTheSampleClipInThePlayerPane)
{
    const char* display = std::getenv("VANTELO_TEST_DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "needs VANTELO_TEST_DISPLAY (set by .ci/run)";
    if (run("command -v xdotool").empty())
        GTEST_SKIP() << "needs xdotool";
    // x11grab is an input device, so av_find_input_format finds it only after this call.
    avdevice_register_all();

    char tmpl[] = "/tmp/vantelo-play-sample-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const std::string sample = (dir / "sample.mp4").string();
    ASSERT_EQ(std::system((std::string(VANTELO_MAKE_SAMPLE) + " " + VANTELO_CLI + " " + sample + " 8 >/dev/null 2>&1")
                              .c_str()),
              0);

    // The clip's own saturated colours: its bars.
    const Picture clip = FirstPicture(sample, nullptr);
    ASSERT_GT(clip.width, 0);
    std::map<uint32_t, int> clipBins;
    for (uint32_t c : clip.px)
        if (Saturated(c & 0xFFFFFF))
            clipBins[Bin(c)]++;
    ASSERT_FALSE(clipBins.empty());

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The program goes with the test, whatever fails first.
    struct Reaper {
        pid_t pid;
        fs::path dir;
        // Runs on every way out of the test, including a failed ASSERT. The child never gets here,
        // since execl and _exit both skip destructors, so it cannot delete the folder.
        ~Reaper()
        {
            if (pid > 0) {
                kill(pid, SIGTERM);
                int status = 0;
                // Allows 100 waits of 50 ms, about 5 seconds; waitpid returns 0 for as long as the
                // program is still running.
                for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; i++)
                    std::this_thread::sleep_for(50ms);
                // If the loop already collected the program, this returns -1 and not 0, so SIGKILL
                // is not sent to a process that is gone.
                if (waitpid(pid, &status, WNOHANG) == 0) {
                    ADD_FAILURE() << "the program did not end on SIGTERM";
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                }
            }
            // The error_code form reports failure without throwing, which a destructor must not
            // do.
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } reaper{pid, dir};
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("DISPLAY", display, 1);
        // SDL's dummy driver lets the clip play on a machine without a sound device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // An inherited platform such as offscreen would keep the window off the X server.
        unsetenv("QT_QPA_PLATFORM");
        execl(VANTELO_LAUNCHER, VANTELO_LAUNCHER, sample.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit keeps the forked copy from running on as a second
        // test process.
        _exit(127);
    }

    // The caption names the clip once it plays.
    const std::string search = std::string("DISPLAY=") + display + " xdotool search --onlyvisible --pid " +
                               std::to_string(pid) + " --name 'sample.mp4' 2>/dev/null | head -1";
    std::string window;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (window.empty() && std::chrono::steady_clock::now() < deadline) {
        // The search uses single quotes inside because it is wrapped in double quotes here. The 5
        // second limit keeps one hanging search from holding up the deadline check.
        window = run("timeout 5 sh -c \"" + search + "\"");
        if (window.empty())
            std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(window.empty()) << "no window naming the clip";
    while (!window.empty() && (window.back() == '\n'))
        window.pop_back();
    std::this_thread::sleep_for(2500ms);

    // The --shell form prints NAME=value lines, which the loop below splits at the equals sign.
    std::istringstream geometry(run(std::string("DISPLAY=") + display + " xdotool getwindowgeometry --shell " + window));
    std::map<std::string, int> g;
    for (std::string line; std::getline(geometry, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    // A missing key reads as 0 from the map, so a failed geometry query stops here too.
    ASSERT_GT(g["WIDTH"], 600);

    // The whole screen is grabbed, so the window's X and Y can be used directly as picture
    // coordinates.
    const Picture screen = FirstPicture(display, "x11grab");
    ASSERT_GT(screen.width, 0) << "screen could not be read";

    // The player pane: right of the tab control, between the two tool bars.
    const int x0 = g["X"] + g["WIDTH"] * 11 / 20, x1 = g["X"] + g["WIDTH"] - 20;
    const int y0 = g["Y"] + g["HEIGHT"] / 4, y1 = g["Y"] + g["HEIGHT"] * 3 / 4;
    int lit = 0, total = 0, matching = 0;
    // Clamping to the screen keeps at() in range when the window hangs over an edge.
    for (int y = std::max(0, y0); y < std::min(y1, screen.height); y++)
        for (int x = std::max(0, x0); x < std::min(x1, screen.width); x++) {
            const uint32_t c = screen.at(x, y);
            total++;
            lit += c > 0x101010 ? 1 : 0;
            if (Saturated(c) && clipBins.count(Bin(c)))
                matching++;
        }
    // A window wholly off the screen leaves nothing to count, and both checks below would then
    // blame the picture.
    ASSERT_GT(total, 0);
    EXPECT_GT(lit, total / 4) << "the player pane is black";
    // One pixel in fifty is enough: for a 430 by 400 area, 172000 pixels, more than 3440 must
    // match.
    EXPECT_GT(matching, total / 50) << "the clip's colours are not on screen";
}
