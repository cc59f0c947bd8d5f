/*
 * Plays small generated clips through the player and checks what comes out: picture sizes, filter
 * changes, stream switches, sound output, subtitles and the BGRA presentation copy. A ClipSpec
 * describes the clip, Clip() gives its path and OpenMovie() starts it; the collector then gathers
 * pictures and samples while RunUntil() waits for a condition on them. The sound output is set
 * before the open, whereas filters and streams are changed on an open movie. Local views and
 * FakeOutput stand at the player's outer edge and record the calls it makes on them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "player/TAVPlayer.h"
#include "runtime/AVError.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

TEST_F(PlayerTest, ViewsAreSizedToThePicturesOwnWidth)
{
    // Widths that are no multiple of 16: the view shows the picture as it
    // is, neither padded with a strip nor cropped.
    struct SizeView final : IAVView {
        int width = -1, height = -1;
        void DrawFrame(const AVFrame*) override {}
        void SetFrameSize(int w, int h) override
        {
            // Zero sizes are ignored, such as the 0 x 0 a view is given on close, so the fields
            // keep the last real picture size.
            if (w > 0)
                width = w, height = h;
        }
        void ClearFrame(uint32_t) override {}
    };
    // 282 is 17 * 16 + 10, so padding to a multiple of 16 would show 288 and cropping 272.
    // Likewise 426 lies between 416 and 432, and 1910 between 1904 and 1920.
    for (const int w : {282, 426, 1910}) {
        SCOPED_TRACE(w);
        ClipSpec spec;
        spec.seconds = 1;
        spec.audio = false;
        spec.width = w;
        spec.height = 160;
        const std::string path = Clip("width" + std::to_string(w) + ".mp4", spec);
        SizeView view;
        player->RegisterView(&view);
        // The collector is shared by the three rounds. Without the clear, the wait below would end
        // at once on a picture of the previous width.
        collector->pictures.clear();
        player->OpenMovie(path, false, true);
        ASSERT_TRUE(collector->RunUntil([&] { return !collector->pictures.empty(); }));
        EXPECT_EQ(collector->pictures[0].width, w);
        EXPECT_EQ(view.width, w);
        EXPECT_EQ(view.height, 160);
        SizeView late;  // registered while playing
        player->RegisterView(&late);
        // There is no wait between registering and this check, so RegisterView() itself has to
        // hand over the current size.
        EXPECT_EQ(late.width, w);
        player->CloseMovie();
        // Both views are locals of the loop body and were registered by address, so they are taken
        // out before they go out of scope.
        player->UnRegisterView(&late);
        player->UnRegisterView(&view);
    }
}

TEST_F(PlayerTest, DisplayMatrixTurnsThePictures)
{
    // A quarter turn swaps the sides, so 320 x 240 becomes 240 x 320 at 90 and 270 degrees; a half
    // turn leaves the size as it was.
    const struct {
        double rotation;
        int width, height;
    } cases[] = {{0, 320, 240}, {90, 240, 320}, {270, 240, 320}, {180, 320, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        ClipSpec spec;
        spec.seconds = 1;
        spec.audio = false;
        spec.rotation = c.rotation;
        const std::string path = Clip("turned" + std::to_string(int(c.rotation)) + ".mp4", spec);
        collector->pictures.clear();
        player->OpenMovie(path, false, true);
        ASSERT_TRUE(collector->RunUntil([&] { return !collector->pictures.empty(); }));
        EXPECT_EQ(collector->pictures[0].width, c.width);
        EXPECT_EQ(collector->pictures[0].height, c.height);
        // The player's reported size must be the turned one as well, not the coded size of the
        // stream.
        EXPECT_EQ(player->VideoWidth(), c.width);
        EXPECT_EQ(player->VideoHeight(), c.height);
        player->CloseMovie();
    }
}

TEST_F(PlayerTest, FilterChangeTakesEffectWithoutReopening)
{
    const std::string path = Clip("ten.mkv", ClipSpec{});
    player->OpenMovie(path, false, true);
    // Several pictures of the old size are collected first, so that the order check at the end
    // spans the change and back() has an element to return.
    ASSERT_TRUE(collector->RunUntil([&] { return collector->pictures.size() >= 5; }));
    const int serial = collector->pictures.back().serial;
    player->SetVideoFilters("scale=160:120");
    // Read before the collector runs again: the change is still pending here, and the flag drops
    // once pictures of the new size arrive.
    EXPECT_TRUE(player->FilterChanged());
    // Pictures made before the change may still come out first, so the wait looks at the newest
    // picture's width instead of counting pictures.
    ASSERT_TRUE(collector->RunUntil([&] { return collector->pictures.back().width == 160; }));
    EXPECT_FALSE(player->FilterChanged());
    EXPECT_EQ(collector->pictures.back().height, 120);
    // A serial that stayed the same shows that the new size came from new filters within the
    // running stream.
    EXPECT_EQ(collector->pictures.back().serial, serial) << "same stream, not reopened";
    EXPECT_EQ(player->VideoWidth(), 160);
    // Pictures keep their order across the change.
    for (size_t i = 1; i < collector->pictures.size(); i++)
        EXPECT_GT(collector->pictures[i].pts, collector->pictures[i - 1].pts);
}

TEST_F(PlayerTest, FilterTypoStopsThePicturesButNotTheSound)
{
    const std::string path = Clip("ten.mkv", ClipSpec{});
    // The collector takes pictures and sound as fast as they come: left to
    // run, it may take the whole file before the change, and the sound's clock
    // runs ahead so far that later pictures are dropped as late before they
    // reach the new filters. So the change is made while paused at the start,
    // with no early drops.
    player->SetFrameDrop(false);
    player->OpenMovie(path, true, true);
    ASSERT_TRUE(collector->RunUntil([&] { return player->Paused() && !collector->pictures.empty(); }, 10s, true));
    // No filter is called "scal", so the graph cannot be parsed. The error appears only once
    // playing goes on, which is why the text is waited for after Play().
    player->SetVideoFilters("scal=160:120");
    player->Play();
    ASSERT_TRUE(collector->RunUntil(
        [&] { return player->LastErrorMessage() == "Parse Graph Failed with Filter scal=160:120"; }))
        << player->LastErrorMessage();
    ASSERT_TRUE(collector->RunToEnd());
    // Ten seconds at 25 pictures a second would give 250, so fewer means that the pictures
    // stopped.
    EXPECT_LT(collector->pictures.size(), 250u);
    // Samples divided by the rate give seconds; the tolerance of 0.05 s is 2205 samples.
    EXPECT_NEAR(collector->samples / 44100.0, 10.0, 0.05) << "the whole sound still plays";
}

TEST_F(PlayerTest, HardwareDecoderFallsBackToSoftware)
{
    ClipSpec spec;
    spec.seconds = 1;
    spec.h264 = true;
    const std::string path = Clip("h264.mkv", spec);
    player->SetHardwareAccelerated(true);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunToEnd());
    // One second at 25 pictures a second: the fallback must not lose any picture on the way.
    EXPECT_EQ(collector->pictures.size(), 25u);
    ASSERT_NE(player->VideoCodecCtx(), nullptr);
    // "h264" is the name of FFmpeg's own decoder; wrappers around device decoders carry longer
    // names, such as h264_cuvid.
    EXPECT_STREQ(player->VideoCodecCtx()->codec->name, "h264");
}

TEST_F(PlayerTest, AudioStreamSwitchRestartsTheSameQueue)
{
    ClipSpec spec;
    spec.audio_tracks = 2;
    const std::string path = Clip("two-tracks.mkv", spec);
    player->OpenMovie(path, false, true);
    ASSERT_EQ(player->AudioStreamCount(), 2);
    ASSERT_EQ(player->AudioStreamIndex(), 0);
    // The addresses are kept to show after the switch that the same queue objects are in use, so
    // pointers held elsewhere stay good.
    TAVPacketQueue* queue = &player->AudioPacketQueue();
    TFrameQueue* samples = player->SampleQueue();
    ASSERT_TRUE(collector->RunUntil([&] { return collector->sample_serials.size() >= 5; }));
    const int serial = player->AudioPacketQueue().Serial();
    player->SetAudioStreamIndex(1);
    // Samples queued before the switch may still arrive with the old serial. Only a greater one
    // proves that sound from the restarted queue has come through.
    ASSERT_TRUE(collector->RunUntil([&] { return collector->sample_serials.back() > serial; }));
    EXPECT_EQ(&player->AudioPacketQueue(), queue);
    EXPECT_EQ(player->SampleQueue(), samples);
    EXPECT_EQ(player->AudioStreamIndex(), 1);
    ASSERT_TRUE(collector->RunToEnd());

    player->SetAudioStreamIndex(-1);  // closes the sound only
    ASSERT_TRUE(collector->RunUntil([&] { return !player->HasAudio(); }, 5s));
    EXPECT_TRUE(player->HasVideo());
}

namespace {
// Stands in for the sound device: reports a 44.1 kHz stereo 16-bit device.
class FakeOutput : public IAVAudioOutput {
public:
    // Fills in the format the player must deliver, or throws as a device that cannot be opened
    // would. The attempt is counted before the throw, so failed opens count too.
    void Open(TAVPlayer&, TAudioParams& target) override
    {
        opened++;
        if (fail_open)
            throw EAVError("no free channel available");
        target.freq = 44100;
        av_channel_layout_default(&target.ch_layout, 2);
        target.fmt = AV_SAMPLE_FMT_S16;
        // Two channels of 2 bytes each make 4 bytes a frame, hence 44100 * 4 = 176400 bytes a
        // second.
        target.frame_size = 4;
        target.bytes_per_sec = 44100 * 4;
    }
    void Close() override
    {
        // Counted before the throw, so a close that fails is still seen as having been asked for.
        closed++;
        if (fail_close)
            throw EAVError("Can not unregister audio mixer:busy");
    }
    void PauseDevice(bool) override {}
    bool fail_open = false, fail_close = false;
    int opened = 0, closed = 0;
};
}  // namespace

TEST_F(PlayerTest, AudioOutputFailures)
{
    ClipSpec spec;
    spec.seconds = 2;
    const std::string path = Clip("two.mkv", spec);
    // The test keeps its own reference, so it can flip the failure flags while the player holds
    // the same output.
    auto output = std::make_shared<FakeOutput>();
    player->SetAudioOutput(output);

    output->fail_open = true;
    try {
        player->OpenMovie(path, false, true);
        FAIL() << "opened without a sound device";
    } catch (const EAVError& e) {
        // rfind() with position 0 can match only at the start, so this tests a prefix; further
        // text may follow it.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to open the file:no free channel available", 0), 0u) << e.what();
    }
    EXPECT_FALSE(player->Playing());

    output->fail_open = false;
    output->fail_close = true;
    player->OpenMovie(path, false, true);
    player->CloseMovie();
    // The count runs over both opens: the one that failed must not have closed the device, and the
    // later CloseMovie() must have done so once.
    EXPECT_EQ(output->closed, 1);
    EXPECT_FALSE(player->Playing()) << "a device that will not close does not stop the close";
    EXPECT_EQ(player->LastErrorMessage(), "Can not unregister audio mixer:busy");
}

TEST_F(PlayerTest, AudioFilterChangeConvertsToTheDeviceFormat)
{
    ClipSpec spec;
    // Differs from FakeOutput's 44100, so the rate of the collected samples tells whether they
    // were converted.
    spec.sample_rate = 48000;
    const std::string path = Clip("ten-48k.mkv", spec);
    player->SetAudioOutput(std::make_shared<FakeOutput>());
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return collector->sample_serials.size() >= 3; }));
    EXPECT_EQ(collector->sample_rate, 48000) << "the output converts the stream's own rate";
    player->SetAudioFilters("volume=0.5");
    // With a filter set, the samples come in the rate and format that FakeOutput wrote into its
    // target, where before they kept the stream's 48000.
    ASSERT_TRUE(collector->RunUntil([&] { return collector->sample_rate == 44100; }));
    EXPECT_EQ(collector->sample_format, AV_SAMPLE_FMT_S16);
}

TEST_F(PlayerTest, SubtitlesAreDecodedAlongside)
{
    ClipSpec spec;
    spec.seconds = 3;
    spec.subtitles = true;
    const std::string path = Clip("subtitled.mkv", spec);
    player->OpenMovie(path, false, true);
    EXPECT_EQ(player->SubtitleStreamCount(), 1);
    EXPECT_EQ(player->SubtitleStreamIndex(), 0);
    ASSERT_TRUE(collector->RunToEnd());
    // Cues are collected apart from pictures and sound, so they get up to 5 s more. Three must be
    // there before index 2 is read.
    ASSERT_TRUE(collector->RunUntil([&] { return collector->subtitles.size() >= 3; }, 5s));
    EXPECT_NE(collector->subtitles[0].find("Cue 0"), std::string::npos) << collector->subtitles[0];
    EXPECT_NE(collector->subtitles[2].find("Cue 2"), std::string::npos) << collector->subtitles[2];

    player->CloseMovie();
    // Set between the close and the next open; the stream is then left unselected, which the index
    // shows as -1.
    player->SetDisableSubtitle(true);
    player->OpenMovie(path, false, true);
    EXPECT_EQ(player->SubtitleStreamIndex(), -1);
}

namespace {
// Keeps each size and clear call in order, zero sizes included, so a test can check both the
// latest call and how many there were.
class RecordingView : public IAVView {
public:
    void DrawFrame(const AVFrame*) override {}
    void SetFrameSize(int w, int h) override { sizes.emplace_back(w, h); }
    void ClearFrame(uint32_t color) override { clears.push_back(color); }
    std::vector<std::pair<int, int>> sizes;
    std::vector<uint32_t> clears;
};
}  // namespace

TEST_F(PlayerTest, ViewsAreSizedOnTheUserInterfaceThread)
{
    ClipSpec spec;
    spec.seconds = 1;
    spec.width = 200;  // shown at its own width
    spec.audio = false;
    const std::string path = Clip("narrow.mkv", spec);
    RecordingView early, late;
    player->RegisterView(&early);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return !collector->pictures.empty(); }));
    ASSERT_FALSE(early.sizes.empty());
    EXPECT_EQ(early.sizes.back(), std::make_pair(200, 240));
    ASSERT_FALSE(early.clears.empty());
    EXPECT_EQ(early.clears.back(), 0xFF000000u);
    player->RegisterView(&late);
    // A view that joins during play gets exactly one size call, made within RegisterView() itself.
    ASSERT_EQ(late.sizes.size(), 1u);
    EXPECT_EQ(late.sizes[0], std::make_pair(200, 240));
    player->CloseMovie();
    // Checked straight after CloseMovie() with no wait, so the 0 x 0 must have been delivered by
    // the time it returns.
    EXPECT_EQ(early.sizes.back(), std::make_pair(0, 0)) << "closing shows nothing";
    player->UnRegisterView(&early);
    player->UnRegisterView(&late);
}

// RGBMode: the picture queue keeps the pictures as decoded (4:2:0, a third of
// BGRA's size at 1080p) and each is made BGRA only when presented, into one
// presentation copy reused from picture to picture.
TEST_F(PlayerTest, RgbModeKeepsYuvInTheQueueAndPresentsBgra)
{
    ClipSpec spec;
    spec.seconds = 2;
    spec.audio = false;
    const std::string path = Clip("two-pictures.mkv", spec);
    // Leaves the picture queue to this test; otherwise the collector would take the pictures that
    // the loop below wants to present.
    collector->take_pictures = false;
    player->OpenMovie(path, false, true);
    std::vector<const uint8_t*> buffers;
    int presented = 0;
    ASSERT_TRUE(collector->RunUntil([&] {
        // With false the call does not wait: an empty queue gives null, and RunUntil() tries the
        // condition again later.
        TVideoFrame* vp = player->PictureQueue()->peek_readable(false);
        if (!vp)
            return false;
        EXPECT_EQ(vp->bmp->format, AV_PIX_FMT_YUV420P) << "the queue keeps the decoder's pictures";
        const AVFrame* shown = player->PresentationPicture(vp);
        EXPECT_EQ(shown->format, AV_PIX_FMT_BGRA);
        EXPECT_EQ(shown->width, 320);
        EXPECT_EQ(shown->height, 240);
        EXPECT_EQ(vp->bmp, shown) << "the display copy is now the presentation";
        // Only the address is kept. It is compared after the close and never read through, as the
        // picture may be gone by then.
        buffers.push_back(shown->data[0]);
        player->PictureQueue()->next();
        // As the paint does: the display copy goes once shown.
        av_frame_free(&player->PictureQueue()->peek_last()->bmp);
        // Each successful pass presents one picture, so the wait ends after the tenth.
        return ++presented == 10;
    }));
    player->CloseMovie();
    for (const uint8_t* b : buffers)
        EXPECT_EQ(b, buffers[0]) << "one presentation copy, reused";
}
