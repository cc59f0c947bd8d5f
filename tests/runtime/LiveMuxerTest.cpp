// The live muxer: its two bounded queues, the frame view of a packet, waking
// producers, and the converter's "live" output feeding it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"
#include "runtime/TLiveMuxer.h"

using namespace vantelo;
using namespace std::chrono_literals;

namespace {

// Returns null if the payload cannot be allocated. Timestamps stay unset, so tests that check them
// fill them in.
PacketPtr MakePacket(int size, uint8_t fill = 0)
{
    PacketPtr p(av_packet_alloc());
    if (av_new_packet(p.get(), size) < 0)
        return nullptr;
    std::memset(p->data, fill, static_cast<size_t>(size));
    return p;
}

// Polls on the calling thread about every 5 ms. The predicate is tested before the deadline, so a
// condition that already holds succeeds whatever the limit.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(LiveMuxer, FrameViewOfTheOldestPacket)
{
    TLiveMuxer m;
    // These starting values are sentinels: a GetFrame on an empty queue must return null and leave
    // all four outputs as they were.
    const uint8_t* frame = reinterpret_cast<const uint8_t*>("untouched");
    int size = -7;
    int64_t pts = 11, duration = 12;
    EXPECT_EQ(m.GetFrame(true, &frame, &size, &pts, &duration), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(frame), "untouched");
    EXPECT_EQ(size, -7);
    EXPECT_EQ(pts, 11);
    EXPECT_EQ(duration, 12);

    // Each byte holds its own offset, so the first byte of the view tells where the view starts.
    PacketPtr video = MakePacket(104);
    for (int i = 0; i < 104; ++i)
        video->data[i] = static_cast<uint8_t>(i);
    video->pts = 40000;
    video->duration = 40000;
    ASSERT_EQ(m.AddPacket(true, video.get()), 0);
    PacketPtr audio = MakePacket(4096, 7);
    audio->pts = 21333;
    ASSERT_EQ(m.AddPacket(false, audio.get()), 0);

    PacketPtr got = m.GetFrame(true, &frame, &size, &pts, &duration);
    ASSERT_NE(got, nullptr);
    // 104 bytes less the 4 skipped at the front; audio below loses nothing.
    EXPECT_EQ(size, 100);
    EXPECT_EQ(frame[0], 4) << "the frame starts at the packet's fifth byte";
    EXPECT_EQ(pts, 40000);
    EXPECT_EQ(duration, 40000);
    EXPECT_EQ(m.Count(true), 1u) << "GetFrame only looks";

    PacketPtr a = m.GetFrame(false, &frame, &size, &pts, &duration);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(size, 4096) << "audio is offered whole";
    EXPECT_EQ(frame[0], 7);

    m.ReleasePkt(true, got.get());
    EXPECT_EQ(m.Count(true), 0u);
    EXPECT_EQ(m.Count(false), 1u);
    m.Clear();
    EXPECT_EQ(m.Count(false), 0u);
    EXPECT_EQ(a->data[0], 7) << "a packet the consumer holds outlives Clear";

    m.SetActive(false);
    // A dropped packet still returns 0, so a producer cannot tell it from a queued one and simply
    // carries on.
    EXPECT_EQ(m.AddPacket(true, video.get()), 0);
    EXPECT_EQ(m.Count(true), 0u) << "an inactive muxer drops packets";
}

TEST(LiveMuxer, WaitingProducersAreReleasedByReleaseClearStopAndDestruction)
{
    auto m = std::make_unique<TLiveMuxer>();
    // With room for one video packet, the first add fills the queue and each later one has to
    // wait.
    m->SetMaxVideoPacket(1);
    PacketPtr p = MakePacket(16);
    ASSERT_EQ(m->AddPacket(true, p.get()), 0);

    // Stop predicate.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    // Nothing touches the queue while this call waits, so the muxer must look at the predicate
    // again by itself to notice the change.
    EXPECT_EQ(m->AddPacket(true, p.get(), [&] { return stop.load(); }), AVERROR_EXIT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    stopper.join();
    // The refused packet was not queued; the one here is still the first.
    EXPECT_EQ(m->Count(true), 1u);

    // Clear lets the waiting producer queue its packet.
    std::atomic<int> result{1};
    // result starts at 1, which is neither success (0) nor AVERROR_EXIT (negative), so reading 1
    // means that the call has not returned.
    std::thread producer([&] { result = m->AddPacket(true, p.get()); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), 1) << "waits while the queue is full";
    m->Clear();
    producer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(m->Count(true), 1u);

    // Destruction ends the wait.
    std::atomic<bool> waiting{false};
    // The thread gets a copy of the raw pointer, because m.reset() below changes the unique_ptr
    // itself and reading that from the thread would race.
    TLiveMuxer* muxer = m.get();
    std::thread last([&, muxer] {
        waiting = true;
        result = muxer->AddPacket(true, p.get());
    });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }, 5s));
    // The flag is raised just before AddPacket, so this pause gives the thread time to enter the
    // wait. The queue is full again, with the packet queued after Clear.
    std::this_thread::sleep_for(50ms);
    m.reset();
    last.join();
    EXPECT_EQ(result.load(), AVERROR_EXIT);
}

