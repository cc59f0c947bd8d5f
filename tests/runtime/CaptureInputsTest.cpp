// The program's own capture inputs, read the way the converter and the player
// read them (OpenFormatInput), against a private Xvfb.
#include "common/CaptureServers.h"
#include "runtime/AVLog.h"
#include "runtime/FFmpegPtr.h"
#include "runtime/InputRegistry.h"
#include "runtime/capture/TCaptureInputs.h"
#include "runtime/capture/TPipeWireInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

using namespace vantelo;
using namespace vantelo::test;

namespace {

// An opened capture URL.
struct Opened {
    AVFormatContext* ic = nullptr;
    int err = 0;
    std::string thrown;
    explicit Opened(const std::string& url)
    {
        // A failure can come as a negative code or as an exception. An exception leaves err at 0,
        // so Ok() also needs ic to be set.
        try {
            err = OpenFormatInput(&ic, url, nullptr, nullptr);
            // As the converter and the player do: the pixel format comes from the probe.
            if (err >= 0)
                err = avformat_find_stream_info(ic, nullptr);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
    }
    // The tests call Remove(h) while the context is still open; the close follows here, when the
    // Opened object leaves its scope.
    ~Opened() { CloseFormatInput(&ic); }
    bool Ok() const { return ic && err >= 0; }
};

// Expects four bytes per pixel and rows without padding: x 5, y 5 at width 64 starts at byte (5 *
// 64 + 5) * 4 = 1300. The result is 0xRRGGBB, the form in which the test windows get their
// colours.
uint32_t PixelAt(const AVPacket* pkt, int width, int x, int y)
{
    const uint8_t* p = pkt->data + (static_cast<size_t>(y) * width + x) * 4;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];  // B,G,R,x in memory
}

// Counts how often the input asks for its region.
class CountingCapture : public TAVCapture {
public:
    CountingCapture(int w, int h, int x, int y) : x_(x), w_(w), h_(h), y_(y) {}
    int32_t GetWidth() override { return w_; }
    int32_t GetHeight() override { return h_; }
    // Counts on the x offset alone, so reading the region once adds one, not four.
    int32_t GetXOffset() override { ++asks; return x_.load(); }
    int32_t GetYOffset() override { return y_.load(); }
    std::atomic<int> asks{0};
    // Public and atomic, so that a test can move the region while the input is running, whichever
    // thread asks for it.
    std::atomic<int> x_;

private:
    int w_, h_;
    std::atomic<int> y_;
};

// The parameter becomes use_shm, so the test body runs once with shared memory and once without.
class Gdi2Test : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { EnsureRegistered(); }
    // Made anew for each test and destroyed after the test body's windows and inputs, which need
    // it while they live.
    XServer x{320, 240};
};

}  // namespace

