// The "Capture" tab driven as a user would: modes, region boxes, a screen
// recording against a private Xvfb, the still of the player's picture, and the
// messages. The webcam cannot be recorded here; the device mode is checked
// against an injected, empty device list.
#include "capture/CaptureController.h"
#include "capture/CaptureTab.h"
#include "common/CaptureServers.h"
#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"
#include "core/FakePlayback.h"
#include "core/FakePrompts.h"
#include "core/TWindowCore.h"
#include "runtime/AVLog.h"
#include "runtime/qt/QtDispatcher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>

using namespace vantelo;
using namespace vantelo::test;

namespace {

// A player pane that holds one picture.
class StillPlayback : public FakePlayback {
public:
    // Null until a test fills it, which is how the player says that it has no video loaded.
    QImage Picture;
    double Length = 0;
    QImage CurrentPicture() const override { return Picture; }
    double Duration() const override { return Length; }
};

// Each test gets a new core, tab and controller over its own temporary directory, with fake
// prompts and a fake player. A click on RecordBtn therefore runs the controller's own path, and
// the tests read the outcome from the prompts, the store and the files.
class CaptureFlow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ScopedFakePrompts prompts;
    std::unique_ptr<TWindowCore> core = std::make_unique<TWindowCore>(nullptr);
    StillPlayback playback;
    std::unique_ptr<CaptureTab> tab;
    std::unique_ptr<CaptureController> ctl;

