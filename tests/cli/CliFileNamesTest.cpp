// File names are bytes: names that are not UTF-8, in a working folder whose
// own name is not, through every command that takes files; a missing output
// folder and a name near the longest a folder takes.
#include "common/MediaMaker.h"

#include <gtest/gtest.h>

#include "cli/RunCli.h"

#include <sys/stat.h>

#include <string>

using namespace vantelo::testmedia;

namespace {

std::string Q(const std::string& path) { return "'" + path + "'"; }

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// True when `text` is valid UTF-8.
bool ValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

}  // namespace

TEST(CliFileNames, NamesThatAreNotUtf8ReachTheFileSystemAsTheyAre)
{
    TempDir root;
    const std::string work = root / "w\xe9rk";  // the working folder
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    const std::string in = "i\xe9.mkv";
    MakeClip(work + "/" + in, {"testsrc2=size=160x120:rate=25:duration=2", "sine=sample_rate=48000:duration=2"});
    MakeClip(work + "/ph\xe9.png", {"testsrc2=size=320x240:rate=1:duration=1"});
    const std::string longStem(250, 'n');  // with ".mkv" 254 bytes: its work file needs a shorter stem

    struct Case {
        const char* name;
        std::string args;
        std::string output;  // relative to the working folder
    } cases[] = {
        {"convert", "convert -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -o " + Q("o\xe9.mkv"), "o\xe9.mkv"},
        {"convert into missing folders", "convert -i " + Q(in) + " --vcodec copy --acodec copy -o " +
                                             Q("n\xe9w/sub/o.mkv"),
         "n\xe9w/sub/o.mkv"},
        {"convert with a long name", "convert -i " + Q(in) + " --vcodec copy --acodec copy -o " + Q(longStem + ".mkv"),
         longStem + ".mkv"},
        {"convert --profile", "convert -i " + Q(in) + " --profile 'MP3 Audio' -o " + Q("p\xe9.mp3"), "p\xe9.mp3"},
        {"cut --copy", "cut --copy --from 0.5 --to 1.5 -o " + Q("c\xe9.mkv") + " " + Q(in), "c\xe9.mkv"},
        {"cut --smart", "cut --smart --from 0.5 --to 1.5 -o " + Q("s\xe9.mkv") + " " + Q(in), "s\xe9.mkv"},
        {"join", "join -o " + Q("j\xe9.mkv") + " " + Q(in) + " " + Q(in), "j\xe9.mkv"},
        {"merge", "merge --audio " + Q(in) + " --video " + Q(in) + " -o " + Q("m\xe9.mkv"), "m\xe9.mkv"},
        {"slideshow", "slideshow " + Q("ph\xe9.png") + " --seconds 1 -o " + Q("sh\xe9.mp4"), "sh\xe9.mp4"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = vantelo::test::RunCommand("cd " + Q(work) + " && " + VANTELO_CLI + " " + k.args + " 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(IsFile(work + "/" + k.output)) << r.output;
    }

    // probe: valid UTF-8 JSON, and the exact bytes for a script.
    auto probe = vantelo::test::RunCommand("cd " + Q(work) + " && " + VANTELO_CLI + " probe " + Q(in));
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_TRUE(ValidUtf8(probe.output)) << probe.output;
    EXPECT_NE(probe.output.find("\"file_bytes\": \"69e92e6d6b76\""), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("\"file\": \"i\xef\xbf\xbd.mkv\""), std::string::npos) << probe.output;
}
