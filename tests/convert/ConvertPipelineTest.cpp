// End-to-end conversions through TAVConverter on media made by the test helper:
// transcoding, stream copy, concat joins, maps, complex graphs, rotation and
// mid-stream format changes.
#include "ConvertTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/resource.h>

#include <csignal>

#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace vantelo;
using namespace vantelo::testmedia;

// Runs whole conversions on small generated media and reads the results back through the
// libraries, so the checks rest mainly on the written file. Typically a clip or a lavfi
// description becomes the input, options are set on a TAVConverter, RunToEnd returns a RunResult,
// and Probe, PacketSizes or ForEachVideoFrame examine the output. A run can fail during setup,
// where it never completes, or later, where an error is still followed by completion. The two
// statistics tests change process-wide state, such as the working folder, TMPDIR or the file size
// limit, and restore it.
TEST(ConvertPipeline, TranscodesToSmallerMpeg4WithAacAtNtscRate)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    MakeClip(src, {"testsrc2=size=1920x1080:rate=25:duration=10", "sine=frequency=440:sample_rate=44100:duration=10"});
    MediaInfo in = Probe(src);
    ASSERT_EQ(in.streams.size(), 2u);
    EXPECT_EQ(in.streams[0].codec, "h264");
    EXPECT_EQ(in.streams[0].width, 1920);
    EXPECT_EQ(in.streams[1].codec, "aac");

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(src);
    c.OutputFiles.Add(dir / "out.mp4");
    auto& o = c.ConvertOptions;
    o.VideoOptions.VideoCodecName = "mpeg4";
    o.AudioOptions.AudioCodecName = "aac";
    o.VideoOptions.FrameWidth = 480;
    o.VideoOptions.FrameHeight = 320;
    o.VideoOptions.FrameRate = TRational(30000, 1001);
    o.VideoOptions.Bitrate = 1000000;
    o.AudioOptions.Bitrate = 96000;  // "b" must not reach the audio encoder
    RunResult r = RunToEnd(c);
    ASSERT_TRUE(r.completed) << r.error;
    EXPECT_FALSE(r.failed) << r.error;
    // The video Bitrate property is readable as the "b" line of OutputOptions, and the run must
    // not use that line up.
    EXPECT_EQ(c.ConvertOptions.OutputOptions.Values("b"), "1000000");  // stays for later runs

    MediaInfo out = Probe(dir / "out.mp4");
    ASSERT_EQ(out.streams.size(), 2u);
    EXPECT_EQ(out.streams[0].codec, "mpeg4");
    EXPECT_EQ(out.streams[0].width, 480);
    EXPECT_EQ(out.streams[0].height, 320);
    // Cross-multiplying compares the two fractions exactly: 60000/2002 would pass just like
    // 30000/1001, and no rounding to 29.97 enters.
    EXPECT_EQ(int64_t(out.streams[0].frameRateNum) * 1001, int64_t(out.streams[0].frameRateDen) * 30000);
    EXPECT_EQ(out.streams[1].codec, "aac");
    EXPECT_EQ(out.streams[1].sampleRate, 44100);
    // The slack is one output frame, about 33 ms.
    EXPECT_NEAR(out.duration, in.duration, 1001.0 / 30000);
    EXPECT_NEAR(static_cast<double>(out.streams[0].bitRate), 1000000.0, 200000.0);
    // Both rates may miss their target by 20 percent, here 76800 to 115200. An audio encoder that
    // had been given the video's 1000000 would land far outside.
    EXPECT_NEAR(static_cast<double>(out.streams[1].bitRate), 96000.0, 19200.0);
}

