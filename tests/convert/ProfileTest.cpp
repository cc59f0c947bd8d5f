// Output profiles: what each writes into the converter's options, the list's
// ownership rules, and the INI persistence.
#include "convert/MainProfiles.h"
#include "convert/MessageBox.h"
#include "convert/TAVConverter.h"
#include "convert/TAVCustomProfile.h"
#include "convert/TAVImageProfile.h"
#include "convert/TAVProfileList.h"
#include "convert/TAVTargetProfile.h"
#include "convert/TAVX264Profile.h"
#include "convert/TIniFile.h"
#include "runtime/AVError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace vantelo;

namespace {

// Counts whole-line matches, so "g=15" is not found in "g=150". Unlike a lookup by name, this
// shows duplicates of an option, which the target profile tests rely on.
int CountLines(const TStringList& list, const std::string& line)
{
    int n = 0;
    for (const auto& l : list.Lines())
        n += l == line;
    return n;
}

// Compares field by field and leaves some options out, such as AudioDisable, FramePixFormat and
// MuxerOptions, so a difference there goes unnoticed. The aspect ratio is compared exactly, which
// works because both sides get it from the same profile setting. An option that a custom profile
// starts to write has to be added here to be covered by the INI round trip.
bool SameOptions(const TAVConvertOptions& a, const TAVConvertOptions& b)
{
    const auto& av = a.VideoOptions;
    const auto& bv = b.VideoOptions;
    const auto& aa = a.AudioOptions;
    const auto& ba = b.AudioOptions;
    return a.OutputOptions == b.OutputOptions && a.OutputFormat == b.OutputFormat && a.ThreadCount == b.ThreadCount &&
           av.VideoCodecName == bv.VideoCodecName && av.VideoDisable == bv.VideoDisable &&
           av.FrameWidth == bv.FrameWidth && av.FrameHeight == bv.FrameHeight && av.Bitrate == bv.Bitrate &&
           av.FrameAspectRatio == bv.FrameAspectRatio && av.Pass() == bv.Pass() &&
           av.FrameRate.num == bv.FrameRate.num && av.FrameRate.den == bv.FrameRate.den &&
           aa.AudioCodecName == ba.AudioCodecName && aa.Bitrate == ba.Bitrate &&
           aa.AudioSampleRate == ba.AudioSampleRate && aa.AudioChannels == ba.AudioChannels &&
           a.SubtitleOptions.SubtitleDisable == b.SubtitleOptions.SubtitleDisable;
}

// Gives a test its own list, filled with the main profiles, and a fresh converter. The list owns
// the profiles that p points to, and o is a reference into c, so it shows what ApplyProfile wrote
// without being fetched again.
class MainProfilesTest : public ::testing::Test {
protected:
    TAVProfileList list;
    TMainProfiles p = FillMainProfiles(list);
    InlineDispatcher d;
    TAVConverter c{&d};
    TAVConvertOptions& o = c.ConvertOptions;
};

}  // namespace

TEST_F(MainProfilesTest, ListHoldsFourProfilesInComboOrder)
{
    ASSERT_EQ(list.ProfileCount(), 4);
    const char* expected[][3] = {{"IPhone MPEG4 Video", ".mp4", "IPhone"},
                                 {"IPhone H264 Video", ".mp4", "IPhone"},
                                 {"AAC Audio", ".mp4", "Audio"},
                                 {"MP3 Audio", ".mp3", "Audio"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.Profiles(i)->Description, expected[i][0]);
        EXPECT_EQ(list.Profiles(i)->Extension(), expected[i][1]);
        EXPECT_EQ(list.Profiles(i)->Category, expected[i][2]);
        EXPECT_EQ(list.Profiles(i)->Index(), i);
    }
    EXPECT_EQ(list.Categories, (TStringList{"IPhone", "Audio"}));
    EXPECT_EQ(list.FindByDescription("MP3 Audio"), p.pfMp3);
    // The lookup is case-sensitive, unlike the section and key names of the INI file, and gives
    // null when nothing matches.
    EXPECT_EQ(list.FindByDescription("mp3 audio"), nullptr);
}

