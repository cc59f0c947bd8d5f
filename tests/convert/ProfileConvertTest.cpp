// Profiles driving real conversions: the program's four profiles give the
// files they promise, and a converter reused for another profile after a fresh
// set of options gives that profile's container.
#include "common/MediaMaker.h"
#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVCustomProfile.h"
#include "convert/TAVProfileList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// What one run reported. Tests check completed and failed together, since a run can reach
// OnComplete and still have failed; error is filled by OnError alone and stays empty otherwise.
struct Outcome {
    bool completed = false;
    bool failed = false;
    std::string error;
};

// Runs c once from in to out with whatever options the caller has put on it. The file lists are
// cleared first because tests reuse one converter, and Add would otherwise append to the last
// run's files.
Outcome RunTo(TAVConverter& c, const std::string& in, const std::string& out)
{
    Outcome r;
    c.InputFiles.Clear();
    c.OutputFiles.Clear();
    c.InputFiles.Add(in);
    c.OutputFiles.Add(out);
    // Set here rather than once per converter: callers replace ConvertOptions as a whole between
    // runs, which would drop it.
    c.ConvertOptions.Synchronous = true;
    // Both callbacks write to the local r and stay on c after the return; the next call replaces
    // them before it converts.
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
    // EXPECT, not ASSERT: a fatal assertion needs a function that returns void.
    EXPECT_TRUE(c.WaitFor(std::chrono::minutes(2)));
    return r;
}

// The source clip is made once for the suite, while the members below are built anew for each
// test.
class ProfileConvert : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir();
        source = *dir / "src.mkv";
        // Size, frame rate and sample rate all differ from what the profile test expects (320x240,
        // 25 fps and 44100 Hz against 480x320, 30000/1001 and 48000 Hz), so a stream passed
        // through unchanged would fail it.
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

    // Declaration order matters: p is filled from list, and c holds a pointer to d, so d must be
    // built before c and outlive it.
    TAVProfileList list;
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
        // Profiles with the same extension share this path; a file left by an earlier case must
        // not pass for this one's.
        std::filesystem::remove(out);
        Outcome r = RunTo(c, source, out);
        ASSERT_TRUE(r.completed) << r.error;
        ASSERT_FALSE(r.failed) << r.error;

        MediaInfo info = Probe(out);
        EXPECT_EQ(info.format, k.format);
        EXPECT_NEAR(info.duration, srcDuration, 0.1);
        ASSERT_EQ(info.streams.size(), k.video.empty() ? 1u : 2u);
        // Audio comes last in both layouts: after the video stream, or as the sole stream.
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
            // Compares with 30000/1001 by cross-multiplying, so nothing is rounded and an
            // unreduced fraction passes too. 25/1 would give 25025 against 30000.
            EXPECT_EQ(static_cast<int64_t>(v.frameRateNum) * 1001, static_cast<int64_t>(v.frameRateDen) * 30000);
        }
    }
}

// Needs an FFmpeg build without this AMR encoder; the failure must arrive through OnError with the
// encoder's name in its text.
TEST_F(ProfileConvert, MissingEncoderFailsWithItsName)
{
    TAVCustomAudioProfile amr;
    amr.AudioEncoder = AMR_NB;
    amr.SampleRate = 8000;
    amr.ApplyProfile(c);
    const std::string out = *dir / "out.amr";
    Outcome r = RunTo(c, source, out);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "Unknown Codec Name libopencore_amrnb");
}

namespace {

// What the ffprobe tool says of the first video stream: "profile pix_fmt level".
std::string FfprobeVideo(const std::string& path)
{
    // Prints bare values, one per line, in ffprobe's own field order. Joined by spaces they read
    // like "High yuv420p 30 ". Errors land in the same string, so a failed probe shows up in the
    // assertion's message.
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=profile,pix_fmt,level "
                            "-of default=nw=1:nk=1 '" + path + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    for (char& ch : out)
        if (ch == '\n')
            ch = ' ';
    return out;
}

}  // namespace