TEST(ConvertPipeline, StreamCopyRemuxKeepsEveryPacketUnchanged)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    MakeClip(src, {"testsrc2=size=320x240:rate=25:duration=2", "sine=frequency=440:sample_rate=48000:duration=2"});

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(src);
    c.OutputFiles.Add(dir / "out.mkv");
    c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
    c.ConvertOptions.AudioOptions.AudioStreamCopy = true;
    // A name that no encoder has: copying must never look an encoder up.
    c.ConvertOptions.VideoOptions.VideoCodecName = "no-such-encoder";
    RunResult r = RunToEnd(c);
    ASSERT_TRUE(r.completed) << r.error;
    ASSERT_FALSE(r.failed) << r.error;

    MediaInfo in = Probe(src, true), out = Probe(dir / "out.mkv", true);
    ASSERT_EQ(out.format, "matroska,webm");
    ASSERT_EQ(out.streams.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.streams[i].codec, in.streams[i].codec);
        EXPECT_EQ(out.streams[i].packets, in.streams[i].packets) << "stream " << i;
        // Comparing the whole list of sizes in order finds a packet that changed length, which the
        // equal count above cannot show.
        EXPECT_EQ(PacketSizes(dir / "out.mkv", static_cast<int>(i)), PacketSizes(src, static_cast<int>(i)));
    }
}

TEST(ConvertPipeline, ConcatListJoinsClipsWithRisingTimestamps)
{
    TempDir dir;
    for (const char* name : {"a.mp4", "b.mp4"})
        MakeClip(dir / name, {"testsrc2=size=320x240:rate=25:duration=2", "sine=sample_rate=48000:duration=2"});
    const std::string list = dir / "concat.txt";
    // The stream is a temporary that is closed at the end of this statement, so the list is fully
    // on disk before the converter opens it.
    std::ofstream(list) << "file '" << (dir / "a.mp4") << "'\nfile '" << (dir / "b.mp4") << "'\n";

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(list);
    // The concat demuxer recognises a list by itself only when it opens with an "ffconcat version"
    // line. This list has none, so the format must be named.
    c.ConvertOptions.InputFormats.Add("concat");
    // By default the concat demuxer refuses absolute paths, and safe=0 lets the list name its
    // clips by full path.
    c.ConvertOptions.SetInputOption("safe", "0");
    c.OutputFiles.Add(dir / "joined.mp4");
    c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
    c.ConvertOptions.AudioOptions.AudioStreamCopy = true;
    RunResult r = RunToEnd(c);
    ASSERT_TRUE(r.completed) << r.error;
    ASSERT_FALSE(r.failed) << r.error;

    // The expected length is measured on the clips rather than taken as 4 s, because coded audio
    // comes in whole frames and a clip need not last exactly 2 s.
    const double expected = Probe(dir / "a.mp4").duration + Probe(dir / "b.mp4").duration;
    MediaInfo out = Probe(dir / "joined.mp4");
    EXPECT_NEAR(out.duration, expected, 0.1);
    for (int s = 0; s < 2; ++s) {
        std::vector<double> t = PacketTimes(dir / "joined.mp4", s);
        // Guards the loop below, which would pass without checking anything if there were fewer
        // than two packets.
        ASSERT_GT(t.size(), 10u);
        for (size_t i = 1; i < t.size(); ++i)
            ASSERT_GT(t[i], t[i - 1]) << "stream " << s << " packet " << i;
    }
}

TEST(ConvertPipeline, MapsTakeAudioOfFirstFileThenVideoOfSecond)
{
    TempDir dir;
    MakeClip(dir / "audio.m4a", {"sine=sample_rate=48000:duration=1"});
    MakeClip(dir / "video.mp4", {"testsrc2=size=160x120:rate=25:duration=1"});

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(dir / "audio.m4a");
    c.InputFiles.Add(dir / "video.mp4");
    // A map line reads "file:stream", and the output streams follow the order of the lines. Audio
    // therefore becomes stream 0 here, although video would be the more usual first stream.
    c.ConvertOptions.StreamMaps.Add("0:0");
    c.ConvertOptions.StreamMaps.Add("1:0");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.OutputFiles.Add(dir / "new/folder/merged.mp4");  // missing folders are made
    RunResult r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;

    MediaInfo out = Probe(dir / "new/folder/merged.mp4");
    ASSERT_EQ(out.streams.size(), 2u);
    EXPECT_EQ(out.streams[0].type, "audio");
    EXPECT_EQ(out.streams[1].type, "video");
    EXPECT_NEAR(out.duration, 1.0, 0.1);
}

