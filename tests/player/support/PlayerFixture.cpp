/*
 * Gives each player test a fresh dispatcher, player and collector, and its suite one folder of
 * clips.
 */
#include "support/PlayerFixture.h"

namespace vantelo::test {

std::string PlayerTest::dir_;
std::map<std::string, std::string> PlayerTest::clips_;

void PlayerTest::SetUpTestSuite()
{
    dir_ = MakeTempDir("player");
}

void PlayerTest::TearDownTestSuite()
{
    RemoveTree(dir_);
    clips_.clear();
}

std::string PlayerTest::Clip(const std::string& name, const ClipSpec& spec)
{
    // The name alone is the key: a known name returns its first clip, whatever the spec says.
    auto it = clips_.find(name);
    if (it != clips_.end())
        return it->second;
    const std::string path = dir_ + "/" + name;
    WriteClip(path, spec);
    clips_[name] = path;
    return path;
}

void PlayerTest::SetUp()
{
    dispatcher = std::make_unique<QueueDispatcher>();
    player = std::make_unique<TAVPlayer>(dispatcher.get());
    collector = std::make_unique<FrameCollector>(*player, *dispatcher);
}

void PlayerTest::TearDown()
{
    // The reverse of SetUp, as the collector was built on the player and the dispatcher.
    collector.reset();
    player.reset();
    dispatcher.reset();
}

}  // namespace vantelo::test