// Reads pictures from a region lying on a red window, moves the region onto a blue one in
// mid-stream and reads on until the colour changes. The time stamps collected on the way are then
// checked for even spacing.
TEST_P(Gdi2Test, RecordsTheRegionAtItsSizePacedToItsRateAndFollowsTheRegionObject)
{
    ASSERT_TRUE(x.Ok());
    // Red covers x 0 to 99 and blue 100 to 199. The 64 wide region lies wholly on red at x 10 (10
    // to 73) and wholly on blue at x 120 (120 to 183), so no picture mixes them at the tested
    // pixel.
    XWindow red(x, 0, 0, 100, 80, 0xff0000);
    XWindow blue(x, 100, 0, 100, 80, 0x0000ff);
    ASSERT_TRUE(red.Ok() && blue.Ok());

    auto region = std::make_shared<CountingCapture>(64, 48, 10, 10);
    auto s = std::make_shared<TGdi2Settings>();
    s->region = region;
    s->display = x.Display();
    s->use_shm = GetParam();
    s->rate_num = 20;
    s->rate_den = 1;
    // The handle from Add goes into the URL, which is how the input finds these settings; they
    // must be added before the open.
    const int64_t h = CaptureInputs().Gdi2->Add(s);
    Opened in(InputUrl("gdi2", h));
    ASSERT_TRUE(in.Ok()) << in.thrown << in.err;
    ASSERT_EQ(in.ic->nb_streams, 1u);
    const AVCodecParameters* par = in.ic->streams[0]->codecpar;
    EXPECT_EQ(par->width, 64);
    EXPECT_EQ(par->height, 48);
    EXPECT_EQ(par->format, AV_PIX_FMT_BGR0);

    PacketPtr pkt(av_packet_alloc());
    std::vector<int64_t> pts;
    bool sawBlue = false;
    // The probe may have read ahead: the move shows once those pictures are out.
    for (int i = 0; i < 40 && !sawBlue; ++i) {
        ASSERT_GE(av_read_frame(in.ic, pkt.get()), 0);
        // Has to hold before PixelAt reads the packet, as that does no bounds check of its own.
        ASSERT_EQ(pkt->size, 64 * 48 * 4);
        // Rescaled to microseconds, so the spacing check does not depend on the stream's time
        // base.
        pts.push_back(av_rescale_q(pkt->pts, in.ic->streams[0]->time_base, {1, 1000000}));
        const uint32_t c = PixelAt(pkt.get(), 64, 5, 5);
        if (i < 2) {
            EXPECT_EQ(c, 0xff0000u) << "picture " << i;
        }
        if (i == 2)
            region->x_ = 120;  // moves the region onto the blue window
        sawBlue = c == 0x0000ffu;
        av_packet_unref(pkt.get());
    }
    EXPECT_TRUE(sawBlue);
    // At least one question per delivered picture shows that the region is asked for again each
    // time, not just at the open.
    EXPECT_GE(region->asks.load(), static_cast<int>(pts.size()));
    // 20 pictures a second: 50 ms apart, stamped with their ticks.
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_NEAR(pts[i] - pts[i - 1], 50000, 2000) << i;
    CaptureInputs().Gdi2->Remove(h);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, Gdi2Test, ::testing::Values(true, false));

TEST(Gdi2, RefusesARegionOffTheScreenAndTakesOneOnItsEdge)
{
    EnsureRegistered();
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    // The edges are exact: 220 + 100 = 320 and 200 + 40 = 240 still fit, while an offset one pixel
    // larger in either direction is refused. An empty width gets the same message as a region that
    // is too large.
    const struct {
        int w, h, X, Y;
        bool ok;
    } cases[] = {{320, 240, 0, 0, true}, {100, 40, 220, 200, true}, {100, 40, 221, 200, false},
                 {100, 40, 220, 201, false}, {0, 40, 0, 0, false}};
    for (const auto& c : cases) {
        auto s = std::make_shared<TGdi2Settings>();
        s->region = std::make_shared<TFixedCapture>(c.w, c.h, c.X, c.Y);
        s->display = x.Display();
        const int64_t h = CaptureInputs().Gdi2->Add(s);
        Opened in(InputUrl("gdi2", h));
        EXPECT_EQ(in.Ok(), c.ok) << c.w << "x" << c.h << "+" << c.X << "+" << c.Y;
        if (!c.ok) {
            EXPECT_EQ(in.thrown, "Specified size greater than Desktop size.");
        }
        CaptureInputs().Gdi2->Remove(h);
    }
}

