#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <mutex>
#include <vector>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "player/TAVRefreshThread.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

TEST(PictureDelay, MakesEachPictureDueWhenTheMasterReachesIt)
{
    const struct {
        double nominal, frame_timer, now, ahead, expected;
    } cases[] = {
        {0.04, 10.0, 10.0, 0.04, 0.04},     // in step: the nominal pace
        {0.04, 10.0, 10.01, 0.035, 0.045},   // 5 ms behind the master's pace: 5 ms later
        {0.04, 10.0, 10.01, 0.025, 0.035},   // 5 ms ahead of it: 5 ms sooner, no threshold
        {0.04, 10.0, 10.0, -0.3, 0.0},       // far behind: at once
        {0.04, 10.0, 10.0, 0.2, 0.08},       // far ahead: at most twice the nominal wait
        {0.2, 10.0, 10.0, 0.3, 0.3},         // (a long picture waits the whole difference)
        {0.04, 10.0, 10.0, NAN, 0.04},       // no master reading: the nominal pace
        {0.04, 10.0, 10.0, -12.0, 0.04},     // beyond the trusted range
    };
    for (const auto& c : cases)
        EXPECT_NEAR(TAVRefreshThread::PictureDelay(c.nominal, c.frame_timer, c.now, c.ahead, 10.0), c.expected, 1e-9)
            << c.nominal << " " << c.now << " " << c.ahead;
}

TEST(ExternalClockSpeed, FollowsTheFillOfTheQueues)
{
    using R = TAVRefreshThread;
    EXPECT_NEAR(R::ExternalClockSpeed(1.0, true, 2, true, 30), 0.999, 1e-9) << "a queue nearly dry: slower";
    EXPECT_NEAR(R::ExternalClockSpeed(1.0, false, 0, true, 1), 0.999, 1e-9);
    EXPECT_NEAR(R::ExternalClockSpeed(0.9, true, 0, true, 0), 0.9, 1e-9) << "never below 0.9";
    EXPECT_NEAR(R::ExternalClockSpeed(1.0, true, 11, true, 5), 1.001, 1e-9) << "a queue filling: faster";
    EXPECT_NEAR(R::ExternalClockSpeed(1.01, true, 30, true, 30), 1.01, 1e-9) << "never above 1.01";
    EXPECT_NEAR(R::ExternalClockSpeed(0.95, true, 5, true, 5), 0.951, 1e-9) << "in between: back towards 1";
    EXPECT_NEAR(R::ExternalClockSpeed(1.005, true, 5, true, 5), 1.004, 1e-9);
    EXPECT_EQ(R::ExternalClockSpeed(0.9995, true, 5, true, 5), 1.0) << "and no further";
    EXPECT_EQ(R::ExternalClockSpeed(1.0, true, 5, false, 0), 1.0) << "a stream that is not open does not count";
}

namespace {
class SlowView : public IAVView {
public:
    void DrawFrame(const AVFrame*) override
    {
        drawn++;
        std::this_thread::sleep_for(60ms);
    }
    void SetFrameSize(int, int) override {}
    void ClearFrame(uint32_t) override {}
    int drawn = 0;
};
}  // namespace

