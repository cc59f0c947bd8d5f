/*
 * Opens generated clips in a thumbnailer and checks which pictures come back for a requested time,
 * and what is reported when a clip cannot be opened. Pictures reach the callback, which collects
 * them under a lock, while the test thread waits for a running total before it looks at them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "player/TAVThumbnailer.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {
// What the thumbnail thread handed over, waited for on the test thread.
struct Received {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<TThumbnail> pictures;

    void Add(const TThumbnail& t)
    {
        std::lock_guard g(lock);
        pictures.push_back(t);
        cond.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock g(lock);
        // The count is a total since the start, not a number of new pictures. Pictures that came
        // before the wait count too; false after 20 s.
        return cond.wait_for(g, 20s, [&] { return pictures.size() >= count; });
    }
};
}  // namespace

TEST_F(PlayerTest, ThumbnailsShowTheKeyFrameAtOnceThenThePictureAtTheTime)
{
    ClipSpec spec;
    spec.seconds = 20;
    spec.gop = 250;  // key frames at 0 and 10 s
    const std::string path = Clip("thumb-gop10.mp4", spec);
    // Declared before the thumbnailer, so destroyed after it: the callback keeps a reference to
    // it, also when an ASSERT leaves the test early.
    Received got;
    TAVThumbnailer thumbs(160, 90);
    thumbs.OnThumbnail = [&](const TThumbnail& t) { got.Add(t); };
    ASSERT_TRUE(thumbs.Open(path)) << thumbs.Error();

    thumbs.Request(15.0);
    ASSERT_TRUE(got.WaitFor(2));
    EXPECT_FALSE(got.pictures[0].exact);
    EXPECT_NEAR(got.pictures[0].pts, 10.0, 0.001) << "the key frame before";
    EXPECT_TRUE(got.pictures[1].exact);
    EXPECT_NEAR(got.pictures[1].pts, 15.0, 0.001);
    // 320 x 240 fitted into 160 x 90.
    EXPECT_EQ(got.pictures[1].width, 120);
    // The smaller factor decides: 90/240 = 0.375 gives 120 x 90, while 160/320 = 0.5 would be 120
    // high.
    EXPECT_EQ(got.pictures[1].height, 90);
    EXPECT_EQ(got.pictures[1].bgra.size(), 120u * 90 * 4);
    EXPECT_NE(got.pictures[0].bgra, got.pictures[1].bgra) << "two different pictures";

    // Asked again: from the cache, exact at once.
    TThumbnail cached;
    ASSERT_TRUE(thumbs.Cached(15.0, cached));
    thumbs.Request(15.0);
    ASSERT_TRUE(got.WaitFor(3));
    EXPECT_TRUE(got.pictures[2].exact);
    EXPECT_EQ(got.pictures[2].bgra, got.pictures[1].bgra);

    // Past the last picture: the last one.
    thumbs.Request(25.0);
    // Three pictures so far, and two more for a time not asked before.
    ASSERT_TRUE(got.WaitFor(5));
    EXPECT_TRUE(got.pictures.back().exact);
    EXPECT_GT(got.pictures.back().pts, 19.8);
    thumbs.Close();
}

TEST_F(PlayerTest, ThumbnailsOfAFileWithoutPicturesAreRefused)
{
    ClipSpec spec;
    spec.seconds = 1;
    spec.video = false;
    TAVThumbnailer thumbs;
    EXPECT_FALSE(thumbs.Open(Clip("sound-only.mkv", spec)));
    EXPECT_EQ(thumbs.Error(), "No video stream");
    EXPECT_FALSE(thumbs.Open(Dir() + "/missing.mkv"));
    EXPECT_NE(thumbs.Error().find("Can not open file"), std::string::npos) << thumbs.Error();
    thumbs.Request(1.0);  // nothing open: nothing happens
}
