// Every catalogue row on a 1 s 160x120 clip: tried in the player's kind of
// graph, and converted (output limited to 1 s) by vantelo-cli. Each either
// works or ends with the filter library's message; none crashes or hangs.
// The rows refused are listed, so a change shows.
#include "common/MediaMaker.h"
#include "common/RunCommand.h"
#include "filters/FilterCatalogue.h"
#include "filters/FilterChain.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <set>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// Makes one literal shell word. Inside single quotes only the quote itself is special, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Filter
// texts may hold characters the shell would otherwise act on.
std::string Quote(const std::string& a)
{
    std::string q = "'";
    for (char c : a)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST(CatalogueRows, EachWorksOrFailsWithTheLibrarysMessage)
{
    TempDir dir;
    const std::string clip = dir / "clip.mp4";
    // Holds both a picture and a sound stream, so video and audio rows can use the same clip.
    MakeClip(clip, {"testsrc2=size=160x120:rate=25:duration=1", "sine=frequency=440:sample_rate=44100:duration=1"});
    const std::string out = dir / "out.mp4";

    std::set<std::string> refusedByGraph, refusedByConversion;
    // Tries one row both ways; the conversion runs even if the graph check refused the row. A
    // failed ASSERT leaves only this lambda, so the loops below go on to the next row.
    auto tryRow = [&](const QString& row, bool video) {
        const std::string text = row.toStdString();
        // An empty string means the graph was built; anything else is the error text.
        const QString graph = video ? CheckVideoFilters(row, 160, 120) : CheckAudioFilters(row);
        if (!graph.isEmpty())
            refusedByGraph.insert(text);
        // timeout ends a stuck conversion with status 124, which is tested below. "-y" lets each
        // row overwrite the same output file, and "2>&1" brings error messages into r.output.
        const std::string command = "timeout 120 " + Quote(VANTELO_CLI) + " convert -i " + Quote(clip) +
                                    (video ? " --vf " : " --af ") + Quote(text) + " --t 1 -o " + Quote(out) +
                                    " -y 2>&1";
        const test::CommandResult r = test::RunCommand(command);
        ASSERT_GE(r.status, 0) << text << ": " << r.output;
        ASSERT_NE(r.status, 124) << text << " hung";
        if (r.status == 0)
            return;
        ASSERT_EQ(r.status, 1) << text << ": " << r.output;  // not a signal
        EXPECT_NE(r.output.find("vantelo-cli convert: "), std::string::npos) << text << ": " << r.output;
        refusedByConversion.insert(text);
    };
    for (const QString& row : VideoCatalogue())
        tryRow(row, true);
    for (const QString& row : AudioCatalogue())
        tryRow(row, false);

    // Every row builds a graph; tile's 3x2 grid with padding gives 498x251,
    // which the encoder refuses (odd height).
    const std::set<std::string> graphRefuses;
    // The size follows from the row: width 3 * 160 + 2 * 7 + 2 * 2 = 498, height 2 * 120 + 7 + 2 *
    // 2 = 251.
    const std::set<std::string> conversionRefuses{"tile=3x2:nb_frames=5:padding=7:margin=2"};
    // Comparing whole sets catches both directions: a row that starts to fail and a listed row
    // that starts to work.
    EXPECT_EQ(refusedByGraph, graphRefuses);
    EXPECT_EQ(refusedByConversion, conversionRefuses);
}

}  // namespace

namespace {

TEST(CliOverlays, UsageErrorsAndAPlayedTitle)
{
    TempDir dir;
    const std::string clip = dir / "clip.mp4";
    MakeClip(clip, {"testsrc2=size=160x120:rate=25:duration=1"});
    const std::string logo = dir / "logo.png";
    // At the source's default of 25 frames a second, 0.04 s is a single frame. "update=1" lets the
    // image writer use a plain file name without a number pattern.
    MakeClip(logo, {"color=c=red:size=20x20:duration=0.04"}, {"png", "", "image2", {"update=1"}, 0, 0});
    auto run = [&](const std::string& args) {
        return test::RunCommand("timeout 60 " + Quote(VANTELO_CLI) + " " + args + " 2>&1");
    };
    const std::string io = " -i " + Quote(clip) + " -o " + Quote(dir / "out.mp4") + " -y";
    struct Case {
        std::string args;
        const char* message;
    };
    // Each case must fail with its own message. '#12345' is one digit short, and the last case
    // leaves out io so that --title ends the command with no value after it.
    const Case cases[] = {
        {"convert --logo " + Quote(logo) + " --title Hi" + io, "--logo and --title exclude each other"},
        {"convert --title Hi --font-color red" + io, "invalid colour"},
        {"convert --title Hi --font-color '#12345'" + io, "invalid colour"},
        {"convert --logo-at 1,2" + io, "--logo-at and --logo-size need --logo"},
        {"convert --logo " + Quote(logo) + " --logo-size 0,5" + io, "invalid size"},
        {"convert --logo " + Quote(dir / "missing.png") + io, "logo file not found"},
        {"convert --title Hi --font no/such.ttf" + io, "font file not found"},
        {"convert --title" , "missing value after --title"},
    };
    for (const Case& c : cases) {
        const test::CommandResult r = run(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
    }
    // The title holds an apostrophe, a percent sign, a colon and brackets, which have a meaning in
    // filter syntax and must arrive as plain text. The colour has eight digits, unlike the refused
    // one above.
    const test::CommandResult played =
        run("play " + Quote(clip) + " --title \"it's 50%: [a]\" --font-size 20 --font-color '#80FF0000'");
    EXPECT_EQ(played.status, 0) << played.output;
    // A logo and a filter of the user's own may be combined, unlike a logo and a title.
    const test::CommandResult converted = run("convert --logo " + Quote(logo) + " --vf negate" + io);
    EXPECT_EQ(converted.status, 0) << converted.output;
}

}  // namespace
