// Failures on the player's threads: every thread's outermost frame catches,
// logs and reports through OnError; a decoder that stops does not starve the
// other streams; what other threads read stays valid while the read thread
// switches streams or the demuxer adds programs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavfilter/buffersrc.h>
}

#include "player/TAVAudioOutput.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {
using Thread = TAVPlayer::TPlayerThread;

// Collects OnError's texts; read on the test thread, which runs OnError.
struct Errors {
    std::vector<std::string> texts;
    bool Has(const std::string& part) const
    {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string All() const
    {
        std::string all;
        for (const std::string& t : texts)
            all += t + "\n";
        return all;
    }
};

// Throws once from the fault point of one thread.
class FaultyPlayer : public TAVPlayer {
public:
    using TAVPlayer::TAVPlayer;
    std::atomic<int> target{-1};
    std::atomic<bool> thrown{false};
    std::atomic<bool> non_standard{false};  // throw an int instead of a std::exception
    void FaultPoint(TPlayerThread thread) override
    {
        if (static_cast<int>(thread) != target.load() || thrown.exchange(true))
            return;
        if (non_standard.load())
            throw 42;
        throw std::runtime_error(std::string("fault in the ") + ThreadName(thread));
    }
};
}  // namespace

class PlayerFaultsTest : public PlayerTest {
protected:
    static void SetUpTestSuite()
    {
        PlayerTest::SetUpTestSuite();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    // Replaces the fixture's player by one of type P.
    template <class P>
    P& Use()
    {
        collector.reset();
        player.reset();
        auto p = std::make_unique<P>(dispatcher.get());
        P& ref = *p;
        player = std::move(p);
        collector = std::make_unique<FrameCollector>(*player, *dispatcher);
        player->OnError = [this](TAVPlayer*, const std::string& text) { errors.texts.push_back(text); };
        return ref;
    }
    Errors errors;
};

TEST_F(PlayerFaultsTest, ThrowingFinishedHandlerIsReportedAndTheLoopGoesOn)
{
    ClipSpec spec;
    spec.seconds = 1;
    const std::string path = Clip("one.mkv", spec);
    Use<TAVPlayer>();
    int finished = 0;
    player->SetLoop(true);
    player->OnPlaybackFinished = [&](TAVPlayer*) {
        finished++;
        throw std::runtime_error("handler says no");
    };
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return finished >= 2 && errors.texts.size() >= 2; }, 20s))
        << "finished " << finished << " times; errors:\n"
        << errors.All();
    EXPECT_TRUE(errors.Has("state timer: OnPlaybackFinished handler failed: handler says no")) << errors.All();
    EXPECT_NE(player->LastErrorMessage().find("handler says no"), std::string::npos) << "logged at error level";
    EXPECT_TRUE(player->Playing());
    player->CloseMovie();
}

TEST_F(PlayerFaultsTest, ThrowingHandlersOnWorkerThreadsAreReported)
{
    ClipSpec spec;
    spec.seconds = 3;
    spec.subtitles = true;
    const std::string path = Clip("three-subtitled.mkv", spec);
    Use<TAVPlayer>();
    player->SetAudioOutput(std::make_shared<TAVAudioOutput>());
    player->SetPresentPictures(true);
    collector->take_pictures = false;
    collector->take_samples = false;
    std::atomic<int> audio_calls{0}, subtitle_calls{0};
    player->OnAudioBuffer = [&](TAVPlayer*, const uint8_t*, int) {
        audio_calls++;
        throw std::runtime_error("audio handler says no");
    };
    player->OnSubtitle = [&](TAVPlayer*, const std::string&, const std::string&) {
        subtitle_calls++;
        throw std::runtime_error("subtitle handler says no");
    };
    player->OnLog = [&](TAVPlayer*, int, const std::string&) { throw std::runtime_error("log handler says no"); };
    player->SetLogLevel(llDebug);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(dispatcher->waitUntil(
        [&] {
            return errors.Has("audio handler says no") && errors.Has("subtitle handler says no") &&
                   errors.Has("log handler says no");
        },
        20s))
        << errors.All();
    EXPECT_TRUE(errors.Has("audio device thread: audio handler says no")) << errors.All();
    EXPECT_TRUE(errors.Has("refresh thread: subtitle handler says no")) << errors.All();
    EXPECT_TRUE(errors.Has("OnLog handler failed: log handler says no")) << errors.All();
    // The sound goes on (silent where the handler threw), reported once.
    const int calls = audio_calls.load();
    dispatcher->waitUntil([] { return false; }, 300ms);
    EXPECT_GT(audio_calls.load(), calls);
    int audio_reports = 0;
    for (const std::string& t : errors.texts)
        audio_reports += t.find("audio handler") != std::string::npos;
    EXPECT_EQ(audio_reports, 1);
    player->CloseMovie();
}

