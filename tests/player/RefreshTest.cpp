#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "player/TAVRefreshThread.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

TEST(TargetDelay, FollowsTheMasterClock)
{
    const struct {
        double delay, diff, expected;
    } cases[] = {
        {0.04, -0.3, 0.0},    // far behind: show at once
        {0.04, 0.05, 0.08},   // ahead: wait twice as long
        {0.04, 0.0, 0.04},    // in step
        {0.2, 0.15, 0.35},    // long pictures catch up by the difference
        {0.04, NAN, 0.04},    // no information
        {0.04, -12.0, 0.04},  // beyond the trusted range
    };
    for (const auto& c : cases)
        EXPECT_NEAR(TAVRefreshThread::TargetDelay(c.delay, c.diff, 10.0), c.expected, 1e-9)
            << c.delay << " " << c.diff;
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
