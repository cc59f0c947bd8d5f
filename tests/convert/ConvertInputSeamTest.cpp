// The converter reads an input registered by name (runtime/InputRegistry.h),
// not a file: a clip held in memory converts whole, and an unknown name fails
// the run with the registry's message.
#include "ConvertTestUtil.h"
#include "runtime/InputRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace vantelo;
using namespace vantelo::testmedia;

// Feeds the converter an input that exists only as a name in the process-wide registry. In the
// first test a generated clip is read into a byte vector and registered, and the URL made from its
// index goes into InputFiles in place of a path. The second test uses a name that nobody
// registered and expects an error with no output file.
TEST(ConvertInputSeam, ConvertsAClipHeldInMemory)
{
    TempDir dir;
    const std::string source = dir / "source.mp4";
    MakeClip(source, {"testsrc2=size=160x120:rate=25:duration=1", "sine=frequency=440:sample_rate=48000:duration=1"});
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto inputs = std::make_shared<TAVMemoryInputs>();
    const int64_t index = inputs->Add(std::move(bytes));
    TAVInputRegistration reg = TAVInputRegistry::Global().Register("convert-seam", inputs);

    TAVConverter c;
    c.InputFiles.Add(reg.Url(index));
    c.OutputFiles.Add(dir / "out.mkv");
    RunResult r = RunToEnd(c);
    EXPECT_FALSE(r.failed) << r.error;
    EXPECT_GT(c.SourceFileSize(), 0) << "the memory input has a size";

    MediaInfo info = Probe(dir / "out.mkv", true);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[0].type, "video");
    // One second at 25 frames a second gives 25 packets, so a short read of the memory input would
    // show here.
    EXPECT_EQ(info.streams[0].packets, 25);
    EXPECT_EQ(info.streams[1].type, "audio");
    EXPECT_NEAR(info.duration, 1.0, 0.1);
    // The registration is still in scope at this point, so a count of zero comes from the run
    // closing its reader, not from the registration going away.
    EXPECT_EQ(OpenRegistryInputs(), 0) << "the run released the reader";
}

TEST(ConvertInputSeam, AnUnknownRegisteredInputFailsTheRunWithTheRegistrysMessage)
{
    TempDir dir;
    TAVConverter c;
    c.InputFiles.Add("vantelo-input:convert-seam-nobody");
    c.OutputFiles.Add(dir / "out.mkv");
    RunResult r = RunToEnd(c);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "No input is registered under the name \"convert-seam-nobody\"");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mkv"));
}
