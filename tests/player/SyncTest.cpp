// Sound and picture stay together: a clip with a white flash and a beep at
// the same instant every second plays through SDL's disk driver; the moment
// each flash is painted and the moment the device plays each beep's first
// sample are compared on the same monotonic clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "player/TAVAudioOutput.h"
#include "player/TAVPlayer.h"
#include "runtime/Dispatcher.h"
#include "support/TestClip.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {

constexpr double kClipSeconds = 20.5;  // flashes at 1 .. 20 s

// Bounds on a flash's offset from its beep: for every flash, and for all
// flashes but one (one stall of a busy machine may delay one). The sanitizer
// builds run several times slower and keep wider bounds.
#if defined(VANTELO_ASAN) || defined(VANTELO_TSAN)
constexpr double kEveryFlash = 0.060, kAllButOne = 0.045;
#else
constexpr double kEveryFlash = 0.060, kAllButOne = 0.020;
#endif

// Everything decoded has been shown and heard.
bool PlayedOut(TAVPlayer& player)
{
    return player.VideoFinished() && player.AudioFinished() && player.PictureQueue()->nb_remaining() == 0 &&
           player.SampleQueue()->nb_remaining() == 0;
}

// Pictures presented, sound to a mixer channel of its own, up to `end_us`
// (or the clip's end).
std::shared_ptr<TAVAudioOutput> SetUpPlayer(TAVPlayer& player, TAVClock clock, int64_t end_us = AV_NOPTS_VALUE)
{
    auto output = std::make_shared<TAVAudioOutput>();
    player.SetClockType(clock);
    player.SetPresentPictures(true);
    player.SetAudioOutput(output);
    player.SetEndTime(end_us);
    return output;
}

// One player playing the clip with one master clock.
struct ClockRun {
    explicit ClockRun(IDispatcher* d, TAVClock clock) : player(d), output(SetUpPlayer(player, clock))
    {
        player.OnVideoDisplay = [this](TAVPlayer*, const AVFrame* f, double pts, double shown_at) {
            // The picture itself must be the flash, not merely carry its time.
            const uint8_t* centre = f->data[0] + (f->height / 2) * f->linesize[0] + (f->width / 2) * 4;
            if (centre[0] > 200 && centre[1] > 200 && centre[2] > 200)
                flashes.push_back({pts, shown_at});
        };
        // The moment a sample is heard, as bench/playback/README.md defines
        // it: handed over by the callback, plus the device buffer obtained.
        output->OnSoundPlayed = [this](const uint8_t* data, int bytes, double, double handed_at) {
            const int rate = TAVAudioOutput::MixerRate();
            const double play_time = handed_at + TAVAudioOutput::DeviceBufferBytes() / (4.0 * rate);
            auto* s = reinterpret_cast<const int16_t*>(data);
            std::lock_guard g(lock);

            for (int i = 0; i < bytes / 4; i++) {
                const bool loud = std::abs(static_cast<int>(s[2 * i])) > 3000;
                const double t = play_time + static_cast<double>(i) / rate;
                // A beep starts after at least 0.5 s of quiet.
                if (loud && t - last_loud > 0.5)
                    beeps.push_back(t);
                if (loud)
                    last_loud = t;
            }
        };
    }
    bool Finished() { return PlayedOut(player); }

    TAVPlayer player;
    std::shared_ptr<TAVAudioOutput> output;
    struct Flash {
        double pts, shown_at;
    };
    std::vector<Flash> flashes;  // UI thread
    std::mutex lock;
    std::vector<double> beeps;  // mixer thread, under lock
    double last_loud = -1e9;    // mixer thread
};

class SyncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = MakeTempDir("sync");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir_ + "/device.raw").c_str(), 1);
        ClipSpec spec;
        spec.seconds = kClipSeconds;
        spec.width = 160;
        spec.height = 120;
        spec.flash_beep = true;
        clip_ = dir_ + "/flash-beep.mkv";
        WriteClip(clip_, spec);
    }
    static void TearDownTestSuite() { RemoveTree(dir_); }
    static std::string dir_, clip_;
};
std::string SyncTest::dir_, SyncTest::clip_;

}  // namespace

