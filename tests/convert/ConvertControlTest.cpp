// The component around a run: events and their order, stop, pause, the
// per-frame hooks, setup errors, log routing, guards and hostile input.
#include "ConvertTestUtil.h"
#include "convert/MessageBox.h"
#include "runtime/AVError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// A lavfi input of `seconds` of moving pictures and a tone.
void AddLavfi(TAVConverter& c, const std::string& source)
{
    // The source description takes the place of a file name; the format entry added with it
    // selects the lavfi demuxer.
    c.InputFiles.Add(source);
    c.ConvertOptions.InputFormats.Add("lavfi");
}

// Lists (stream, packet size) pairs for streams 0 and 1, one stream after the other. Two files
// compare equal when both streams have the same sizes in the same order, however their packets are
// interleaved.
std::vector<std::pair<int, int64_t>> PacketList(const std::string& path)
{
    std::vector<std::pair<int, int64_t>> out;
    for (int s = 0; s < 2; ++s)
        for (int size : PacketSizes(path, s))
            out.emplace_back(s, size);
    return out;
}

}  // namespace

// Stops a run from inside its own progress handler, long before the 60 seconds of source are used
// up, and checks that the output is finished properly.
TEST(ConvertControl, StopEndsWithStoppedThenCompleteAndAPlayableFile)
{
    TempDir dir;
    InlineDispatcher d;
    TAVConverter c(&d);
    AddLavfi(c, "testsrc2=size=320x240:rate=25:duration=60");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.OutputFiles.Add(dir / "stopped.mp4");
    int steps = 0;
    c.OnProgress = [&](TAVConverter* s) {
        // Testing for equality calls Stop once, even if more progress events follow.
        if (++steps == 40)
            s->Stop();
    };
    RunResult r = RunToEnd(c);
    EXPECT_EQ(r.events, (std::vector<std::string>{"stopped", "complete"}));
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(c.RunStopped());
    MediaInfo out = Probe(dir / "stopped.mp4");  // opens only with its trailer written
    // The bounds are loose because the amount converted by the 40th step is not fixed. Anything
    // under 10 seconds still proves that the run was cut short.
    EXPECT_GT(out.duration, 0.5);
    EXPECT_LT(out.duration, 10.0);
    EXPECT_GT(ForEachVideoFrame(dir / "stopped.mp4"), 10);
}