TEST_F(PlayerTest, LatePicturesAreDroppedNotDelayed)
{
    ClipSpec spec;
    spec.seconds = 3;
    spec.audio = false;
    const std::string path = Clip("three-pictures.mkv", spec);
    SlowView view;
    player->RegisterView(&view);
    player->SetPresentPictures(true);
    const auto started = std::chrono::steady_clock::now();
    player->OpenMovie(path, false, true);
    auto done = [&] {
        return player->VideoFinished() && player->PictureQueue()->nb_remaining() == 0;
    };
    ASSERT_TRUE(dispatcher->waitUntil(done, 20s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 3.5) << "ends on time";
    EXPECT_LT(view.drawn, 75);
    EXPECT_GT(view.drawn, 20);
    EXPECT_GT(player->PicturesDroppedLate() + player->PicturesDroppedEarly(), 0);
    EXPECT_EQ(player->PicturesShown(), view.drawn);
    player->CloseMovie();
    player->UnRegisterView(&view);
}

namespace {
// Holds the refresh thread past the next picture's time now and then, and
// reads the video clock against the monotonic clock at every picture.
class LateningView : public IAVView {
public:
    explicit LateningView(TAVPlayer& p) : player(p) {}
    void DrawFrame(const AVFrame*) override
    {
        std::lock_guard g(lock);
        lead.push_back(player.GetMasterClock() - ClockNow());
        if (lead.size() % 5 == 0)
            std::this_thread::sleep_for(55ms);  // the next picture's refresh comes ~15 ms late
    }
    void SetFrameSize(int, int) override {}
    void ClearFrame(uint32_t) override {}
    TAVPlayer& player;
    std::mutex lock;
    std::vector<double> lead;  // video clock minus now, per picture
};
}  // namespace

TEST_F(PlayerTest, ALateRefreshDoesNotHoldTheVideoClockBack)
{
    ClipSpec spec;
    spec.seconds = 2;
    spec.audio = false;
    const std::string path = Clip("two-pictures.mkv", spec);
    LateningView view(*player);
    player->SetClockType(clVideo);
    player->RegisterView(&view);
    player->SetPresentPictures(true);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(dispatcher->waitUntil(
        [&] { return player->VideoFinished() && player->PictureQueue()->nb_remaining() == 0; }, 20s));
    player->CloseMovie();
    player->UnRegisterView(&view);
    std::lock_guard g(view.lock);
    ASSERT_GT(view.lead.size(), 30u);
    // From the third picture on (the first two start the timeline): the clock
    // runs with the pictures' own timeline, however late a refresh came.
    const auto [lo, hi] = std::minmax_element(view.lead.begin() + 2, view.lead.end());
    EXPECT_LT(*hi - *lo, 0.005) << "the video clock moved with the refresh thread's lateness";
}

namespace {
// The nice level of this process's thread called `name`.
std::optional<int> NiceOf(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != name)
            continue;
        std::ifstream stat(task.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The fields after the command's closing parenthesis start at the
        // third (the state); the nice level is the nineteenth.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19; i++)
            rest >> field;
        return std::stoi(field);
    }
    return std::nullopt;
}
}  // namespace

TEST_F(PlayerTest, TheRefreshThreadAsksForAHigherPriorityAndDecodingKeepsItsOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only a privileged process may raise a thread's priority without a real-time service";
    ClipSpec spec;
    spec.seconds = 2;
    spec.audio = false;
    const std::string path = Clip("priority.mkv", spec);
    player->SetPresentPictures(true);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(dispatcher->waitUntil([&] { return player->PicturesShown() > 2; }, 10s));
    const std::optional<int> refresh = NiceOf("vtl-refresh"), decoder = NiceOf("vtl-vdec");
    player->CloseMovie();
    ASSERT_TRUE(refresh && decoder);
    // Relative to the process's own level: the suite may run under nice.
    const int own = getpriority(PRIO_PROCESS, 0);
    EXPECT_LT(*refresh, own);
    EXPECT_EQ(*decoder, own);
}

TEST_F(PlayerTest, StepShowsOneMorePictureAndStaysPaused)
{
    ClipSpec spec;
    spec.seconds = 3;
    spec.audio = false;
    const std::string path = Clip("three-pictures.mkv", spec);
    std::vector<double> shown;
    player->OnVideoDisplay = [&](TAVPlayer*, const AVFrame*, double pts, double) { shown.push_back(pts); };
    player->SetPresentPictures(true);
    player->OpenMovie(path, true, true);
    ASSERT_TRUE(dispatcher->waitUntil([&] { return !shown.empty() && player->Paused(); }, 10s));
    dispatcher->waitUntil([] { return false; }, 300ms);
    ASSERT_EQ(shown.size(), 1u) << "a paused open shows its first picture only";
    player->StepForward();
    ASSERT_TRUE(dispatcher->waitUntil([&] { return shown.size() == 2 && player->Paused(); }, 10s));
    dispatcher->waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_NEAR(shown[1] - shown[0], 0.04, 0.002);
    EXPECT_TRUE(player->Paused());
    player->Play();
    ASSERT_TRUE(dispatcher->waitUntil([&] { return shown.size() > 10; }, 10s));
}

