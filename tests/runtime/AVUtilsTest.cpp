/*
 * Checks the helpers that turn times, stream URLs, display matrices and decimals into the texts
 * and numbers the program uses. The tests share no objects and compare fixed inputs with expected
 * results. The last one switches the process-wide numeric locale, so it has to put the old one
 * back before it ends.
 */
#include "runtime/AVUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

using namespace vantelo;

TEST(AVUtils, TimeText)
{
    struct Case {
        double seconds;
        // The short form drops padding and fraction below an hour (65 gives "1:5"), yet 3600 still
        // gives "01:00:00". Milliseconds are cut, not rounded: 59.99999999999 stays
        // "00:00:59.999". Still, 20.036, which has no exact double, must not lose a millisecond.
        bool shortForm;
        const char* expected;
    } cases[] = {
        {3725.5, false, "01:02:05.500"}, {65, true, "1:5"},          {0.25, false, "00:00:00.250"},
        {0.25, true, "0:0"},             {3600, true, "01:00:00"},   {0.05, false, "00:00:00.050"},
        {0, false, "00:00:00.000"},      {59.999, false, "00:00:59.999"}, {59.99999999999, false, "00:00:59.999"},
        {20.036, false, "00:00:20.036"},
        {3.088, false, "00:00:03.088"},  {7.001, false, "00:00:07.001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTimeText(c.seconds, c.shortForm), c.expected) << c.seconds << " short=" << c.shortForm;
}

TEST(AVUtils, StreamNumber)
{
    EXPECT_EQ(StreamNumber("stream:12.mp4"), 12);
    EXPECT_EQ(StreamNumber("stream:3"), 3);
    EXPECT_EQ(StreamNumber("7.ts"), 7);
    EXPECT_THROW(StreamNumber("stream:abc.mp4"), std::invalid_argument);
    EXPECT_THROW(StreamNumber("stream:12x.mp4"), std::invalid_argument);
}

TEST(AVUtils, RotationFromDisplayMatrix)
{
    AVFormatContext* ctx = avformat_alloc_context();
    AVStream* st = avformat_new_stream(ctx, nullptr);
    EXPECT_EQ(GetRotation(st), 0.0);

    const struct {
        double clockwise;  // as written by av_display_rotation_set
        double expected;
    } cases[] = {{90, 90}, {-90, 270}, {180, 180}, {270, 270}, {0.5, 0.5}, {-0.5, -0.5}, {-1.0, 359.0}};
    for (const auto& c : cases) {
        // New side data of the same type replaces the old, so each round reads its own matrix.
        auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        ASSERT_NE(m, nullptr);
        av_display_rotation_set(m, c.clockwise);
        EXPECT_NEAR(GetRotation(st), c.expected, 0.01) << c.clockwise;
    }
    EXPECT_EQ(GetRotation(nullptr), 0.0);
    avformat_free_context(ctx);
}

TEST(AVUtils, DecimalsKeepTheirPointUnderACommaLocale)
{
    // Copied into a string, because a later setlocale call may overwrite the returned text.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing (scripts/setup.sh)";
    // Formatted while the comma locale holds, but compared after the restore.
    const std::string angle = FormatDecimal(12.5, 2), negative = FormatDecimal(-0.125, 3), whole = FormatDecimal(90, 0);
    ResetNumericLocale();
    const std::string after = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(angle, "12.50");
    EXPECT_EQ(negative, "-0.125");
    EXPECT_EQ(whole, "90");
    EXPECT_EQ(after, "C");
}