TEST(Gdi2, AStopEndsTheStreamAndAShrunkScreenEndsItWithAReason)
{
    EnsureRegistered();
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    auto s = std::make_shared<TGdi2Settings>();
    // Spans x 200 to 299 and y 100 to 199: inside 320x240, but past both edges once the screen is
    // 240x180.
    s->region = std::make_shared<TFixedCapture>(100, 100, 200, 100);
    s->display = x.Display();
    const int64_t h = CaptureInputs().Gdi2->Add(s);
    Opened in(InputUrl("gdi2", h));
    ASSERT_TRUE(in.Ok());
    PacketPtr pkt(av_packet_alloc());
    ASSERT_GE(av_read_frame(in.ic, pkt.get()), 0);
    av_packet_unref(pkt.get());
    // The shrinking is checked where the server can change its size; otherwise an explicit Stop
    // has to bring the same end of file.
    if (x.Resize(240, 180)) {
        int ret = 0;
        // Pictures read ahead may still come out before the end. The bound makes a stream that
        // fails to end fail the check instead of looping forever.
        for (int i = 0; i < 200 && ret >= 0; ++i) {
            ret = av_read_frame(in.ic, pkt.get());
            av_packet_unref(pkt.get());
        }
        EXPECT_EQ(ret, AVERROR_EOF);
        EXPECT_EQ(s->EndReason(), "The screen became smaller than the recorded region; the recording ends.");
    } else {
        CaptureInputs().Gdi2->Stop(h);
        int ret = 0;
        for (int i = 0; i < 200 && ret >= 0; ++i) {
            ret = av_read_frame(in.ic, pkt.get());
            av_packet_unref(pkt.get());
        }
        EXPECT_EQ(ret, AVERROR_EOF);
    }
    CaptureInputs().Gdi2->Remove(h);
}

TEST(BmpCap, APictureBecomesPacketsEqualToItAndASizeChangeEndsTheStream)
{
    EnsureRegistered();
    auto picture = std::make_shared<TCapturePicture>();
    std::vector<uint8_t> px(16 * 8 * 4);
    // Bytes repeat only after 256, and neighbouring rows differ, so swapped channels, shifted rows
    // or a lost alpha byte would show in the comparison.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 7);
    picture->Set(px.data(), 16, 8);
    auto s = std::make_shared<TBmpCapSettings>();
    s->picture = picture;
    s->rate_num = 50;
    s->rate_den = 1;
    const int64_t h = CaptureInputs().BmpCap->Add(s);
    Opened in(InputUrl("bmpcap", h));
    ASSERT_TRUE(in.Ok()) << in.thrown;
    EXPECT_EQ(in.ic->streams[0]->codecpar->format, AV_PIX_FMT_BGRA);
    PacketPtr pkt(av_packet_alloc());
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(av_read_frame(in.ic, pkt.get()), 0);
        ASSERT_EQ(pkt->size, static_cast<int>(px.size()));
        EXPECT_EQ(std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), px);
        av_packet_unref(pkt.get());
    }
    std::vector<uint8_t> bigger(32 * 8 * 4);
    // Only the width doubles: a packet would grow from 512 to 1024 bytes, which the size announced
    // at the open cannot describe.
    picture->Set(bigger.data(), 32, 8);
    int ret = 0;
    for (int i = 0; i < 200 && ret >= 0; ++i) {
        ret = av_read_frame(in.ic, pkt.get());
        av_packet_unref(pkt.get());
    }
    EXPECT_EQ(ret, AVERROR_EOF);
    EXPECT_EQ(s->EndReason(), "The captured picture changed its size; the recording ends.");
    CaptureInputs().BmpCap->Remove(h);
}