TEST(BlendSubtitle, MixesByThePaletteAlphaAndStaysInsideThePicture)
{
    // A 4 x 2 BGRA picture of grey 100 with alpha 7, and a 2 x 1 rectangle
    // whose palette holds an opaque red, a half-transparent white and a
    // transparent blue.
    uint32_t palette[256] = {0xFFFF0000u, 0x80FFFFFFu, 0x000000FFu};
    const struct {
        int x, y;
        uint8_t i0, i1;
        int px0, px1;       // picture pixels the two indices land on
        uint8_t b0, g0, r0;  // expected first pixel
        uint8_t b1, g1, r1;  // expected second pixel
    } cases[] = {
        {0, 0, 0, 1, 0, 1, 0, 0, 255, 177, 177, 177},   // opaque: replaced; half: (100*127+255*128)/255
        {1, 1, 2, 0, 5, 6, 100, 100, 100, 0, 0, 255},   // transparent: untouched
        {3, 5, 0, 0, 6, 7, 0, 0, 255, 0, 0, 255},       // off the corner: moved inside
        {-4, -1, 0, 2, 0, 1, 0, 0, 255, 100, 100, 100}, // negative position: clamped to 0
    };
    for (const auto& c : cases) {
        uint8_t picture[4 * 2 * 4];
        for (int i = 0; i < 8; i++) {
            picture[i * 4 + 0] = picture[i * 4 + 1] = picture[i * 4 + 2] = 100;
            picture[i * 4 + 3] = 7;
        }
        uint8_t indices[2] = {c.i0, c.i1};
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_BITMAP;
        rect.x = c.x;
        rect.y = c.y;
        rect.w = 2;
        rect.h = 1;
        rect.data[0] = indices;
        rect.linesize[0] = 2;
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
        TAVRefreshThread::BlendSubtitle(picture, 4, 2, 16, rect);
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const uint8_t* p0 = picture + c.px0 * 4;
        const uint8_t* p1 = picture + c.px1 * 4;
        EXPECT_EQ((std::vector<int>{p0[0], p0[1], p0[2], p0[3]}), (std::vector<int>{c.b0, c.g0, c.r0, 7}));
        EXPECT_EQ((std::vector<int>{p1[0], p1[1], p1[2], p1[3]}), (std::vector<int>{c.b1, c.g1, c.r1, 7}));
        int touched = 0;
        for (int i = 0; i < 8; i++)
            touched += i != c.px0 && i != c.px1 && picture[i * 4] != 100;
        EXPECT_EQ(touched, 0) << "only the rectangle's pixels change";
    }
}

TEST_F(PlayerTest, TextSubtitlesReachOnSubtitleWhileTheirPictureIsShown)
{
    ClipSpec spec;
    spec.seconds = 3;
    spec.audio = false;
    spec.subtitles = true;
    const std::string path = Clip("three-cues.mkv", spec);
    std::mutex lock;
    std::vector<std::string> lines;
    player->OnSubtitle = [&](TAVPlayer*, const std::string& text, const std::string& ass) {
        std::lock_guard g(lock);
        if (lines.empty() || lines.back() != ass + text)
            lines.push_back(ass + text);
    };
    player->SetPresentPictures(true);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(dispatcher->waitUntil(
        [&] { return player->VideoFinished() && player->PictureQueue()->nb_remaining() == 0; }, 20s));
    player->CloseMovie();
    std::lock_guard g(lock);
    ASSERT_EQ(lines.size(), 3u) << "each cue once in a row, in order, none left over after its end";
    for (int i = 0; i < 3; i++)
        EXPECT_NE(lines[i].find("Cue " + std::to_string(i)), std::string::npos) << lines[i];
}

namespace {
class SizeView : public IAVView {
public:
    void DrawFrame(const AVFrame* f) override { drawn.push_back({f->width, f->height, f->data[0][0]}); }
    void SetFrameSize(int w, int h) override { size = {w, h}; }
    void ClearFrame(uint32_t) override {}
    std::vector<std::array<int, 3>> drawn;
    std::array<int, 2> size{-1, -1};
};
}  // namespace

