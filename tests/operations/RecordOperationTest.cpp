// Recording through the operations layer against a private Xvfb (and no sound
// server where none is wanted). The webcam cannot be recorded here: its
// arguments are checked against an injected device list.
#include "RunHarness.h"
#include "common/CaptureServers.h"
#include "operations/TRecordOperation.h"
#include "runtime/TSysDevEnum.h"
#include "runtime/InputRegistry.h"
#include "runtime/capture/TCaptureInputs.h"

#include <QFileInfo>
#include <QDir>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace vantelo;
using namespace vantelo::test;
using namespace vantelo::testmedia;

namespace {

// Mean colour of the middle of every decoded picture; the picture size.
struct Decoded {
    int frames = 0, width = 0, height = 0;
    int r = 0, g = 0, b = 0;  // of the last picture's centre
};

// Each picture overwrites the size and colour of the one before, so the fields end up describing
// the last; if nothing is decoded, the size and colour stay 0.
Decoded Decode(const std::string& path)
{
    Decoded d;
    d.frames = ForEachVideoFrame(path, [&](const uint8_t* bgra, int w, int h, double) {
        d.width = w;
        d.height = h;
        // Rows are taken as packed, w * 4 bytes each, with the bytes of a pixel in the order B, G,
        // R, A. For a 96x64 picture the centre starts at byte (32 * 96 + 48) * 4 = 12480.
        const uint8_t* p = bgra + (static_cast<size_t>(h / 2) * w + w / 2) * 4;
        d.b = p[0];
        d.g = p[1];
        d.r = p[2];
    });
    return d;
}

// The match is on file names, so it relies on work files having "partial" in theirs. A folder that
// does not exist lists nothing and gives true as well.
bool NoPartialFiles(const std::string& dir)
{
    return QDir(QString::fromStdString(dir)).entryList({QStringLiteral("*partial*")}, QDir::Files).isEmpty();
}

}  // namespace

TEST(RecordOperation, AScreenRegionStoppedByTheUserIsAPlayableFileOfTheRegionsSizeAndColour)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    // The window covers x 40 to 239 and y 30 to 179. The region below is given as width, height,
    // left, top, so it spans x 60 to 155 and y 50 to 113, wholly inside the green.
    XWindow green(x, 40, 30, 200, 150, 0x00c000);
    TempDir out;
    for (const char* grabber : {"x11grab", "gdi2"}) {
        RunHarness h;
        TRecordOperation rec;
        rec.Mode = TRecordMode::Screen;
        rec.Grabber = grabber;
        rec.Display = QString::fromStdString(x.Display());
        rec.HasRegion = true;
        rec.Region = {96, 64, 60, 50};
        rec.Rate = 25;
        rec.Output = QString::fromStdString(out / (std::string(grabber) + ".mp4"));
        TRunRequest request = rec.Request();
        // No time limit is set, so the run has to end through Stop, which the harness calls once
        // more than half a second is converted. At 25 pictures a second that is about 12, hence
        // the floor of 10 below.
        const TRunResult r = h.Run(std::move(request), [&] { h.run.Stop(); });
        EXPECT_EQ(r.Outcome, TRunOutcome::Done) << grabber << " " << r.Message.toStdString();
        ASSERT_EQ(r.Written, QStringList{rec.Output}) << grabber;
        const Decoded d = Decode(rec.Output.toStdString());
        EXPECT_GE(d.frames, 10) << grabber;
        EXPECT_EQ(d.width, 96);
        EXPECT_EQ(d.height, 64);
        // Colour conversion and encoding may shift the values a little: 0xc0 is 192, so 180 to 204
        // passes.
        EXPECT_NEAR(d.g, 0xc0, 12) << grabber;
        EXPECT_LT(d.r, 16);
        EXPECT_LT(d.b, 16);
    }
    EXPECT_TRUE(NoPartialFiles(out.path()));
}

TEST(RecordOperation, ItsTimeRunningOutFinishesTheFileAndAVanishedScreenEndsItWithANote)
{
    TempDir out;
    {
        XServer x(320, 240);
        ASSERT_TRUE(x.Ok());
        // Declared after the X server, so the converter is destroyed before the display it records
        // from goes away.
        RunHarness h;
        TRecordOperation rec;
        rec.Mode = TRecordMode::Screen;
        rec.Grabber = "gdi2";
        rec.Display = QString::fromStdString(x.Display());
        // Run gets no callback here, so the time limit alone has to end the recording.
        rec.Seconds = 1.2;
        rec.Output = QString::fromStdString(out / "timed.mkv");
        const TRunResult r = h.Run(rec.Request());
        EXPECT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
        const MediaInfo info = Probe(rec.Output.toStdString());
        EXPECT_NEAR(info.duration, 1.2, 0.25);
        EXPECT_EQ(Decode(rec.Output.toStdString()).width, 320);
    }
    // Held by pointer so that the callback below can shut the server down in the middle of the
    // recording.
    auto x = std::make_unique<XServer>(320, 240);
    ASSERT_TRUE(x->Ok());
    RunHarness h;
    TRecordOperation rec;
    rec.Mode = TRecordMode::Screen;
    rec.Grabber = "gdi2";
    rec.Display = QString::fromStdString(x->Display());
    rec.Output = QString::fromStdString(out / "cut-short.mkv");
    // The callback fires after half a second has been converted, so there are pictures worth
    // keeping when the display goes. The outcome is therefore Done with a note, not Failed.
    const TRunResult r = h.Run(rec.Request(), [&] { x.reset(); });
    EXPECT_EQ(r.Outcome, TRunOutcome::Done) << r.Message.toStdString();
    EXPECT_EQ(r.Note, "The X display closed the connection; the recording ends.");
    EXPECT_GT(Decode(rec.Output.toStdString()).frames, 5);
}

