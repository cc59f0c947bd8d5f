// Runs the real launcher against library folders with pieces missing.
#include "app/LibraryLoader.h"

#include <gtest/gtest.h>

#include "common/RunCommand.h"

#include <QtGlobal>
#include <SDL2/SDL.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;
using namespace vantelo::launcher;

namespace {
// The system copy of a library, found the way the dynamic linker reports it.
fs::path systemCopy(const std::string& file)
{
    // Directories are tried in this order and the first that has the file wins. fs::exists follows
    // links, so a dangling link is passed over.
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"})
        if (fs::exists(fs::path(dir) / file))
            return fs::path(dir) / file;
    // An empty path reports a miss; MissingLibraryNamesTheFallbackPath asserts on it before it
    // makes a link.
    return {};
}

// The tests only compare status with zero. output also holds what went to stderr, because
// runLauncher's command ends in 2>&1.
struct LaunchResult {
    int status;
    std::string output;
};

LaunchResult runLauncher(const fs::path& libdir, const fs::path& cwd)
{
    // "&&" keeps the launcher from starting in the wrong folder when cd fails. Dropping both
    // display variables leaves it no screen to open a window on. The single quotes allow spaces in
    // the paths, but a path must not contain a single quote itself.
    const std::string cmd = "cd '" + cwd.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY VANTELO_SYSTEM_LIBS=0 VANTELO_LIBDIR='" +
                            libdir.string() + "' '" + VANTELO_LAUNCHER + "' 2>&1";
    const auto r = vantelo::test::RunCommand(cmd);
    return LaunchResult{r.status, r.output};
}

// The destructor removes the folder even when an ASSERT leaves the test early. remove_all deletes
// links themselves and not their targets, so the system libraries linked into it stay. Do not copy
// one: the first copy to go would take the folder with it.
struct TempDir {
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vantelo-launcher-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};
}  // namespace