// Converts the same material twice, once straight through and once with a pause in the middle,
// then compares the packets of both outputs.
TEST(ConvertControl, PauseHoldsProgressAndChangesNothingInTheOutput)
{
    TempDir dir;
    auto setUp = [&](TAVConverter& c, const std::string& out) {
        MakeClip(dir / "src.mp4", {"testsrc2=size=320x240:rate=25:duration=4", "sine=sample_rate=48000:duration=4"});
        c.InputFiles.Add(dir / "src.mp4");
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        // A single encoder thread keeps threading from influencing the packet sizes, which must
        // match between the two runs.
        c.ConvertOptions.OutputOptions.Add("threads=1");
        c.OutputFiles.Add(out);
    };
    InlineDispatcher d;
    {
        TAVConverter plain(&d);
        setUp(plain, dir / "plain.mp4");
        ASSERT_FALSE(RunToEnd(plain).failed);
    }

    TAVConverter c(&d);
    setUp(c, dir / "paused.mp4");
    c.ConvertOptions.Synchronous = true;
    // Atomic because the handler counts on the worker while this thread reads.
    std::atomic<int> progress{0};
    std::atomic<bool> holdAt20{true};
    c.OnProgress = [&](TAVConverter* s) {
        // The counter passes 20 once, so the run is not paused again after Resume.
        if (++progress == 20 && holdAt20)
            s->Pause();
    };
    bool completed = false;
    c.OnComplete = [&](TAVConverter*) { completed = true; };
    c.Convert();
    // Pause is called on the worker, so the counter is sampled only after the state shows
    // csPaused. Sampling earlier could miss a last progress event and fail the comparison below.
    ASSERT_TRUE(d.waitUntil([&] { return c.State() == csPaused; }, std::chrono::seconds(30)));
    const int atPause = progress.load();
    // Gives a run that ignored the pause ample time to raise further progress.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(progress.load(), atPause) << "OnProgress while paused";
    EXPECT_EQ(c.State(), csPaused);
    c.Resume();
    ASSERT_TRUE(c.WaitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(completed);
    EXPECT_GT(progress.load(), atPause);
    // A frame lost, repeated or encoded differently around the pause would change the packet count
    // or sizes.
    EXPECT_EQ(PacketList(dir / "paused.mp4"), PacketList(dir / "plain.mp4"));
}

// Paints a white square into every third black frame through the buffer hook, then decodes the
// file and checks which frames carry it.
TEST(ConvertControl, VideoBufferEveryThirdFrameDrawsOnlyIntoThoseFrames)
{
    TempDir dir;
    InlineDispatcher d;
    TAVConverter c(&d);
    AddLavfi(c, "color=black:size=160x120:rate=25:duration=1");
    // FFV1 is lossless, so the marks are not blurred by compression.
    c.ConvertOptions.VideoOptions.VideoCodecName = "ffv1";
    c.ConvertOptions.VideoOptions.SetVideoSyncMethod(0);
    c.VideoBufferEventInterval = 3;
    c.OutputFiles.Add(dir / "drawn.mkv");
    std::vector<double> stamps;
    c.OnVideoBuffer = [&](TAVConverter*, TAVBitmap& bmp, double ts, bool& modified) {
        stamps.push_back(ts);
        // A failed ASSERT in here leaves only the handler, not the test, and does so before any
        // pixel is written.
        ASSERT_EQ(bmp.FVideoWidth, 160);
        ASSERT_EQ(bmp.FVideoHeight, 120);
        // The square covers x and y from 20 to 59. The check below reads (40,40) inside it and
        // (100,100) outside.
        for (int y = 20; y < 60; ++y)
            for (int x = 20; x < 60; ++x) {
                // Rows follow each other without padding at four bytes per pixel: (20,20) in a 160
                // wide picture starts at (20 * 160 + 20) * 4 = 12880.
                uint8_t* p = bmp.FBuffer + (static_cast<size_t>(y) * bmp.FVideoWidth + x) * 4;
                p[0] = p[1] = p[2] = 255;
            }
        modified = true;
    };
    RunResult r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(stamps.size(), 8u);  // frames 3, 6, ..., 24 of 25
    // The position of the source stream: three frames apart at 25 fps.
    EXPECT_NEAR(stamps[1] - stamps[0], 0.12, 0.001);
    // Eight stamps have seven gaps of 3/25 s, which makes 0.84 s.
    EXPECT_NEAR(stamps[7] - stamps[0], 0.84, 0.001);

    std::vector<bool> marked;
    int frames = ForEachVideoFrame(dir / "drawn.mkv", [&](const uint8_t* p, int w, int, double) {
        marked.push_back(IsColour(Pixel(p, w, 40, 40), 255, 255, 255));
        EXPECT_TRUE(IsColour(Pixel(p, w, 100, 100), 0, 0, 0));
    });
    ASSERT_EQ(frames, 25);
    // Frames are counted from 1 but indexed from 0, so the indexes 2, 5, ..., 23 must be marked.
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ(marked[static_cast<size_t>(i)], (i + 1) % 3 == 0) << "frame " << i + 1;
}

// Feeds a different constant to each channel, so swapped or planar samples are told apart from
// interleaved ones by value alone.
TEST(ConvertControl, AudioBufferHandsOverInterleavedSamples)
{
    TempDir dir;
    InlineDispatcher d;
    TAVConverter c(&d);
    AddLavfi(c, "aevalsrc=0.25|-0.5:s=48000:d=0.5");
    c.ConvertOptions.AudioOptions.AudioCodecName = "aac";  // planar float in front of the encoder
    c.OutputFiles.Add(dir / "tone.m4a");
    int calls = 0;
    bool interleaved = true;
    c.OnAudioBuffer = [&](TAVConverter*, const void* data, int size) {
        ++calls;
        if (calls == 1) {
            // 1024 samples of two channels at four bytes each make 8192 bytes.
            EXPECT_EQ(size, 1024 * 2 * 4);  // one AAC frame of stereo floats
        }
        // One stereo pair of floats takes 8 bytes; any other remainder would mean a split pair.
        EXPECT_EQ(size % 8, 0);
        const float* f = static_cast<const float*>(data);
        // Steps through the pairs, expecting 0.25 then -0.5. Planar data would start with 0.25
        // twice and fail at the first pair.
        for (int i = 0; i + 1 < size / 4; i += 2)
            if (std::abs(f[i] - 0.25f) > 1e-6 || std::abs(f[i + 1] + 0.5f) > 1e-6)
                interleaved = false;
    };
    RunResult r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;
    // Half a second at 48000 Hz is 24000 samples, or about 23.4 frames of 1024. Asking for 20
    // leaves some room at the end.
    EXPECT_GE(calls, 20);
    EXPECT_TRUE(interleaved);
}

// Runs a table of broken setups, each on a fresh converter, and expects one error event, the exact
// message and a return to the idle state.
TEST(ConvertControl, SetupErrorsRaiseOnErrorWithoutComplete)
{
    TempDir dir;
    MakeClip(dir / "a.mp4", {"testsrc2=size=160x120:rate=25:duration=1"});
    struct Case {
        const char* name;
        std::function<void(TAVConverter&)> setUp;
        std::string message;
    };
    // Kept in a variable because the same path is used as the input and inside the expected
    // message.
    const std::string missing = dir / "missing.mp4";
    std::vector<Case> cases = {
        {"no input", [](TAVConverter&) {}, "At least one input file must be specified"},
        {"output format", [&](TAVConverter& c) { c.InputFiles.Add(dir / "a.mp4"); c.ConvertOptions.OutputFormat = "nosuchformat"; },
         "Unknown Output format nosuchformat"},
        {"open", [&](TAVConverter& c) { c.InputFiles.Add(missing); },
         "Could not open file:" + missing + " error(-2)!"},
        {"map index", [&](TAVConverter& c) {
             // Two inputs make 0 and 1 the valid file indexes, so the 5 in the map is out of
             // range.
             c.InputFiles.Add(dir / "a.mp4");
             c.InputFiles.Add(dir / "a.mp4");
             c.ConvertOptions.StreamMaps.Add("5:0");
         }, "Invalid input file index:5"},
        {"codec name", [&](TAVConverter& c) { c.InputFiles.Add(dir / "a.mp4"); c.ConvertOptions.VideoOptions.VideoCodecName = "nosuchcodec"; },
         "Unknown Codec Name nosuchcodec"},
        {"codec type", [&](TAVConverter& c) { c.InputFiles.Add(dir / "a.mp4"); c.ConvertOptions.VideoOptions.VideoCodecName = "aac"; },
         "Invalid codec type"},
        {"program", [&](TAVConverter& c) { c.InputFiles.Add(dir / "a.mp4"); c.ConvertOptions.ProgramID = 77; },
         "Specified program id not found"},
        {"input format", [&](TAVConverter& c) { c.InputFiles.Add(dir / "a.mp4"); c.ConvertOptions.InputFormats.Add("nosuchdemuxer"); },
         "Unknow input format nosuchdemuxer"},
        {"output is an input", [&](TAVConverter& c) { c.InputFiles.Add(dir / "a.mp4"); c.OutputFiles.Clear(); c.OutputFiles.Add(dir / "a.mp4"); },
         "Output file " + (dir / "a.mp4") + " is also an input file"},
        {"bitstream filter", [&](TAVConverter& c) { c.InputFiles.Add(dir / "a.mp4"); c.ConvertOptions.FilterOptions.VideoBitstreamFilters = "nosuchbsf"; },
         "Unknown bitstream filter"},
    };
    for (const auto& tc : cases) {
        InlineDispatcher d;
        TAVConverter c(&d);
        // The default output goes in before the case's own setup, so a case can replace it, as the
        // one that writes onto its input does.
        c.OutputFiles.Add(dir / "out.mp4");
        tc.setUp(c);
        RunResult r = RunToEnd(c);
        EXPECT_EQ(r.events, std::vector<std::string>{"error"}) << tc.name;
        // The whole text is compared, so a change to the engine's wording or spelling must be made
        // in the table too.
        EXPECT_EQ(r.error, tc.message) << tc.name;
        EXPECT_EQ(c.State(), csNone) << tc.name;
    }
}

// The counterpart to the setup errors: this one shows up after setup, so the complete event still
// follows the error.
TEST(ConvertControl, SimpleGraphWithTwoOutputsFailsAfterSetupAndStillCompletes)
{
    TempDir dir;
    InlineDispatcher d;
    TAVConverter c(&d);
    AddLavfi(c, "testsrc2=size=160x120:rate=25:duration=1");
    // split produces the two outputs a and b, while a simple filter graph may have just one.
    c.ConvertOptions.FilterOptions.VideoFilters = "split[a][b]";
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.OutputFiles.Add(dir / "out.mp4");
    RunResult r = RunToEnd(c);
    EXPECT_EQ(r.error, "simple filtergraph does not have exactly one input and output");
    EXPECT_EQ(r.events, (std::vector<std::string>{"error", "complete"}));
    EXPECT_TRUE(c.RunFailed());
}

TEST(ConvertControl, UnhandledErrorShowsMessageOnTheDispatcherThread)
{
    QueueDispatcher d;  // this thread is its owner
    TAVConverter c(&d);
    c.ConvertOptions.Synchronous = true;  // events on the worker, message boxes still here
    std::vector<std::string> shown;
    std::thread::id shownOn;
    // The handler is global and captures locals of this test by reference, so the previous one
    // must be put back before they go out of scope.
    auto previous = SetEngineMessageHandler([&](const std::string& text) {
        shown.push_back(text);
        shownOn = std::this_thread::get_id();
    });
    c.SetLastErrorMessage("last line");
    // There is no input file, so the run fails at once, and without an OnError handler the error
    // goes to the message handler.
    c.Convert();
    // The message is due on this thread, so it has to be delivered while this thread is inside
    // Convert or WaitFor.
    EXPECT_TRUE(c.WaitFor(std::chrono::seconds(30)));
    SetEngineMessageHandler(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "At least one input file must be specified:last line");
    EXPECT_EQ(shownOn, std::this_thread::get_id());
}

TEST(ConvertControl, ConvertWhileRunningIsRefused)
{
    TempDir dir;
    InlineDispatcher d;
    TAVConverter c(&d);
    // Thirty seconds of source keep the first run busy while the second Convert is tried.
    AddLavfi(c, "testsrc2=size=320x240:rate=25:duration=30");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.OutputFiles.Add(dir / "out.mp4");
    c.ConvertOptions.Synchronous = true;
    c.Convert();
    // The refusal must leave the first run untouched: it is still there to be stopped and waited
    // for.
    EXPECT_THROW(c.Convert(), EAVError);
    c.Stop();
    EXPECT_TRUE(c.WaitFor(std::chrono::seconds(30)));
    EXPECT_EQ(c.GetLeftTime(), 362439);  // statistics were reset with the run
}

// Destroys the converter while its worker needs this very thread to deliver events. A destructor
// that merely joined the worker would wait forever.
TEST(ConvertControl, DestroyingARunningConverterStopsItWithoutDeadlock)
{
    TempDir dir;
    QueueDispatcher d;  // events need this thread: the worker blocks in runSync
    // Declared outside the inner scope because OnComplete may still write to it while the
    // converter is being destroyed.
    bool completed = false;
    {
        TAVConverter c(&d);
        AddLavfi(c, "testsrc2=size=320x240:rate=25:duration=60");
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        c.OutputFiles.Add(dir / "out.mp4");
        // The empty handler matters: it gives the worker progress events to hand to this thread.
        c.OnProgress = [](TAVConverter*) {};
        c.OnComplete = [&](TAVConverter*) { completed = true; };
        c.Convert();
        // Serves the queued events until some material is converted, so the file has content when
        // the closing brace destroys the converter.
        d.waitUntil([&] { return c.ConvertedDuration() > 0.2; }, std::chrono::seconds(20));
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(Probe(dir / "out.mp4").duration, 0.0);
}

// Stops a run that is still queued for its slot. The stop must not be forgotten, and the run must
// end without having started to write.
TEST(ConvertControl, StopWhileWaitingForTheSemaphoreIsKept)
{
    TempDir dir;
    TAVSemaphore sem(0);  // somebody else holds the only slot
    InlineDispatcher d;
    TAVConverter c(&d);
    AddLavfi(c, "testsrc2=size=160x120:rate=25:duration=1");
    c.OutputFiles.Add(dir / "out.mp4");
    std::vector<std::string> events;
    c.ConvertOptions.Synchronous = true;
    c.OnStopped = [&](TAVConverter*) { events.push_back("stopped"); };
    c.OnComplete = [&](TAVConverter*) { events.push_back("complete"); };
    c.Convert(&sem);
    // Waits for csWaiting first, so that Stop hits the wait for the slot and not an earlier stage.
    ASSERT_TRUE(d.waitUntil([&] { return c.State() == csWaiting; }, std::chrono::seconds(10)));
    c.Stop();
    ASSERT_TRUE(c.WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(events, (std::vector<std::string>{"stopped", "complete"}));
    // A missing file shows that the run never reached the point of opening its output.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mp4"));
    EXPECT_FALSE(sem.try_acquire());  // nothing was released that was not taken
}

TEST(ConvertControl, SemaphoreIsHeldForTheRunAndReleasedAtTheEnd)
{
    TempDir dir;
    TAVSemaphore sem(1);
    InlineDispatcher d;
    TAVConverter c(&d);
    AddLavfi(c, "testsrc2=size=160x120:rate=25:duration=1");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.OutputFiles.Add(dir / "out.mp4");
    c.ConvertOptions.Synchronous = true;
    bool heldDuringRun = false;
    c.OnProgress = [&](TAVConverter*) {
        if (!heldDuringRun && !sem.try_acquire())
            heldDuringRun = true;
    };
    c.Convert(&sem);
    ASSERT_TRUE(c.WaitFor(std::chrono::seconds(30)));
    EXPECT_TRUE(heldDuringRun);
    // The slot can be taken again once WaitFor has returned, so the run gave it back.
    EXPECT_TRUE(sem.try_acquire());
}

// Runs two converters at the same time in one process and checks that neither receives lines about
// the other's picture size.
TEST(ConvertControl, TwoConvertersGetOnlyTheirOwnLogLines)
{
    TempDir dir;
    InlineDispatcher d;
    TAVConverter a(&d), b(&d);
    // One lock serves both lists, since the two converters may log from different threads at once.
    std::mutex lock;
    std::vector<std::string> linesA, linesB;
    auto setUp = [&](TAVConverter& c, const char* size, std::vector<std::string>& lines, const std::string& out) {
        AddLavfi(c, std::string("testsrc2=size=") + size + ":rate=25:duration=2");
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        c.OutputFiles.Add(out);
        c.LogLevel = llDebug;
        c.OnLog = [&lines, &lock](TAVConverter*, int, const std::string& line) {
            std::lock_guard g(lock);
            lines.push_back(line);
        };
    };
    // The odd sizes act as fingerprints: each should turn up in the log of its own run and nowhere
    // else.
    setUp(a, "222x100", linesA, dir / "a.mp4");
    setUp(b, "334x200", linesB, dir / "b.mp4");
    a.Convert();
    b.Convert();
    ASSERT_TRUE(a.WaitFor(std::chrono::seconds(60)));
    ASSERT_TRUE(b.WaitFor(std::chrono::seconds(60)));
    auto mentions = [](const std::vector<std::string>& lines, const char* text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    };
    // These two positive checks give the negative ones their meaning, as an empty log would pass
    // those as well.
    EXPECT_TRUE(mentions(linesA, "222x100"));
    EXPECT_TRUE(mentions(linesB, "334x200"));
    EXPECT_FALSE(mentions(linesA, "334x200"));
    EXPECT_FALSE(mentions(linesB, "222x100"));
}

TEST(ConvertControl, RecordingTimeLimitsTheOutputAndZeroMeansNoLimit)
{
    TempDir dir;
    MakeClip(dir / "src.mp4", {"testsrc2=size=160x120:rate=25:duration=3", "sine=sample_rate=48000:duration=3"});
    // The limit is in microseconds, so 1000000 keeps one of the three seconds.
    for (int64_t limit : {int64_t(1000000), int64_t(0)}) {
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add(dir / "src.mp4");
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        c.ConvertOptions.RecordingTime = limit;
        c.OutputFiles.Add(dir / "cut.mp4");
        // Starts below any real percentage, so a run without progress events fails the lower
        // bound.
        int maxProgress = -1;
        c.OnProgress = [&](TAVConverter* s) { maxProgress = std::max(maxProgress, s->Progress()); };
        RunResult r = RunToEnd(c);
        ASSERT_FALSE(r.failed) << r.error;
        const double expected = limit ? 1.0 : 3.0;
        EXPECT_NEAR(Probe(dir / "cut.mp4").duration, expected, 0.1) << limit;
        EXPECT_GE(maxProgress, 90) << limit;
        // Progress is not capped at 100, so a small overshoot is accepted.
        EXPECT_LE(maxProgress, 110) << limit;
        // Removes the result so that the second round cannot be judged by the file of the first.
        std::filesystem::remove(dir / "cut.mp4");
    }
}

// Converts files that are cut, damaged, empty or no media at all, and expects each to end in a
// defined way within the time limit.
TEST(ConvertControl, HostileInputEndsWithItsOwnOutcome)
{
    TempDir dir;
    MakeClip(dir / "good.mkv", {"testsrc2=size=320x240:rate=25:duration=2", "sine=sample_rate=48000:duration=2"});
    MakeClip(dir / "good.mp4", {"testsrc2=size=320x240:rate=25:duration=2"});
    std::string bytes;
    {
        std::ifstream in(dir / "good.mkv", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string mp4;
    {
        std::ifstream in(dir / "good.mp4", std::ios::binary);
        mp4.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(dir / "truncated.mp4", std::ios::binary) << mp4.substr(0, mp4.size() / 2);
    // Half of a two second clip holds about one second, which the wide range of 0.4 to 1.6 in the
    // table allows for.
    std::ofstream(dir / "truncated.mkv", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::string damaged = bytes;
    // The fixed seed produces the same random bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Overwrites up to 4000 bytes from one third of the file on. The second condition stops at the
    // end if the file is shorter than that.
    for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 4000 && i < damaged.size(); ++i)
        damaged[i] = static_cast<char>(rng());
    std::ofstream(dir / "damaged.mkv", std::ios::binary) << damaged;
    // Opening the stream and dropping it at once leaves a file of zero bytes.
    std::ofstream(dir / "empty.mp4", std::ios::binary);
    std::ofstream(dir / "text.mp4") << "this is not a video, just some words\n";

    // An input that cannot be opened fails the setup (no OnComplete); a
    // Matroska file cut or damaged in the middle gives what could be read.
    struct Case {
        const char* name;
        bool opens;
        double minSeconds, maxSeconds;  // output duration when it opens
    };
    const Case cases[] = {
        {"truncated.mp4", false, 0, 0},  // the index sits at the end of the file
        {"truncated.mkv", true, 0.4, 1.6},
        {"damaged.mkv", true, 0.4, 2.1},  // read up to the damage at one third
        {"empty.mp4", false, 0, 0},
        {"text.mp4", false, 0, 0},
    };
    for (const Case& tc : cases) {
        InlineDispatcher d;
        TAVConverter c(&d);
        c.InputFiles.Add(dir / tc.name);
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        // The added suffix makes each output Matroska, whatever the input is called:
        // out-truncated.mkv.mkv, for example.
        const std::string out = dir / (std::string("out-") + tc.name + ".mkv");
        c.OutputFiles.Add(out);
        RunResult r = RunToEnd(c, std::chrono::seconds(60));
        if (!tc.opens) {
            EXPECT_TRUE(r.failed) << tc.name;
            EXPECT_FALSE(r.completed) << tc.name;
            // rfind with position 0 tests for a prefix. The rest of the message holds the path and
            // an error code that differ from case to case.
            EXPECT_EQ(r.error.rfind("Could not open file:", 0), 0u) << tc.name << ": " << r.error;
            // Nothing was converted, so there is no output to probe.
            continue;
        }
        EXPECT_TRUE(r.completed) << tc.name;
        // Damage inside a file that could be opened counts as an early end and not as a failure.
        EXPECT_FALSE(r.failed) << tc.name << ": " << r.error;
        const double seconds = Probe(out).duration;
        EXPECT_GE(seconds, tc.minSeconds) << tc.name;
        EXPECT_LE(seconds, tc.maxSeconds) << tc.name;
    }
}

// Lets the size limit end a run early, then checks the statistics events and the figures that stay
// readable afterwards.
TEST(ConvertControl, LimitsStatisticsAndVideoStats)
{
    TempDir dir;
    MakeClip(dir / "src.mp4", {"testsrc2=size=320x240:rate=25:duration=4"});
    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(dir / "src.mp4");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    // 800000 bits are 100000 bytes per second, so the size limit is reached after roughly one of
    // the four seconds.
    c.ConvertOptions.VideoOptions.Bitrate = 800000;
    c.ConvertOptions.LimitFileSize = 100000;
    c.OutputFiles.Add(dir / "limited.ts");
    std::vector<int> frameNumbers;
    c.OnVideoStats = [&](TAVConverter*, int w, int h, double bitrate, double, int frame, double elapse) {
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_GT(bitrate, 0);
        EXPECT_GE(elapse, 0.01);
        frameNumbers.push_back(frame);
    };
    RunResult r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;
    const auto size = std::filesystem::file_size(dir / "limited.ts");
    // The limit may be overshot by up to 64 KiB, which puts the bound at 165536 bytes.
    EXPECT_LT(size, 100000u + 64 * 1024) << "stops soon after the limit";
    EXPECT_LT(Probe(dir / "limited.ts").duration, 3.0);
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(frameNumbers.empty());
    for (size_t i = 1; i < frameNumbers.size(); ++i)
        EXPECT_GT(frameNumbers[i], frameNumbers[i - 1]);
    EXPECT_EQ(c.SourceFileSize(), static_cast<int64_t>(std::filesystem::file_size(dir / "src.mp4")));
    EXPECT_GT(c.TargetFileSize(), 0);
    // This is the length of the four second source, not of the shortened output.
    EXPECT_GT(c.Duration(), 3.9);
}

TEST(ConvertControl, RateEmulationReadsInRealTime)
{
    TempDir dir;
    MakeClip(dir / "src.mp4", {"testsrc2=size=160x120:rate=25:duration=1"});
    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(dir / "src.mp4");
    c.ConvertOptions.RateEmu = true;
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.OutputFiles.Add(dir / "out.mp4");
    const auto start = std::chrono::steady_clock::now();
    RunResult r = RunToEnd(c);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(r.failed) << r.error;
    // At 25 fps the last of the 25 frames is due at 24/25 = 0.96 s. The bound sits a little lower
    // to allow for timing, yet far above what an unthrottled run of this tiny clip needs.
    EXPECT_GT(seconds, 0.85);
    EXPECT_EQ(c.GetUsedTime(), 0);  // statistics are cleared when the run is released
}

TEST(ConvertControl, SubtitlesAreSelectedAndEncodedForMatroska)
{
    TempDir dir;
    MakeClip(dir / "video.mp4", {"testsrc2=size=160x120:rate=25:duration=2"});
    // Two cues, which must come out as the two subtitle packets counted at the end.
    std::ofstream(dir / "subs.srt") << "1\n00:00:00,200 --> 00:00:00,800\nHello\n\n2\n00:00:01,000 --> 00:00:01,500\nWorld\n";
    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(dir / "video.mp4");
    c.InputFiles.Add(dir / "subs.srt");
    // The video is copied as it is, so the subtitle is the one stream that gets encoded.
    c.ConvertOptions.VideoOptions.VideoStreamCopy = true;
    c.OutputFiles.Add(dir / "out.mkv");
    RunResult r = RunToEnd(c);
    ASSERT_FALSE(r.failed) << r.error;
    MediaInfo out = Probe(dir / "out.mkv", true);
    ASSERT_EQ(out.streams.size(), 2u);
    EXPECT_EQ(out.streams[1].type, "subtitle");
    // The SubRip text is converted to ASS on its way into Matroska.
    EXPECT_EQ(out.streams[1].codec, "ass");
    EXPECT_EQ(out.streams[1].packets, 2);
}

TEST(ConvertControl, ProgressRule)
{
    // Duration and converted time are in seconds, start and recording time in microseconds.
    // INT64_MAX stands for no recording limit.
    struct Case { double duration, converted; int64_t start, recording; int expected; };
    // The divisor is what remains after the start time, or the recording time if that is shorter.
    // In the second case 5 of 10 seconds give 50; in the third 45 of 100 - 10 = 90 seconds give 50
    // as well.
    const Case cases[] = {
        {100, 50, 0, INT64_MAX, 50},
        {100, 5, 0, 10000000, 50},       // limited by the recording time
        {100, 45, 10000000, INT64_MAX, 50},  // measured from the start time
        {100, 0.5, 0, INT64_MAX, 0},     // 0.5 % rounds to even
        {100, 1.5, 0, INT64_MAX, 2},
        {100, 2.5, 0, INT64_MAX, 2},
        {100, 120, 0, INT64_MAX, 120},   // may pass 100
        {0, 3, 0, INT64_MAX, 0},         // no known duration
        {100, 50, 0, 0, 50},             // 0 = no limit, never a divisor
        {10, 5, 20000000, INT64_MAX, 0}, // start past the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(TAVConverter::ComputeProgress(c.duration, c.converted, c.start, c.recording), c.expected)
            << c.duration << " " << c.converted << " " << c.start << " " << c.recording;
}

// Reuses one converter for two runs, which is the point here: a size kept from the first run would
// show in the second output.
TEST(ConvertControl, FrameSizeOfOneRunDoesNotLeakIntoTheNext)
{
    TempDir dir;
    MakeClip(dir / "src.mp4", {"testsrc2=size=320x240:rate=25:duration=1"});
    InlineDispatcher d;
    TAVConverter c(&d);
    c.InputFiles.Add(dir / "src.mp4");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.ConvertOptions.VideoOptions.FrameWidth = 160;
    c.ConvertOptions.VideoOptions.FrameHeight = 96;
    c.OutputFiles.Add(dir / "small.mp4");
    ASSERT_FALSE(RunToEnd(c).failed);
    // Zero asks for the source's own size, so the second file must be 320x240 again.
    c.ConvertOptions.VideoOptions.FrameWidth = 0;
    c.ConvertOptions.VideoOptions.FrameHeight = 0;
    // Without clearing the list the second run would write to the first file as well.
    c.OutputFiles.Clear();
    c.OutputFiles.Add(dir / "same.mp4");
    ASSERT_FALSE(RunToEnd(c).failed);
    EXPECT_EQ(Probe(dir / "small.mp4").streams[0].width, 160);
    EXPECT_EQ(Probe(dir / "same.mp4").streams[0].width, 320);
    EXPECT_EQ(Probe(dir / "same.mp4").streams[0].height, 240);
}

// Leaves Synchronous unset, so progress, buffer and complete events have to arrive on the thread
// that owns the dispatcher, while the video statistics stay on the worker.
TEST(ConvertControl, UserInterfaceEventsRunOnTheDispatcherThread)
{
    TempDir dir;
    QueueDispatcher d;  // this thread plays the user-interface thread
    TAVConverter c(&d);
    AddLavfi(c, "testsrc2=size=160x120:rate=25:duration=1");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.OutputFiles.Add(dir / "out.mp4");
    const auto ui = std::this_thread::get_id();
    int onUi = 0, elsewhere = 0, buffers = 0;
    std::vector<std::string> order;
    // The conditional yields one of the two counters itself, and the increment then applies to
    // that one.
    auto check = [&] { (std::this_thread::get_id() == ui ? onUi : elsewhere)++; };
    c.OnProgress = [&](TAVConverter*) { check(); };
    c.OnVideoBuffer = [&](TAVConverter*, TAVBitmap&, double, bool&) {
        check();
        ++buffers;
    };
    c.OnComplete = [&](TAVConverter*) {
        check();
        order.push_back("complete");
    };
    // Atomic, unlike the counters above, because this handler is expected to run on the worker.
    std::atomic<int> statsOffUi{0};
    c.OnVideoStats = [&](TAVConverter*, int, int, double, double, int, double) {
        if (std::this_thread::get_id() != ui)
            ++statsOffUi;
    };
    c.Convert();
    // The events need this thread, so they have to be served while it waits here.
    ASSERT_TRUE(c.WaitFor(std::chrono::seconds(60)));
    EXPECT_EQ(elsewhere, 0);
    // The 25 buffer events and the complete event already make 26, before any progress event is
    // counted.
    EXPECT_GT(onUi, 25);
    EXPECT_EQ(buffers, 25);
    EXPECT_EQ(order, std::vector<std::string>{"complete"});
    EXPECT_GT(statsOffUi.load(), 0);  // raised on the worker
}

namespace {

// Ends the test binary when a wait that must end does not (a dead-lock fails
// instead of hanging the suite).
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : FThread([this, limit, what] {
              std::unique_lock g(FLock);
              // The predicate also covers a flag set before the wait began, so a notification sent
              // too early is not lost.
              if (!FCond.wait_for(g, limit, [this] { return FDone; })) {
                  std::fprintf(stderr, "hung: %s\n", what);
                  // _Exit runs no destructors or exit handlers, which could themselves wait for
                  // the stuck thread.
                  std::_Exit(3);
              }
          })
    {
    }
    // Reaching the end of the scope in time calls off the alarm. The lock is released before the
    // join, because the thread must take it again to leave its wait.
    ~Watchdog()
    {
        {
            std::lock_guard g(FLock);
            FDone = true;
        }
        FCond.notify_all();
        FThread.join();
    }

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FDone = false;
    // Must stay the last member: the thread starts as soon as it is constructed and uses the lock,
    // the condition and the flag declared above it.
    std::thread FThread;
};

// A token to capture in a handler, and a future that becomes ready when the
// last copy of the token is gone: the run's state (which keeps copies of the
// handlers) has been freed.
struct ReleaseSignal {
    std::shared_ptr<int> token;
    std::future<void> freed;
};

// The token's deleter fulfils the promise, so the future becomes ready when the last copy of the
// token goes. The deleter holds the promise through a shared pointer, which keeps it alive until
// then.
ReleaseSignal MakeReleaseSignal()
{
    auto promise = std::make_shared<std::promise<void>>();
    ReleaseSignal r;
    r.freed = promise->get_future();
    r.token = std::shared_ptr<int>(new int(0), [promise](int* p) {
        delete p;
        promise->set_value();
    });
    return r;
}

}  // namespace

// Deletes the converter on the worker, in the middle of a progress event. The run has to wind down
// by itself, finish the file and call no further handler.
TEST(ConvertControl, DestroyedInItsWorkerHandlerTheRunStopsAndFreesItself)
{
    TempDir dir;
    InlineDispatcher d;
    // A plain pointer, because the handler deletes the object and a second owner would delete it
    // again.
    auto* c = new TAVConverter(&d);
    AddLavfi(*c, "testsrc2=size=320x240:rate=25:duration=30");
    c->ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c->ConvertOptions.Synchronous = true;
    c->OutputFiles.Add(dir / "out.mkv");
    std::atomic<int> afterDelete{0};
    std::atomic<bool> deleted{false};
    ReleaseSignal freed = MakeReleaseSignal();
    auto future = std::move(freed.freed);
    int steps = 0;
    c->OnProgress = [&, token = freed.token](TAVConverter* s) {
        // After the delete only locals of this test may be touched. An event that still arrives is
        // counted so that the check below can fail.
        if (deleted) {
            ++afterDelete;
            return;
        }
        if (++steps == 20) {
            deleted = true;
            // The closure keeps running after this line. It relies on the run holding its own copy
            // of the handler, apart from the converter's member.
            delete s;
        }
    };
    c->OnComplete = [&](TAVConverter*) { ++afterDelete; };
    c->OnStopped = [&](TAVConverter*) { ++afterDelete; };
    // Drops the test's own copy of the token. As long as it existed the future could not become
    // ready.
    freed.token.reset();
    c->Convert();
    // WaitFor cannot be used, since the converter no longer exists. The future tells when the
    // run's state is gone.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the run's state was not freed";
    EXPECT_TRUE(deleted);
    EXPECT_EQ(afterDelete, 0) << "no handler runs after the converter is gone";
    // The worker finished the file: it ends well before the 30 s of the source.
    const double duration = Probe(dir / "out.mkv").duration;
    EXPECT_GT(duration, 0.0);
    EXPECT_LT(duration, 20.0);
}

// Deletes the converter in OnComplete on the very thread that serves the dispatcher, where waiting
// for the worker could block both sides.
TEST(ConvertControl, DestroyedInItsUserInterfaceHandlerNothingWaitsOnItself)
{
    TempDir dir;
    QueueDispatcher d;  // this thread plays the user-interface thread
    auto* c = new TAVConverter(&d);
    AddLavfi(*c, "testsrc2=size=160x120:rate=25:duration=1");
    c->ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c->OutputFiles.Add(dir / "out.mp4");
    ReleaseSignal freed = MakeReleaseSignal();
    auto future = std::move(freed.freed);
    bool deleted = false;
    c->OnComplete = [&, token = freed.token](TAVConverter* s) {
        delete s;
        // Writes to a local of the test, which is still valid although the converter is gone.
        deleted = true;
    };
    freed.token.reset();
    c->Convert();
    {
        // The time limit of waitUntil works only while that call gets to check it. The watchdog
        // covers the case where a handler blocks this thread.
        Watchdog watchdog(std::chrono::seconds(60), "converter destroyed from OnComplete");
        // Waits for both the delete and the release of the run's state, which may come later. The
        // zero timeout merely polls the future, so the dispatcher keeps being served.
        d.waitUntil([&] { return deleted && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    std::chrono::seconds(60));
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The converter was deleted at the complete event, so all 25 frames of the one second clip
    // must be in the file.
    EXPECT_EQ(ForEachVideoFrame(dir / "out.mp4"), 25);
}
