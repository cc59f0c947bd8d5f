// Decimal values under a comma-decimal locale: the application object takes
// the locale from the environment, the media libraries read numbers with a
// point. The test runs itself again with LC_ALL=de_DE.UTF-8, so that the
// application object of that run is made under the German locale.
#include "common/MediaMaker.h"
#include "common/RunCommand.h"
#include "convert/TAVConverter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {
constexpr const char* kChildMark = "VANTELO_LOCALE_CHILD";
}

TEST(NumericLocale, ConversionWithDecimalFiltersWorksUnderGermanLocale)
{
    if (!std::getenv(kChildMark)) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        auto child = test::RunCommand(std::string("LC_ALL=de_DE.UTF-8 ") + kChildMark + "=1 '" + self +
                                      "' --gtest_filter=NumericLocale.* 2>&1");
        EXPECT_EQ(child.status, 0) << child.output;
        return;
    }
    // The German locale must exist (scripts/setup.sh generates it) and the
    // application object must have taken it for everything but numbers.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::string(ctype ? ctype : "").find("de_DE"), std::string::npos)
        << "locale de_DE.UTF-8 missing: " << (ctype ? ctype : "(none)");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

    TempDir dir;
    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add("testsrc2=size=160x120:rate=25:duration=2");
    c.InputFiles.Add("sine=frequency=440:sample_rate=48000:duration=2");
    c.ConvertOptions.InputFormats.Add("lavfi");
    c.ConvertOptions.InputFormats.Add("lavfi");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.ConvertOptions.AudioOptions.AudioCodecName = "aac";
    c.ConvertOptions.FilterOptions.VideoFilters = "setpts=2.0*PTS";
    c.ConvertOptions.FilterOptions.AudioFilters = "atempo=0.5";  // the player's "1/2 Speed"
    c.ConvertOptions.Synchronous = true;
    c.OutputFiles.Add(dir / "slow.mkv");
    std::string error;
    c.OnError = [&](TAVConverter*, const std::string& msg, const std::string& last, bool& handled) {
        error = msg + ": " + last;
        handled = true;
    };
    c.Convert();
    ASSERT_TRUE(c.WaitFor(std::chrono::seconds(120)));
    ASSERT_FALSE(c.RunFailed()) << error;
    EXPECT_NEAR(Probe(dir / "slow.mkv").duration, 4.0, 0.2);
}