// The three clocks play side by side, each player on its own mixer channel,
// so the whole proof takes one clip's length.
TEST_F(SyncTest, FlashAndBeepStayTogetherWithEveryMasterClock)
{
    QueueDispatcher dispatcher;
    const TAVClock clocks[] = {clAudio, clVideo, clExternal};
    const char* names[] = {"audio", "video", "external"};
    std::vector<std::unique_ptr<ClockRun>> runs;
    for (TAVClock c : clocks)
        runs.push_back(std::make_unique<ClockRun>(&dispatcher, c));
    for (auto& r : runs)
        r->player.OpenMovie(clip_, false, true);
    const bool finished = dispatcher.waitUntil(
        [&] {
            for (auto& r : runs)
                if (!r->Finished())
                    return false;
            return true;
        },
        std::chrono::milliseconds(static_cast<int>(kClipSeconds * 1000) + 20000));
    dispatcher.waitUntil([] { return false; }, 300ms);  // the last beep leaves the device
    for (auto& r : runs)
        r->player.CloseMovie();
    ASSERT_TRUE(finished);

    for (size_t k = 0; k < runs.size(); k++) {
        ClockRun& r = *runs[k];
        SCOPED_TRACE(names[k]);
        std::lock_guard g(r.lock);
        // A stall of a busy machine may cost one flash picture or delay one.
        ASSERT_GE(r.flashes.size(), 19u);
        ASSERT_LE(r.flashes.size(), 20u);
        ASSERT_EQ(r.beeps.size(), 20u);
        double worst = 0;
        std::string list;
        std::vector<double> sorted;
        for (const auto& flash : r.flashes) {
            // The muxer may shift the whole clip by the sound's priming (< 0.5 s).
            const long second = std::lround(flash.pts);
            ASSERT_TRUE(second >= 1 && second <= 20) << flash.pts;
            const double offset = flash.shown_at - r.beeps[second - 1];
            worst = std::max(worst, std::fabs(offset));
            list += " " + std::to_string(static_cast<int>(std::lround(offset * 1000)));
            EXPECT_LT(std::fabs(offset), kEveryFlash)
                << "flash " << second << " shown " << offset * 1000 << " ms after its beep";
            sorted.push_back(std::fabs(offset));
        }
        std::sort(sorted.begin(), sorted.end());
        // Pictures follow the master clock at every picture and the sound
        // follows it at every frame: no offset builds up.
        EXPECT_LT(sorted[sorted.size() - 2], kAllButOne)
            << "all flashes but one within " << kAllButOne * 1000 << " ms of their beeps";
        std::printf("[ %s clock ] largest flash/beep offset %.1f ms; each (ms):%s\n", names[k], worst * 1000,
                    list.c_str());
    }
}

