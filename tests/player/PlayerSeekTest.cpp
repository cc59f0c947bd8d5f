#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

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
    spec.gop = 1000;
    const std::string path = Clip("one-key-frame.mp4", spec);
    player->SetSeekMode(smKeyFrame);
    player->SetSeekPositionMode(spForwardRequest);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return collector->pictures.size() >= 10; }));
    player->SetPosition(5.0);
    ASSERT_TRUE(collector->RunToEnd());
    // Every picture once, in order, to the end.
    ASSERT_GE(collector->pictures.size(), 249u);
    for (size_t i = 0; i < collector->pictures.size(); i++)
        ASSERT_NEAR(collector->pictures[i].pts, i * 0.04, 0.001) << "picture " << i;
    EXPECT_EQ(collector->pictures.back().serial, collector->pictures.front().serial);
    EXPECT_NEAR(collector->samples / 44100.0, 10.0, 0.1);
}

namespace {
// The time of the last picture the file shows: the latest time stamp of a
// video packet that is not marked to be discarded.
double LastPictureTime(const std::string& path)
{
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return NAN;
    double last = NAN;
    if (avformat_find_stream_info(ic, nullptr) >= 0) {
        const int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* pkt = av_packet_alloc();
        while (v >= 0 && pkt && av_read_frame(ic, pkt) >= 0) {
            if (pkt->stream_index == v && pkt->pts != AV_NOPTS_VALUE && !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
                const double t = pkt->pts * av_q2d(ic->streams[v]->time_base);
                if (std::isnan(last) || t > last)
                    last = t;
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&ic);
    return last;
}

ClipSpec KeyFramesTenSecondsApart()
{
    ClipSpec s;
    s.seconds = 20;
    s.gop = 250;  // key frames at 0 and 10 s
    return s;
}
}  // namespace

TEST_F(PlayerTest, ExactSeekShowsThePictureAndSoundAtTheTarget)
{
    // The player's own refresh thread shows the pictures; the test takes the
    // sound. Exact is the default mode.
    const std::string path = Clip("gop10.mp4", KeyFramesTenSecondsApart());
    const struct {
        const char* name;
        double from;
        bool paused;
    } cases[] = {
        {"forward, playing", 1.0, false},
        {"backward, playing", 18.0, false},
        {"forward, paused", 1.0, true},
        {"backward, paused", 18.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> shown;
        player->OnPictureShown = [&](TAVPlayer*, double pts, double) { shown.push_back(pts); };
        player->SetPresentPictures(true);
        player->SetClockType(clExternal);
        collector->take_pictures = false;
        collector->sample_pts.clear();
        collector->sample_serials.clear();
        player->OpenMovie(path, false, true);
        ASSERT_TRUE(collector->RunUntil([&] { return !shown.empty(); }));
        if (c.from > 5) {
            player->Seek(c.from, smExact);
            ASSERT_TRUE(collector->RunUntil([&] { return !shown.empty() && shown.back() >= c.from; }));
        }
        if (c.paused) {
            player->Pause();
            ASSERT_TRUE(collector->RunUntil([&] { return player->Paused(); }));
        }
        const size_t before = shown.size();
        const int audio_serial = player->AudioPacketQueue().Serial();
        player->SetPosition(15.0);
        // The first picture of the new stream: the one at 15.0 s, not a key
        // frame's (10 s or 20 s).
        auto landed = [&]() -> double {
            for (size_t i = before; i < shown.size(); i++)
                if (shown[i] >= 9.9 && shown[i] <= 17.5)
                    return shown[i];
            return NAN;
        };
        ASSERT_TRUE(collector->RunUntil([&] { return !std::isnan(landed()); }));
        EXPECT_NEAR(landed(), 15.0, 0.041);
        if (c.paused) {
            EXPECT_EQ(player->Position(), 15.0) << "a paused seek reads its target";
            // Still paused, nothing more shown.
            const size_t now = shown.size();
            collector->RunUntil([] { return false; }, std::chrono::milliseconds(200));
            EXPECT_EQ(shown.size(), now);
            EXPECT_EQ(player->Position(), 15.0);
            player->Play();
        }
        // The sound of the new stream starts at the target, to the sample.
        auto first_sound = [&]() -> double {
            for (size_t i = 0; i < collector->sample_serials.size(); i++)
                if (collector->sample_serials[i] > audio_serial)
                    return collector->sample_pts[i];
            return NAN;
        };
        ASSERT_TRUE(collector->RunUntil([&] { return !std::isnan(first_sound()); }));
        EXPECT_NEAR(first_sound(), 15.0, 0.0001);
        // Playback goes on from there, and the position with it.
        ASSERT_TRUE(collector->RunUntil([&] { return shown.back() > 15.3; }));
        EXPECT_NEAR(player->Position(), 15.3, 0.3);
        player->CloseMovie();
        player->OnPictureShown = nullptr;
    }
}

TEST_F(PlayerTest, SeekToTheEndShowsTheLastPictureAndFinishes)
{
    const std::string path = Clip("gop10.mp4", KeyFramesTenSecondsApart());
    const double last = LastPictureTime(path);
    ASSERT_GT(last, 19.8);
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        std::vector<double> shown;
        bool finished = false;
        player->OnPictureShown = [&](TAVPlayer*, double pts, double) { shown.push_back(pts); };
        player->OnPlaybackFinished = [&](TAVPlayer*) { finished = true; };
        player->SetPresentPictures(true);
        player->SetClockType(clExternal);
        collector->take_pictures = false;
        player->OpenMovie(path, paused, true);
        // The collector takes the sound as the device does, honouring a step.
        ASSERT_TRUE(collector->RunUntil([&] { return !shown.empty(); }, 20s, true));
        const size_t before = shown.size();
        player->SetPosition(player->Duration());
        // The first picture of the new stream is the last one, not the last
        // key frame's (10 s) played on from there.
        auto landed = [&]() -> double {
            for (size_t i = before; i < shown.size(); i++)
                if (shown[i] > 5.0)
                    return shown[i];
            return NAN;
        };
        ASSERT_TRUE(collector->RunUntil([&] { return !std::isnan(landed()); }, 20s, true));
        EXPECT_NEAR(landed(), last, 0.001);
        if (!paused)
            EXPECT_TRUE(collector->RunUntil([&] { return finished; }, 20s, true));
        player->CloseMovie();
        player->OnPictureShown = nullptr;
        player->OnPlaybackFinished = nullptr;
    }
}