TEST(ConvertPipeline, MapLineMatchingTwoStreamsKeepsLaterEntries)
{
    TempDir dir;
    MakeClip(dir / "av.mp4", {"testsrc2=size=160x120:rate=25:duration=1", "sine=sample_rate=48000:duration=1"});
    MakeClip(dir / "a.m4a", {"sine=frequency=1000:sample_rate=48000:duration=1"});

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(dir / "av.mp4");
    c.InputFiles.Add(dir / "a.m4a");
    c.ConvertOptions.StreamMaps.Add("0");    // both streams of file 0
    c.ConvertOptions.StreamMaps.Add("1:a");  // must not be pushed out
    c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
    c.ConvertOptions.AudioOptions.AudioStreamCopy = true;
    c.OutputFiles.Add(dir / "out.mkv");
    RunResult r = RunToEnd(c);
    // Three streams for two lines: the loop refuses the mismatch after setup.
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "Number of stream maps must match number of output streams");
    // An error found after setup is reported first and the completion event still follows. A setup
    // failure, as with an unknown bitstream filter further down, does not complete.
    EXPECT_EQ(r.events, (std::vector<std::string>{"error", "complete"}));

    // The lists persist between runs of one converter, so the old lines must be cleared or the new
    // ones would be added to them. Inputs, output and copy settings are reused as they stand.
    c.ConvertOptions.StreamMaps.Clear();
    c.ConvertOptions.StreamMaps.Add("0:v");
    c.ConvertOptions.StreamMaps.Add("1:a");
    r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;
    MediaInfo out = Probe(dir / "out.mkv");
    ASSERT_EQ(out.streams.size(), 2u);
    EXPECT_EQ(out.streams[0].type, "video");
    EXPECT_EQ(out.streams[1].type, "audio");
}

TEST(ConvertPipeline, ComplexOverlayGraphMakesOneVideoStream)
{
    TempDir dir;
    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add("color=red:size=160x120:rate=25:duration=1");
    c.InputFiles.Add("color=blue:size=16x16:rate=25:duration=1");
    // InputFormats has one entry for each input, in the same order. Both inputs are filter
    // descriptions and not files, hence lavfi twice.
    c.ConvertOptions.InputFormats.Add("lavfi");
    c.ConvertOptions.InputFormats.Add("lavfi");
    c.ConvertOptions.FilterOptions.ComplexFilters.Add("[0:v][1:v]overlay=5:5");
    c.ConvertOptions.VideoOptions.VideoCodecName = "ffv1";
    c.ConvertOptions.VideoOptions.FramePixFormat = 5;  // yuv444p: no further chroma loss
    c.OutputFiles.Add(dir / "overlay.mkv");
    RunResult r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;

    MediaInfo out = Probe(dir / "overlay.mkv");
    // Both inputs are used up by the graph, so neither may appear as a stream of its own beside
    // the overlay result.
    ASSERT_EQ(out.streams.size(), 1u);
    EXPECT_EQ(out.streams[0].type, "video");
    int frames = ForEachVideoFrame(dir / "overlay.mkv", [](const uint8_t* p, int w, int h, double) {
        // An ASSERT inside the lambda leaves only the lambda, not the test. It still keeps the
        // pixel reads below from running on a picture of the wrong size.
        ASSERT_EQ(w, 160);
        ASSERT_EQ(h, 120);
        // The 16x16 box placed at 5,5 covers columns and rows 5 to 20, so 5,5 and 16,16 lie inside
        // it while 1,1 and 24,24 lie outside.
        EXPECT_TRUE(IsColour(Pixel(p, w, 5, 5), 0, 0, 255)) << "blue at 5,5";
        // The sources are 4:2:0, so the box edges blur into their neighbours by a pixel or two.
        EXPECT_TRUE(IsColour(Pixel(p, w, 16, 16), 0, 0, 255)) << "blue at 16,16";
        EXPECT_TRUE(IsColour(Pixel(p, w, 1, 1), 255, 0, 0)) << "red at 1,1";
        EXPECT_TRUE(IsColour(Pixel(p, w, 24, 24), 255, 0, 0)) << "red at 24,24";
        EXPECT_TRUE(IsColour(Pixel(p, w, 100, 100), 255, 0, 0));
    });
    // The colour checks run only inside the callback and would pass unseen if no picture were
    // decoded, so the count is part of the proof.
    EXPECT_EQ(frames, 25);
}