TEST_F(PlayerTest, AudioOnlyInputShowsTheCoverImageOrNothing)
{
    ClipSpec spec;
    spec.seconds = 2;
    spec.video = false;
    const std::string path = Clip("two-sound.mkv", spec);
    SizeView view;
    player->RegisterView(&view);
    player->SetPresentPictures(true);

    // No cover: nothing drawn, the sound still plays to its end.
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunToEnd(20s));
    player->CloseMovie();
    EXPECT_TRUE(view.drawn.empty());

    std::vector<uint8_t> cover(64 * 48 * 4, 0x5A);
    player->SetCoverImage(64, 48, cover.data(), 64 * 4);
    EXPECT_EQ(view.size, (std::array<int, 2>{64, 48}));
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(dispatcher->waitUntil([&] { return view.drawn.size() >= 3; }, 10s));
    player->CloseMovie();
    EXPECT_EQ(view.drawn[0], (std::array<int, 3>{64, 48, 0x5A}));
    player->UnRegisterView(&view);
}

TEST_F(PlayerTest, PauseAndResumeContinueThePictureSequence)
{
    ClipSpec spec;
    spec.seconds = 3;
    spec.audio = false;
    const std::string path = Clip("three-pictures.mkv", spec);
    std::vector<double> shown;
    player->OnVideoDisplay = [&](TAVPlayer*, const AVFrame*, double pts, double) { shown.push_back(pts); };
    player->SetPresentPictures(true);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(dispatcher->waitUntil([&] { return shown.size() >= 10; }, 10s));
    player->Pause();
    dispatcher->waitUntil([] { return false; }, 200ms);
    const size_t at_pause = shown.size();
    dispatcher->waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(shown.size(), at_pause) << "nothing shown while paused";
    player->Play();
    ASSERT_TRUE(dispatcher->waitUntil(
        [&] { return player->VideoFinished() && player->PictureQueue()->nb_remaining() == 0; }, 20s));
    player->CloseMovie();
    // Made up by dropping, the 1.7 s pause would cost about 40 pictures. A
    // sanitizer build on a busy machine may wake the refresh thread a whole
    // picture late now and then, and that picture is dropped as it should be.
#if defined(VANTELO_ASAN) || defined(VANTELO_TSAN)
    constexpr int kLateWakeDrops = 2;
#else
    constexpr int kLateWakeDrops = 0;
#endif
    const int64_t dropped = player->PicturesDroppedLate() + player->PicturesDroppedEarly();
    EXPECT_LE(dropped, kLateWakeDrops) << "the pause is not made up by dropping";
    // Every picture in order, each gap a whole number of pictures, and the
    // pictures missing are the ones counted as dropped.
    int64_t missing = 0;
    for (size_t i = 1; i < shown.size(); i++) {
        const double pictures = std::round((shown[i] - shown[i - 1]) / 0.04);
        EXPECT_GE(pictures, 1) << "picture " << i;
        EXPECT_NEAR(shown[i] - shown[i - 1], 0.04 * pictures, 0.002) << "picture " << i;
        missing += static_cast<int64_t>(pictures) - 1;
    }
    EXPECT_EQ(missing, dropped);
}

TEST_F(PlayerTest, EmbeddedCoverArtIsShownWhileTheSoundPlays)
{
    ClipSpec spec;
    spec.seconds = 2;
    spec.video = false;
    spec.cover_width = 96;
    spec.cover_height = 64;
    spec.cover_rgb = 0xC8285A;
    const std::string path = Clip("two-sound-cover.m4a", spec);
    SizeView view;
    player->RegisterView(&view);
    player->SetPresentPictures(true);
    collector->take_pictures = false;
    player->OpenMovie(path, false, true);
    EXPECT_EQ(player->VideoWidth(), 96);
    ASSERT_TRUE(collector->RunToEnd(20s));
    ASSERT_TRUE(dispatcher->waitUntil([&] { return !view.drawn.empty(); }, 5s));
    player->CloseMovie();
    player->UnRegisterView(&view);
    // The picture is drawn 96 wide (a 16-pixel row), in BGRA: blue byte first.
    EXPECT_EQ(view.drawn[0], (std::array<int, 3>{96, 64, 0x5A}));
    EXPECT_NEAR(collector->samples / 44100.0, 2.0, 0.1) << "the sound plays to its end";
}