TEST_F(MainProfilesTest, IPhoneMpeg4WritesEveryOutputOption)
{
    o.VideoOptions.VideoDisable = true;  // left by an earlier audio profile
    ASSERT_TRUE(p.pfIPhone_mpeg4->ApplyProfile(c));
    EXPECT_EQ(o.VideoOptions.VideoCodecName, "mpeg4");
    EXPECT_EQ(o.AudioOptions.AudioCodecName, "aac");
    EXPECT_EQ(o.OutputFormat, "mp4");
    EXPECT_EQ(o.VideoOptions.Bitrate, 1000000);
    EXPECT_EQ(o.AudioOptions.Bitrate, 128000);
    EXPECT_EQ(o.AudioOptions.AudioSampleRate, 48000);
    EXPECT_EQ(o.AudioOptions.AudioChannels, 2);
    EXPECT_EQ(o.VideoOptions.FrameWidth, 480);
    EXPECT_EQ(o.VideoOptions.FrameHeight, 320);
    EXPECT_EQ(o.VideoOptions.FrameRate.num, 30000);
    EXPECT_EQ(o.VideoOptions.FrameRate.den, 1001);
    // The ratio is the profile's own setting and is not worked out from the frame size, which
    // would give 480 / 320 = 1.5.
    EXPECT_EQ(o.VideoOptions.FrameAspectRatio, 4.0f / 3.0f);
    EXPECT_EQ(o.VideoOptions.Pass(), 0);
    EXPECT_FALSE(o.VideoOptions.VideoDisable);
    EXPECT_FALSE(o.AudioOptions.AudioDisable);
    EXPECT_TRUE(o.SubtitleOptions.SubtitleDisable);
    EXPECT_EQ(o.OutputOptions, (TStringList{"maxrate=1000000", "qmin=3", "qmax=5", "bufsize=4096k", "g=300"}));
    EXPECT_EQ(p.pfIPhone_mpeg4->FrameSize(), fsIPhone);
    // The label 29.97 is a number of its own; 30000/1001 is 29.97003 and would fail this
    // comparison.
    EXPECT_DOUBLE_EQ(p.pfIPhone_mpeg4->VideoFrameRate(), 29.97);
}

TEST_F(MainProfilesTest, IPhoneH264KeepsSinglePassOverTheH264Extras)
{
    o.ThreadCount = 4;
    ASSERT_TRUE(p.pfIPhone_264->ApplyProfile(c));
    EXPECT_EQ(o.VideoOptions.VideoCodecName, "libx264");
    EXPECT_EQ(o.AudioOptions.AudioCodecName, "aac");
    EXPECT_EQ(o.OutputFormat, "mp4");
    EXPECT_EQ(o.VideoOptions.Pass(), 0);  // the extras set 1 on the way
    EXPECT_EQ(o.OutputOptions, (TStringList{"preset=faster", "mbd=rd", "level=41"}));
    EXPECT_EQ(o.ThreadCount, 4);  // libx264 is not forced to one thread
    EXPECT_EQ(o.VideoOptions.FrameRate.num, 30000);
    EXPECT_EQ(o.VideoOptions.FrameAspectRatio, 4.0f / 3.0f);

    // A profile that asks for the first pass gets it.
    p.pfIPhone_264->Pass = 1;
    p.pfIPhone_264->ApplyProfile(c);
    EXPECT_EQ(o.VideoOptions.Pass(), 1);
}

TEST_F(MainProfilesTest, AudioProfilesDisableVideoAndLeaveTheContainerAlone)
{
    // Leaves a video codec, the mp4 container and enabled video behind, so the checks after the
    // MP3 profile show which of them it touches.
    p.pfIPhone_264->ApplyProfile(c);
    ASSERT_TRUE(p.pfMp3->ApplyProfile(c));
    EXPECT_EQ(o.AudioOptions.AudioCodecName, "libmp3lame");
    EXPECT_EQ(o.AudioOptions.Bitrate, 192000);
    EXPECT_EQ(o.AudioOptions.AudioSampleRate, 48000);
    EXPECT_EQ(o.AudioOptions.AudioChannels, 2);
    EXPECT_TRUE(o.VideoOptions.VideoDisable);
    EXPECT_TRUE(o.SubtitleOptions.SubtitleDisable);
    EXPECT_EQ(o.OutputFormat, "mp4");  // F_NONE: what the previous profile left

    ASSERT_TRUE(p.pfAAC->ApplyProfile(c));
    EXPECT_EQ(o.AudioOptions.AudioCodecName, "aac");
    EXPECT_EQ(o.AudioOptions.Bitrate, 128000);
    EXPECT_TRUE(o.VideoOptions.VideoDisable);
}

