/*
 * Checks where playback continues after a seek or a loop, where it stops at a set end time, and
 * how an input without a duration behaves. The seek tests note the serial of the latest picture,
 * call SetPosition and pump the collector until a picture with a higher serial arrives, whose pts
 * shows where the seek landed. Pictures from before the seek keep the old serial and so cannot be
 * mistaken for the result. The serial must therefore be read before seeking. One test exercises
 * the request slot alone, without a player.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "player/TSeekRequest.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {
ClipSpec TwentySecondsOfPictures()
{
    ClipSpec s;
    s.seconds = 20;
    s.audio = false;
    s.gop = 25;  // a key frame every second
    return s;
}

// The first picture decoded after the stream restarted (serial above `serial`).
const SeenPicture* FirstAfter(const std::vector<SeenPicture>& pictures, int serial)
{
    // The returned pointer points into the vector and is invalid once pictures are added or
    // cleared, so callers search again after each wait instead of keeping it.
    for (const auto& p : pictures)
        if (p.serial > serial)
            return &p;
    return nullptr;
}
}  // namespace

TEST_F(PlayerTest, SeekLandsWhereTheModeSays)
{
    const std::string path = Clip("twenty.mp4", TwentySecondsOfPictures());
    // Pictures are 0.04 s apart and key frames 1 s apart. 10.52 s is picture 263, not a key frame:
    // any-frame mode lands exactly on it, while the backward and forward requests go to the key
    // frames at 10 and 11 s.
    const struct {
        const char* name;
        TAVSeekMode mode;
        TAVSeekPositionMode position_mode;
        double target;
        double expected;
    } cases[] = {
        {"key frame", smKeyFrame, spDefault, 10.0, 10.0},
        {"any frame", smAnyFrame, spDefault, 10.52, 10.52},
        {"key frame at or before", smKeyFrame, spBackwardRequest, 10.52, 10.0},
        {"key frame at or after", smKeyFrame, spForwardRequest, 10.52, 11.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens the clip anew, so pictures from the previous case must not count towards
        // the three awaited below or supply the serial.
        collector->pictures.clear();
        player->SetSeekMode(c.mode);
        player->SetSeekPositionMode(c.position_mode);
        player->OpenMovie(path, false, true);
        ASSERT_TRUE(collector->RunUntil([&] { return collector->pictures.size() >= 3; }));
        const int serial = collector->pictures.back().serial;
        player->SetPosition(c.target);
        ASSERT_TRUE(collector->RunUntil([&] { return FirstAfter(collector->pictures, serial) != nullptr; }));
        EXPECT_NEAR(FirstAfter(collector->pictures, serial)->pts, c.expected, 0.001);
        player->CloseMovie();
    }
}

TEST(SeekRequest, OnlyTheFirstOfTwoPendingRequestsIsKept)
{
    TSeekRequest slot;
    EXPECT_TRUE(slot.Request(10000000, 10000000));
    EXPECT_FALSE(slot.Request(15000000, 5000000)) << "the slot is taken";
    int64_t target = 0, rel = 0;
    // Peek copies the request and leaves the slot taken; Done is what frees it. The values are
    // still those of the first request, so the refused one overwrote nothing.
    slot.Peek(target, rel);
    EXPECT_EQ(target, 10000000);
    EXPECT_EQ(rel, 10000000);
    EXPECT_FALSE(slot.Request(15000000, 5000000)) << "still pending while it is performed";
    slot.Done();
    EXPECT_FALSE(slot.Pending());
    EXPECT_TRUE(slot.Request(15000000, 5000000));
}

TEST_F(PlayerTest, SeekAddsTheInputsStartTime)
{
    ClipSpec spec;
    spec.seconds = 20;
    spec.audio = false;
    // Every picture is a key frame, so the default seek mode can land on any of them.
    spec.gop = 1;
    spec.start_offset = 1.4;
    const std::string path = Clip("late-start.mkv", spec);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return !collector->pictures.empty(); }));
    EXPECT_NEAR(collector->pictures[0].pts, 1.4, 0.001);
    const int serial = collector->pictures.back().serial;
    player->SetPosition(12.5);
    ASSERT_TRUE(collector->RunUntil([&] { return FirstAfter(collector->pictures, serial) != nullptr; }));
    // 12.5 s into the clip is 13.9 s of container time: the first picture at or after it.
    EXPECT_NEAR(FirstAfter(collector->pictures, serial)->pts, 13.92, 0.002);
}

TEST_F(PlayerTest, LoopFiresFinishedOnceAndRestartsAtTheBeginning)
{
    ClipSpec spec;
    spec.seconds = 1;
    const std::string path = Clip("one.mkv", spec);
    int finished = 0;
    player->OnPlaybackFinished = [&](TAVPlayer*) { finished++; };
    player->SetLoop(true);
    player->OpenMovie(path, false, true);
    // Taken before any frame is handed out: the restart may come before the first picture.
    const int serial = player->VideoPacketQueue().Serial();
    // The first frame of either kind after the restart; the sound may run ahead.
    auto restarted = [&] {
        for (int s : collector->sample_serials)
            if (s > serial)
                return true;
        return FirstAfter(collector->pictures, serial) != nullptr;
    };
    ASSERT_TRUE(collector->RunUntil(restarted));
    // Checked as soon as the first restarted frame is seen, before the one-second clip can play
    // through again and raise the count.
    EXPECT_EQ(finished, 1);
    // The wait above may have ended on a sound frame, so a restarted picture has to be awaited
    // separately before its pts is read.
    ASSERT_TRUE(collector->RunUntil([&] { return FirstAfter(collector->pictures, serial) != nullptr; }));
    EXPECT_LT(FirstAfter(collector->pictures, serial)->pts, 0.05) << "restarted at 0";
    EXPECT_TRUE(player->Playing());
}

TEST_F(PlayerTest, EndTimeStopsQueuingAtTheEndOfThePlayRange)
{
    const std::string path = Clip("ten.mkv", ClipSpec{});
    int finished = 0;
    player->OnPlaybackFinished = [&](TAVPlayer*) { finished++; };
    // In microseconds, so 5 s, which Duration() then reports in place of the clip's full length.
    player->SetEndTime(5000000);
    player->OpenMovie(path, false, true);
    EXPECT_NEAR(player->Duration(), 5.0, 1e-9);
    ASSERT_TRUE(collector->RunToEnd());
    ASSERT_FALSE(collector->pictures.empty());
    EXPECT_NEAR(collector->pictures.back().pts, 5.0, 0.05);
    // Allows one picture past the end, at 5.04 s, but not the next at 5.08 s.
    for (const auto& p : collector->pictures)
        EXPECT_LE(p.pts, 5.05);
    EXPECT_NEAR(collector->samples / 44100.0, 5.0, 0.1);
    ASSERT_TRUE(collector->RunUntil([&] { return finished > 0; }, 5s));
    collector->RunUntil([] { return false; }, 300ms);  // the input's own end follows
    EXPECT_EQ(finished, 1) << "one end of playback, not one per marker";
}

TEST_F(PlayerTest, StreamWithoutDurationIsInfiniteAndPlays)
{
    ClipSpec spec;
    spec.seconds = 2;
    const std::string path = Clip("two.ts", spec);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // If the player closes its end early, write then fails and the loop ends, instead of the
    // signal killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // A pipe holds a limited amount and write blocks when it is full, so the bytes must be fed
    // from another thread while the player reads.
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // Closing the write end gives the reader its end of file; without it RunToEnd would have
        // no end to reach.
        close(fds[1]);
    });
    player->OpenMovie("pipe:" + std::to_string(fds[0]), false, true);
    EXPECT_TRUE(player->Infinite());
    EXPECT_TRUE(player->IsStreamed());
    // FFmpeg's no-timestamp value is the smallest 64-bit integer, about -9.2e18. Taken as
    // microseconds that is about -9.2e12 s, well below the limit.
    EXPECT_LT(player->Duration(), -1e12) << "from the no-timestamp value, without overflow";
    ASSERT_TRUE(collector->RunToEnd());
    EXPECT_GE(collector->pictures.size(), 49u);
    EXPECT_NEAR(collector->samples / 44100.0, 2.0, 0.1);
    player->CloseMovie();
    writer.join();
    close(fds[0]);
}

TEST_F(PlayerTest, SeekNearTheEndOfAnInputWithAStartTime)
{
    // MPEG-TS reports a duration without the start time: a window capped at
    // the duration could not reach the last 1.4 s.
    ClipSpec spec;
    spec.audio = false;
    spec.gop = 1;
    spec.start_offset = 1.4;
    const std::string path = Clip("ten-pictures.ts", spec);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return !collector->pictures.empty(); }));
    // Measured from the first picture rather than assumed to be 1.4, so the check below compares
    // distances within the clip.
    const double start = collector->pictures[0].pts;
    EXPECT_GT(start, 1.0);
    const int serial = collector->pictures.back().serial;
    // With a start time of 1.4 s this is 10.9 s in container time, beyond the 10 s duration.
    player->SetPosition(9.5);
    ASSERT_TRUE(collector->RunUntil([&] { return FirstAfter(collector->pictures, serial) != nullptr; }));
    EXPECT_NEAR(FirstAfter(collector->pictures, serial)->pts - start, 9.5, 0.05);
}

TEST_F(PlayerTest, FailedSeekLeavesPlaybackWhereItWas)
{
    // One key frame: a seek to a key frame at or after 5 s cannot land, and
    // the libraries' fallback search reads to the end of the file looking
    // for one.
    ClipSpec spec;
    spec.h264 = true;
    // More than the clip's 250 pictures, so only the first one is a key frame.
    spec.gop = 1000;
    const std::string path = Clip("one-key-frame.mp4", spec);
    player->SetSeekPositionMode(spForwardRequest);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return collector->pictures.size() >= 10; }));
    player->SetPosition(5.0);
    ASSERT_TRUE(collector->RunToEnd());
    // Every picture once, in order, to the end.
    ASSERT_GE(collector->pictures.size(), 249u);
    // Picture 125 must be at 5.0 s, for example. One picture lost or repeated would shift all
    // later ones by 0.04 s, far more than the tolerance.
    for (size_t i = 0; i < collector->pictures.size(); i++)
        ASSERT_NEAR(collector->pictures[i].pts, i * 0.04, 0.001) << "picture " << i;
    // Equal serials at both ends show that the failed seek did not restart the stream.
    EXPECT_EQ(collector->pictures.back().serial, collector->pictures.front().serial);
    EXPECT_NEAR(collector->samples / 44100.0, 10.0, 0.1);
}