TEST(RecordOperation, AFailureBeforeTheFirstPacketLeavesNothingAndSaysWhy)
{
    // Sends the sound client to a socket that does not exist, so opening fails even on a machine
    // with a working sound server. It must be set before the run opens its input.
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/vantelo-no-server");
    TempDir out;
    RunHarness h;
    TRecordOperation rec;
    rec.Mode = TRecordMode::Audio;
    rec.Output = QString::fromStdString(out / "sound.mp3");
    // Request does not throw for an unreachable sound server; the failure comes back in the run's
    // result.
    const TRunResult r = h.Run(rec.Request());
    EXPECT_EQ(r.Outcome, TRunOutcome::Failed);
    EXPECT_TRUE(r.Message.contains("cannot be opened")) << r.Message.toStdString();
    EXPECT_TRUE(r.Written.isEmpty());
    // The whole folder is checked, so a leftover work file would fail the test as surely as a
    // finished output.
    EXPECT_TRUE(QDir(QString::fromStdString(out.path())).isEmpty());
}

TEST(RecordOperation, RefusesWhatCannotBeRecordedWithTheUsersMessage)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    const std::vector<TFilCatNode> cams = {{"Integrated Camera", {}, "/dev/video2"}, {"USB Cam", {}, "/dev/video5"}};
    const auto devices = [&](bool video) { return video ? cams : std::vector<TFilCatNode>{}; };
    const auto none = [](bool) { return std::vector<TFilCatNode>{}; };
    // Each case spoils one thing in an operation that is otherwise ready to record. In the
    // off-screen case a width of 200 starting at x 200 reaches 400 on a display 320 wide.
    struct Case {
        const char* what;
        std::function<void(TRecordOperation&)> set;
        const char* message;
    } cases[] = {
        {"zero size", [](TRecordOperation& r) { r.HasRegion = true; r.Region = {0, 100, 0, 0}; },
         "The region's width and height must be above 0."},
        {"off screen", [](TRecordOperation& r) { r.HasRegion = true; r.Region = {200, 100, 200, 0}; },
         "Specified size greater than Desktop size."},
        {"no webcam", [&](TRecordOperation& r) { r.Mode = TRecordMode::Webcam; r.Devices = none; },
         "No webcam was found: no video capture device is connected."},
        {"unknown webcam", [&](TRecordOperation& r) { r.Mode = TRecordMode::Webcam; r.Devices = devices; r.VideoDevice = "Other"; },
         "The video device \"Other\" was not found."},
        {"device without names", [&](TRecordOperation& r) { r.Mode = TRecordMode::Device; r.Devices = devices; },
         "Please specify a capture device!"},
        {"no output", [](TRecordOperation& r) { r.Output.clear(); }, "No output file was given."},
    };
    for (const Case& c : cases) {
        TRecordOperation rec;
        rec.Display = QString::fromStdString(x.Display());
        rec.Output = "/tmp/never-written.mp4";
        c.set(rec);
        try {
            rec.Request();
            // Reached only when Request returns normally, which means the bad setting got through.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
    // WAYLAND_DISPLAY alone decides: a Wayland session records through the
    // portal (here none answers); XDG_SESSION_TYPE alone leaves X11 in charge.
    {
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        // Without this a real session bus on the test machine could supply a portal, and the
        // request would not be refused.
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        TRecordOperation rec;
        rec.Display = QString::fromStdString(x.Display());
        rec.Output = "/tmp/never-written.mp4";
        try {
            rec.Request();
            ADD_FAILURE() << "Wayland without a portal: accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("screen-cast portal"), std::string::npos) << e.what();
        }
    }
    {
        // The variables of the block above went out of scope with it, so the session type stands
        // alone here.
        ScopedEnv session("XDG_SESSION_TYPE", "wayland");
        TRecordOperation rec;
        rec.Display = QString::fromStdString(x.Display());
        rec.Output = "/tmp/never-written.mp4";
        EXPECT_NO_THROW(rec.Request());
    }
}

TEST(RecordOperation, WebcamArgumentsComeFromTheDeviceListAndOddRegionsAreRoundedDown)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    const std::vector<TFilCatNode> cams = {{"Integrated Camera", {}, "/dev/video2"}, {"USB Cam", {}, "/dev/video5"}};
    QueueDispatcher dispatcher;
    // The converter holds the dispatcher and the run holds the converter, so they are declared in
    // this order and destroyed in reverse.
    TAVConverter converter(&dispatcher);
    TOperationRun run(converter, QDir::tempPath());
    // An empty name takes the first camera, "0" picks by position, "usb cam" matches a name
    // regardless of case, and a device path is matched as it is.
    const struct {
        QString given;
        std::string device;
    } webcams[] = {{"", "/dev/video2"}, {"0", "/dev/video2"}, {"usb cam", "/dev/video5"}, {"/dev/video5", "/dev/video5"}};
    for (const auto& w : webcams) {
        TRecordOperation rec;
        rec.Mode = TRecordMode::Webcam;
        rec.VideoDevice = w.given;
        rec.Devices = [&](bool video) { return video ? cams : std::vector<TFilCatNode>{}; };
        rec.Output = "/tmp/cam.mp4";
        const TRunRequest r = rec.Request();
        // Configure is called by hand, without starting the run, so no camera is needed. The
        // converter is shared by all four rounds, and the count of 1 below holds only if Configure
        // replaces the earlier input.
        r.Configure(converter, {"/tmp/cam.partial.mp4"}, run);
        ASSERT_EQ(converter.InputFiles.Count(), 1);
        EXPECT_EQ(converter.InputFiles[0], w.device) << w.given.toStdString();
        EXPECT_EQ(converter.ConvertOptions.InputFormats[0], "video4linux2");
    }
    TRecordOperation rec;
    rec.Display = QString::fromStdString(x.Display());
    rec.HasRegion = true;
    rec.Region = {101, 75, 0, 0};
    rec.Output = "/tmp/odd.mp4";
    const TRunRequest r = rec.Request();
    // Request itself leaves this note on the operation, before anything is configured or run. Both
    // sizes are odd: 101 becomes 100 and 75 becomes 74.
    EXPECT_EQ(rec.Note, "The region was rounded down to even sizes: 100x74");
    r.Configure(converter, {"/tmp/odd.partial.mp4"}, run);
    EXPECT_EQ(converter.ConvertOptions.InputOptions.Values("video_size"), "100x74");
}