    void SetUp() override
    {
        EnsureRegistered();
        // As in the program: the run's events reach the controller on this thread.
        SetDefaultDispatcher(std::make_shared<QtDispatcher>());
        // The paths come first because DATAPATH has to be known and its directory made before the
        // stores are opened.
        core->State.SetPaths(dir.path());
        QDir().mkpath(core->State.DATAPATH);
        core->OpenStores(nullptr);
        core->Playback = &playback;
        tab = std::make_unique<CaptureTab>();
        ctl = std::make_unique<CaptureController>(*core, *tab);
        // The enumerator gives an empty list for whatever category it is asked about, so the
        // result does not depend on the machine's hardware.
        ctl->FillDeviceCombos([](const TGUID&) { return std::vector<TFilCatNode>{}; });
    }
    void TearDown() override
    {
        // The controller was built on the core and the tab, so it goes first. The core then lets
        // go of the player, which is a plain member of the fixture, and the dispatcher is taken
        // away once nothing is left to post to it.
        ctl.reset();
        core->Playback = nullptr;
        core.reset();
        SetDefaultDispatcher(nullptr);
    }
    // Starts recording the 80x60 region at 40,40 of `x`'s screen into `file`.
    void StartRegion(const XServer& x, const QString& file)
    {
        // The private server is named here so that the recording does not read the desktop the
        // tests run on.
        ctl->Display = QString::fromStdString(x.Display());
        tab->modes[1]->setChecked(true);
        tab->SpinBoxCp1->setValue(80);
        tab->SpinBoxCp2->setValue(60);
        tab->SpinBoxCp3->setValue(40);
        tab->SpinBoxCp4->setValue(40);
        // The fake prompt answers the question for a file name with this value, so it has to be
        // set before the click.
        prompts->SaveResult = file;
        tab->RecordBtn->click();
    }
    int CapRecords()
    {
        return core->Stores->ClientDataSet5().RecordCount();
    }
    void Pump(int ms)
    {
        // Runs the event loop for a fixed time, for events that are already queued but have no
        // state to wait on.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

// Compares the colour channels in decibels and leaves out alpha; b must be at least as large as a.
// Equal pictures give 99 instead of a division by zero. One channel off by one level in a 160x90
// picture gives about 94.5, so a limit of 99 does mean pixel-equal there.
double Psnr(const QImage& a, const QImage& b)
{
    double se = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                se += d * d;
        }
    const double mse = se / (3.0 * a.width() * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST_F(CaptureFlow, ModesShowTheRegionBoxesOnlyForTheScreenVideoAndTheDeviceTabIsForLinux)
{
    EXPECT_EQ(tab->modes[6]->text(), "Capture Device");
    EXPECT_EQ(tab->tbcDevices->count(), 1);
    EXPECT_EQ(tab->tbcDevices->tabText(0), "Devices");
    tab->modes[1]->setChecked(true);
    // isHidden reads the widget's own flag, so this works without the tab being shown on a screen.
    EXPECT_FALSE(tab->SpinBoxCp1->isHidden());
    EXPECT_FALSE(tab->regionLabel->isHidden());
    tab->modes[3]->setChecked(true);
    EXPECT_TRUE(tab->SpinBoxCp1->isHidden());
    EXPECT_TRUE(tab->regionLabel->isHidden());

    // The device mode with no device in either combo asks for one; nothing starts.
    tab->modes[6]->setChecked(true);
    // With a file name at hand, the device is the one thing missing.
    prompts->SaveResult = dir.filePath("dev.mp4");
    tab->RecordBtn->click();
    EXPECT_EQ(prompts->Messages, QStringList{"Please specify a capture device!"});
    EXPECT_EQ(tab->RecordBtn->text(), "Record");
    EXPECT_FALSE(ctl->Run().Running());
}

TEST_F(CaptureFlow, TwoClicksRecordARegionIntoOneFileOneMessageOneRecordAndPlayIt)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    // The window covers 20..180 by 20..140 and the region 40..120 by 40..100, so the recorded
    // pixels are all yellow: red and green 0xe0, blue 0.
    XWindow yellow(x, 20, 20, 160, 120, 0xe0e000);
    const QString file = dir.filePath("Captures/region.mp4");
    int previews = 0;
    StartRegion(x, file);
    ASSERT_TRUE(prompts->Errors.isEmpty()) << prompts->Errors.join("\n").toStdString();
    EXPECT_EQ(tab->RecordBtn->text(), "Stop");
    EXPECT_EQ(tab->lblFile->text(), file);
    // The preview changes with every 15th picture.
    QElapsedTimer t;
    t.start();
    int lastCount = ctl->FCount;
    while (t.elapsed() < 2500) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // The count is read after each pass of events and has to move by exactly 15; two previews
        // within one pass would read as 30 and fail.
        if (ctl->FCount != lastCount) {
            EXPECT_EQ(ctl->FCount - lastCount, 15);
            lastCount = ctl->FCount;
            ++previews;
        }
    }
    EXPECT_GE(previews, 2);
    const QPixmap preview = tab->imgPreview->pixmap();
    ASSERT_FALSE(preview.isNull());
    const QRgb c = preview.toImage().pixel(preview.width() / 2, preview.height() / 2);
    EXPECT_NEAR(qRed(c), 0xe0, 20);
    EXPECT_NEAR(qBlue(c), 0, 20);

    // The button reads "Record" again at once, while the run may still be finishing its file. The
    // loop below waits for that, for at most 20 seconds.
    tab->RecordBtn->click();
    EXPECT_EQ(tab->RecordBtn->text(), "Record");
    t.restart();
    while (ctl->Run().Running() && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The message, the record and the playing can still be queued when the run ends.
    Pump(100);
    EXPECT_EQ(prompts->Messages, QStringList{QStringLiteral("File ") + file + QStringLiteral("\n was created")});
    EXPECT_EQ(CapRecords(), 1);
    EXPECT_EQ(playback.Played, QStringList{file});
    int frames = 0, w = 0, h = 0;
    // The start values are wrong on purpose: a file without frames fails the colour checks below.
    uint8_t g = 0, b = 255;
    frames = testmedia::ForEachVideoFrame(file.toStdString(), [&](const uint8_t* px, int fw, int fh, double) {
        w = fw;
        h = fh;
        // Four bytes per pixel, blue first. For 80x60 the centre is at (30 * 80 + 40) * 4 = 9760,
        // and the last frame's values are the ones kept.
        const uint8_t* p = px + (static_cast<size_t>(fh / 2) * fw + fw / 2) * 4;
        b = p[0];
        g = p[1];
    });
    // Each preview stood for 15 pictures, and those after the last preview only add to the file.
    EXPECT_GE(frames, previews * 15);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 60);
    EXPECT_NEAR(g, 0xe0, 16);
    EXPECT_LT(b, 20);
}

TEST_F(CaptureFlow, TheStillIsThePlayersPictureAtItsOwnSize)
{
    // A smooth picture, like a video's.
    QImage picture(160, 90, QImage::Format_RGB32);
    // Red runs 0..255 across, green 0..255 down, and blue swings between 68 and 188, so no channel
    // is clipped.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 159, y * 255 / 89, 128 + static_cast<int>(60 * std::sin((x + y) / 9.0))));
    tab->modes[0]->setChecked(true);

    // Nothing loaded: it says so and writes nothing.
    prompts->SaveResult = dir.filePath("none.png");
    tab->RecordBtn->click();
    EXPECT_EQ(prompts->Messages, QStringList{"No video is loaded: there is no picture to capture."});
    EXPECT_FALSE(QFile::exists(prompts->SaveResult));

    playback.Picture = picture;
    playback.Length = 10;
    // JPEG loses detail and GIF holds at most 256 colours, so they get lower limits: 40 dB allows
    // a root mean square error of about 2.55 levels, 20 dB about 25.5.
    const struct {
        const char* name;
        double minPsnr;  // 99: pixel-equal
    } cases[] = {{"still.png", 99}, {"still.bmp", 99}, {"still.jpg", 40}, {"still.gif", 20}, {"still.tif", 99}};
    int records = 0;
    for (const auto& c : cases) {
        prompts->SaveResult = dir.filePath(c.name);
        tab->RecordBtn->click();
        ASSERT_TRUE(prompts->Errors.isEmpty()) << prompts->Errors.join("\n").toStdString();
        QImage back(prompts->SaveResult);
        if (back.isNull()) {  // Qt without a TIFF reader: FFmpeg decodes it
            int n = testmedia::ForEachVideoFrame(prompts->SaveResult.toStdString(),
                                                  [&](const uint8_t* px, int w, int h, double) {
                                                      // The QImage only wraps the decoder's buffer, so
                                                      // copy() is needed to keep the pixels after the
                                                      // callback.
                                                      back = QImage(px, w, h, w * 4, QImage::Format_ARGB32).copy();
                                                  });
            ASSERT_EQ(n, 1) << c.name;
        }
        // Psnr reads both pictures at the same coordinates, so a wrong size must end the test
        // first.
        ASSERT_EQ(back.size(), picture.size()) << c.name;
        EXPECT_GE(Psnr(picture, back.convertToFormat(QImage::Format_RGB32)), c.minPsnr) << c.name;
        EXPECT_EQ(CapRecords(), ++records);
    }
    EXPECT_FALSE(tab->imgCapture->pixmap().isNull());
    // A format that cannot be written is never reported as saved.
    prompts->SaveResult = dir.filePath("still.wmf");
    // The loop above left Errors empty, so the single error counted next belongs to this click.
    tab->RecordBtn->click();
    ASSERT_EQ(prompts->Errors.size(), 1);
    EXPECT_TRUE(prompts->Errors[0].contains("cannot be saved as .wmf"));
    EXPECT_FALSE(QFile::exists(prompts->SaveResult));
    EXPECT_EQ(CapRecords(), records);
}

TEST_F(CaptureFlow, AFailedStartSaysWhyAndLeavesTheButtonAtRecord)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    ctl->Display = QString::fromStdString(x.Display());
    tab->modes[1]->setChecked(true);  // default boxes: 1200x750 at 1200,750 is off this screen
    prompts->SaveResult = dir.filePath("big.mp4");
    tab->RecordBtn->click();
    EXPECT_EQ(prompts->Errors, QStringList{"Specified size greater than Desktop size."});
    EXPECT_EQ(tab->RecordBtn->text(), "Record");
    EXPECT_EQ(CapRecords(), 0);
    EXPECT_FALSE(QFile::exists(prompts->SaveResult));
}