// One failure on each thread: caught there, logged, reported; the player
// still closes.
class ThreadFaultTest : public PlayerFaultsTest, public testing::WithParamInterface<std::tuple<Thread, bool>> {};

TEST_P(ThreadFaultTest, IsCaughtLoggedAndReported)
{
    const auto [thread, non_standard] = GetParam();
    ClipSpec spec;
    spec.seconds = 3;
    spec.subtitles = true;
    const std::string path = Clip("three-subtitled.mkv", spec);
    FaultyPlayer& p = Use<FaultyPlayer>();
    p.target = static_cast<int>(thread);
    p.non_standard = non_standard;
    p.SetAudioOutput(std::make_shared<TAVAudioOutput>());
    p.SetPresentPictures(true);
    collector->take_pictures = false;
    collector->take_samples = false;
    const std::string where = TAVPlayer::ThreadName(thread);
    const std::string what = non_standard ? "unknown exception" : "fault in the " + where;
    std::string connection_error;
    if (thread == Thread::Open) {
        // A failed threaded open is a connection error; the open thread's
        // own frame catches what its handler throws.
        p.OnConnectionError = [&](TAVPlayer*, const std::string& text) {
            connection_error = text;
            throw std::runtime_error("connection handler says no");
        };
        p.OpenMovie(path, false, false);
        ASSERT_TRUE(dispatcher->waitUntil([&] { return errors.Has("connection handler says no"); }, 20s))
            << errors.All();
        EXPECT_EQ(connection_error, what);
        EXPECT_TRUE(errors.Has("open thread: connection handler says no")) << errors.All();
    } else {
        p.OpenMovie(path, false, true);
        ASSERT_TRUE(dispatcher->waitUntil([&] { return !errors.texts.empty(); }, 20s));
        EXPECT_TRUE(errors.Has(where + ": " + what)) << errors.All();
        EXPECT_NE(p.LastErrorMessage().find(what), std::string::npos) << p.LastErrorMessage();
    }
    p.CloseMovie();
    EXPECT_FALSE(p.Playing());
    // And the player opens again.
    p.target = -1;
    p.OpenMovie(path, false, true);
    EXPECT_TRUE(p.Playing());
    p.CloseMovie();
}

INSTANTIATE_TEST_SUITE_P(
    EveryThread, ThreadFaultTest,
    testing::Values(std::make_tuple(Thread::Open, false), std::make_tuple(Thread::Read, false),
                    std::make_tuple(Thread::Read, true), std::make_tuple(Thread::Refresh, false),
                    std::make_tuple(Thread::VideoDecoder, false), std::make_tuple(Thread::AudioDecoder, true),
                    std::make_tuple(Thread::SubtitleDecoder, false), std::make_tuple(Thread::StateTimer, false),
                    std::make_tuple(Thread::AudioDevice, false)),
    [](const testing::TestParamInfo<std::tuple<Thread, bool>>& info) {
        std::string name = TAVPlayer::ThreadName(std::get<0>(info.param));
        std::string out;
        for (char c : name)
            if (c != ' ')
                out += c;
        return out + (std::get<1>(info.param) ? "_NonStandard" : "");
    });