TEST(ConvertPipeline, PortraitClipIsTurnedByItsDisplayMatrix)
{
    TempDir dir;
    // A white marker in the top-left corner of a 320x160 picture.
    MakeClip(dir / "landscape.mp4",
             {"color=black:size=320x160:rate=25:duration=1,drawbox=x=0:y=0:w=32:h=32:color=white:t=fill"});
    RemuxWithRotation(dir / "landscape.mp4", dir / "portrait.mp4", 90);
    // Makes sure the rotation really is in the input. Without it the test would blame the
    // converter for a picture that was never marked as turned.
    ASSERT_NEAR(Probe(dir / "portrait.mp4").streams[0].rotation, 90, 0.01);

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(dir / "portrait.mp4");
    c.ConvertOptions.VideoOptions.VideoCodecName = "ffv1";
    c.OutputFiles.Add(dir / "upright.mkv");
    RunResult r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;

    int frames = ForEachVideoFrame(dir / "upright.mkv", [](const uint8_t* p, int w, int h, double) {
        // A quarter turn swaps the sides: 320x160 becomes 160x320.
        ASSERT_EQ(w, 160);
        ASSERT_EQ(h, 320);
        // A clockwise turn takes the top-left corner to the top-right.
        EXPECT_TRUE(IsColour(Pixel(p, w, w - 10, 10), 255, 255, 255));
        // These two black corners rule out the wrong results. The marker would stay at the top
        // left after a plain transposition and would end at the bottom left after a
        // counter-clockwise turn.
        EXPECT_TRUE(IsColour(Pixel(p, w, 10, 10), 0, 0, 0));
        EXPECT_TRUE(IsColour(Pixel(p, w, 10, h - 10), 0, 0, 0));
    });
    EXPECT_EQ(frames, 25);
}

TEST(ConvertPipeline, ResolutionChangeMidStreamRebuildsTheGraph)
{
    TempDir dir;
    // Intra-only pictures, so no decoder holds a frame back across the change.
    ClipOptions mjpeg;
    mjpeg.videoCodec = "mjpeg";
    mjpeg.outputOptions = {"strict=-1"};
    MakeClip(dir / "big.mkv", {"testsrc2=size=320x240:rate=25:duration=1"}, mjpeg);
    MakeClip(dir / "small.mkv", {"testsrc2=size=160x120:rate=25:duration=1"}, mjpeg);
    const std::string list = dir / "list.txt";
    std::ofstream(list) << "file '" << (dir / "big.mkv") << "'\nfile '" << (dir / "small.mkv") << "'\n";

    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(list);
    c.ConvertOptions.InputFormats.Add("concat");
    c.ConvertOptions.SetInputOption("safe", "0");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.ConvertOptions.VideoOptions.SetVideoSyncMethod(0);
    c.OutputFiles.Add(dir / "out.mp4");
    RunResult r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;

    // The encoder is opened once with the size of the first clip, so the 160x120 pictures of the
    // second clip must come out scaled to 320x240.
    int frames = ForEachVideoFrame(dir / "out.mp4", [](const uint8_t*, int w, int h, double) {
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
    });
    // 25 pictures from each clip: none may be lost while the graph is rebuilt.
    EXPECT_EQ(frames, 50);
}