TEST(LiveMuxer, QueueStaysBoundedWithSeveralProducers)
{
    TLiveMuxer m;
    m.SetMaxVideoPacket(3);
    constexpr int kProducers = 4, kEach = 25;
    std::vector<std::thread> producers;
    for (int i = 0; i < kProducers; ++i)
        producers.emplace_back([&m, i] {
            for (int k = 0; k < kEach; ++k) {
                PacketPtr p = MakePacket(8, static_cast<uint8_t>(i));
                EXPECT_EQ(m.AddPacket(true, p.get()), 0);
            }
        });
    int taken = 0;
    size_t most = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (taken < kProducers * kEach && std::chrono::steady_clock::now() < end) {
        most = std::max(most, m.Count(true));
        // All four outputs may be null when only the packet is wanted.
        PacketPtr got = m.GetFrame(true, nullptr, nullptr, nullptr, nullptr);
        if (!got) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        // GetFrame leaves the packet queued, so without this release the loop would count the same
        // packet again and the producers would stay blocked.
        m.ReleasePkt(true, got.get());
        ++taken;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(taken, kProducers * kEach);
    EXPECT_LE(most, 3u);
}

namespace {

// A converter set up with generated video and audio feeding the "live" output, plus flags that its
// callbacks set for the test to poll. The callbacks capture this, so the object must stay in place
// and outlive the run.
struct LiveRun {
    TAVConverter c;
    std::atomic<bool> ended{false}, stopped{false}, failed{false};
    std::string error;

    explicit LiveRun(double seconds)
    {
        auto& o = c.ConvertOptions;
        // Despite this setting, Convert returns while the run is still going: the tests poll the
        // flags afterwards and see csRunning.
        o.Synchronous = true;
        const std::string d = std::to_string(seconds);
        c.InputFiles.Add("testsrc2=size=160x120:rate=25:duration=" + d);
        o.InputFormats.Add("lavfi");
        c.InputFiles.Add("sine=frequency=440:sample_rate=48000:duration=" + d);
        o.InputFormats.Add("lavfi");
        c.OutputFiles.Add("live");
        o.OutputFormat = "live";
        o.OutputOptions.Add("preset=ultrafast");
        c.OnComplete = [this](TAVConverter* s) {
            // Stored before ended, so a thread that sees ended also sees this result.
            failed = s->RunFailed();
            ended = true;
        };
        c.OnStopped = [this](TAVConverter*) { stopped = true; };
        c.OnError = [this](TAVConverter*, const std::string& msg, const std::string&, bool& handled) {
            error = msg;
            failed = true;
            handled = true;
        };
    }
};

bool StartsWithStartCode(const AVPacket* p)
{
    // Accepts both start codes, 00 00 01 and 00 00 00 01. The size test comes first so that
    // reading the fourth byte stays in range.
    return p->size > 4 && p->data[0] == 0 && p->data[1] == 0 &&
           (p->data[2] == 1 || (p->data[2] == 0 && p->data[3] == 1));
}

bool HasNal(const AVPacket* p, int type)
{
    // Searching for the three-byte code also finds the four-byte one, which ends in the same
    // bytes. The low five bits of the byte after it are the H.264 NAL type: 0x67 gives 7.
    for (int i = 0; i + 3 < p->size; ++i)
        if (p->data[i] == 0 && p->data[i + 1] == 0 && p->data[i + 2] == 1 && (p->data[i + 3] & 0x1f) == type)
            return true;
    return false;
}

}  // namespace

TEST(LiveOutput, ConversionFillsTheQueuesAndWaitsForTheConsumer)
{
    TLiveMuxer& m = TLiveMuxer::Instance();
    // The instance is shared by the whole process, so packets left from earlier use would upset
    // the counts.
    m.Clear();
    std::atomic<int> videoEvents{0}, audioEvents{0};
    // The callback holds references to local counters and must therefore be removed before this
    // test returns.
    m.SetOnFrame([&](TLiveMuxer*, bool video, const AVPacket*) { ++(video ? videoEvents : audioEvents); });

    // 5 seconds at 25 frames per second make 125 video packets, more than the 90 the queue takes,
    // so the writer has to stall.
    LiveRun run(5);
    run.c.Convert();
    // Also stops waiting when the run ends early, so a failed conversion shows up at once and not
    // after a minute.
    ASSERT_TRUE(WaitUntil([&] { return videoEvents.load() >= 90 || run.ended.load(); }, 60s));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(videoEvents.load(), 90) << "the 91st video packet waits for a release";
    EXPECT_EQ(m.Count(true), 90u);
    EXPECT_FALSE(run.ended.load());
    EXPECT_EQ(run.c.State(), csRunning);
    EXPECT_LT(m.Count(false), 900u);

    std::vector<PacketPtr> video, audio;
    {
        PacketPtr first = m.GetFrame(true, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(first, nullptr);
        m.ReleasePkt(true, first.get());
        video.push_back(std::move(first));
    }
    EXPECT_TRUE(WaitUntil([&] { return videoEvents.load() >= 91; }, 10s)) << "a release lets the writer go on";

    // Take everything until the run ends.
    while (!run.ended.load() || m.Count(true) || m.Count(false)) {
        bool any = false;
        for (bool isVideo : {true, false}) {
            PacketPtr p = m.GetFrame(isVideo, nullptr, nullptr, nullptr, nullptr);
            if (p) {
                m.ReleasePkt(isVideo, p.get());
                (isVideo ? video : audio).push_back(std::move(p));
                any = true;
            }
        }
        if (!any)
            std::this_thread::sleep_for(2ms);
    }
    run.c.WaitFor(30s);
    m.SetOnFrame(nullptr);
    EXPECT_FALSE(run.failed.load()) << run.error;

    ASSERT_EQ(video.size(), 125u);
    // Types 7 and 8 are the sequence and picture parameter sets, which a decoder needs before the
    // first picture.
    EXPECT_TRUE(HasNal(video.front().get(), 7) && HasNal(video.front().get(), 8))
        << "parameter sets travel in band";
    std::vector<int64_t> pts;
    for (const auto& p : video) {
        EXPECT_TRUE(StartsWithStartCode(p.get())) << "Annex-B";
        EXPECT_EQ(p->duration, 40000);
        pts.push_back(p->pts);
    }
    // Packets arrive in decoding order, which need not be display order, so the times are sorted
    // before the 1/25 s steps are checked.
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_EQ(pts[i] - pts[i - 1], 40000) << "times in microseconds";

    ASSERT_GT(audio.size(), 10u);
    int64_t samples = 0;
    for (const auto& p : audio) {
        // The expected time follows from the samples already seen: after 1024 of them it is 1024 *
        // 1000000 / 48000 = 21333. The tolerance of 1 allows for rounding.
        const int64_t expected = samples * 1000000 / 48000;
        EXPECT_NEAR(static_cast<double>(p->pts), static_cast<double>(expected), 1.0);
        samples += p->size / 2;  // mono s16le
    }
    EXPECT_NEAR(static_cast<double>(samples), 5.0 * 48000, 2048);
}

TEST(LiveOutput, StopWhileTheWriterWaitsEndsTheRunAtOnce)
{
    TLiveMuxer& m = TLiveMuxer::Instance();
    m.Clear();
    // 8 seconds make 200 video packets, so the queue fills long before the input ends.
    LiveRun run(8);
    run.c.Convert();
    ASSERT_TRUE(WaitUntil([&] { return m.Count(true) >= 90 || run.ended.load(); }, 60s));
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(run.c.State(), csRunning);
    const auto t0 = std::chrono::steady_clock::now();
    // No consumer takes packets here, so Stop itself must end the writer's wait. The run then
    // counts as stopped, not failed.
    run.c.Stop();
    EXPECT_TRUE(run.c.WaitFor(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(run.stopped.load());
    EXPECT_FALSE(run.failed.load()) << run.error;
    EXPECT_EQ(m.Count(true), 90u) << "nothing was queued past the limit";
    m.Clear();
}