TEST_F(MainProfilesTest, AudioStreamCopyKeepsTheCopy)
{
    o.AudioOptions.AudioStreamCopy = true;
    o.AudioOptions.AudioCodecName = "copy";
    p.pfIPhone_mpeg4->ApplyProfile(c);
    EXPECT_EQ(o.AudioOptions.AudioCodecName, "copy");
    // The profile asks for 128 kbit/s and, as an earlier test shows, for mp4. With stream copy on,
    // neither is written: the container is skipped together with the audio settings, and both stay
    // at the fresh converter's values.
    EXPECT_EQ(o.AudioOptions.Bitrate, 0);
    EXPECT_EQ(o.OutputFormat, "");
    EXPECT_EQ(o.VideoOptions.VideoCodecName, "mpeg4");  // the video part still applies
    EXPECT_FALSE(o.VideoOptions.VideoDisable);
}

TEST(CustomProfile, EncoderTablesAndThreadRule)
{
    struct Case {
        TCustomVideoEncoder encoder;
        const char* codec;
        const char* name;
        bool singleThread;
    } cases[] = {
        {H263, "h263", "H263", true},       {H264, "libx264", "H264", false},
        {MPEG4, "mpeg4", "MPEG4", false},   {WMV2, "wmv2", "WMV2", true},
        {MPEG2VIDEO, "mpeg2video", "MPEG2VIDEO", false}, {MSMPEGV3, "msmpeg4", "MSMPEGV3", false},
        {RV20, "rv20", "RV20", true},       {XVID, "libxvid", "XVID", false},
        {FLV, "flv", "FLV", true},          {VP8, "libvpx", "VP8", true},
        {HEVC, "libx265", "HEVC", false},
    };
    // A fresh converter for each encoder, because a thread count forced to 1 would stay at 1 and
    // spoil the cases after it.
    for (const Case& k : cases) {
        InlineDispatcher d;
        TAVConverter c(&d);
        c.ConvertOptions.ThreadCount = 3;
        TAVCustomVideoProfile p;
        p.VideoEncoder = k.encoder;
        p.ApplyProfile(c);
        EXPECT_EQ(c.ConvertOptions.VideoOptions.VideoCodecName, k.codec);
        EXPECT_EQ(p.VideoEncoderName(), k.name);
        EXPECT_EQ(c.ConvertOptions.ThreadCount, k.singleThread ? 1 : 3) << k.name;
        // Unset values leave the converter's own.
        EXPECT_EQ(c.ConvertOptions.VideoOptions.FrameRate.num, 0);
        EXPECT_EQ(c.ConvertOptions.VideoOptions.FrameAspectRatio, 0.0f);
    }

    // Rows are looked up by the enum's value, so they have to stay in the order of
    // TCustomAudioEncoder from AAC to VORBIS; an encoder put in the middle of the enum needs its
    // row at the same place.
    const char* audio[][2] = {{"aac", "AAC"},       {"wmav2", "WMAV2"},        {"ac3", "AC3"},
                              {"mp2", "MP2"},       {"libmp3lame", "MP3"},     {"pcm_s16le", "PCM_S16LE"},
                              {"real_144", "RA1"},  {"libopencore_amrnb", "AMR_NB"}, {"libvorbis", "VORBIS"}};
    for (int e = AAC; e <= VORBIS; ++e) {
        InlineDispatcher d;
        TAVConverter c(&d);
        TAVCustomAudioProfile p;
        p.AudioEncoder = static_cast<TCustomAudioEncoder>(e);
        p.ApplyProfile(c);
        EXPECT_EQ(c.ConvertOptions.AudioOptions.AudioCodecName, audio[e][0]);
        EXPECT_EQ(p.AudioEncoderName(), audio[e][1]);
        EXPECT_EQ(c.ConvertOptions.AudioOptions.AudioChannels, 1);  // mono1 by default
    }

    const char* formats[] = {"", "rm", "mp4", "asf", "avi", "3gp", "3g2", "flv", "mov",
                             "psp", "ipod", "svcd", "vcd", "vob", "dvd", "webm", "ac3", "matroska"};
    // EXPECT_STREQ compares the text; EXPECT_EQ on two C strings would compare their addresses.
    // The table is indexed by the enum, so F_NONE yields the empty name.
    for (int f = F_NONE; f <= F_MKV; ++f)
        EXPECT_STREQ(FormatName(static_cast<TCustomAVFormat>(f)), formats[f]);
}