// Stop is what closing the window does after the user said Yes: the recording
// ends, keeps what it recorded and is listed, without a message or playing.
TEST_F(CaptureFlow, StoppingTheFeatureKeepsWhatTheRecordingWrote)
{
    XServer x(320, 240);
    ASSERT_TRUE(x.Ok());
    XWindow yellow(x, 20, 20, 160, 120, 0xe0e000);
    const QString file = dir.filePath("Captures/closing.mp4");
    StartRegion(x, file);
    ASSERT_TRUE(prompts->Errors.isEmpty()) << prompts->Errors.join("\n").toStdString();
    ASSERT_TRUE(core->Activity.Running(TJobKind::Recording));
    // Pictures were written once the preview has had one.
    QElapsedTimer t;
    t.start();
    // FCount reaches 15 with the first preview; the time limit keeps a dead recording from hanging
    // the test.
    while (ctl->FCount < 15 && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GE(ctl->FCount, 15);

    // No events are pumped between this call and the checks, so Stop has to return with the
    // recording ended and its record already added.
    ctl->Stop();
    EXPECT_FALSE(core->Activity.Busy());
    EXPECT_TRUE(prompts->Messages.isEmpty()) << prompts->Messages.join("\n").toStdString();
    EXPECT_TRUE(playback.Played.isEmpty());
    EXPECT_EQ(CapRecords(), 1);
    // Decoding a frame shows that the MP4 was finished and can be read, not merely that a file
    // exists.
    EXPECT_GE(testmedia::ForEachVideoFrame(file.toStdString(), [](const uint8_t*, int, int, double) {}), 1);
}
