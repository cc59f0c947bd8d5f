// Profiles driving real conversions: the program's four profiles give the
// files they promise, and a converter reused for another profile after a fresh
// set of options gives that profile's container.
#include "common/MediaMaker.h"
#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVCustomProfile.h"
#include "convert/TAVProfileList.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// What the callbacks reported about one run. The fields start as "nothing reported", so a run in
// which neither callback fires reads as not completed and not failed.
struct Outcome {
    bool completed = false;
    bool failed = false;
    std::string error;
};

// Converts in to out and collects the result. The two lambdas hold references to the local r, so
// they are good just for this call; a further run on the same converter has to come through here
// again, which replaces them.
Outcome RunTo(TAVConverter& c, const std::string& in, const std::string& out)
{
    Outcome r;
    c.InputFiles.Clear();
    c.OutputFiles.Clear();
    c.InputFiles.Add(in);
    c.OutputFiles.Add(out);
    // Set here and not in the fixture, because a test that assigns fresh options before the run
    // would drop it.
    c.ConvertOptions.Synchronous = true;
    c.OnComplete = [&](TAVConverter* s) {
        r.completed = true;
        r.failed = s->RunFailed();
    };
    c.OnError = [&](TAVConverter*, const std::string& msg, const std::string&, bool& handled) {
        r.failed = true;
        r.error = msg;
        handled = true;
    };
    c.Convert();
    EXPECT_TRUE(c.WaitFor(std::chrono::minutes(2)));
    return r;
}

class ProfileConvert : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir();
        source = *dir / "src.mkv";
        // The clip's values differ from those expected of the outputs: 320x240 at 25 fps with
        // 44100 Hz sound against 480x320, 30000/1001 fps and 48000 Hz. A profile value that did
        // not reach the output would show.
        MakeClip(source, {"testsrc2=size=320x240:rate=25:duration=2", "sine=frequency=440:sample_rate=44100:duration=2"},
                 {"libx264", "aac", "", {}, 0, 0});
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static TempDir* dir;
    static std::string source;

    TAVProfileList list;
    // p holds pointers to profiles in list, and c is given the address of d, so list and d have to
    // be declared before them.
    TMainProfiles p = FillMainProfiles(list);
    InlineDispatcher d;
    TAVConverter c{&d};
};
TempDir* ProfileConvert::dir = nullptr;
std::string ProfileConvert::source;

}  // namespace

TEST_F(ProfileConvert, EachMainProfileGivesItsFile)
{
    const double srcDuration = Probe(source).duration;
    struct Case {
        TAVCustomAudioProfile* profile;
        std::string format;  // as the demuxer names it
        std::string video;   // empty: audio only
        std::string audio;
    } cases[] = {
        {p.pfIPhone_mpeg4, "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", "aac"},
        {p.pfIPhone_264, "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac"},
        {p.pfAAC, "mov,mp4,m4a,3gp,3g2,mj2", "", "aac"},
        {p.pfMp3, "mp3", "", "mp3"},
    };
    // One converter for all four, as the main window uses it: each run starts
    // from fresh options, so the MP3 after the MP4 ones is a real MP3.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.profile->Description);
        c.ConvertOptions = TAVConvertOptions();
        ASSERT_TRUE(k.profile->ApplyProfile(c));
        const std::string out = *dir / ("out" + k.profile->Extension());
        // Three of the profiles write out.mp4; without this, a run that produced nothing could be
        // checked against the previous file.
        std::filesystem::remove(out);
        Outcome r = RunTo(c, source, out);
        ASSERT_TRUE(r.completed) << r.error;
        ASSERT_FALSE(r.failed) << r.error;

        MediaInfo info = Probe(out);
        EXPECT_EQ(info.format, k.format);
        EXPECT_NEAR(info.duration, srcDuration, 0.1);
        ASSERT_EQ(info.streams.size(), k.video.empty() ? 1u : 2u);
        const StreamInfo& a = info.streams.back();
        EXPECT_EQ(a.type, "audio");
        EXPECT_EQ(a.codec, k.audio);
        EXPECT_EQ(a.sampleRate, 48000);
        EXPECT_EQ(a.channels, 2);
        if (k.audio == "mp3") {
            EXPECT_EQ(a.bitRate, 192000);
        }
        if (!k.video.empty()) {
            const StreamInfo& v = info.streams.front();
            EXPECT_EQ(v.codec, k.video);
            EXPECT_EQ(v.width, 480);
            EXPECT_EQ(v.height, 320);
            // Cross-multiplied so that an unreduced rate still matches: 60000/2002 gives 60060000
            // on both sides.
            EXPECT_EQ(static_cast<int64_t>(v.frameRateNum) * 1001, static_cast<int64_t>(v.frameRateDen) * 30000);
        }
    }
}

TEST_F(ProfileConvert, MissingEncoderFailsWithItsName)
{
    TAVCustomAudioProfile amr;
    amr.AudioEncoder = AMR_NB;
    amr.SampleRate = 8000;
    // The error has to arrive through OnError during the run, and it does so just where FFmpeg is
    // built without libopencore_amrnb.
    amr.ApplyProfile(c);
    const std::string out = *dir / "out.amr";
    Outcome r = RunTo(c, source, out);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "Unknown Codec Name libopencore_amrnb");
}
