// The options model: initial values, validating setters, option lines, Assign.
#include "runtime/OptionTables.h"
#include "convert/MessageBox.h"
#include "convert/TAVConvertOptions.h"
#include "runtime/AVError.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dict.h>
}

using namespace vantelo;

// Checks the option objects on their own, without running a conversion. Options live partly in
// typed properties and partly in "key=value" text lines, and the tests cover both: how bad values
// are turned away, how a line is replaced or removed, and which properties Assign carries over.
// The last test passes option names to RouteOption, which sorts them into a codec and a format
// dictionary.
TEST(ConvertOptions, StartsWithDocumentedValues)
{
    TAVConvertOptions o;
    EXPECT_EQ(o.ThreadCount, 1);
    EXPECT_EQ(o.RecordingTime, INT64_MAX);
    EXPECT_EQ(o.LimitFileSize, INT64_MAX);
    EXPECT_EQ(o.SwsFlags, 4);
    EXPECT_EQ(o.MaxDataFrames, 2147483647);
    EXPECT_EQ(o.AudioOptions.AudioVolume, 256);
    EXPECT_FLOAT_EQ(o.AudioOptions.AudioQScale, -99999);
    EXPECT_FLOAT_EQ(o.AudioOptions.AudioDriftThreshold, 0.1f);
    EXPECT_EQ(o.AudioOptions.MaxFrames, INT64_MAX);
    EXPECT_EQ(o.VideoOptions.MaxFrames, 2147483647);
    EXPECT_EQ(o.VideoOptions.VideoSyncMethod(), -1);
    EXPECT_EQ(o.VideoOptions.TopFieldFirst(), -1);
    EXPECT_EQ(o.VideoOptions.FramePixFormat, -1);
    EXPECT_FLOAT_EQ(o.MuxerOptions.MuxPreload, 0.5f);
    EXPECT_EQ(o.VideoOptions.FrameRate.num, 0);
    EXPECT_EQ(o.VideoOptions.FrameRate.den, 0);
    EXPECT_EQ(o.VideoOptions.InputFrameRate.num, 0);
    EXPECT_EQ(o.AudioOptions.AudioSampleFmt(), sfAuto);
}

// Bad values meet three reactions: sfAuto is ignored without a word, a bad sync method or field
// order throws EAVError, and a bad pass number goes to the message handler. The earlier value
// stays in place after sfAuto, the bad field order and the bad pass.
TEST(ConvertOptions, ValidatingSetters)
{
    TAudioOptions a;
    a.SetAudioSampleFmt(sfS16);
    a.SetAudioSampleFmt(sfAuto);
    EXPECT_EQ(a.AudioSampleFmt(), sfS16);

    TVideoOptions v;
    struct Case { int value; bool ok; };
    // The accepted set has a gap: -1 to 2 and 255 pass, while -2, 3 and 254 are the values right
    // beside its edges.
    for (Case c : {Case{-1, true}, {0, true}, {1, true}, {2, true}, {255, true}, {3, false}, {254, false}, {-2, false}}) {
        if (c.ok) {
            v.SetVideoSyncMethod(c.value);
            EXPECT_EQ(v.VideoSyncMethod(), c.value);
        } else {
            try {
                v.SetVideoSyncMethod(c.value);
                ADD_FAILURE() << c.value << " accepted";
            } catch (const EAVError& e) {
                EXPECT_STREQ(e.what(), "Invalid Video Sync Method");
            }
        }
    }
    v.SetTopFieldFirst(1);
    try {
        v.SetTopFieldFirst(2);
        ADD_FAILURE();
    } catch (const EAVError& e) {
        EXPECT_STREQ(e.what(), "Invalid TopFieldFirst Value!");
    }
    EXPECT_EQ(v.TopFieldFirst(), 1);

    std::vector<std::string> shown;
    // The handler is shared and this one captures the local vector by reference, so the previous
    // handler must be back before the test returns.
    auto previous = SetEngineMessageHandler([&](const std::string& t) { shown.push_back(t); });
    v.SetPass(3);
    v.SetPass(4);
    SetEngineMessageHandler(previous);
    EXPECT_EQ(v.Pass(), 3);
    // One message for two calls shows that 3 was taken silently and only 4 was reported.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "pass number can be only 0, 1, 2 or 3");
}

