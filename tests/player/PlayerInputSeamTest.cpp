// The player opens an input registered by name (runtime/InputRegistry.h), not
// a file: a clip held in memory plays whole, an unknown name fails with the
// registry's message, and the source outlives its registration while playing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "runtime/AVError.h"
#include "runtime/InputRegistry.h"
#include "support/PlayerFixture.h"

using namespace vantelo;
using namespace vantelo::test;

namespace {
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST_F(PlayerTest, PlaysAClipHeldInMemoryThroughTheRegistry)
{
    ClipSpec spec;
    spec.seconds = 2;
    const std::vector<uint8_t> bytes = ReadAll(Clip("seam.mkv", spec));
    auto inputs = std::make_shared<TAVMemoryInputs>();
    const int64_t index = inputs->Add(bytes);
    TAVInputRegistration reg = TAVInputRegistry::Global().Register("player-seam", inputs);

    player->OpenMovie(reg.Url(index), false, true);
    EXPECT_EQ(player->Movie(), "vantelo-input:player-seam/0");
    EXPECT_EQ(player->VideoStreamCount(), 1);
    EXPECT_EQ(player->AudioStreamCount(), 1);
    EXPECT_NEAR(player->Duration(), 2.0, 0.1);
    EXPECT_FALSE(player->IsStreamed()) << "a memory input seeks";

    // The registration ends while playing: the open input keeps its source.
    reg.Reset();
    inputs.reset();
    ASSERT_TRUE(collector->RunToEnd());
    EXPECT_EQ(collector->pictures.size(), 50u);
    EXPECT_NEAR(collector->samples / 44100.0, 2.0, 0.05);

    // Seeking back works on a memory input too.
    player->SetPosition(0.5);
    const size_t before = collector->pictures.size();
    ASSERT_TRUE(collector->RunUntil([&] { return collector->pictures.size() > before + 5; }));
    player->CloseMovie();
    EXPECT_EQ(OpenRegistryInputs(), 0) << "closing released the reader";
}

TEST_F(PlayerTest, AnUnknownRegisteredInputFailsWithTheRegistrysMessage)
{
    try {
        player->OpenMovie("vantelo-input:player-seam-nobody", false, true);
        FAIL() << "opened an input nobody registered";
    } catch (const EAVError& e) {
        EXPECT_NE(std::string(e.what()).find("No input is registered under the name \"player-seam-nobody\""),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(player->Playing());
}