namespace {
// What a displayed picture holds where the bitmap subtitle lands: the mean
// of each colour component over the left (white) and the right (red) half of
// the rectangle, measured a few pixels inside each half.
struct SubtitleArea {
    double pts = NAN;
    std::array<double, 3> left{}, right{};  // B, G, R in RGB mode; Y, U, V in YUV mode
    int spread = 0;  // largest minus smallest value of any component over the left half
};

SubtitleArea Measure(const AVFrame* f, double pts, int x0, int y0, int w, int h)
{
    SubtitleArea a;
    a.pts = pts;
    int lo = 255, hi = 0;
    auto mean = [&](int from_x, int to_x, int component) {
        double sum = 0;
        int n = 0;
        for (int y = y0 + 2; y < y0 + h - 2; y++)
            for (int x = from_x; x < to_x; x++) {
                int v;
                if (f->format == AV_PIX_FMT_BGRA) {
                    v = f->data[0][y * f->linesize[0] + x * 4 + component];
                } else {
                    const int plane = component;
                    const int px = plane ? x / 2 : x, py = plane ? y / 2 : y;
                    v = f->data[plane][py * f->linesize[plane] + px];
                }
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
                n++;
            }
        return n ? sum / n : 0.0;
    };
    for (int c = 0; c < 3; c++) {
        a.right[c] = mean(x0 + w / 2 + 4, x0 + w - 4, c);
        lo = 255, hi = 0;
        a.left[c] = mean(x0 + 4, x0 + w / 2 - 4, c);
        a.spread = std::max(a.spread, hi - lo);
    }
    return a;
}
}  // namespace

// DVD subtitles (palette bitmaps) are drawn into the picture in the format the
// picture queue keeps: BGRA with RGBMode, planar YUV without. A rectangle at
// the picture's bottom right corner must land there and nowhere past it.
class BitmapSubtitleTest : public PlayerTest, public testing::WithParamInterface<bool> {};

TEST_P(BitmapSubtitleTest, IsBlendedIntoThePictureAtItsPlace)
{
    const bool rgb = GetParam();
    ClipSpec spec;
    spec.seconds = 3;
    spec.audio = false;
    spec.bitmap_subtitles = true;
    // A height the decoder does not pad (a multiple of 32): a blend past the
    // luma plane's last rows leaves its buffer.
    spec.height = 256;
    const std::string path = Clip("three-dvdsub.mkv", spec);
    const int x0 = spec.width - spec.bitmap_width, y0 = spec.height - spec.bitmap_height;
    std::vector<SubtitleArea> seen;
    int formats_seen = 0;
    player->OnVideoDisplay = [&](TAVPlayer*, const AVFrame* f, double pts, double) {
        formats_seen |= f->format == (rgb ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P) ? 1 : 2;
        seen.push_back(Measure(f, pts, x0, y0, spec.bitmap_width, spec.bitmap_height));
    };
    player->SetRGBMode(rgb);
    player->SetPresentPictures(true);
    player->OpenMovie(path, false, true);
    ASSERT_EQ(player->SubtitleStreamCount(), 1);
    ASSERT_TRUE(dispatcher->waitUntil(
        [&] { return player->VideoFinished() && player->PictureQueue()->nb_remaining() == 0; }, 20s));
    player->CloseMovie();
    ASSERT_EQ(formats_seen, 1) << "every picture in the queue's format";

    // Pictures of 1.0 .. 1.44 s and 2.0 .. 2.44 s carry the cue (shown 0.5 s
    // from each whole second); those of 1.6 .. 1.9 s do not.
    int with = 0, without = 0;
    for (const SubtitleArea& a : seen) {
        const double in_cue = a.pts - std::floor(a.pts + 1e-6);
        SCOPED_TRACE(testing::Message() << "picture at " << a.pts);
        if (a.pts > 0.9 && in_cue < 0.45) {
            with++;
            if (rgb) {
                EXPECT_NEAR(a.left[0], 255, 2);  // white
                EXPECT_NEAR(a.left[1], 255, 2);
                EXPECT_NEAR(a.left[2], 255, 2);
                EXPECT_NEAR(a.right[0], 0, 2);   // red
                EXPECT_NEAR(a.right[1], 0, 2);
                EXPECT_NEAR(a.right[2], 255, 2);
            } else {
                EXPECT_NEAR(a.left[0], 235, 2);  // white: Y 235, U = V = 128
                EXPECT_NEAR(a.left[1], 128, 2);
                EXPECT_NEAR(a.left[2], 128, 2);
                EXPECT_NEAR(a.right[0], 82, 2);  // red: Y 82, U 90, V 240
                EXPECT_NEAR(a.right[1], 90, 2);
                EXPECT_NEAR(a.right[2], 240, 2);
            }
        } else if (in_cue > 0.55 && in_cue < 0.95) {
            without++;
            EXPECT_GT(a.spread, 10) << "the clip's own gradient, no subtitle after its end";
        }
    }
    EXPECT_GE(with, 10) << "most pictures of both cues carry the subtitle";
    EXPECT_GE(without, 5);
}