TEST(CustomProfile, FrameRatesSizesAndBitRates)
{
    const int rates[][2] = {{0, 0}, {15000, 1001}, {20, 1}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}};
    // The labels are not quotients cut by one rule: 15000/1001 is 14.985 and appears as 14.99,
    // while 24000/1001 is 23.976 and appears as 23.97.
    const double labels[] = {0, 14.99, 20, 23.97, 24, 25, 29.97, 30};
    for (int r = rOriginal; r <= r30; ++r) {
        InlineDispatcher d;
        TAVConverter c(&d);
        // 7/1 is in no row of the table, so finding it after rOriginal shows that nothing was
        // written, and finding it after another rate would show a missed write.
        c.ConvertOptions.VideoOptions.FrameRate = TRational(7, 1);
        TAVCustomVideoProfile p;
        p.FrameRate = static_cast<TCustomFrameRate>(r);
        p.ApplyProfile(c);
        const int num = r == rOriginal ? 7 : rates[r][0];
        const int den = r == rOriginal ? 1 : rates[r][1];
        EXPECT_EQ(c.ConvertOptions.VideoOptions.FrameRate.num, num) << r;
        EXPECT_EQ(c.ConvertOptions.VideoOptions.FrameRate.den, den) << r;
        EXPECT_DOUBLE_EQ(p.VideoFrameRate(), labels[r]);
    }

    TAVCustomVideoProfile p;
    // FrameSize() matches the current width and height against the known sizes, so it follows a
    // change to these fields. 1000x1000 matches none and falls back to fsOriginal.
    p.FrameWidth = 1280;
    p.FrameHeight = 720;
    EXPECT_EQ(p.FrameSize(), fsHd720);
    p.FrameWidth = 852;
    p.FrameHeight = 480;
    EXPECT_EQ(p.FrameSize(), fsWvga);  // first of two equal sizes
    p.FrameWidth = p.FrameHeight = 1000;
    EXPECT_EQ(p.FrameSize(), fsOriginal);

    // Non-positive sizes leave the converter's; kbit/s become bit/s, rounded
    // and kept inside the options' range.
    InlineDispatcher d;
    TAVConverter c(&d);
    c.ConvertOptions.VideoOptions.FrameWidth = 640;
    c.ConvertOptions.VideoOptions.FrameHeight = 360;
    p.FrameWidth = 0;
    p.FrameHeight = -5;
    // Times 1000 this is 2147483000, just under the 32-bit limit of 2147483647, so it passes
    // unchanged. One more kbit/s gives 2147484000, which the later check expects to be held at the
    // limit.
    p.VideoBitrate = 2147483;
    // This is 96499.6 bit/s, which rounds to 96500; cutting off the fraction would give 96499.
    p.AudioBitrate = 96.4996;
    p.ApplyProfile(c);
    EXPECT_EQ(c.ConvertOptions.VideoOptions.FrameWidth, 640);
    EXPECT_EQ(c.ConvertOptions.VideoOptions.FrameHeight, 360);
    EXPECT_EQ(c.ConvertOptions.VideoOptions.Bitrate, 2147483000);
    EXPECT_EQ(c.ConvertOptions.AudioOptions.Bitrate, 96500);
    p.VideoBitrate = 2147484;
    // A negative bit rate is written as 0 over the 96500 left by the first call, where a negative
    // size leaves the converter's value in place.
    p.AudioBitrate = -3;
    p.ApplyProfile(c);
    EXPECT_EQ(c.ConvertOptions.VideoOptions.Bitrate, 2147483647);
    EXPECT_EQ(c.ConvertOptions.AudioOptions.Bitrate, 0);
}

TEST(CustomProfile, InvalidPassKeepsTheConvertersValue)
{
    std::vector<std::string> shown;
    // The handler captures the local shown by reference, so the previous one has to be back before
    // this test returns. It is restored ahead of the checks, since a failed ASSERT leaves the
    // function at once.
    TMessageBoxHandler old = SetEngineMessageHandler([&](const std::string& t) { shown.push_back(t); });
    InlineDispatcher d;
    TAVConverter c(&d);
    c.ConvertOptions.VideoOptions.SetPass(2);
    TAVCustomVideoProfile p;
    p.Pass = 7;
    p.ApplyProfile(c);
    SetEngineMessageHandler(old);
    EXPECT_EQ(c.ConvertOptions.VideoOptions.Pass(), 2);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "pass number can be only 0, 1, 2 or 3");
}

