// The command line with inputs that never deliver: Ctrl-C or SIGTERM ends a
// conversion within a second whatever its input does, and playback of a
// connection that drops ends on its own.
#include "common/MediaMaker.h"
#include "common/StallServers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace vantelo::testmedia;
using Clock = std::chrono::steady_clock;

namespace {

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VANTELO_CLI));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A default disposition for the signals, whatever the test runner set.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGTERM);
    posix_spawnattr_setsigdefault(&at, &def);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid, VANTELO_CLI, &fa, &at, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    return pid;
}

// True once the process catches `sig` (its handler is installed).
bool Catches(pid_t pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits up to `limit` for the process; its wait status, or -1 (then it is killed).
int Reap(pid_t pid, std::chrono::milliseconds limit)
{
    int status = 0;
    if (WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

TEST(CliStall, ASignalEndsAConversionWhoseInputNeverDelivers)
{
    TempDir dir;
    const std::string fifo = dir / "in.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    vantelo::test::SilentServer server;
    struct Case {
        const char* name;
        std::string input;
        int sig;
    } cases[] = {
        {"pipe without writer, SIGTERM", fifo, SIGTERM},
        {"server that never answers, Ctrl-C", server.Url("/clip.ts"), SIGINT},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string out = dir / ("out" + std::to_string(++n) + ".mkv");
        const pid_t pid = Spawn({"convert", "-i", k.input, "-o", out});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitFor([&] { return Catches(pid, k.sig); }, std::chrono::seconds(20)));
        if (k.input != fifo) {
            ASSERT_TRUE(WaitFor([&] { return server.Connections() >= 1; }, std::chrono::seconds(20)));
        }
        const auto t0 = Clock::now();
        kill(pid, k.sig);
        const int status = Reap(pid, std::chrono::milliseconds(1000));
        EXPECT_NE(status, -1) << "still running "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()
                              << " ms after the signal";
        // It ended as stopped (status 1), not killed; and left no file behind.
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

TEST(CliStall, PlaybackOfAConnectionThatDropsEnds)
{
    TempDir dir;
    MakeClip(dir / "clip.ts", {"testsrc2=size=160x120:rate=25:duration=2", "sine=sample_rate=48000:duration=2"},
             {.videoCodec = "mpeg2video", .audioCodec = "mp2"});
    std::ifstream in(dir / "clip.ts", std::ios::binary);
    vantelo::test::DroppingServer server(std::string(std::istreambuf_iterator<char>(in), {}));
    const pid_t pid = Spawn({"play", server.Url("/clip.ts")});
    ASSERT_GT(pid, 0);
    // A quarter of two seconds plays; the rest never comes.
    const int status = Reap(pid, std::chrono::seconds(20));
    EXPECT_NE(status, -1) << "playback did not end after its connection dropped";
    EXPECT_TRUE(WIFEXITED(status));
}
