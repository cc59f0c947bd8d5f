/*
 * Opens, closes and reopens the player at awkward moments and checks that nothing hangs or stays
 * behind. Closes come during a threaded open, after a seek, during play, twice in a row, and from
 * inside the player's own finished handler. ThreadCount() compares the process's threads before
 * and after many cycles, while Watchdog turns a deadlock into an abort. The last test checks that
 * painting stops once the final picture has been shown.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "runtime/AVError.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using namespace std::chrono_literals;

namespace {
// Counts the entries of /proc/self/task, where Linux keeps one directory per thread, leaving out
// "." and "..". Gives 0 if the directory cannot be opened.
int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                n++;
        closedir(d);
    }
    return n;
}
}  // namespace

TEST_F(PlayerTest, HundredOpenCloseCyclesLeaveNothingBehind)
{
    ClipSpec spec;
    spec.seconds = 2;
    const std::string path = Clip("two.mkv", spec);
    // Warm the libraries' own one-time set-up before counting threads.
    player->OpenMovie(path, false, true);
    player->CloseMovie();
    const int baseline = ThreadCount();

    // The fixed seed gives the same series of delays in each run.
    std::mt19937 random(7);
    int started = 0, errors = 0;
    player->OnStart = [&](TAVPlayer*) { started++; };
    player->OnConnectionError = [&](TAVPlayer*, const std::string&) { errors++; };
    for (int i = 0; i < 100; i++) {
        switch (i % 4) {
        case 0:  // closed while the open thread is still opening
            player->OpenMovie(path, false, false);
            // Waits 0 to 2999 microseconds, so that the close below meets the open thread at
            // different stages of its work.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            break;
        case 1:  // closed while seeking
            player->OpenMovie(path, false, true);
            player->SetPosition(1.0);
            break;
        case 2:  // closed while playing
            // Every other one of these cycles starts paused: i = 2 and 10 do, 6 and 14 do not. The
            // wait's result is not asserted, because a paused movie may not reach four pictures
            // within the 2 s.
            player->OpenMovie(path, i % 8 == 2, true);
            collector->RunUntil([&] { return collector->pictures.size() > 3; }, 2s);
            break;
        case 3:  // opened again without closing first
            player->OpenMovie(path, false, true);
            player->OpenMovie(path, false, true);
            break;
        }
        player->CloseMovie();
        ASSERT_FALSE(player->Playing()) << "cycle " << i;
        collector->pictures.clear();
    }
    EXPECT_EQ(errors, 0) << "a close during an open is not a connection error";
    // The 25 cycles of case 0 may be closed before they start, so only the other 75, which open
    // synchronously, are counted on.
    EXPECT_GE(started, 75);
    EXPECT_EQ(ThreadCount(), baseline);
}

TEST_F(PlayerTest, CloseIsDoneOnceAndDestroyingAnOpenPlayerIsClean)
{
    const std::string path = Clip("two.mkv", ClipSpec{2});
    player->CloseMovie();  // nothing open: nothing to do
    player->OpenMovie(path, false, true);
    player->CloseMovie();
    player->CloseMovie();
    EXPECT_FALSE(player->Playing());
    player->OpenMovie(path, false, false);
    // The open runs on its own thread, so pictures are waited for to make sure that the player is
    // destroyed while really playing.
    ASSERT_TRUE(collector->RunUntil([&] { return collector->pictures.size() > 2; }));
    player.reset();  // closes
}

TEST_F(PlayerTest, ClosingFromTheFinishedHandlerDoesNotDeadlock)
{
    ClipSpec spec;
    spec.seconds = 1;
    const std::string path = Clip("one.mkv", spec);
    bool finished = false;
    // The close is called from within the player's own callback, so it must not wait for that
    // callback to return.
    player->OnPlaybackFinished = [&](TAVPlayer* p) {
        finished = true;
        p->CloseMovie();
    };
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return finished; }));
    EXPECT_FALSE(player->Playing());
    player->OpenMovie(path, false, true);  // and it opens again
    EXPECT_TRUE(player->Playing());
}

namespace {
// Ends the test program when a wait that must end does not: a dead-lock
// fails instead of hanging the suite.
class Watchdog {
public:
    // Starts the waiting thread at once. It sleeps until done_ is set or the limit passes, and in
    // the latter case ends the whole process. The predicate also covers false wake-ups and a
    // destructor that ran before the wait began.
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock g(lock_);
              if (!cond_.wait_for(g, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "dead-locked: no end within %lld s\n", static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard g(lock_);
            // Set under the lock, so the change cannot fall between the waiting thread's test of
            // done_ and its going to sleep, which would lose the wake-up.
            done_ = true;
        }
        cond_.notify_all();
        // The thread uses the members above, so it has to end before they are destroyed.
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable cond_;
    bool done_ = false;
    // Must stay the last member: members are built in order of declaration, and the thread uses
    // the lock, the condition and the flag as soon as it starts.
    std::thread thread_;
};
}  // namespace

TEST_F(PlayerTest, OpeningTheNextFileFromTheFinishedHandlerPlaysIt)
{
    // The playlist pattern: the end of one entry opens the next.
    ClipSpec spec;
    spec.seconds = 1;
    const std::string path = Clip("one.mkv", spec);
    // Longer than the 30 s wait below, so a playlist that merely stalls fails as an assertion, and
    // only a real deadlock aborts.
    Watchdog watchdog(60s);
    int finished = 0;
    player->OnPlaybackFinished = [&](TAVPlayer* p) {
        // The first and second end each open the file again and the third does not, which makes
        // three plays of 25 pictures, 75 in all.
        if (++finished < 3)
            p->OpenMovie(path, false, true);
    };
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return finished == 3; }, 30s));
    // Each entry was played whole: three times the pictures of one.
    EXPECT_GE(collector->pictures.size(), 75u);
    player->CloseMovie();
    EXPECT_FALSE(player->Playing());
}

TEST_F(PlayerTest, NothingIsPaintedAfterTheLastPicture)
{
    ClipSpec spec;
    spec.seconds = 1;
    spec.audio = false;
    const std::string path = Clip("one-silent.mkv", spec);
    int shown = 0;
    player->OnPictureShown = [&](TAVPlayer*, double, double) { shown++; };
    player->SetPresentPictures(true);
    // Leaves the pictures to the player's own presentation, which is what raises the count in
    // OnPictureShown.
    collector->take_pictures = false;
    player->OpenMovie(path, false, true);
    ASSERT_TRUE(collector->RunUntil([&] { return shown == 25; }));
    const int paints = player->FrameNumber();
    // One second holds 25 pictures, so at most one paint beyond them is allowed.
    EXPECT_LE(paints, 26);
    // The refresh thread runs on, and paints nothing.
    collector->RunUntil([] { return false; }, 300ms);
    // After 300 ms more the paint count must be unchanged, so the last picture is not painted over
    // and over.
    EXPECT_EQ(player->FrameNumber(), paints);
    EXPECT_EQ(shown, 25);
}
