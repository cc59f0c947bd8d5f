// The player plays the program's own inputs: a clip held in a stream object,
// and a clip downloaded over loopback HTTP whose copy is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "LoopbackHttp.h"
#include "runtime/InputRegistry.h"
#include "runtime/protocols/OwnInputs.h"
#include "runtime/protocols/TAVStreams.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;

namespace {
// Checks that playing a clip through a stream object or a download gives as many pictures as
// playing the file itself. Each test makes a clip, counts its pictures with PicturesOfFile, then
// opens the same bytes through the other input with the same player and collector. ReadAll
// supplies the bytes to serve and to compare.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

namespace vantelo::test {
// Pictures the player shows for the file itself.
class OwnInputsPlay : public PlayerTest {
protected:
    // Plays the file to its end for the reference count. The collector is shared with the test's
    // own run, so its pictures and samples are reset here; otherwise the second count would
    // include the first.
    size_t PicturesOfFile(const std::string& path)
    {
        player->OpenMovie(path, false, true);
        EXPECT_TRUE(collector->RunToEnd());
        const size_t n = collector->pictures.size();
        player->CloseMovie();
        collector->pictures.clear();
        collector->samples = 0;
        return n;
    }
};
}  // namespace vantelo::test

TEST_F(OwnInputsPlay, PlaysAnInMemoryMp4ThroughAStreamUrl)
{
    ClipSpec spec;
    spec.seconds = 2;
    const std::string path = Clip("own-stream.mp4", spec);
    const size_t pictures = PicturesOfFile(path);
    EXPECT_GE(pictures, 49u);
    const std::string bytes = ReadAll(path);
    const int n = TAVStreamTable::Global().Add(
        std::make_shared<TAVMemoryStream>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    player->OpenMovie("stream:" + std::to_string(n) + ".mp4", false, true);
    EXPECT_EQ(player->VideoStreamCount(), 1);
    EXPECT_EQ(player->AudioStreamCount(), 1);
    ASSERT_TRUE(collector->RunToEnd());
    EXPECT_EQ(collector->pictures.size(), pictures) << "as many as from the file";
    // The tolerance of 0.05 s is 2205 samples at 44100 Hz.
    EXPECT_NEAR(collector->samples / 44100.0, 2.0, 0.05);
    player->CloseMovie();
    TAVStreamTable::Global().Remove(n);
    EXPECT_EQ(OpenRegistryInputs(), 0);
}

TEST_F(OwnInputsPlay, PlaysADownloadAndKeepsAByteIdenticalCopy)
{
    ClipSpec spec;
    spec.seconds = 2;
    const std::string path = Clip("own-download.mp4", spec);
    const size_t pictures = PicturesOfFile(path);
    const std::string clip = ReadAll(path);
    // With the index behind the media data, the player cannot simply read the download from front
    // to back.
    ASSERT_GT(clip.find("moov"), clip.find("mdat")) << "the index is at the end";
    testhttp::LoopbackHttpServer server;
    server.Serve("/clip.mp4", clip);
    const std::string target = Dir() + "/downloaded.mp4";
    std::filesystem::remove(target);

    // A failed open leaves an earlier file of that name untouched.
    { std::ofstream(target) << "an earlier file"; }
    SetDownloadFileName(target);
    EXPECT_ANY_THROW(player->OpenMovie("download:" + server.Url("/gone.mp4"), false, true));
    EXPECT_EQ(ReadAll(target), "an earlier file");

    // The target name was set once, before the failed open, and still applies to this one.
    player->OpenMovie("download:" + server.Url("/clip.mp4"), false, true);
    ASSERT_TRUE(collector->RunToEnd());
    EXPECT_EQ(collector->pictures.size(), pictures);
    player->CloseMovie();
    SetDownloadFileName("");
    // Compared only after CloseMovie, when the input has been released.
    EXPECT_TRUE(ReadAll(target) == clip) << "byte-identical";
}
