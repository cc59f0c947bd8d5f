// A player opening an input that never delivers (a server that never answers,
// a named pipe with no writer) closes within a second.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/StallServers.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;
using Clock = std::chrono::steady_clock;

TEST_F(PlayerTest, ClosingWhileTheInputNeverDeliversTakesUnderASecond)
{
    SilentServer server;
    const std::string fifo = Dir() + "/never.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& url : {server.Url("/clip.ts"), fifo}) {
        SCOPED_TRACE(url);
        player->OpenMovie(url, false, false);  // on the open thread
        // Give the open time to reach its wait; none of it may outlast the close.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = Clock::now();
        player->CloseMovie();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        EXPECT_LT(took, 1000);
        if (took >= 1000)
            server.Close();  // let a faulty open end
    }
}
