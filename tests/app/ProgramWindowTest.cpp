// Starts the real program on the test X server (.ci/run provides one through
// VANTELO_TEST_DISPLAY) and checks what a first start shows and creates.
#include <gtest/gtest.h>

#include "common/RunCommand.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
std::string run(const std::string& cmd)
{
    return vantelo::test::RunCommand(cmd).output;
}
}  // namespace

TEST(ProgramWindow, FirstStartShowsTheMainWindowAndMakesItsFolders)
{
    const char* display = std::getenv("VANTELO_TEST_DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "needs VANTELO_TEST_DISPLAY (set by .ci/run)";
    if (run("command -v xdotool").empty())
        GTEST_SKIP() << "needs xdotool";

    char tmpl[] = "/tmp/vantelo-first-start-XXXXXX";
    // The folder is new and empty, so any subfolder found later was made by this start.
    const fs::path dir = mkdtemp(tmpl);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The program has to start inside the folder, because its subfolders are expected there.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("DISPLAY", display, 1);
        unsetenv("QT_QPA_PLATFORM");
        execl(VANTELO_LAUNCHER, VANTELO_LAUNCHER, static_cast<char*>(nullptr));
        _exit(127);
    }

    // The anchors demand the full caption. getwindowname prints the titles of the matches, so
    // found holds text to compare and not a window id. --sync waits until a window matches, which
    // is why the call below is wrapped in a timeout.
    const std::string search = std::string("DISPLAY=") + display + " xdotool search --sync --onlyvisible --pid " +
                               std::to_string(pid) + " --name '^Quillon Vantelo$' getwindowname %@ 2>/dev/null";
    std::string found;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
        found = run("timeout 5 sh -c \"" + search + "\"");
        if (found.empty())
            std::this_thread::sleep_for(200ms);
    }
    // EXPECT and not ASSERT: a failure must still reach the lines that stop the program and remove
    // its folder.
    EXPECT_NE(found.find("Quillon Vantelo"), std::string::npos);
    for (const char* folder : {"DataFiles", "Styles", "Captures", "Downloads", "Temp"})
        EXPECT_TRUE(fs::is_directory(dir / folder)) << folder;

    kill(pid, SIGTERM);
    int status = 0;
    // Waiting first means the program can no longer write into the folder while it is being
    // removed.
    waitpid(pid, &status, 0);
    fs::remove_all(dir);
}