TEST_F(ProfileConvert, PhoneProfilesPlayOnPhonesAndKeepThePicturesShape)
{
    if (std::system("ffprobe -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs the ffprobe tool";
    // White pictures: a wide RGB one (PNG pictures), a 4:3 4:4:4 H.264 one.
    const std::string wide = *dir / "wide.mkv", full = *dir / "full444.mkv";
    MakeClip(wide, {"color=c=white:size=320x180:rate=25:duration=1"}, {"png", "", "", {}, 0, 0});
    MakeClip(full, {"color=c=white:size=320x240:rate=25:duration=1,format=yuv444p"}, {"libx264", "", "", {}, 0, 0});
    // Makes sure the source really is 4:4:4; otherwise the yuv420p check below would prove
    // nothing.
    ASSERT_EQ(FfprobeVideo(full).substr(0, 10), "High 4:4:4");
    struct Case {
        std::string source;
        // At 4:3, 320 rows correspond to a width of 426.7, and a 16:9 picture that wide is 240
        // rows high: (320 - 240) / 2 = 40. A 4:3 picture fills the frame.
        int blackRows;  // at the top and the bottom of the 480x320 frame shown at 4:3
    } cases[] = {{wide, 40}, {full, 0}};
    for (TAVCustomVideoProfile* profile : {p.pfIPhone_264, p.pfIPhone_mpeg4})
        for (const Case& k : cases) {
            SCOPED_TRACE(profile->Description + " from " + k.source);
            c.ConvertOptions = TAVConvertOptions();
            ASSERT_TRUE(profile->ApplyProfile(c));
            const std::string out = *dir / "phone.mp4";
            std::filesystem::remove(out);
            Outcome r = RunTo(c, k.source, out);
            ASSERT_TRUE(r.completed && !r.failed) << r.error;
            if (profile == p.pfIPhone_264) {
                const std::string probe = FfprobeVideo(out);
                int level = 0;
                char name[64] = {};
                // %63s stops at a space, so a profile name of several words, or another pixel
                // format, yields fewer than 2 matches and fails.
                ASSERT_EQ(std::sscanf(probe.c_str(), "%63s yuv420p %d", name, &level), 2) << probe;
                EXPECT_TRUE(std::string(name) == "High" || std::string(name) == "Main") << probe;
                EXPECT_GT(level, 0);
                EXPECT_LE(level, 41);
            }
            int frames = 0;
            ForEachVideoFrame(out, [&](const uint8_t* bgra, int w, int h, double) {
                // The increment comes first so that each frame is counted, though only the first
                // is measured. A wrong size skips the pixel reads here and fails the size checks
                // after the loop.
                if (frames++ || w != 480 || h != 320)
                    return;
                // Green byte of a BGRA pixel, enough to tell white from black.
                auto grey = [&](int x, int y) { return bgra[(size_t(y) * w + x) * 4 + 1]; };
                // Columns near both edges and in the middle, so bars at the sides fail too. With
                // 40 black rows, rows 44 and 275 must be white, 36 and 283 black; the 4-row margin
                // and loose limits allow for blur from scaling and encoding.
                for (int x : {2, 240, 477}) {
                    EXPECT_GT(grey(x, k.blackRows + 4), 200) << x;
                    EXPECT_GT(grey(x, 319 - k.blackRows - 4), 200) << x;
                    // Without bars the rows would be -4 and 323, outside the picture.
                    if (k.blackRows) {
                        EXPECT_LT(grey(x, k.blackRows - 4), 40) << x;
                        EXPECT_LT(grey(x, 319 - k.blackRows + 4), 40) << x;
                    }
                }
            });
            // With no frames decoded, the pixel checks above would never have run.
            EXPECT_GT(frames, 0);
            const MediaInfo info = Probe(out);
            EXPECT_EQ(info.streams.front().width, 480);
            EXPECT_EQ(info.streams.front().height, 320);
        }
}