namespace {

// Gives bare names, without descending into subfolders, and lists a subfolder like a file. The
// order of directory_iterator is unspecified, so the names are sorted to make results repeatable.
// A folder that does not exist makes the iterator throw.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Points the temporary folder at `folder` for the converters made meanwhile.
class TempFolderOverride {
public:
    // Changes the environment of the whole process, so nothing else that reads TMPDIR should run
    // at the same time. The old text is copied first because setenv may invalidate the pointer
    // that getenv returned.
    explicit TempFolderOverride(const std::string& folder)
    {
        if (const char* old = std::getenv("TMPDIR"))
            FOld = old;
        // Kept apart from the text so that a variable that was set but empty can be told from one
        // that was not set at all.
        FHad = std::getenv("TMPDIR") != nullptr;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    // Restores the earlier state exactly: a variable that did not exist is removed again, not left
    // as an empty string.
    ~TempFolderOverride()
    {
        if (FHad)
            setenv("TMPDIR", FOld.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::string FOld;
    bool FHad = false;
};

// Called again on the same converter for its second pass, so it clears the input, format and
// output lists before filling them. Other options are simply overwritten; the preset goes through
// SetAdvancedOption, which replaces its line instead of adding another. Both passes must be given
// the same source and codec, since the statistics describe exactly those frames.
void SetUpPass(TAVConverter& c, const std::string& source, const std::string& codec, int pass, const std::string& out)
{
    c.InputFiles.Clear();
    c.InputFiles.Add(source);
    c.ConvertOptions.InputFormats.Clear();
    c.ConvertOptions.InputFormats.Add("lavfi");
    c.ConvertOptions.VideoOptions.VideoCodecName = codec;
    c.ConvertOptions.VideoOptions.Bitrate = 200000;
    if (codec == "libx264")
        c.ConvertOptions.SetAdvancedOption("preset", "veryfast");  // the fastest preset with a macroblock tree
    c.ConvertOptions.VideoOptions.SetPass(pass);
    c.OutputFiles.Clear();
    c.OutputFiles.Add(out);
}

}  // namespace

TEST(ConvertPipeline, TwoPassStatisticsBelongToTheirConverterAndAreRemoved)
{
    TempDir dir;
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    const auto cwd = std::filesystem::current_path();
    // With the test folder as working folder, statistics written to a relative path would land
    // where the scan at the end finds them.
    std::filesystem::current_path(dir.path());
    // Must stand before the converters are made. It outlives them as well, because they are
    // destroyed at the end of the inner blocks.
    TempFolderOverride tmpdir(tmp);
    InlineDispatcher d;
    {
        // Two converters in turn, each with its own pass 1 before either pass 2.
        TAVConverter a(&d), b(&d);
        // The two clips differ in size and length, 25 frames against 50, so a converter that
        // picked up the other's statistics would not go unnoticed.
        SetUpPass(a, "testsrc2=size=160x120:rate=25:duration=1", "mpeg4", 1, dir / "a1.mp4");
        SetUpPass(b, "testsrc2=size=320x240:rate=25:duration=2", "mpeg4", 1, dir / "b1.mp4");
        // Both first passes finish before either second pass, so the two statistics files have to
        // exist side by side.
        RunResult a1 = RunToEnd(a), b1 = RunToEnd(b);
        EXPECT_FALSE(a1.failed || b1.failed) << a1.error << b1.error;
        const auto logs = FilesIn(tmp);
        EXPECT_EQ(logs.size(), 2u) << "one statistics file per converter";
        for (const auto& name : logs)
            EXPECT_GT(std::filesystem::file_size(tmp + "/" + name), 0u) << name;

        SetUpPass(a, "testsrc2=size=160x120:rate=25:duration=1", "mpeg4", 2, dir / "a2.mp4");
        RunResult a2 = RunToEnd(a);
        EXPECT_FALSE(a2.failed) << a2.error;
        // The file that remains belongs to b, whose second pass below still has to read it.
        EXPECT_EQ(FilesIn(tmp).size(), 1u) << "pass 2 removes its converter's file only";
        SetUpPass(b, "testsrc2=size=320x240:rate=25:duration=2", "mpeg4", 2, dir / "b2.mp4");
        RunResult b2 = RunToEnd(b);
        EXPECT_FALSE(b2.failed) << b2.error;
        EXPECT_TRUE(FilesIn(tmp).empty());
        EXPECT_EQ(ForEachVideoFrame(dir / "a2.mp4"), 25);
        EXPECT_EQ(ForEachVideoFrame(dir / "b2.mp4"), 50);

        // Pass 2 of a converter that made no pass 1 finds no statistics of others.
        TAVConverter lone(&d);
        SetUpPass(lone, "testsrc2=size=160x120:rate=25:duration=1", "mpeg4", 2, dir / "lone.mp4");
        // The folder is empty by now, so this second pass has nothing to read and has to report
        // failure.
        EXPECT_TRUE(RunToEnd(lone).failed);
    }
    {
        // libx264 writes its statistics and their companions itself; a
        // converter destroyed after pass 1 takes them with it.
        TAVConverter x(&d);
        SetUpPass(x, "testsrc2=size=160x120:rate=25:duration=1", "libx264", 1, dir / "x1.mp4");
        RunResult x1 = RunToEnd(x);
        EXPECT_FALSE(x1.failed) << x1.error;
        const auto logs = FilesIn(tmp);
        EXPECT_EQ(logs.size(), 2u);  // statistics and macroblock tree
        EXPECT_NE(std::find_if(logs.begin(), logs.end(), [](const std::string& n) { return n.ends_with(".mbtree"); }),
                  logs.end());
    }
    // The converter went out of scope with the block above, and its destructor has to remove the
    // companion file as well as the statistics.
    EXPECT_TRUE(FilesIn(tmp).empty());
    std::vector<std::string> inWorkingFolder;
    for (const auto& name : FilesIn(dir.path()))
        if (name.find("2pass") != std::string::npos)
            inWorkingFolder.push_back(name);
    EXPECT_TRUE(inWorkingFolder.empty());
    // The process must leave the test folder before that folder's object goes out of scope.
    std::filesystem::current_path(cwd);
}

TEST(ConvertPipeline, FirstPassFailsWhenItsStatisticsCannotBeWritten)
{
    TempDir dir;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Files of this process may not grow past 64 bytes: the statistics of the
    // first frames do not fit. The picture output goes to the null muxer.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and that error is what the converter has to
    // notice.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. A lowered hard limit could not be raised again without
    // privileges.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add("testsrc2=size=160x120:rate=25:duration=1");
    c.ConvertOptions.InputFormats.Add("lavfi");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.ConvertOptions.VideoOptions.Bitrate = 200000;
    c.ConvertOptions.VideoOptions.SetPass(1);
    c.ConvertOptions.OutputFormat = "null";
    c.OutputFiles.Add("/dev/null");
    RunResult r = RunToEnd(c);
    // The limit goes back before the signal handler, since a larger write between the two would
    // otherwise end the process. All of this comes before the checks, so the test framework's own
    // output is not held to 64 bytes.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(r.failed) << "a first pass whose statistics are lost has failed";
    EXPECT_NE(r.error.find("pass-1 log file"), std::string::npos) << r.error;
}

TEST(ConvertPipeline, FrameRateSynchronisationDuplicatesDropsAndLimits)
{
    TempDir dir;
    MakeClip(dir / "src.mp4", {"testsrc2=size=160x120:rate=25:duration=2"});  // 50 frames
    // A zero in rateNum or maxFrames means that the case leaves that option alone.
    struct Case { int rateNum; int maxFrames; const char* out; int frames; };
    const Case cases[] = {
        {30, 0, "up.mp4", 60},      // constant rate: one frame in five repeated
        {15, 0, "down.mp4", 32},    // frames dropped (the ffmpeg tool also ends at 32)
        {0, 10, "limited.mp4", 10}, // MaxFrames stops the video early
    };
    for (const Case& tc : cases) {
        // Each case gets a new converter, so the rate of one case cannot carry over into the next.
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add(dir / "src.mp4");
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        if (tc.rateNum)
            c.ConvertOptions.VideoOptions.FrameRate = TRational(tc.rateNum, 1);
        if (tc.maxFrames)
            c.ConvertOptions.VideoOptions.MaxFrames = tc.maxFrames;
        c.OutputFiles.Add(dir / tc.out);
        RunResult r = RunToEnd(c);
        ASSERT_FALSE(r.failed) << r.error;
        // One frame either way is accepted. Two seconds at 30 frames a second give 60, so 59 to 61
        // pass.
        EXPECT_NEAR(ForEachVideoFrame(dir / tc.out), tc.frames, 1) << tc.out;
    }
}

namespace {

// The H.264 configuration record (avcC) and the NAL unit type that starts each
// packet of the first stream of `path` (length-prefixed NAL units).
struct H264Track {
    std::vector<uint8_t> avcc;
    // Has one entry for each packet longer than its length prefix, so its size can stand for the
    // packet count.
    std::vector<int> firstNalTypes;
};

// Returns an empty record when the file cannot be opened, which callers catch by checking the size
// of avcc before indexing it. There is no avformat_find_stream_info call, because MP4 and Matroska
// store the configuration record in their headers and it is there after opening.
H264Track ReadH264Track(const std::string& path)
{
    H264Track t;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return t;
    const AVCodecParameters* par = ic->streams[0]->codecpar;
    t.avcc.assign(par->extradata, par->extradata + par->extradata_size);
    // The low two bits of byte 4 hold the prefix length minus one: 0xff gives 3 + 1 = 4 bytes. A
    // record too short to contain that byte falls back to 4.
    const int lengthSize = t.avcc.size() > 4 ? (t.avcc[4] & 3) + 1 : 4;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        // The size test keeps the read inside the packet: a 4-byte prefix needs at least 5 bytes.
        // The low five bits of the byte after the prefix are the NAL type, so 0x65 gives 5 and
        // 0x09 gives 9.
        if (pkt->stream_index == 0 && pkt->size > lengthSize)
            t.firstNalTypes.push_back(pkt->data[lengthSize] & 0x1f);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return t;
}

}  // namespace

// Filters that no muxer applies by itself, on a copied and on an encoded stream.
TEST(ConvertPipeline, BitstreamFiltersRewriteCopiedAndEncodedVideo)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    MakeClip(src, {"testsrc2=size=320x240:rate=25:duration=2"}, {.videoCodec = "libx264"});
    const H264Track in = ReadH264Track(src);
    ASSERT_GT(in.avcc.size(), 4u);
    // Byte 3 holds ten times the level, so 31 means 3.1.
    ASSERT_NE(in.avcc[3], 31) << "the source must not already be level 3.1";
    // Type 9 is the access unit delimiter. The source must have none in front, so that those
    // counted later can only come from the filter.
    ASSERT_EQ(std::count(in.firstNalTypes.begin(), in.firstNalTypes.end(), 9), 0);

    {
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add(src);
        c.OutputFiles.Add(dir / "aud.mkv");
        c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
        // The text up to the first equals sign names the filter and the rest is its option, here
        // aud set to insert.
        c.ConvertOptions.FilterOptions.VideoBitstreamFilters = "h264_metadata=aud=insert";
        RunResult r = RunToEnd(c);
        ASSERT_TRUE(r.completed);
        ASSERT_FALSE(r.failed) << r.error;
        const H264Track out = ReadH264Track(dir / "aud.mkv");
        // Equal packet counts come first: the filter adds a delimiter inside each packet and must
        // not make packets of its own.
        ASSERT_EQ(out.firstNalTypes.size(), in.firstNalTypes.size());
        EXPECT_EQ(std::count(out.firstNalTypes.begin(), out.firstNalTypes.end(), 9),
                  static_cast<long>(out.firstNalTypes.size()))
            << "every access unit starts with an access unit delimiter";
    }
    {
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add(src);
        c.OutputFiles.Add(dir / "level.mkv");
        c.ConvertOptions.VideoOptions.VideoCodecName = "libx264";
        c.ConvertOptions.OutputOptions.Add("preset=ultrafast");
        // The blanks at both ends are deliberate and must not become part of the filter name or
        // the level.
        c.ConvertOptions.FilterOptions.VideoBitstreamFilters = " h264_metadata=level=31 ";
        RunResult r = RunToEnd(c);
        ASSERT_TRUE(r.completed);
        ASSERT_FALSE(r.failed) << r.error;
        const H264Track out = ReadH264Track(dir / "level.mkv");
        ASSERT_GT(out.avcc.size(), 4u);
        // The level is read from the header record, so the filter has to be applied to the
        // stream's parameters before the muxer writes its header, not just to the packets.
        EXPECT_EQ(out.avcc[3], 31) << "level in the codec private data";
        EXPECT_EQ(ForEachVideoFrame(dir / "level.mkv"), 50);
    }
}

TEST(ConvertPipeline, BitstreamFilterThatIsUnknownOrRefusesTheStreamFailsTheRun)
{
    TempDir dir;
    const std::string src = dir / "src.mp4";
    MakeClip(src, {"testsrc2=size=160x120:rate=25:duration=1"}, {.videoCodec = "mpeg4"});

    {
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add(src);
        c.OutputFiles.Add(dir / "unknown.mkv");
        c.ConvertOptions.FilterOptions.VideoBitstreamFilters = "no_such_filter";
        RunResult r = RunToEnd(c);
        EXPECT_TRUE(r.failed);
        EXPECT_FALSE(r.completed) << "a setup failure";
        // The run's error is the short text, while LastErrorMessage must also carry the detail,
        // including the name that was not found.
        EXPECT_EQ(r.error, "Unknown bitstream filter");
        EXPECT_NE(c.LastErrorMessage().find("no_such_filter"), std::string::npos) << c.LastErrorMessage();
        EXPECT_NE(c.LastErrorMessage().find("not found"), std::string::npos) << c.LastErrorMessage();
    }
    {
        // An H.264 filter on an MPEG-4 stream: the library refuses it at initialisation.
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add(src);
        c.OutputFiles.Add(dir / "refused.mkv");
        // Copying keeps the stream MPEG-4, so the H.264 filter meets a codec it does not support.
        c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
        c.ConvertOptions.FilterOptions.VideoBitstreamFilters = "h264_metadata";
        RunResult r = RunToEnd(c);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.error, "Error initializing bitstream filter: h264_metadata");
        EXPECT_NE(c.LastErrorMessage().find("not supported by the bitstream filter"), std::string::npos)
            << c.LastErrorMessage();
    }
}

// AVI counts frames: a copied stream keeps the source's frame rate instead of
// the container's fine time base, where every unused tick costs an empty chunk.
TEST(ConvertPipeline, StreamCopyIntoAviTakesAFrameRateTimeBase)
{
    TempDir dir;
    struct Case { const char* codec; };
    for (const Case tc : {Case{"mpeg4"}, Case{"libx264"}}) {
        const std::string src = dir / (std::string(tc.codec) + ".mp4");
        MakeClip(src, {"testsrc2=size=320x240:rate=25:duration=2"}, {.videoCodec = tc.codec});
        const std::string out = dir / (std::string(tc.codec) + ".avi");
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add(src);
        c.OutputFiles.Add(out);
        c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
        RunResult r = RunToEnd(c);
        ASSERT_FALSE(r.failed) << r.error;

        AVFormatContext* ic = nullptr;
        ASSERT_GE(avformat_open_input(&ic, out.c_str(), nullptr, nullptr), 0);
        // Copied by value, since closing the input frees the stream it comes from.
        const AVRational tb = ic->streams[0]->time_base;
        avformat_close_input(&ic);
        EXPECT_EQ(tb.num, 1) << tc.codec;
        // At 1/50 each frame of 1/25 s spans two ticks and leaves just one unused.
        EXPECT_EQ(tb.den, 50) << tc.codec << ": half a frame at 25 fps";
        EXPECT_EQ(ForEachVideoFrame(out), 50) << tc.codec;
        // Bounds the cost of empty chunks at half the source's size. Multiplying before dividing
        // keeps the integer arithmetic from rounding 3/2 down to 1.
        EXPECT_LT(std::filesystem::file_size(out), std::filesystem::file_size(src) * 3 / 2) << tc.codec;
    }
}