TEST(TargetProfile, SettingsPerStandard)
{
    // One profile and standard, with what the options should hold afterwards. An empty string, a 0
    // or a pixel format of -1 marks a setting that stays at the fresh converter's value: the DV50
    // row expects just a frame rate, a pixel format and its extension. The profiles come from
    // factories because the rows need different classes.
    struct Case {
        std::function<std::unique_ptr<TAVTargetProfile>()> make;
        TAVTarget target;
        const char *vcodec, *acodec, *format;
        int width, height, rateNum, rateDen, vbits, abits, sampleRate, channels, pixfmt;
        // The GOP line expected exactly once: 15 for pal, 18 for ntsc and film in the VCD, SVCD
        // and DVD rows. Null means that no g option of any value may be there.
        const char* gop;
        const char* extension;
    } cases[] = {
        {[] { return std::make_unique<TAVVcdProfile>(); }, pal, "mpeg1video", "mp2", "vcd", 352, 288, 25, 1,
         1150000, 224000, 44100, 2, -1, "g=15", ".mpg"},
        {[] { return std::make_unique<TAVVcdProfile>(); }, ntsc, "mpeg1video", "mp2", "vcd", 352, 240, 30000, 1001,
         1150000, 224000, 44100, 2, -1, "g=18", ".mpg"},
        {[] { return std::make_unique<TAVSVcdProfile>(); }, film, "mpeg2video", "mp2", "svcd", 480, 480, 24000, 1001,
         2040000, 224000, 44100, 0, -1, "g=18", ".mpg"},
        {[] { return std::make_unique<TAVDvdProfile>(); }, pal, "mpeg2video", "ac3", "dvd", 720, 576, 25, 1,
         6000000, 448000, 48000, 0, -1, "g=15", ".vob"},
        {[] { return std::make_unique<TAVDvProfile>(); }, pal, "", "", "dv", 720, 576, 25, 1, 0, 0, 48000, 2,
         AV_PIX_FMT_YUV420P, nullptr, ".dv"},
        {[] { return std::make_unique<TAVDvProfile>(); }, ntsc, "", "", "dv", 720, 480, 30000, 1001, 0, 0, 48000, 2,
         AV_PIX_FMT_YUV411P, nullptr, ".dv"},
        {[] { return std::make_unique<TAVDv50Profile>(); }, film, "", "", "", 0, 0, 24000, 1001, 0, 0, 0, 0,
         AV_PIX_FMT_YUV422P, nullptr, ".dv"},
    };
    for (const Case& k : cases) {
        InlineDispatcher d;
        TAVConverter c(&d);
        auto p = k.make();
        p->Target = k.target;
        ASSERT_TRUE(p->ApplyProfile(c));
        const auto& o = c.ConvertOptions;
        SCOPED_TRACE(p->Description + " target " + std::to_string(k.target));
        EXPECT_EQ(p->Extension(), k.extension);
        EXPECT_EQ(o.VideoOptions.VideoCodecName, k.vcodec);
        EXPECT_EQ(o.AudioOptions.AudioCodecName, k.acodec);
        EXPECT_EQ(o.OutputFormat, k.format);
        EXPECT_EQ(o.VideoOptions.FrameWidth, k.width);
        EXPECT_EQ(o.VideoOptions.FrameHeight, k.height);
        EXPECT_EQ(o.VideoOptions.FrameRate.num, k.rateNum);
        EXPECT_EQ(o.VideoOptions.FrameRate.den, k.rateDen);
        EXPECT_EQ(o.VideoOptions.Bitrate, k.vbits);
        EXPECT_EQ(o.AudioOptions.Bitrate, k.abits);
        EXPECT_EQ(o.AudioOptions.AudioSampleRate, k.sampleRate);
        EXPECT_EQ(o.AudioOptions.AudioChannels, k.channels);
        EXPECT_EQ(o.VideoOptions.FramePixFormat, k.pixfmt);
        if (k.gop)
            EXPECT_EQ(CountLines(o.OutputOptions, k.gop), 1);
        else
            EXPECT_EQ(o.OutputOptions.IndexOfName("g"), -1);
    }
}

TEST(TargetProfile, VcdTwiceLeavesTwoGopLinesAndOneOfEachOtherOption)
{
    InlineDispatcher d;
    TAVConverter c(&d);
    TAVVcdProfile vcd;
    vcd.ApplyProfile(c);
    vcd.ApplyProfile(c);
    const auto& o = c.ConvertOptions;
    EXPECT_EQ(CountLines(o.OutputOptions, "g=15"), 2);
    // Two g lines plus one each of maxrate, minrate, bufsize, packetsize and muxrate make 7: the
    // second call replaced those five by name and appended g again.
    EXPECT_EQ(o.OutputOptions.Count(), 7);
    EXPECT_EQ(o.OutputOptions.Values("maxrate"), "1150000");
    EXPECT_EQ(o.OutputOptions.Values("minrate"), "1150000");
    EXPECT_EQ(o.OutputOptions.Values("bufsize"), "327680");
    EXPECT_EQ(o.OutputOptions.Values("packetsize"), "2324");
    EXPECT_EQ(o.OutputOptions.Values("muxrate"), "1411200");
    EXPECT_FLOAT_EQ(o.MuxerOptions.MuxPreload, 0.44f);

    // Goes over the VCD options in the same converter: minrate changes from 1150000 to 0, while a
    // third g=15 joins the two that are there.
    TAVSVcdProfile svcd;
    svcd.ApplyProfile(c);
    EXPECT_EQ(o.OutputOptions.Values("scan_offset"), "1");
    EXPECT_EQ(o.OutputOptions.Values("minrate"), "0");
    EXPECT_EQ(CountLines(o.OutputOptions, "g=15"), 3);
}

