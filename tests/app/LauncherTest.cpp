// Runs the real launcher against library folders with pieces missing.
#include "app/LibraryLoader.h"

#include <gtest/gtest.h>

#include "common/RunCommand.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace vantelo::launcher;

namespace {
// The system copy of a library, found the way the dynamic linker reports it.
fs::path systemCopy(const std::string& file)
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"})
        if (fs::exists(fs::path(dir) / file))
            return fs::path(dir) / file;
    return {};
}

struct LaunchResult {
    int status;
    std::string output;
};

LaunchResult runLauncher(const fs::path& libdir, const fs::path& cwd)
{
    const std::string cmd = "cd '" + cwd.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY VANTELO_SYSTEM_LIBS=0 VANTELO_LIBDIR='" +
                            libdir.string() + "' '" + VANTELO_LAUNCHER + "' 2>&1";
    const auto r = vantelo::test::RunCommand(cmd);
    return LaunchResult{r.status, r.output};
}

struct TempDir {
    TempDir()
    {
        char tmpl[] = "/tmp/vantelo-launcher-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};
}  // namespace

TEST(Launcher, MissingLibraryNamesTheFallbackPath)
{
    TempDir libs, cwd;
    // avutil, swresample and swscale are there; avcodec is not.
    for (const char* file : {"libavutil.so.57", "libswresample.so.4", "libswscale.so.6"}) {
        const auto src = systemCopy(file);
        ASSERT_FALSE(src.empty()) << file;
        fs::create_symlink(src, libs.path / file);
    }
    const LaunchResult r = runLauncher(libs.path, cwd.path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Can not load " + libs.path.string() + "/libavcodec.so.59"), std::string::npos)
        << r.output;
}

TEST(Launcher, LibraryInTheCurrentDirectoryComesFirst)
{
    TempDir libs, cwd;
    // Only the current directory has avutil: loading gets past it and stops at swresample.
    fs::create_symlink(systemCopy("libavutil.so.57"), cwd.path / "libavutil.so.57");
    const LaunchResult r = runLauncher(libs.path, cwd.path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Can not load " + libs.path.string() + "/libswresample.so.4"), std::string::npos)
        << r.output;
}

TEST(Launcher, MissingEntryPointAndSystemSearch)
{
    std::string error;
    LoadOptions options{"/nonexistent/", true};
    EXPECT_TRUE(LoadLibraries(RuntimeLibraries(), options, error)) << error;

    const std::vector<LibrarySpec> broken = {{"libavutil.so.57", {"av_frame_alloc", "av_no_such_entry"}}};
    EXPECT_FALSE(LoadLibraries(broken, options, error));
    EXPECT_EQ(error, "Load av_no_such_entry failed!");
}