INSTANTIATE_TEST_SUITE_P(RgbAndYuv, BitmapSubtitleTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "RGBMode" : "YUVMode"; });

// A live change of the video filters restarts the picture
// timer. The new chain may retime the pictures (setpts for a speed change);
// timed against the last picture of the old chain, the first new one would
// wait for the whole jump in time stamps.
TEST_F(PlayerTest, LiveVideoFilterChangeRestartsThePictureTimer)
{
    ClipSpec spec;
    spec.seconds = 10;
    spec.audio = false;
    const std::string path = Clip("ten-pictures.mkv", spec);
    std::vector<std::pair<double, double>> shown;  // (when painted, pts)
    player->OnVideoDisplay = [&](TAVPlayer*, const AVFrame*, double pts, double) {
        shown.emplace_back(ClockNow(), pts);
    };
    player->SetClockType(clVideo);
    player->SetPresentPictures(true);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(dispatcher->waitUntil([&] { return !shown.empty() && shown.back().second >= 2.0; }, 10s));
    const double changed_at = ClockNow();
    const double pts_at_change = shown.back().second;
    const size_t count_at_change = shown.size();
    player->SetVideoFilters("setpts=2.0*PTS");
    // The queue still holds pictures of the old chain, and the new chain's
    // first picture is stamped from where the decoder already is: wait for
    // pictures, not for a time stamp.
    ASSERT_TRUE(dispatcher->waitUntil(
        [&] { return shown.size() >= count_at_change + 8 && shown.back().second > 2 * pts_at_change; }, 10s));
    EXPECT_EQ(player->PicturesDroppedEarly() + player->PicturesDroppedLate(), 0);
    player->CloseMovie();
    // From the change on, no picture stays on screen longer than a few
    // picture durations (80 ms each at half speed).
    double previous = changed_at, longest = 0;
    int after = 0;
    for (const auto& [when, pts] : shown) {
        if (when <= changed_at)
            continue;
        longest = std::max(longest, when - previous);
        previous = when;
        after++;
    }
    EXPECT_GE(after, 8);
    EXPECT_LT(longest, 0.5) << "the first picture of the new chain comes at once";
}