// The first picture can come late: here the user-interface thread is busy
// when the video side sizes the views, as it is while a window is laid out.
// The sound waits for that first picture instead of running ahead of it, so
// no picture is dropped, and starts in step with it.
TEST_F(SyncTest, SoundWaitsForALateFirstPicture)
{
    QueueDispatcher dispatcher;
    ClockRun run(&dispatcher, clAudio);
    run.player.SetEndTime(3500000);
    run.player.OpenMovie(clip_, false, true);
    std::this_thread::sleep_for(400ms);
    const bool finished = dispatcher.waitUntil([&] { return run.Finished(); }, 20s);
    dispatcher.waitUntil([] { return false; }, 300ms);
    run.player.CloseMovie();
    ASSERT_TRUE(finished);
    EXPECT_EQ(run.player.PicturesDroppedEarly() + run.player.PicturesDroppedLate(), 0);
    std::lock_guard g(run.lock);
    ASSERT_EQ(run.flashes.size(), 3u);
    ASSERT_GE(run.beeps.size(), 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_LT(std::fabs(run.flashes[i].shown_at - run.beeps[i]), 0.045) << "flash " << i + 1;
    // The sound started where the picture was, not a device buffer or two
    // behind it: before any drift, the first pair is close.
    EXPECT_LT(std::fabs(run.flashes[0].shown_at - run.beeps[0]), 0.015);
}

namespace {
// A decoder that starts slowly, as frame-threaded 1080p decoding does: the
// first pictures take 80 ms each to reach the filters.
class SlowStartPlayer : public TAVPlayer {
public:
    using TAVPlayer::TAVPlayer;

protected:
    int PushToFilter(AVFilterContext* source, AVFrame* frame) override
    {
        if (frame->width > 0 && pictures_++ < 4)
            std::this_thread::sleep_for(80ms);
        return TAVPlayer::PushToFilter(source, frame);
    }

private:
    int pictures_ = 0;
};
}  // namespace

// After its first picture, playback goes on once the decoder is ahead: the
// sound waits with the pictures instead of leaving them behind, so none is
// dropped and the first flash is in step, whatever the master clock.
class SlowStartTest : public SyncTest, public testing::WithParamInterface<TAVClock> {};

TEST_P(SlowStartTest, DropsNothingAndStartsInStep)
{
    QueueDispatcher dispatcher;
    SlowStartPlayer player(&dispatcher);
    const auto output = SetUpPlayer(player, GetParam(), 2500000);
    std::vector<double> flashes;
    player.OnVideoDisplay = [&](TAVPlayer*, const AVFrame* f, double, double shown_at) {
        const uint8_t* centre = f->data[0] + (f->height / 2) * f->linesize[0] + (f->width / 2) * 4;
        if (centre[0] > 200 && centre[1] > 200 && centre[2] > 200)
            flashes.push_back(shown_at);
    };
    std::mutex lock;
    std::vector<double> beeps;
    double last_loud = -1e9;
    output->OnSoundPlayed = [&](const uint8_t* data, int bytes, double, double handed_at) {
        const int rate = TAVAudioOutput::MixerRate();
        const double play_time = handed_at + TAVAudioOutput::DeviceBufferBytes() / (4.0 * rate);
        auto* s = reinterpret_cast<const int16_t*>(data);
        std::lock_guard g(lock);
        for (int i = 0; i < bytes / 4; i++) {
            const bool loud = std::abs(static_cast<int>(s[2 * i])) > 3000;
            const double t = play_time + static_cast<double>(i) / rate;
            if (loud && t - last_loud > 0.5)
                beeps.push_back(t);
            if (loud)
                last_loud = t;
        }
    };
    player.OpenMovie(clip_, false, true);
    const bool finished = dispatcher.waitUntil([&] { return PlayedOut(player); }, 20s);
    dispatcher.waitUntil([] { return false; }, 300ms);
    player.CloseMovie();
    ASSERT_TRUE(finished);
    EXPECT_EQ(player.PicturesDroppedEarly() + player.PicturesDroppedLate(), 0);
    std::lock_guard g(lock);
    ASSERT_EQ(flashes.size(), 2u);
    ASSERT_GE(beeps.size(), 2u);
    // The clocks start again from the first picture when playback goes on.
    EXPECT_LT(std::fabs(flashes[0] - beeps[0]), kAllButOne) << "the first flash in step";
}

INSTANTIATE_TEST_SUITE_P(EveryClock, SlowStartTest, testing::Values(clAudio, clVideo, clExternal),
                         [](const testing::TestParamInfo<TAVClock>& info) {
                             return info.param == clAudio ? "AudioClock"
                                    : info.param == clVideo ? "VideoClock"
                                                            : "ExternalClock";
                         });

namespace {
// The device's thread held up every quarter second of sound, as a busy machine
// holds it; SDL's disk and dummy drivers never make that time up.
class StalledDevicePlayer : public TAVPlayer {
public:
    using TAVPlayer::TAVPlayer;
    static constexpr auto kStall = 60ms;
    std::atomic<int> stalls{0};

protected:
    void FaultPoint(TPlayerThread thread) override
    {
        if (thread != TPlayerThread::AudioDevice)
            return;
        const double heard = audclk.get();
        if (std::isnan(heard) || heard < 1.0)
            return;
        if (const long quarter = static_cast<long>(heard * 4); quarter != last_quarter_) {
            last_quarter_ = quarter;
            stalls++;
            std::this_thread::sleep_for(kStall);
        }
    }

private:
    long last_quarter_ = -1;  // mixer thread
};
}  // namespace

// Against another master clock, a device buffer that starts late plays its
// sound late by as much: that sound is back in step in the late buffer itself,
// not a buffer or two later. The video clock runs with the pictures, so the
// sound is cut; the external clock is the player's own and waits instead.
class StalledDeviceTest : public SyncTest, public testing::WithParamInterface<TAVClock> {};

TEST_P(StalledDeviceTest, SoundIsBackInStepInTheLateBuffer)
{
    QueueDispatcher dispatcher;
    StalledDevicePlayer player(&dispatcher);
    const auto output = SetUpPlayer(player, GetParam(), 4000000);
    struct Sample {
        double time, value;
    };
    std::mutex lock;
    std::vector<Sample> heard;  // each piece of sound: when heard, its media time
    double last_end = NAN;
    int cuts = 0;
    output->OnSoundPlayed = [&](const uint8_t*, int bytes, double media, double handed_at) {
        const double rate = 4.0 * TAVAudioOutput::MixerRate();
        std::lock_guard g(lock);
        if (media - last_end > 0.005)
            cuts++;  // sound left out
        last_end = media + bytes / rate;
        if (media >= 1.5)  // the stalls start at 1 s
            heard.push_back({handed_at + TAVAudioOutput::DeviceBufferBytes() / rate, media});
    };
    // The master clock read every millisecond meanwhile: a clock that waits
    // is not a straight line, so it is compared at the moment each piece is heard.
    std::vector<Sample> master;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling.load()) {
            master.push_back({ClockNow(), player.GetMasterClock()});
            std::this_thread::sleep_for(1ms);
        }
    });
    player.OpenMovie(clip_, false, true);
    const bool finished = dispatcher.waitUntil([&] { return PlayedOut(player); }, 20s);
    sampling = false;
    sampler.join();
    player.CloseMovie();
    ASSERT_TRUE(finished);
    std::lock_guard g(lock);
    EXPECT_GE(player.stalls.load(), 8);
    double worst = 0, worst_media = 0;
    int compared = 0;
    for (const Sample& piece : heard) {
        const auto after = std::lower_bound(master.begin(), master.end(), piece.time,
                                            [](const Sample& m, double t) { return m.time < t; });
        if (after == master.begin() || after == master.end() || std::isnan(after->value) ||
            std::isnan((after - 1)->value) || after->time - (after - 1)->time > 0.005)
            continue;  // the sampler was held up: no reading close enough
        const auto& before = *(after - 1);
        const double at = before.value + (after->value - before.value) * (piece.time - before.time) /
                                             (after->time - before.time);
        compared++;
        if (std::fabs(piece.value - at) > worst) {
            worst = std::fabs(piece.value - at);
            worst_media = piece.value;
        }
    }
    EXPECT_GT(compared, 50);
    // As close as a flash keeps to its beep; left until a second reading, the
    // sound would be off by the whole stall.
    EXPECT_LT(worst, kAllButOne) << "sound " << worst * 1000 << " ms off the master clock at " << worst_media
                                 << " s";
    EXPECT_EQ(player.PicturesDroppedEarly() + player.PicturesDroppedLate(), 0);
    if (GetParam() == clExternal)
        EXPECT_EQ(cuts, 0) << "nothing cut from the sound";
    else
        EXPECT_GE(cuts, player.stalls.load() / 2) << "the stalls cut from the sound";
}

INSTANTIATE_TEST_SUITE_P(OtherMasters, StalledDeviceTest, testing::Values(clVideo, clExternal),
                         [](const testing::TestParamInfo<TAVClock>& info) {
                             return info.param == clVideo ? "VideoClock" : "ExternalClock";
                         });
