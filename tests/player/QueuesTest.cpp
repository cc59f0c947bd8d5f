#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "player/TAVPacketQueue.h"
#include "player/TClock.h"
#include "player/TFrameQueue.h"
#include "runtime/FFmpegPtr.h"

using namespace vantelo;
using namespace std::chrono_literals;

namespace {
PacketPtr DataPacket(int size)
{
    PacketPtr pkt = MakePacket();
    EXPECT_EQ(av_new_packet(pkt.get(), size), 0);
    return pkt;
}
}  // namespace

TEST(PacketQueue, RefusesPacketsUntilStartedAndReleasesThem)
{
    TAVPacketQueue q;
    PacketPtr pkt = DataPacket(100);
    AVBufferRef* buf = av_buffer_ref(pkt->buf);
    EXPECT_EQ(q.Put(pkt.get()), -1);
    EXPECT_EQ(pkt->data, nullptr) << "a refused packet is unreferenced";
    EXPECT_EQ(av_buffer_get_ref_count(buf), 1) << "only our own reference is left";
    av_buffer_unref(&buf);
    EXPECT_EQ(q.NbPackets(), 0);

    q.Start();
    EXPECT_EQ(q.NbPackets(), 1);
    EXPECT_EQ(q.Serial(), 1);
    PacketPtr out = MakePacket();
    int serial = -1;
    TPacketKind kind = TPacketKind::pkData;
    ASSERT_EQ(q.Get(out.get(), false, &serial, &kind), 1);
    EXPECT_EQ(kind, TPacketKind::pkFlush);
    EXPECT_EQ(serial, 1);
}

TEST(PacketQueue, SerialsSizesAndMarkers)
{
    TAVPacketQueue q;
    q.Start();
    q.PutFlush();
    q.PutFlush();
    EXPECT_EQ(q.Serial(), 3) << "each flush marker raises the serial";
    q.Flush();
    EXPECT_EQ(q.Serial(), 3) << "Flush leaves the serial alone";
    EXPECT_EQ(q.Size(), 0);

    PacketPtr pkt = DataPacket(1000);
    ASSERT_EQ(q.Put(pkt.get()), 0);
    EXPECT_EQ(q.Size(), 1096);
    q.PutEof();
    q.PutNullPacket(7);
    EXPECT_EQ(q.NbPackets(), 3);
    EXPECT_EQ(q.Size(), 1096 + 2 * 96);

    PacketPtr out = MakePacket();
    TPacketKind kind;
    int serial = 0;
    ASSERT_EQ(q.Get(out.get(), false, &serial, &kind), 1);
    EXPECT_EQ(kind, TPacketKind::pkData);
    EXPECT_EQ(out->size, 1000);
    EXPECT_EQ(serial, 3);
    EXPECT_EQ(q.Size(), 2 * 96);
    av_packet_unref(out.get());

    ASSERT_EQ(q.Get(out.get(), false, nullptr, &kind), 1);
    EXPECT_EQ(kind, TPacketKind::pkEof);
    EXPECT_EQ(out->data, nullptr);
    ASSERT_EQ(q.Get(out.get(), false, nullptr, &kind), 1);
    EXPECT_EQ(kind, TPacketKind::pkData) << "an empty packet is data that drains the decoder";
    EXPECT_EQ(out->data, nullptr);
    EXPECT_EQ(out->stream_index, 7);

    EXPECT_EQ(q.Get(out.get(), false), -1) << "empty, not blocking";
    q.Abort();
    PacketPtr again = DataPacket(10);
    EXPECT_EQ(q.Put(again.get()), -1);
    EXPECT_EQ(q.Get(out.get(), false), -1) << "aborted gives the same -1";
}

TEST(PacketQueue, AbortWakesABlockedGetAndRestartKeepsTheSameQueue)
{
    TAVPacketQueue q;
    q.Start();
    PacketPtr out = MakePacket();
    q.Get(out.get(), false);  // the flush marker
    auto waiter = std::async(std::launch::async, [&] { return q.Get(out.get(), true); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    q.Abort();
    ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), -1);

    // Restarting drops stale packets, reopens and advances the serial.
    const int before = q.Serial();
    q.Start();
    EXPECT_FALSE(q.AbortRequest());
    EXPECT_EQ(q.Serial(), before + 1);
    EXPECT_EQ(q.NbPackets(), 1);
}

TEST(FrameQueue, CapsSlotsAndBlocksTheProducerWhenFull)
{
    TAVPacketQueue pq;
    pq.Start();
    TFrameQueue big(&pq, 20, false);
    EXPECT_EQ(big.max_size(), 16);

    TFrameQueue q(&pq, 4, true);
    for (int i = 0; i < 4; i++) {
        TVideoFrame* vp = q.peek_writable();
        ASSERT_NE(vp, nullptr);
        vp->pos = 100 + i;
        vp->serial = pq.Serial();
        q.push();
    }
    auto fifth = std::async(std::launch::async, [&] { return q.peek_writable(); });
    EXPECT_EQ(fifth.wait_for(50ms), std::future_status::timeout) << "the fifth slot waits for the consumer";

    EXPECT_EQ(q.last_pos(), -1) << "nothing shown yet";
    EXPECT_EQ(q.nb_remaining(), 4);
    q.next();  // keep_last: the first frame becomes the shown one
    EXPECT_EQ(q.nb_remaining(), 3);
    EXPECT_EQ(q.size(), 4);
    EXPECT_EQ(q.last_pos(), 100);
    EXPECT_EQ(fifth.wait_for(50ms), std::future_status::timeout) << "a kept frame still takes its slot";
    q.next();  // frees the first slot
    ASSERT_EQ(fifth.wait_for(2s), std::future_status::ready);
    EXPECT_NE(fifth.get(), nullptr);
    EXPECT_EQ(q.last_pos(), 101);

    pq.PutFlush();  // a seek: the shown frame is no longer current
    EXPECT_EQ(q.last_pos(), -1);
}

