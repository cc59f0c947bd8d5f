/*
 * Plays generated clips through TAVAudioOutput with SDL's disk driver selected, so the sound lands
 * in a raw file that the tests can measure. That one recording is shared by the suite and keeps
 * growing from player to player. A test therefore notes the file's size in bytes at a chosen
 * moment and later reads from that offset, instead of trusting the whole file. Sizes and offsets
 * are in bytes, while the helpers return and count single 16-bit samples, two to a stereo frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "player/TAVAudioOutput.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {
// What SDL's disk driver wrote: signed 16-bit stereo samples, no header.
std::vector<int16_t> ReadRecording(const std::string& path, size_t from = 0)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The min keeps erase from throwing when the offset lies past the end, and the mask drops an
    // odd byte so no sample is split: an offset of 8193 becomes 8192.
    bytes.erase(0, std::min(from, bytes.size()) & ~size_t(1));
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int Peak(const std::vector<int16_t>& s)
{
    int peak = 0;
    // Each sample is widened to int before abs, so -32768 gives 32768, which int16_t can not hold.
    // An empty recording has peak 0, the same as silence.
    for (int16_t v : s)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
}

// Counts samples of both channels that are not zero, which leaves out the silence the device
// writes around a clip. Zero samples inside the sound are left out too, so the result can be
// slightly low.
int64_t Sounding(const std::vector<int16_t>& s)
{
    int64_t n = 0;
    for (int16_t v : s)
        n += v != 0;
    return n;
}
}  // namespace

class AudioOutputTest : public PlayerTest {
protected:
    static void SetUpTestSuite()
    {
        PlayerTest::SetUpTestSuite();
        recording_ = Dir() + "/device.raw";
        // Both variables must be set before SDL opens its audio device, because SDL looks them up
        // then.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", recording_.c_str(), 1);
    }
    // Plays the clip to its end through the device and returns what it recorded.
    std::vector<int16_t> PlayThroughDevice(const std::string& clip, double volume)
    {
        auto output = std::make_shared<TAVAudioOutput>();
        player->SetAudioOutput(output);
        player->SetVolume(volume);
        // The samples stay in the queue for the device; it is the device that has to empty it
        // below.
        collector->take_samples = false;
        // The device (and its file) stays open from one player to the next.
        std::error_code ec;
        // The error code form does not throw when the file does not exist yet; the error then
        // makes the reading start at 0.
        const auto from = std::filesystem::file_size(recording_, ec);
        player->OpenMovie(clip, false, true);
        EXPECT_TRUE(collector->RunToEnd(20s));
        // The end of the clip can be reached with samples still queued, so the queue has to drain
        // before the recording is complete.
        EXPECT_TRUE(collector->RunUntil([&] { return player->SampleQueue()->nb_remaining() == 0; }, 10s));
        std::this_thread::sleep_for(300ms);  // the last pieces leave the device
        player->CloseMovie();
        return ReadRecording(recording_, ec ? 0 : from);
    }
    static std::string recording_;
};
std::string AudioOutputTest::recording_;

TEST_F(AudioOutputTest, PlaysTheWholeSoundAtTheDeviceRate)
{
    ClipSpec spec;
    spec.seconds = 2;
    spec.sample_rate = 48000;
    const std::string clip = Clip("two-48k.mkv", spec);
    int64_t handed_out = 0;
    player->OnAudioBuffer = [&](TAVPlayer*, const uint8_t*, int size) { handed_out += size; };
    const auto samples = PlayThroughDevice(clip, 1.0);
    ASSERT_GT(TAVAudioOutput::MixerRate(), 0);
    // Halved for the two channels, then divided by the rate: at 48000 Hz, 192000 sounding samples
    // are 2 seconds.
    const double seconds = Sounding(samples) / 2.0 / TAVAudioOutput::MixerRate();
    EXPECT_NEAR(seconds, 2.0, 0.1) << "the 48 kHz stream resampled to the device's rate";
    EXPECT_NEAR(Peak(samples), 0.3 * 32767, 400);
    // The handler counts bytes, and a stereo 16-bit frame takes 4.
    EXPECT_NEAR(handed_out / 4.0 / TAVAudioOutput::MixerRate(), 2.0, 0.1);
}

TEST_F(AudioOutputTest, VolumeScalesTheSamples)
{
    ClipSpec spec;
    spec.seconds = 1;
    spec.audio = true;
    spec.video = false;
    const std::string clip = Clip("one-sound.mkv", spec);
    const auto half = PlayThroughDevice(clip, 0.5);
    // Half of the 0.3 peak expected at full volume, about 4915.
    EXPECT_NEAR(Peak(half), 0.15 * 32767, 300);
    const auto none = PlayThroughDevice(clip, 0.0);
    EXPECT_EQ(Peak(none), 0) << "volume at the bottom is silence";
}

TEST_F(AudioOutputTest, PausedDeviceIsSilentAndTheClockStops)
{
    ClipSpec spec;
    spec.seconds = 3;
    spec.video = false;
    const std::string clip = Clip("three-sound.mkv", spec);
    player->SetAudioOutput(std::make_shared<TAVAudioOutput>());
    collector->take_samples = false;
    player->OpenMovie(clip, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return player->audclk.get() > 0.5; }, 10s));
    std::error_code ec;
    const auto before_pause = std::filesystem::file_size(recording_, ec);
    // A failed size query returns the largest uintmax_t, which would make the offsets computed
    // from it meaningless.
    ASSERT_FALSE(ec);
    player->Pause();
    std::this_thread::sleep_for(200ms);  // what the device held before the pause leaves it
    const double paused_at = player->audclk.get();
    const auto pause_from = std::filesystem::file_size(recording_, ec);
    std::this_thread::sleep_for(500ms);
    const auto pause_to = std::filesystem::file_size(recording_, ec);
    EXPECT_NEAR(player->audclk.get(), paused_at, 0.001) << "the audio clock does not move while paused";
    EXPECT_NEAR(player->Position(), paused_at, 0.001);
    // The device keeps running: what it played meanwhile is silence.
    auto paused = ReadRecording(recording_, pause_from);
    // The device keeps writing after pause_to was taken, so the tail is cut off to leave just the
    // bytes between the two sizes, two per sample.
    paused.resize(std::min(paused.size(), static_cast<size_t>(pause_to - pause_from) / 2));
    // Guards the next check, since an empty recording would also have peak 0. The sleep was 0.5 s,
    // so 0.3 s leaves room for the device writing in pieces.
    ASSERT_GE(paused.size() / 2.0 / TAVAudioOutput::MixerRate(), 0.3) << "the device played on while paused";
    EXPECT_EQ(Peak(paused), 0) << "silence while paused";
    // The min stops the unsigned subtraction from wrapping when fewer than 8192 bytes have been
    // recorded.
    EXPECT_GT(Peak(ReadRecording(recording_, before_pause - std::min<uintmax_t>(before_pause, 8192))), 1000)
        << "sound before the pause";
    player->Play();
    ASSERT_TRUE(collector->RunUntil([&] { return player->audclk.get() > paused_at + 0.3; }, 10s));
    const auto resumed_to = std::filesystem::file_size(recording_, ec);
    player->CloseMovie();
    auto resumed = ReadRecording(recording_, pause_to);
    resumed.resize(std::min(resumed.size(), static_cast<size_t>(resumed_to - pause_to) / 2));
    EXPECT_GT(Peak(resumed), 1000) << "sound again after Play";
}