TEST(OtherProfiles, ImageAndX264)
{
    InlineDispatcher d;
    TAVConverter c(&d);
    c.ConvertOptions.ThreadCount = 8;
    TAVImageProfile image;
    EXPECT_EQ(image.Description, "Image Sequence Profile");
    EXPECT_EQ(image.Extension(), "");
    image.ApplyProfile(c);
    EXPECT_EQ(c.ConvertOptions.ThreadCount, 1);

    TAVX264Profile x264;
    EXPECT_EQ(x264.Description, "H264 Profile");
    EXPECT_EQ(x264.Extension(), ".mp4");
    x264.ApplyProfile(c);
    EXPECT_EQ(c.ConvertOptions.OutputOptions.Values("preset"), "medium");
    x264.preset = veryslow;
    x264.ApplyProfile(c);
    // The whole list is one line, so the second call replaced preset=medium, and the image profile
    // before it added no output option.
    EXPECT_EQ(c.ConvertOptions.OutputOptions, (TStringList{"preset=veryslow"}));
}

TEST(ProfileList, OwnershipOrderAndClear)
{
    auto list = std::make_unique<TAVProfileList>();
    // Add takes over the object and returns a plain pointer of the concrete type, which stays
    // valid as long as the profile exists.
    TAVVcdProfile* vcd = list->Add(std::make_unique<TAVVcdProfile>());
    TAVCustomAudioProfile* audio = list->Add(std::make_unique<TAVCustomAudioProfile>());
    TAVCustomVideoProfile* video = list->Add(std::make_unique<TAVCustomVideoProfile>());
    TAVX264Profile* x264 = list->Add(std::make_unique<TAVX264Profile>());
    EXPECT_EQ(vcd->ProfileList(), list.get());
    EXPECT_EQ(x264->Index(), 3);

    // Index moves with clamping.
    x264->SetIndex(-4);
    EXPECT_EQ(x264->Index(), 0);
    EXPECT_EQ(vcd->Index(), 1);
    // The order is now x264, vcd, audio, video. 99 is cut to the last place, which moves audio
    // behind video: x264, vcd, video, audio.
    audio->SetIndex(99);
    EXPECT_EQ(audio->Index(), 3);
    EXPECT_EQ(video->Index(), 2);

    // A profile freed elsewhere leaves the list.
    delete x264;
    // The destructor takes the profile out of the list, so the list does not free it again, and
    // vcd moves down from 1 to 0.
    EXPECT_EQ(list->ProfileCount(), 3);
    EXPECT_EQ(vcd->Index(), 0);

    // Clear frees only the custom profiles.
    list->Clear();
    // audio and video are gone, and their pointers must not be used from here on; the target
    // profile vcd stays.
    ASSERT_EQ(list->ProfileCount(), 1);
    EXPECT_EQ(list->Profiles(0), vcd);
    EXPECT_THROW(list->Profiles(1), EAVError);
    EXPECT_THROW(list->Profiles(-1), EAVError);

    // Moving between lists; taking a profile out hands it back.
    TAVProfileList other;
    // This is a move: the profile leaves the first list and other becomes its owner, so it does
    // not end up in both.
    vcd->SetProfileList(&other);
    EXPECT_EQ(list->ProfileCount(), 0);
    EXPECT_EQ(other.Profiles(0), vcd);
    EXPECT_EQ(vcd->ProfileList(), &other);
    std::unique_ptr<TAVProfile> back = other.RemoveProfile(vcd);
    EXPECT_EQ(back.get(), vcd);
    EXPECT_EQ(vcd->ProfileList(), nullptr);
    EXPECT_EQ(vcd->Index(), -1);
    vcd->SetIndex(3);  // no list, no effect
    EXPECT_EQ(other.RemoveProfile(vcd), nullptr);
    // With no list to hand it over, the profile still belongs to back. Joining other here would
    // give it two owners and free it twice, so the call throws; the way in is Add with the
    // unique_ptr.
    EXPECT_THROW(vcd->SetProfileList(&other), EAVError);

    // The list frees what it still owns (checked by the sanitizer build).
    list->Add(std::make_unique<TAVDvProfile>());
    list->Add(std::move(back));
    list.reset();
}