TEST(Launcher, MissingLibraryNamesTheFallbackPath)
{
    // cwd stays empty, so the path in the error can only come from the library folder.
    TempDir libs, cwd;
    // avutil, swresample and swscale are there; avcodec is not.
    for (const char* file : {"libavutil.so.57", "libswresample.so.4", "libswscale.so.6"}) {
        const auto src = systemCopy(file);
        // Without this check a machine lacking one of the three would fail further down, with a
        // message about the wrong library.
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
    // The library folder is empty here, so avutil can only have come from the current directory.
    // An error naming libavutil would mean that directory was not searched.
    const LaunchResult r = runLauncher(libs.path, cwd.path);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Can not load " + libs.path.string() + "/libswresample.so.4"), std::string::npos)
        << r.output;
}

TEST(Launcher, MissingEntryPointAndSystemSearch)
{
    std::string error;
    // The folder does not exist, so a successful load proves the libraries were found elsewhere.
    LoadOptions options{"/nonexistent/", true};
    EXPECT_TRUE(LoadLibraries(RuntimeLibraries(), options, error)) << error;

    // The first entry exists in libavutil and the second does not, so the failure comes from
    // looking up a name and not from opening the library.
    const std::vector<LibrarySpec> broken = {{"libavutil.so.57", {"av_frame_alloc", "av_no_such_entry"}}};
    EXPECT_FALSE(LoadLibraries(broken, options, error));
    EXPECT_EQ(error, "Load av_no_such_entry failed!");
}

namespace {
// FFmpeg packs a version as major, minor and micro, with 8 bits each for the last two: 0x391C64
// becomes "57.28.100".
std::string dotted(unsigned v)
{
    return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
           std::to_string(AV_VERSION_MICRO(v));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
}  // namespace

// A libavutil.so.57 lying in the current directory: the build tree's launcher
// takes it (as it must), the installed one never loads it.
TEST(Launcher, InstalledLauncherIgnoresLibrariesInTheCurrentDirectory)
{
    struct Case {
        const char* launcher;
        bool loadsPlanted;
        const char* says;  // in the output
        bool succeeds;
    };
    // The planted library has no avutil_version, so a launcher that takes it must stop with that
    // message. One that passes it by reaches its version line and ends with status 0.
    const std::vector<Case> cases = {
        {VANTELO_LAUNCHER, true, "Load avutil_version failed!", false},
        {VANTELO_INSTALLED_LAUNCHER, false, "vantelo " VANTELO_VERSION "\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launcher);
        TempDir cwd;
        fs::copy_file(VANTELO_PLANTED_LIB, cwd.path / "libavutil.so.57");
        // The planted library's constructor makes this file during loading, before any entry point
        // is looked up. The mark therefore shows a load even when the launcher then rejects the
        // library.
        const fs::path mark = cwd.path / "loaded";
        // VANTELO_LIBDIR is removed so that a value inherited from the test's own environment
        // cannot change where the launcher looks.
        const auto r = vantelo::test::RunCommand("cd '" + cwd.path.string() +
                                                 "' && env -u DISPLAY -u WAYLAND_DISPLAY -u VANTELO_LIBDIR "
                                                 "VANTELO_PLANTED_MARK='" + mark.string() + "' '" + c.launcher +
                                                 "' --version 2>&1");
        EXPECT_EQ(fs::exists(mark), c.loadsPlanted) << r.output;
        EXPECT_EQ(r.status == 0, c.succeeds) << r.output;
        EXPECT_TRUE(contains(r.output, c.says)) << r.output;
    }
}

// --version names the libraries the program runs with; "--" makes the next
// argument a file name, so the launcher goes on to the application library.
TEST(Launcher, VersionAndEndOfOptions)
{
    TempDir cwd;
    // With an application library that cannot exist, any attempt to load it shows up in the
    // output. --version must therefore finish without trying.
    const std::string run = "cd '" + cwd.path.string() +
                            "' && env -u DISPLAY -u WAYLAND_DISPLAY VANTELO_APPLIB=/nonexistent/libvantelo_app.so ";
    const auto version = vantelo::test::RunCommand(run + "'" VANTELO_LAUNCHER "' --version 2>&1");
    EXPECT_EQ(version.status, 0) << version.output;
    // rfind with position 0 can only match at the very start, so this tests that the output begins
    // with the version line.
    EXPECT_EQ(version.output.rfind("vantelo " VANTELO_VERSION "\n", 0), 0u) << version.output;
    EXPECT_FALSE(contains(version.output, "libvantelo_app")) << version.output;

    // Failure is the expected result: the message about the application library shows that the
    // second --version was not taken as an option.
    const auto file = vantelo::test::RunCommand(run + "'" VANTELO_LAUNCHER "' -- --version 2>&1");
    EXPECT_NE(file.status, 0) << file.output;
    EXPECT_TRUE(contains(file.output, "Can not load /nonexistent/libvantelo_app.so")) << file.output;
}

// Both programs report the versions the loaded libraries give, not the ones
// they were built against.
TEST(Launcher, BothProgramsReportTheLibrariesTheyRunWith)
{
    SDL_version sdl{};
    // SDL_GetVersion asks the loaded library, while the SDL_VERSION macro would give the version
    // of the headers.
    SDL_GetVersion(&sdl);
    const std::string sdlText = "SDL " + std::to_string(sdl.major) + "." + std::to_string(sdl.minor) + "." +
                                std::to_string(sdl.patch) + ", SDL_mixer ";
    // These calls run in the test process, so the comparison holds only while the test and both
    // programs load the same FFmpeg libraries.
    const std::string ffmpeg = std::string("FFmpeg ") + av_version_info() + " (libavutil " +
                               dotted(avutil_version()) + ", libavcodec " + dotted(avcodec_version()) + ", ";
    const struct {
        const char* program;
        const char* firstLine;
    } cases[] = {{VANTELO_LAUNCHER, "vantelo " VANTELO_VERSION "\n"},
                 {VANTELO_CLI, "vantelo-cli " VANTELO_VERSION "\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto r = vantelo::test::RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + c.program +
                                                 "' --version");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.rfind(c.firstLine, 0), 0u) << r.output;
        // The leading newline ties the text to the start of a line after the first.
        EXPECT_TRUE(contains(r.output, "\n" + ffmpeg)) << r.output;
        EXPECT_TRUE(contains(r.output, "libswresample ")) << r.output;
        EXPECT_TRUE(contains(r.output, "\n" + sdlText)) << r.output;
        EXPECT_FALSE(contains(r.output, "SDL_mixer ?")) << r.output;
        // qVersion() is the running Qt's version; QT_VERSION_STR would be the one compiled
        // against.
        EXPECT_TRUE(contains(r.output, std::string("\nQt ") + qVersion() + "\n")) << r.output;
    }
}