TEST(FrameQueue, FlushKeepsOnlyTheShownFrameAndAbortEndsWaits)
{
    TAVPacketQueue pq;
    pq.Start();
    TFrameQueue q(&pq, 4, true);
    for (int i = 0; i < 3; i++) {
        q.peek_writable();
        q.push();
    }
    ASSERT_NE(q.peek_readable(true), nullptr);
    q.next();
    q.flush();  // producer side
    EXPECT_EQ(q.nb_remaining(), 0);
    EXPECT_EQ(q.size(), 1);
    EXPECT_EQ(q.rindex_shown(), 1);

    // Frames pushed after the flush survive it.
    TVideoFrame* vp = q.peek_writable();
    vp->pos = 42;
    q.push();
    TVideoFrame* next = q.peek_readable(false);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->pos, 42);

    auto reader = std::async(std::launch::async, [&] {
        q.next();
        return q.peek_readable(true);
    });
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    pq.Abort();
    q.signal();
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(reader.get(), nullptr);
    EXPECT_EQ(q.peek_writable(), nullptr);
}

// The sound's clock after a device buffer that came 30 ms late: buffer A
// (5.000 s at its time, sound handed up to 5.046 s), then buffer B, whose line
// is 30 ms behind A's. Read at three moments after B was set, and against
// lines that are not a late device.
TEST(Clock, SoundAlreadyHeardIsNotTakenBackByALateBuffer)
{
    const struct {
        const char* what;
        double age;       // seconds since A's time
        int serial_b;     // B's serial (A's is 1)
        double b_behind;  // how far B's line is behind A's
        double expected;
        double next_piece = NAN;  // B's buffer set again this much further behind
    } cases[] = {
        {"just after the late buffer: what was heard stays", 0.040, 1, 0.030, 5.040},
        {"A's sound all heard: the clock waits at its end", 0.066, 1, 0.030, 5.046},
        {"B's sound reaches past A's: B's line", 0.100, 1, 0.030, 5.070},
        {"B's own end stops it", 0.160, 1, 0.030, 5.092},
        {"a seek's line is taken at once", 0.040, 2, 0.030, 5.010},
        {"a jump back of more than a second is taken at once", 0.040, 1, 2.0, 3.040},
        {"B ahead of A: B's line", 0.040, 1, -0.010, 5.050},
        // Resampled sound ends a hair before or after the frame's time stamp.
        {"the late buffer's next piece, a sample ahead: what was heard stays", 0.040, 1, 0.030, 5.040, -0.00002},
        {"the late buffer's next piece, a sample behind: what was heard stays", 0.040, 1, 0.030, 5.040, 0.00002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TClock clock;
        clock.init(nullptr);
        const double now = ClockNow();
        clock.set_heard(5.000, 1, now - c.age, 5.046);
        clock.set_heard(5.000, c.serial_b, now - c.age + c.b_behind, 5.092);
        if (!std::isnan(c.next_piece))
            clock.set_heard(5.000, c.serial_b, now - c.age + c.b_behind + c.next_piece, 5.092);
        EXPECT_NEAR(clock.get(), c.expected, 0.001);
    }
    // Without a gap the clock runs on one line, up to the last sound's end.
    TClock clock;
    clock.init(nullptr);
    const double now = ClockNow();
    clock.set_heard(5.000, 1, now - 0.040, 5.046);
    clock.set_heard(5.023, 1, now - 0.017, 5.069);
    EXPECT_NEAR(clock.get(), 5.040, 0.001);
    clock.set_heard(5.023, 1, now - 0.100, 5.069);
    EXPECT_NEAR(clock.get(), 5.069, 0.001) << "no sound handed beyond 5.069 s";
    clock.set(7.0, 1);
    EXPECT_NEAR(clock.get(), 7.0, 0.001) << "set() is a plain running clock again";
}

// The external clock waiting for a sound device that fell behind: its line ran
// 5.000 s at t0; the sound heard in time reaches 5.050 s, and the rest is
// heard from t0 + 80 ms on.
TEST(Clock, ExternalClockWaitsForLateSoundFromWhereTheSoundStopped)
{
    const struct {
        const char* what;
        double age;  // seconds since t0
        double speed;
        double expected;
    } cases[] = {
        {"before the sound stopped: its old line", 0.030, 1.0, 5.030},
        {"after: it waits where the sound stopped", 0.060, 1.0, 5.050},
        {"the late sound heard: it runs on from there", 0.100, 1.0, 5.070},
        {"a real-time input's paced clock takes the new line at once", 0.030, 0.9, 5.005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TClock clock;
        clock.init(nullptr);
        const double now = ClockNow();
        clock.set_at(5.000, 0, now - c.age);
        if (c.speed != 1.0)
            clock.set_speed(c.speed);
        clock.wait_at(5.050, now - c.age + 0.080);
        EXPECT_NEAR(clock.get(), c.expected, 0.001);
    }
}