TEST(ProfileList, SettingAnEntryCopiesIntoTheExistingProfile)
{
    TAVProfileList list;
    TMainProfiles p = FillMainProfiles(list);
    TAVCustomVideoProfile src;
    src.Description = "Small";
    src.SetExtension(".mkv");
    src.FrameWidth = 320;
    src.VideoEncoder = VP8;
    src.Options.Add("crf=30");
    list.SetProfiles(1, src);
    // Still the same object, so pointers kept elsewhere, such as those in p, stay usable.
    EXPECT_EQ(list.Profiles(1), p.pfIPhone_264);
    EXPECT_EQ(p.pfIPhone_264->Description, "Small");
    EXPECT_EQ(p.pfIPhone_264->Extension(), ".mkv");
    EXPECT_EQ(p.pfIPhone_264->FrameWidth, 320);
    EXPECT_EQ(p.pfIPhone_264->VideoEncoder, VP8);
    EXPECT_EQ(p.pfIPhone_264->Options, (TStringList{"crf=30"}));

    // An audio profile takes the audio part of a video one.
    list.SetProfiles(2, src);
    EXPECT_EQ(p.pfAAC->Description, "Small");
    EXPECT_EQ(p.pfAAC->Options, (TStringList{"crf=30"}));
}

TEST(ProfileIni, ListRoundTripAppliesIdentically)
{
    TAVProfileList saved;
    TMainProfiles p = FillMainProfiles(saved);
    // Texts that need quoting in comma text and in the file.
    p.pfIPhone_mpeg4->Options.Add("metadata=title=A, \"quoted\" clip");
    p.pfIPhone_mpeg4->Options.Add("x264-params=a=1:b=2");
    // Outer blanks, an = and a ; are characters that an INI reader may trim, split at or take for
    // a comment.
    p.pfMp3->Description = "  MP3 = Audio ; 192 ";
    p.pfAAC->AudioBitrate = 95.5;
    p.pfIPhone_264->Pass = 1;
    auto extra = std::make_unique<TAVCustomVideoProfile>();
    extra->Description = "Extra";
    extra->VideoEncoder = HEVC;
    extra->FrameRate = r24;
    extra->FrameAspectRatio = AR4_3;
    saved.Add(std::move(extra));

    const auto path = std::filesystem::temp_directory_path() / ("vantelo-profiles-" + std::to_string(getpid()) + ".ini");
    {
        TIniFile ini(path.string());
        saved.SaveToFile(ini);
        ini.UpdateFile();
    }
    TIniFile ini(path.string());
    // The constructor has read the file by now, and the reads below come from memory.
    std::filesystem::remove(path);
    EXPECT_EQ(ini.ReadString("profile", "description3", ""), "  MP3 = Audio ; 192 ");
    // The default is the opposite of the expected value in both calls, so a missing key fails the
    // test.
    EXPECT_TRUE(ini.ReadBool("Profile", "IsVideo0", false));
    EXPECT_FALSE(ini.ReadBool("Profile", "IsVideo2", true));

    // Into an empty list: custom profiles are made from the file.
    TAVProfileList loaded;
    loaded.LoadFromFile(ini);
    ASSERT_EQ(loaded.ProfileCount(), saved.ProfileCount());
    for (int i = 0; i < saved.ProfileCount(); ++i) {
        SCOPED_TRACE(saved.Profiles(i)->Description);
        TAVProfile* a = saved.Profiles(i);
        TAVProfile* b = loaded.Profiles(i);
        EXPECT_EQ(b->Description, a->Description);
        EXPECT_EQ(b->Extension(), a->Extension());
        EXPECT_EQ(b->Category, a->Category);
        EXPECT_EQ(dynamic_cast<TAVCustomVideoProfile*>(b) != nullptr,
                  dynamic_cast<TAVCustomVideoProfile*>(a) != nullptr);
        InlineDispatcher d;
        TAVConverter ca(&d), cb(&d);
        a->ApplyProfile(ca);
        b->ApplyProfile(cb);
        EXPECT_TRUE(SameOptions(ca.ConvertOptions, cb.ConvertOptions));
    }
    // SameOptions looks at the result of applying; this compares the stored lines themselves, with
    // the commas and quotes added above. The cast holds because entry 0 is a video profile, which
    // is also an audio one.
    EXPECT_EQ(static_cast<TAVCustomAudioProfile*>(loaded.Profiles(0))->Options,
              p.pfIPhone_mpeg4->Options);

    // Into a list that has them already: values are replaced, no profile added.
    TAVProfileList again;
    FillMainProfiles(again);
    again.LoadFromFile(ini);
    // The four entries are overwritten in place, and Extra, which has no counterpart at index 4,
    // is created: 4 + 1 = 5.
    EXPECT_EQ(again.ProfileCount(), 5);
    EXPECT_EQ(again.Profiles(3)->Description, "  MP3 = Audio ; 192 ");
}