TEST(BmpCap2, FollowsItsCallbackAndHonoursAStopWhileWaiting)
{
    EnsureRegistered();
    auto picture = std::make_shared<TCapturePicture>();
    std::vector<uint8_t> px(8 * 8 * 4, 0);
    picture->Set(px.data(), 8, 8);
    // The callback holds these by reference. They are declared before the opened input, so they
    // outlive it.
    std::atomic<int> calls{0};
    std::atomic<bool> ready{true};
    auto s = std::make_shared<TBmpCapSettings>();
    s->picture = picture;
    s->rate_num = 50;
    s->rate_den = 1;
    // Every picture one grey level brighter.
    s->callback = [&](TCapturePicture& slot) {
        if (!ready.load())
            return false;
        // The first call gives grey 10, the second 20. The byte wraps at call 26 (260 becomes 4),
        // so the rising check below suits a short run, counting pictures the probe has taken.
        const int n = ++calls;
        std::vector<uint8_t> p(8 * 8 * 4, static_cast<uint8_t>(n * 10));
        slot.width = slot.height = 8;
        slot.bgra = p;
        return true;
    };
    const int64_t h = CaptureInputs().BmpCap2->Add(s);
    Opened in(InputUrl("bmpcap2", h));
    ASSERT_TRUE(in.Ok()) << in.thrown;
    PacketPtr pkt(av_packet_alloc());
    // Starting at 0 also rules out the all-zero picture set above: the first packet must already
    // come from the callback.
    int last = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_GE(av_read_frame(in.ic, pkt.get()), 0);
        EXPECT_GT(pkt->data[0], last);
        last = pkt->data[0];
        av_packet_unref(pkt.get());
    }
    ready = false;  // the callback has nothing more: the input waits
    // The stop has to come from a second thread, as this one sits in av_read_frame. The delay
    // gives the reader time to use up what was buffered and start waiting.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CaptureInputs().BmpCap2->Stop(h);
    });
    const auto t0 = std::chrono::steady_clock::now();
    int ret = 0;
    while (ret >= 0) {
        ret = av_read_frame(in.ic, pkt.get());
        av_packet_unref(pkt.get());
    }
    // No ASSERT may stand between the thread's start and this join: its early return would destroy
    // a joinable thread, which terminates the program.
    stopper.join();
    EXPECT_EQ(ret, AVERROR_EOF);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    CaptureInputs().BmpCap2->Remove(h);
}

TEST(AudioCap, NoSoundServerIsAClearMessageNotAHang)
{
    EnsureRegistered();
    // Points the client at a socket that does not exist, so the result does not depend on a sound
    // server running on the machine.
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/vantelo-no-server");
    auto s = std::make_shared<TAudioCapSettings>();
    s->format = "pulse";
    const int64_t h = CaptureInputs().AudioCap->Add(s);
    const auto t0 = std::chrono::steady_clock::now();
    Opened in(InputUrl("audiocap", h));
    EXPECT_FALSE(in.Ok());
    EXPECT_NE(in.thrown.find("cannot be opened"), std::string::npos) << in.thrown;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    CaptureInputs().AudioCap->Remove(h);
}

// The screen-cast input with a remote that is not a PipeWire daemon, or none:
// a clear refusal within its wait, never a hang.
TEST(PipeWire, ABadRemoteIsAClearMessageNotAHang)
{
    // One end goes to the settings. The other stays open here and writes nothing, so the input
    // meets a connected peer that is silent, not one that has hung up.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    struct Case {
        const char* what;
        int fd;
        const char* message;
    } cases[] = {
        {"no remote", -1, "has no PipeWire connection"},
        {"a silent peer", pair[0], "sent no picture"},
        {"not a socket", ::open("/dev/null", O_RDONLY | O_CLOEXEC), "screen-cast stream"},
    };
    for (const Case& c : cases) {
        auto s = std::make_shared<TPipeWireSettings>();
        s->fd = c.fd;  // the settings own it
        s->node = 42;
        // Keeps the silent peer's wait well inside the five seconds allowed below.
        s->first_picture_ms = 700;
        const int64_t h = CaptureInputs().PipeWire->Add(s);
        const auto start = std::chrono::steady_clock::now();
        Opened o(InputUrl("pipewire", h));
        EXPECT_FALSE(o.Ok()) << c.what;
        EXPECT_NE(o.thrown.find(c.message), std::string::npos) << c.what << ": " << o.thrown;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
        CaptureInputs().PipeWire->Remove(h);
    }
    ::close(pair[1]);
    // A number that was not added here: the refusal has to name it.
    Opened unknown(InputUrl("pipewire", 999999));
    EXPECT_NE(unknown.thrown.find("has no capture 999999"), std::string::npos) << unknown.thrown;
}