TEST(ConvertOptions, SetOptionAppendsReplacesAndRemoves)
{
    TAVConvertOptions o;
    o.SetAdvancedOption("g", "15");
    // Keys match without regard to case, and the line keeps the spelling it had: "g=15" becomes
    // "g=18", not "G=18", and no second line appears.
    o.SetAdvancedOption("G", "18");
    ASSERT_EQ(o.OutputOptions.Count(), 1);
    EXPECT_EQ(o.OutputOptions[0], "g=18");
    o.SetInputOption("safe", "0");
    EXPECT_EQ(o.InputOptions.Text(), "safe=0\n");
    // An empty value removes the line instead of leaving "g=" behind.
    o.SetAdvancedOption("g", "");
    EXPECT_EQ(o.OutputOptions.Count(), 0);
}

TEST(ConvertOptions, AssignCopiesOnlyTheListedProperties)
{
    TAVConvertOptions src;
    src.LimitFileSize = 1000;
    src.Synchronous = true;
    src.RateEmu = true;
    src.StartTime = 5;
    src.StreamMaps.Add("0:0");
    src.VideoOptions.ForceFPS = true;
    src.VideoOptions.FrameRate = TRational(30, 1);
    src.VideoOptions.SetPass(2);
    src.FilterOptions.ComplexFilters.Add("[0:v]null");
    src.AudioOptions.Bitrate = 224000;

    TAVConvertOptions dst;
    dst.AudioOptions.SetAudioSampleFmt(sfS32);
    dst.Assign(src);
    // The source changed LimitFileSize, Synchronous, RateEmu and ForceFPS too, but Assign leaves
    // these four at the target's own values. Adding one of them to Assign would break this block.
    EXPECT_EQ(dst.LimitFileSize, INT64_MAX);
    EXPECT_FALSE(dst.Synchronous);
    EXPECT_FALSE(dst.RateEmu);
    EXPECT_FALSE(dst.VideoOptions.ForceFPS);
    EXPECT_EQ(dst.StartTime, 5);
    EXPECT_EQ(dst.StreamMaps.Text(), "0:0\n");
    EXPECT_EQ(dst.VideoOptions.FrameRate.num, 30);
    EXPECT_EQ(dst.VideoOptions.Pass(), 2);
    EXPECT_EQ(dst.FilterOptions.ComplexFilters.Count(), 1);
    EXPECT_EQ(dst.AudioOptions.Bitrate, 224000);
    EXPECT_EQ(dst.AudioOptions.AudioSampleFmt(), sfS32);  // a source sfAuto does not reset it

    TAudioOptions audio;
    try {
        // Calling through the base type lets an object of another options class be passed, so the
        // mismatch has to be caught at run time, with both class names in the message.
        static_cast<TPersistent&>(audio).Assign(src.VideoOptions);
        ADD_FAILURE();
    } catch (const EAVError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TVideoOptions to a TAudioOptions");
    }
}

TEST(ConvertOptions, OptionLinesAreRoutedByTheLibrariesTables)
{
    struct Case { const char* key; bool codec; bool format; };
    const Case cases[] = {
        {"g", true, false},         // generic codec option
        {"preset", true, false},    // an encoder's private option
        {"movflags", false, true},  // a muxer's private option
        {"safe", false, true},      // a demuxer's private option
        {"probesize", false, true}, // generic format option
        {"nosuchoption", false, false},
    };
    for (const Case& c : cases) {
        AVDictionary* codec = nullptr;
        AVDictionary* format = nullptr;
        // The result is true when at least one dictionary took the option. An unknown key returns
        // false and must leave both dictionaries without an entry.
        EXPECT_EQ(RouteOption(c.key, "1", &codec, &format), c.codec || c.format) << c.key;
        EXPECT_EQ(av_dict_get(codec, c.key, nullptr, 0) != nullptr, c.codec) << c.key;
        EXPECT_EQ(av_dict_get(format, c.key, nullptr, 0) != nullptr, c.format) << c.key;
        // av_dict_free also sets the pointer to null.
        av_dict_free(&codec);
        av_dict_free(&format);
    }

    AVDictionary* codec = nullptr;
    AVDictionary* format = nullptr;
    RouteOption("flags", "+global_header", &codec, &format);
    // A flags value that starts with a plus is joined to the one already stored, so the second
    // call must not wipe out global_header.
    RouteOption("flags", "+cgop", &codec, &format);
    EXPECT_STREQ(av_dict_get(codec, "flags", nullptr, 0)->value, "+global_header+cgop");
    av_dict_free(&codec);
    av_dict_free(&format);
}