TEST(PictureCapture, APictureBecomesAVideoWhoseFramesEqualIt)
{
    auto picture = std::make_shared<TCapturePicture>();
    // 32 * 16 pixels of four bytes make 2048. The fill below gives neighbouring bytes different
    // values, so a shifted row or swapped channel shows, and sets every fourth byte to 255 to keep
    // the picture opaque.
    std::vector<uint8_t> px(32 * 16 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 13);
    picture->Set(px.data(), 32, 16);
    auto s = std::make_shared<TBmpCapSettings>();
    s->picture = picture;
    s->rate_num = 25;
    s->rate_den = 1;
    // The input URL carries this handle, so the picture stays registered until the run is over and
    // is removed at the end of the test.
    const int64_t handle = CaptureInputs().BmpCap->Add(s);

    TempDir out;
    RunHarness h;
    TRunRequest r;
    r.Outputs << QString::fromStdString(out / "picture.mkv");
    r.StopIsSuccess = true;
    // The converter writes to the work name the run hands in, not to the name in Outputs.
    r.Configure = [handle](TAVConverter& c, const QStringList& work, TOperationRun&) {
        c.ConvertOptions = TAVConvertOptions();
        c.InputFiles.Clear();
        c.InputFiles.Add(InputUrl("bmpcap", handle));
        c.ConvertOptions.VideoOptions.VideoCodecName = "ffv1";  // lossless
        // In microseconds: one second, which at 25 pictures a second gives the 25 expected below.
        c.ConvertOptions.RecordingTime = 1000000;
        c.OutputFiles.Clear();
        c.OutputFiles.Add(work.first().toStdString());
    };
    const TRunResult result = h.Run(std::move(r));
    ASSERT_EQ(result.Outcome, TRunOutcome::Done) << result.Message.toStdString();
    int differing = 0;
    const int frames = ForEachVideoFrame(out / "picture.mkv", [&](const uint8_t* bgra, int w, int hgt, double) {
        // A failed size check returns from the lambda, so the comparison below does not read
        // px.size() bytes from a smaller picture.
        ASSERT_EQ(w, 32);
        ASSERT_EQ(hgt, 16);
        // Adds 1 for a picture that differs in even one byte, alpha included; this is why the
        // codec has to be lossless.
        differing += std::memcmp(bgra, px.data(), px.size()) != 0;
    });
    EXPECT_NEAR(frames, 25, 2);
    EXPECT_EQ(differing, 0);
    CaptureInputs().BmpCap->Remove(handle);
}
