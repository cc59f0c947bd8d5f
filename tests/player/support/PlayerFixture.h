// Shared set-up of the player tests: a temporary folder, clips written on
// demand (cached per test program), a player on the test thread's dispatcher
// and a collector standing in for the presentation side.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "player/TAVPlayer.h"
#include "runtime/Dispatcher.h"
#include "support/FrameCollector.h"
#include "support/TestClip.h"

namespace vantelo::test {

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // The path of a clip with this spec, written once per test program.
    static std::string Clip(const std::string& name, const ClipSpec& spec);
    static std::string Dir() { return dir_; }

    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<QueueDispatcher> dispatcher;
    std::unique_ptr<TAVPlayer> player;
    std::unique_ptr<FrameCollector> collector;

private:
    static std::string dir_;
    static std::map<std::string, std::string> clips_;
};

}  // namespace vantelo::test