TEST_F(PlayerTest, ViewsTakeTheCoverImagesSizeAtEveryOpen)
{
    ClipSpec spec;
    spec.seconds = 1;
    spec.video = false;
    const std::string path = Clip("one-sound.mkv", spec);
    SizeView view;
    player->RegisterView(&view);
    std::vector<uint8_t> cover(64 * 48 * 4, 0x5A);
    player->SetCoverImage(64, 48, cover.data(), 64 * 4);
    for (int i = 0; i < 2; i++) {
        player->OpenMovie(path, false, true);
        EXPECT_EQ(view.size, (std::array<int, 2>{64, 48})) << "open " << i;
        player->CloseMovie();
        EXPECT_EQ(view.size, (std::array<int, 2>{0, 0})) << "a closed player shows nothing";
    }
    player->SetCoverImage(0, 0, nullptr, 0);
    player->OpenMovie(path, false, true);
    EXPECT_EQ(view.size, (std::array<int, 2>{0, 0})) << "no cover image: nothing to show";
    player->CloseMovie();
    player->UnRegisterView(&view);
}

TEST_F(PlayerTest, FrameCounterAndRateFollowThePaints)
{
    ClipSpec spec;
    spec.seconds = 5;
    spec.audio = false;
    const std::string path = Clip("five-pictures.mkv", spec);
    int shown = 0;
    player->OnVideoDisplay = [&](TAVPlayer*, const AVFrame*, double, double) { shown++; };
    player->SetPresentPictures(true);
    EXPECT_EQ(player->FPS(), 0.0);
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(dispatcher->waitUntil([&] { return shown >= 80; }, 10s));
    // 80 pictures at 25 a second: 3 whole seconds since the first.
    const int frames = player->FrameNumber();
    const double fps = player->FPS();
    EXPECT_GE(frames, shown) << "every paint counts";
    EXPECT_LE(frames, shown + 2) << "the decoder keeps up: paints are pictures";
    EXPECT_GT(fps, 20.0);
    EXPECT_LT(fps, 30.0);
    player->CloseMovie();
    EXPECT_EQ(player->FPS(), 0.0);
    EXPECT_EQ(player->FrameNumber(), 0);
}

namespace {
class FormatView : public IAVView {
public:
    explicit FormatView(bool yuv) : yuv_(yuv) {}
    void DrawFrame(const AVFrame* f) override { formats.push_back(f->format); }
    void SetFrameSize(int, int) override {}
    void ClearFrame(uint32_t) override {}
    bool DrawsYuv() const override { return yuv_; }
    std::vector<int> formats;

private:
    bool yuv_;
};
}  // namespace

// With RGBMode the player makes its BGRA presentation copy only for whoever
// needs it: views that draw YUV themselves get the queue's own picture.
TEST_F(PlayerTest, ViewsThatDrawYuvGetTheQueuesPicture)
{
    ClipSpec spec;
    spec.seconds = 1;
    spec.audio = false;
    const std::string path = Clip("one-picture-track.mkv", spec);
    player->SetPresentPictures(true);
    auto play = [&] {
        player->OpenMovie(path, false, true);
        EXPECT_TRUE(dispatcher->waitUntil(
            [&] { return player->VideoFinished() && player->PictureQueue()->nb_remaining() == 0; }, 20s));
        player->CloseMovie();
    };
    FormatView yuv(true), bgra(false);
    player->RegisterView(&yuv);
    // A handler that is told of each picture without taking it keeps YUV.
    size_t announced = 0;
    player->OnPictureShown = [&](TAVPlayer*, double pts, double) { announced += std::isnan(pts) ? 0 : 1; };
    play();
    ASSERT_FALSE(yuv.formats.empty());
    for (int f : yuv.formats)
        EXPECT_EQ(f, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(announced, yuv.formats.size());

    yuv.formats.clear();
    player->RegisterView(&bgra);  // one view that needs BGRA: all get BGRA
    play();
    ASSERT_FALSE(yuv.formats.empty());
    for (int f : yuv.formats)
        EXPECT_EQ(f, AV_PIX_FMT_BGRA);
    EXPECT_EQ(bgra.formats, yuv.formats);
    player->UnRegisterView(&bgra);

    yuv.formats.clear();
    player->OnVideoDisplay = [](TAVPlayer*, const AVFrame*, double, double) {};  // so does OnVideoDisplay
    play();
    ASSERT_FALSE(yuv.formats.empty());
    EXPECT_EQ(yuv.formats[0], AV_PIX_FMT_BGRA);
    player->UnRegisterView(&yuv);
}