namespace {
// The video filters refuse every picture after the fifth.
class StoppingVideoPlayer : public TAVPlayer {
public:
    using TAVPlayer::TAVPlayer;
    std::atomic<int> pictures{0};

protected:
    int PushToFilter(AVFilterContext* source, AVFrame* frame) override
    {
        if (frame->width > 0 && ++pictures > 5)
            return AVERROR(EINVAL);
        return TAVPlayer::PushToFilter(source, frame);
    }
};
}  // namespace

TEST_F(PlayerFaultsTest, AVideoDecoderThatStopsDoesNotStarveTheSound)
{
    // Uncompressed pictures: the video packets of 10 s are far more than the
    // read thread's 15 MiB bound, so a video queue nobody takes from would
    // stop the reading (and the sound) about halfway.
    ClipSpec spec;
    spec.seconds = 10;
    spec.video_codec = "rawvideo";
    const std::string path = Clip("ten-raw.nut", spec);
    Use<StoppingVideoPlayer>();
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return player->AudioFinished() && collector->Drained(); }, 40s))
        << "sound for " << collector->samples / 44100.0 << " s";
    EXPECT_NEAR(collector->samples / 44100.0, 10.0, 0.2) << "the whole sound";
    EXPECT_LE(collector->pictures.size(), 6u);
    EXPECT_TRUE(errors.Has("video decoder thread: could not hand a picture to the video filters")) << errors.All();
    player->CloseMovie();
}

TEST_F(PlayerFaultsTest, DecoderContextsStayReadableWhileTheVideoStreamSwitches)
{
    ClipSpec spec;
    spec.seconds = 4;
    spec.video_tracks = 2;
    const std::string path = Clip("four-two-videos.mkv", spec);
    Use<TAVPlayer>();
    player->OpenMovie(path, false, true);
    ASSERT_EQ(player->VideoStreamCount(), 2);
    // What a view does while painting: read the decoder's pixel format.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0}, bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (AVCodecContext* ctx = player->VideoCodecCtx()) {
                if (ctx->width != spec.width || ctx->height != spec.height)
                    bad++;
                reads++;
            }
            player->VideoFinished();
        }
    });
    for (int i = 0; i < 12; i++) {
        player->SetVideoStreamIndex(1 - player->VideoStreamIndex());
        const size_t seen = collector->pictures.size();
        ASSERT_TRUE(collector->RunUntil([&] { return collector->pictures.size() > seen + 2; }, 10s)) << "switch " << i;
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    player->CloseMovie();
}

TEST_F(PlayerFaultsTest, ProgramsTheDemuxerAddsWhileReadingAreSeen)
{
    // An MPEG-TS whose first 8 s carry one program and whose next 3 s carry
    // two (the second with the other sound track), as a broadcast does when
    // its program table changes. (The opening reads up to 5 s ahead.)
    ClipSpec first;
    first.seconds = 8;
    first.audio_tracks = 2;
    ClipSpec second = first;
    second.seconds = 3;
    second.start_offset = 8;
    second.programs = {{0, 1}, {0, 2}};
    const std::string a = Clip("programs-a.ts", first);
    const std::string b = Clip("programs-b.ts", second);
    const std::string path = Dir() + "/programs.ts";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::ifstream(a, std::ios::binary).rdbuf() << std::ifstream(b, std::ios::binary).rdbuf();
    }
    Use<TAVPlayer>();
    player->OpenMovie(path, false, true);
    ASSERT_EQ(player->ProgramCount(), 1);
    ASSERT_EQ(player->AudioStreamCount(), 2);
    ASSERT_TRUE(collector->RunUntil([&] { return player->ProgramCount() == 2; }, 20s))
        << "the second program is counted once the demuxer has read it";
    player->SetProgramIndex(1);
    EXPECT_EQ(player->AudioStreamIndex(), 1) << "program 2 carries the second sound track";
    EXPECT_EQ(player->VideoStreamIndex(), 0);
    player->SetProgramIndex(0);
    EXPECT_EQ(player->AudioStreamIndex(), 0);
    player->CloseMovie();
    EXPECT_EQ(player->ProgramCount(), 0);
}