TEST(ProfileIni, DamagedValuesKeepTheProfilesOwn)
{
    TIniFile ini;
    // A mix of bad and good values. 42, -1 and 9 are out of range, and "forty" and "x" are not
    // numbers, so the profile's own values stay. 1,5 is read as 1.5, with the comma as decimal
    // sign, and FrameRate0=3 is a valid index that gives r2397.
    ini.SetText("; written by hand\n[profile]\nDescription0=Odd\nAudioEncoder0=42\nFormat0=-1\n"
                "SampleRate0=forty\nAudioBitrate0=1,5\nFrameRate0=3\nVideoEncoder0=x\nPass0=9\n"
                "garbage line\nIsVideo0=1\n[Other]\nKey=V\n");
    TAVCustomVideoProfile p;
    p.SampleRate = 22050;
    p.AudioEncoder = MP2;
    p.Format = F_AVI;
    p.VideoEncoder = FLV;
    p.Pass = 2;
    p.LoadFromFile(ini, 0);
    EXPECT_EQ(p.Description, "Odd");
    EXPECT_EQ(p.AudioEncoder, MP2);
    EXPECT_EQ(p.Format, F_AVI);
    EXPECT_EQ(p.SampleRate, 22050);
    EXPECT_DOUBLE_EQ(p.AudioBitrate, 1.5);
    EXPECT_EQ(p.FrameRate, r2397);
    EXPECT_EQ(p.VideoEncoder, FLV);
    EXPECT_EQ(p.Pass, 2);

    // Comments and unknown lines survive a rewrite; names ignore case.
    ini.WriteString("PROFILE", "description0", "New");
    const std::string text = ini.Text();
    EXPECT_NE(text.find("; written by hand\n"), std::string::npos);
    EXPECT_NE(text.find("garbage line\n"), std::string::npos);
    EXPECT_NE(text.find("Description0=New\n"), std::string::npos);
    EXPECT_EQ(ini.ReadString("other", "KEY", ""), "V");
    // A line break in a value would start a new line in the file, so it is turned into a blank.
    ini.WriteString("Profile", "Multi", "two\nlines");
    EXPECT_EQ(ini.ReadString("Profile", "Multi", ""), "two lines");
}

TEST(ProfileIni, FileErrorsAreReportedAndNothingIsTruncated)
{
    const auto dir = std::filesystem::temp_directory_path() / ("vantelo-ini-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "p.ini";
    {
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // the file is read.
        std::ofstream(path) << "[Profile]\nDescription0=Kept\n";
    }
    // A folder in the file's place cannot be read or replaced.
    EXPECT_THROW(TIniFile((dir).string()), EAVError);
    TIniFile ini(path.string());
    ini.WriteString("Profile", "Description0", "Changed");
    // Takes write access away from the folder and not from the file, so the update has to fail by
    // being unable to create or replace an entry there.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool writable = access(dir.c_str(), W_OK) == 0;  // root ignores permissions
    if (!writable) {
        EXPECT_THROW(ini.UpdateFile(), EAVError);
        EXPECT_EQ(TIniFile(path.string()).ReadString("Profile", "Description0", ""), "Kept");
    }
    // Needed both for the update below and for remove_all at the end.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(path.string()).ReadString("Profile", "Description0", ""), "Changed");
    // The one entry is p.ini: neither the refused nor the successful update left a temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // A folder where the file should go: reported, and no temporary file left.
    TIniFile blocked((dir / "sub").string());
    // Created after the constructor ran, since that throws on a folder. The x inside makes sub
    // non-empty, so a rename cannot replace it.
    std::filesystem::create_directories(dir / "sub" / "x");
    blocked.WriteString("Profile", "Description0", "X");
    EXPECT_THROW(blocked.UpdateFile(), EAVError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
    std::filesystem::remove_all(dir);
    EXPECT_THROW(TIniFile().UpdateFile(), EAVError);
}
