// The player pane: the video view widget and the playback controls of the main
// window, driven as a user would, with real clips, real decoding and SDL's
// dummy sound device.
#include "common/MediaMaker.h"
#include "core/FakePrompts.h"
#include "player/TAVPlayer.h"
#include "player/qt/TAVView.h"
#include "runtime/qt/QtDispatcher.h"
#include "shell/PlaybackControls.h"
#include "shell/PlayerPane.h"
#include "data/TDataStores.h"
#include "shell/TVantel1.h"
#include "editing/EditorTab.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMimeData>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <QLabel>
#include <QMenu>
#include <QCheckBox>
#include <QSlider>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

using namespace vantelo;
using namespace vantelo::testmedia;
using namespace std::chrono_literals;

namespace {

// Clips are made once for the whole file.
class Clips {
public:
    // Built on first use and kept until the process ends, so tests that ask for the same clip
    // share one encoding of it.
    static Clips& Get()
    {
        static Clips c;
        return c;
    }
    // The file name alone is the key: if it exists, seconds and size are ignored. Two tests that
    // share a name must therefore ask for the same clip, as those using "six.mp4" all ask for 6
    // seconds. A different length or size needs a new name.
    std::string Clip(const std::string& name, double seconds, const std::string& size = "160x120")
    {
        const std::string path = dir / name;
        if (!QFileInfo::exists(QString::fromStdString(path))) {
            // The number is spliced into the filter text for both sources, so picture and sound
            // end together. With 0.5 it reads duration=0.500000.
            const std::string d = std::to_string(seconds);
            // A key frame every second, so seeks land where they aim.
            ClipOptions o;
            o.videoCodec = "libx264";
            o.outputOptions = {"preset=ultrafast", "g=25"};
            MakeClip(path, {"testsrc2=size=" + size + ":rate=25:duration=" + d,
                            "sine=frequency=440:sample_rate=44100:duration=" + d},
                     o);
        }
        return path;
    }
    // Public because some tests put clips here with options of their own. Such a file must not
    // take a name that is also passed to Clip(), which would return it as it stands.
    TempDir dir;
};

// Each test gets a new fixture, hence a new window, prompts and working folder. Members are
// destroyed in reverse order, so the window goes first, while the prompts and the folder are still
// there. TearDown runs before that, with the window still alive.
class PlaybackTest : public ::testing::Test {
protected:
    // Runs once, ahead of the first test of this fixture. The variable has to be set before SDL
    // opens its audio, and the dispatcher has to be in place before a window or player is built.
    static void SetUpTestSuite()
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        SetDefaultDispatcher(std::make_shared<QtDispatcher>());
    }
    static void TearDownTestSuite() { SetDefaultDispatcher(nullptr); }
    void SetUp() override
    {
        // The current folder belongs to the whole process. It points into the temporary folder
        // during a test, so relative paths land there, and TearDown puts it back before that
        // folder is removed.
        previous = QDir::currentPath();
        QDir::setCurrent(work.path());
    }
    void TearDown() override { QDir::setCurrent(previous); }

    // Builds the window on the first call, so a test can make clips or swap the prompts
    // beforehand. The check inside is an EXPECT because an ASSERT returns without a value, which a
    // function returning a reference can't do.
    TVantel1& Window()
    {
        if (!window) {
            window = std::make_unique<TVantel1>(QStringList{"vantelo"});
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        return *window;
    }
    // Goes through Window(), so calling it first also creates and shows the window. After
    // window.reset() it would build a second one.
    TAVPlayer& Player() { return *Window().Playback->MediaPlayer1; }
    static QString Q(const std::string& s) { return QString::fromStdString(s); }

    QTemporaryDir work;
    QString previous;
    test::ScopedFakePrompts prompts;
    // Declared last on purpose: it is then the first member to be destroyed.
    std::unique_ptr<TVantel1> window;
};

// One picture with a known left and right half, as the player hands it over.
struct BgraFrame {
    // The colours are written as 0xAARRGGBB words. On a little-endian machine those are the bytes
    // B, G, R, A in memory, and it is also Qt's QRgb layout, so the view tests can compare pixels
    // with the same constants.
    BgraFrame(int w, int h, uint32_t left, uint32_t right)
    {
        f = av_frame_alloc();
        f->format = AV_PIX_FMT_BGRA;
        f->width = w;
        f->height = h;
        // Allocates the pixel memory from the format, width and height, which must be set before
        // this call.
        av_frame_get_buffer(f, 0);
        for (int y = 0; y < h; y++) {
            // Rows are found through linesize, since FFmpeg may pad each row for alignment and a
            // row can then be longer than w * 4 bytes.
            auto* row = reinterpret_cast<uint32_t*>(f->data[0] + y * f->linesize[0]);
            for (int x = 0; x < w; x++)
                row[x] = x < w / 2 ? left : right;
        }
    }
    // Frees the frame with its pixels, so f is valid only as long as this object lives.
    ~BgraFrame() { av_frame_free(&f); }
    AVFrame* f;
};

}  // namespace

// A picture filter stretches time, so its factor is inverted: 0.25*PTS gives 1 / 0.25 = 4. A tempo
// is the speed itself. Spaces, an option given by name and other filters in the chain must not
// change the result, and text without a pace gives 1.
TEST(SpeedOf, ReadsTheSpeedMenusAndTheEditorsOwnSpelling)
{
    const struct {
        const char *video, *audio;
        double speed;
    } cases[] = {
        {"setpts=0.5*PTS", "atempo=2.0", 2.0},           // the speed menu
        {"", "atempo= 1.5", 1.5},                        // the editor's entry
        {"", "volume= 0.5,atempo = tempo=0.8", 0.8},     // the option by name, after another filter
        {"setpts = 0.25 * PTS", "", 4.0},                // pictures only
        {"setpts=expr=2.0*PTS", "", 0.5},
        {"scale=320:240", "volume=2", 1.0},              // nothing that sets a pace
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(PlaybackControls::SpeedOf(QString::fromLatin1(c.video), QString::fromLatin1(c.audio)),
                         c.speed)
            << c.video << " / " << c.audio;
}

// The second row has an aspect of 0, which counts as square: 800 * 1080 / 1904 = 453.8, so 454
// high, with (800 - 454) / 2 = 173 above it. In the fourth, 320x240 in a width of 400 is 300 high,
// leaving 90 above and below.
TEST(FitRect, PlacesThePictureAtItsDisplayAspect)
{
    const struct {
        int bw, bh;
        double sar;
        int lw, lh;
        QRect expected;
    } cases[] = {
        {720, 576, 16.0 / 15.0, 1000, 500, QRect(167, 0, 666, 500)},  // 666.67 rounds to 667, made even
        {1904, 1080, 0, 800, 800, QRect(0, 173, 800, 454)},            // too wide: the view's width
        {320, 240, 1.0, 640, 480, QRect(0, 0, 640, 480)},              // exact fit
        {320, 240, -1.0, 400, 480, QRect(0, 90, 400, 300)},            // a bad aspect counts as 1
        {320, 240, 1.0, 0, 480, QRect(0, 0, 320, 240)},                // empty view: the picture's own rect
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitRect(c.bw, c.bh, c.sar, c.lw, c.lh), c.expected) << c.bw << "x" << c.bh << " in " << c.lw
                                                                      << "x" << c.lh;
}

TEST(TAVViewTest, PictureFromAnotherThreadIsCopiedAndPaintedWithoutSmoothing)
{
    TAVView view;
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The view has to know the picture size before a frame is handed over; the last part of this
    // test shows that a size of 0 x 0 drops the frame.
    view.SetFrameSize(16, 8);
    BgraFrame frame(16, 8, 0xFFFF0000u, 0xFF0000FFu);

    // The caller must not wait for the user-interface thread, which is busy
    // in this very test and runs no events meanwhile.
    std::atomic<bool> returned{false};
    std::thread refresh([&] {
        view.DrawFrame(frame.f);
        returned = true;
    });
    // Blocks the user-interface thread until DrawFrame has returned. If DrawFrame waited for that
    // thread, neither side could go on and the test would hang here instead of failing.
    refresh.join();
    EXPECT_TRUE(returned);
    // Counter and copied picture are up to date as soon as DrawFrame returns, before anything has
    // been painted.
    EXPECT_EQ(view.FramesDrawn(), 1);
    EXPECT_EQ(view.Picture().pixel(0, 0), 0xFFFF0000u);

    QTest::qWait(50);  // the queued repaint
    // Converted to a format without transparency, where the top byte reads as 0xFF, so whole pixel
    // values can be compared.
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.width(), 200);
    // 16 x 8 drawn 200 x 100: a hard edge in the middle, no blended column.
    for (int x = 0; x < 200; x++) {
        const QRgb p = shot.pixel(x, 50);
        EXPECT_TRUE(p == 0xFFFF0000u || p == 0xFF0000FFu) << x << " " << std::hex << p;
    }
    // Each of the 16 columns is 200 / 16 = 12.5 pixels wide. The left 8 cover exactly 100, so
    // pixel 99 is the last red one and pixel 100 the first blue one.
    EXPECT_EQ(shot.pixel(99, 50), 0xFFFF0000u);
    EXPECT_EQ(shot.pixel(100, 50), 0xFF0000FFu);

    // Sized 0 x 0 (a closed file): nothing is drawn and nothing breaks.
    view.SetFrameSize(0, 0);
    view.DrawFrame(frame.f);
    // The picture drawn before is gone as well; the view does not hold on to the last image.
    EXPECT_TRUE(view.Picture().isNull());
}

// 1910 is no multiple of 4 or 16, so a width rounded down along the way would show up in the
// stored picture. The clip is about 30 times as wide as it is high, which makes the view's width
// the limit when it is placed.
TEST_F(PlaybackTest, WideVideoIsShownAtItsOwnWidth)
{
    const std::string clip = Clips::Get().Clip("wide.mp4", 1, "1910x64");
    TVantel1& w = Window();
    auto* view = qobject_cast<TAVView*>(w.Pane->MediaPlayerControl1);
    ASSERT_NE(view, nullptr);
    w.Playback->PlayMovie(Q(clip));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > 3; }, 10000));
    EXPECT_EQ(view->Picture().width(), 1910);
    EXPECT_EQ(view->Picture().height(), 64);
    const QRect r = view->PictureRect();
    // The drawn width is made even: a view 801 wide gives 800, and the odd pixel left over makes x
    // (801 - 800) / 2 = 0.
    EXPECT_EQ(r.width(), view->width() & ~1);
    EXPECT_EQ(r.x(), (view->width() - r.width()) / 2);
}

// Uses a bare player and view without the main window, so the view can be given an exact size. The
// clip is made here because Clip() has no way to set a sample aspect.
TEST_F(PlaybackTest, PictureIsPlacedAtThePlayersSampleAspect)
{
    const std::string clip = Clips::Get().dir / "pal-16-15.mp4";
    ClipOptions o;
    o.videoCodec = "libx264";
    MakeClip(clip, {"testsrc2=size=720x576:rate=25:duration=1,setsar=16/15"}, o);
    TAVPlayer player;
    player.SetPresentPictures(true);
    TAVView view;
    view.resize(1000, 500);
    view.SetPlayer(&player);
    player.OpenMovie(clip, false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.FramesDrawn() > 0; }, 10000));
    // Aspect 16/15 x 720/576 = 1.3333: 666.67 wide, rounded and made even.
    EXPECT_EQ(view.PictureRect(), QRect(167, 0, 666, 500));
    // The file is closed first, so no more pictures come, and then the view lets go of the player.
    // Both happen while the two objects are alive; the view, declared later, is destroyed first.
    player.CloseMovie();
    view.SetPlayer(nullptr);
}

// The two failures differ. A path that does not exist is turned down before the playing file is
// touched, while a file that exists but can't be opened has already replaced it, so path, caption,
// length and bar are all reset.
TEST_F(PlaybackTest, MissingFileChangesNothingAndAFileThatFailsLeavesThePlayerClosed)
{
    const std::string clip = Clips::Get().Clip("a.mp4", 2);
    TVantel1& w = Window();
    ASSERT_TRUE(w.Playback->PlayMovie(Q(clip)));
    EXPECT_EQ(w.State.CURRENT_PATH, Q(clip));
    // A file passed straight to PlayMovie follows the program name after a space. A playlist entry
    // gets a dash in between, as the test with three files checks.
    EXPECT_EQ(w.windowTitle(), "Quillon Vantelo " + Q(clip));
    EXPECT_EQ(w.Pane->TrackBar1->maximum(), 2);

    // Not there: playback, CURRENT_PATH and the caption stay; the status line says why.
    const QString missing = work.filePath("gone.mp4");
    EXPECT_FALSE(w.Playback->PlayMovie(missing));
    EXPECT_EQ(w.State.CURRENT_PATH, Q(clip));
    EXPECT_EQ(w.windowTitle(), "Quillon Vantelo " + Q(clip));
    EXPECT_TRUE(w.Label1->text().contains(missing)) << w.Label1->text().toStdString();
    EXPECT_TRUE(Player().Playing());
    // The first clip is 2 seconds long, so a length above 1.9 shows that it is still the open one.
    EXPECT_GT(Player().Duration(), 1.9);

    // There but no media: the player is closed and the caption names no file.
    QFile junk(work.filePath("junk.mp4"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a movie");
    junk.close();
    EXPECT_FALSE(w.Playback->PlayMovie(junk.fileName()));
    EXPECT_TRUE(w.State.CURRENT_PATH.isEmpty());
    EXPECT_EQ(w.windowTitle(), "Quillon Vantelo");
    EXPECT_TRUE(w.Label1->text().contains("junk.mp4")) << w.Label1->text().toStdString();
    EXPECT_FALSE(Player().Playing());
    EXPECT_EQ(w.Playback->Duration(), 0);
    EXPECT_EQ(w.Pane->TrackBar1->maximum(), 0);
}

TEST_F(PlaybackTest, ThreeOpenedFilesPlayOneAfterAnother)
{
    Clips& c = Clips::Get();
    const QStringList files{Q(c.Clip("list1.mp4", 1)), Q(c.Clip("list2.mp4", 1)), Q(c.Clip("list3.mp4", 1))};
    prompts.Fake = std::make_shared<test::FakePrompts>();
    struct OpenPrompts : test::FakePrompts {
        QStringList chosen;
        QString filter, selected;
        // Keeps the filter arguments for the checks below, and hands out files only if the caller
        // asked for a multiple choice. A dialog for a single file would get nothing and the test
        // would fail.
        QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString& f, const QString& s,
                              bool multiple) override
        {
            filter = f;
            selected = s;
            return multiple ? chosen : QStringList{};
        }
    };
    auto open = std::make_shared<OpenPrompts>();
    open->chosen = files;
    // SetPrompts returns the prompts that were in place. They go back right after the click, which
    // answers the dialog before it returns.
    auto old = SetPrompts(open);
    TVantel1& w = Window();
    w.Pane->OpenBtn->click();
    SetPrompts(old);
    EXPECT_TRUE(open->filter.contains("All Video Files (*.avi *.wmv *.mpg *.mp4 *.flv)"));
    EXPECT_EQ(open->selected, "All Video Files (*.avi *.wmv *.mpg *.mp4 *.flv)");
    // This is the index of the last entry, not a count: three files give 2. MPLAY_CTN is the index
    // of the entry playing and runs from 0 to 2 here.
    EXPECT_EQ(w.State.MEDIA_CTN, 2);
    EXPECT_EQ(w.State.MPLAY_CTN, 0);
    EXPECT_EQ(w.State.CURRENT_PATH, files[0]);

    QStringList played{w.State.CURRENT_PATH};
    QStringList captions{w.windowTitle()};
    const auto started = std::chrono::steady_clock::now();
    // The condition also does the recording. It is polled while events run and notes the path and
    // caption at each change, so a skipped or repeated entry would show in the comparison with the
    // file list.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (played.last() != w.State.CURRENT_PATH) {
                played << w.State.CURRENT_PATH;
                captions << w.windowTitle();
            }
            return played.size() == 3;
        },
        15000));
    EXPECT_EQ(played, files);
    EXPECT_EQ(w.State.MPLAY_CTN, 2);
    // Each follows within Timer2's 3 s after the one before ended.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1 + 3 + 1 + 3 + 1);
    // The caption names the file playing.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(captions.value(i), "Quillon Vantelo - " + files[i]);
}

// Of the 200 paths only the first exists, which is enough because the checks run while it is the
// current entry. The list keeps indexes 0 to 192, that is 193 files, and the status line names
// that number.
TEST_F(PlaybackTest, MoreThanTheListHoldsPlaysTheFirstAndSaysSo)
{
    const QString first = Q(Clips::Get().Clip("a.mp4", 2));
    QStringList files{first};
    for (int i = 1; i < 200; i++)
        files << work.filePath(QStringLiteral("f%1.mp4").arg(i));
    struct OpenPrompts : test::FakePrompts {
        QStringList chosen;
        QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&, const QString&, bool) override
        {
            return chosen;
        }
    };
    auto open = std::make_shared<OpenPrompts>();
    open->chosen = files;
    auto old = SetPrompts(open);
    TVantel1& w = Window();
    w.Playback->OpenClick();
    SetPrompts(old);
    EXPECT_EQ(w.State.MEDIA_CTN, 192);
    EXPECT_EQ(w.State.MEDIA_ARR[192], files[192]);
    EXPECT_EQ(w.State.CURRENT_PATH, first);
    EXPECT_TRUE(w.Label1->text().contains("193")) << w.Label1->text().toStdString();
}

// Seeks are counted by the serial of the video packet queue, which changes with each one. The
// position alone would not do, since it moves during normal playing too.
TEST_F(PlaybackTest, PositionBarSeeksOnlyWhenMovedByHandAndOnceAfterADrag)
{
    const std::string clip = Clips::Get().Clip("six.mp4", 6);
    TVantel1& w = Window();
    w.Playback->PlayMovie(Q(clip));
    // Waits until the clip is really running, so that opening it can't change the serial after it
    // is noted below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().Position() > 0.2; }, 5000));
    int serial = Player().VideoPacketQueue().Serial();
    QSlider* bar = w.Pane->TrackBar1;

    // The status timer moves the bar every second: never a seek.
    for (int i = 0; i < 3; i++) {
        // Called directly instead of waiting for the timer. It sets the bar from the player's
        // position, and that change must not be taken for one made by the user.
        w.Timer1Timer();
        QTest::qWait(150);
    }
    EXPECT_EQ(Player().VideoPacketQueue().Serial(), serial);

    // A click on the groove or a key: a seek to the bar's whole second at once.
    bar->setValue(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().VideoPacketQueue().Serial() != serial; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().Position() >= 3.9; }, 3000));
    EXPECT_LT(Player().Position(), 5.0);

    // A drag: the timer leaves the held bar alone, and letting go seeks once.
    // The position reads a seek's target at once: the seek itself is the
    // new stream.
    serial = Player().VideoPacketQueue().Serial();
    // Back to the start, so that the drag to 3 lies well ahead of the playing position and the
    // bar's own value can be told from it.
    w.Pane->JumpBeginBtn->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Player().VideoPacketQueue().Serial() != serial && Player().Position() < 1.5; }, 3000));
    serial = Player().VideoPacketQueue().Serial();
    bar->setSliderDown(true);
    for (int v : {1, 2, 3})
        bar->setValue(v);
    w.Timer1Timer();
    // Playback is still far from 3 seconds, so a timer that moved the held bar would have pulled
    // it back.
    EXPECT_EQ(bar->value(), 3);
    QTest::qWait(200);
    EXPECT_EQ(Player().VideoPacketQueue().Serial(), serial);
    bar->setSliderDown(false);  // releases: one seek to 3
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().VideoPacketQueue().Serial() != serial; }, 3000));
    // Exactly one more: the three values passed during the drag caused no seeks of their own.
    EXPECT_EQ(Player().VideoPacketQueue().Serial(), serial + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().Position() >= 2.9; }, 3000));
}

// Position, bar and status all count the file's time, not the time on the clock. At half speed the
// 2-second clip takes 4 seconds to play, while the bar still ends at 2.
TEST_F(PlaybackTest, AtHalfSpeedBarAndStatusShowMediaTimeToTheEnd)
{
    const std::string clip = Clips::Get().Clip("two.mp4", 2);
    TVantel1& w = Window();
    w.Playback->PlayMovie(Q(clip));
    for (QAction* a : w.Pane->SpeedMenu->actions())
        if (a->text() == "1/2 Speed")
            a->trigger();
    EXPECT_DOUBLE_EQ(w.Playback->Speed(), 0.5);
    EXPECT_EQ(w.Pane->TrackBar1->maximum(), 2);  // the file's own length at every speed
    const auto started = std::chrono::steady_clock::now();
    auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    QTest::qWait(2600);
    // 2.6 s of playing at half speed is 1.3 s of the file, not the whole of it.
    const double at = w.Playback->Position();
    // The limits leave 0.4 seconds on either side of the expected 1.3 for start-up and timer
    // delays. A position that ran at clock speed would already be at the end, 2.0.
    EXPECT_GT(at, 0.9);
    EXPECT_LT(at, 1.7);
    auto st = w.Playback->Tick();
    ASSERT_TRUE(st.has_value());
    // The bar holds whole seconds and the cast cuts off the fraction, so 1.3 is shown as 1.
    EXPECT_EQ(w.Pane->TrackBar1->value(), static_cast<int>(st->position));
    EXPECT_DOUBLE_EQ(st->duration, Player().Duration());
    // It plays on to the end of the file, which the playlist sees as the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->EndReached(); }, 4000));
    // Measured from the speed change: 2 seconds at half speed are 4, with 0.6 allowed for early
    // timing. An end taken at the file's length on the clock would come after only 2.
    EXPECT_GT(wall(), 3.4);
    EXPECT_NEAR(w.Playback->Position(), 2.0, 0.15);

    // A new file plays at normal speed again.
    w.Playback->PlayMovie(Q(clip));
    EXPECT_DOUBLE_EQ(w.Playback->Speed(), 1.0);
}

TEST_F(PlaybackTest, FirstPictureNotificationComesAtOneSecondAndRecordsAReceivedFile)
{
    Clips& c = Clips::Get();
    const std::string longer = c.Clip("three.mp4", 3);
    const std::string shorter = c.Clip("half.mp4", 0.5);
    TVantel1& w = Window();
    std::vector<double> seen;  // positions
    QObject::connect(w.Playback.get(), &TPlayback::FirstPictureShown,
                     [&] { seen.push_back(w.Playback->Position()); });

    // Set by hand to mark the next file as a received one. The notification then stores a record
    // with a picture and clears the flag, so it counts for one file only.
    w.State.GETTRSNAPSHOT_FLG = true;
    // Checks are made against this count, so records already in the table don't matter.
    const int before = w.Core.Stores->ClientDataSet6().RecordCount();
    w.Playback->PlayMovie(Q(longer));
    const int serial = Player().VideoPacketQueue().Serial();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 5000));
    EXPECT_GE(seen[0], 0.85);
    EXPECT_LT(seen[0], 1.6);
    EXPECT_EQ(Player().VideoPacketQueue().Serial(), serial);  // the user's position is not moved
    EXPECT_FALSE(w.State.GETTRSNAPSHOT_FLG);
    TTable& received = w.Core.Stores->ClientDataSet6();
    ASSERT_EQ(received.RecordCount(), before + 1);
    // Moves the table to its last record, the new one, as Picture() reads from the current record.
    received.Last();
    EXPECT_FALSE(received.Picture(QStringLiteral("MoveShot")).isNull());
    // Long enough for the 3-second clip to play well past the first notification, so a second one
    // for the same file would be seen.
    QTest::qWait(1500);
    EXPECT_EQ(seen.size(), 1u);  // once per file

    // A file shorter than a second: its first picture.
    w.Playback->PlayMovie(Q(shorter));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    EXPECT_LT(seen[1], 0.4);
}

// A raw H.264 stream has no container to state its length. The playlist must not read the unknown
// length as an end already reached, but play all 2 seconds before it moves on.
TEST_F(PlaybackTest, PlaylistEntryOfUnknownDurationPlaysToItsEnd)
{
    Clips& c = Clips::Get();
    const std::string raw = c.dir / "raw.h264";
    ClipOptions o;
    o.videoCodec = "libx264";
    o.outputOptions = {"preset=ultrafast"};
    MakeClip(raw, {"testsrc2=size=160x120:rate=25:duration=2"}, o);
    const QStringList files{Q(raw), Q(c.Clip("one.mp4", 1))};
    struct OpenPrompts : test::FakePrompts {
        QStringList chosen;
        QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString&, const QString&, bool) override
        {
            return chosen;
        }
    };
    auto open = std::make_shared<OpenPrompts>();
    open->chosen = files;
    auto old = SetPrompts(open);
    TVantel1& w = Window();
    w.Playback->OpenClick();
    SetPrompts(old);
    ASSERT_EQ(w.State.CURRENT_PATH, files[0]);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.State.CURRENT_PATH == files[1]; }, 10000));
    // The clock starts only after OpenClick has returned, when the clip may already be running, so
    // the limit is a little below 2 seconds.
    EXPECT_GT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.8);
}

// The volume bar runs the other way round: the volume is 1 - value / 100, so 100 is silent and 0
// is full. No file is open here; both settings reach an idle player.
TEST_F(PlaybackTest, VolumeBarAndLoop)
{
    TVantel1& w = Window();
    const struct {
        int bar;
        double volume;
    } cases[] = {{100, 0.0}, {50, 0.5}, {0, 1.0}};
    for (const auto& c : cases) {
        w.Pane->TrackBar2->setValue(c.bar);
        EXPECT_DOUBLE_EQ(Player().Volume(), c.volume) << c.bar;
    }
    w.Pane->LoopChk->setChecked(true);
    EXPECT_TRUE(Player().Loop());
    w.Pane->LoopChk->setChecked(false);
    EXPECT_FALSE(Player().Loop());
}

// Each menu entry sets a picture filter and a matching tempo. The picture factor is rounded in the
// text: 1 / 1.3333 is 0.75002, yet the speed must read exactly 0.75, as the tempo says.
TEST_F(PlaybackTest, SpeedMenuSetsFiltersAndBarAndTheNextFilePlaysNormally)
{
    const std::string clip = Clips::Get().Clip("six.mp4", 6);
    TVantel1& w = Window();
    w.Playback->PlayMovie(Q(clip));
    const double duration = Player().Duration();
    ASSERT_NEAR(duration, 6.0, 0.1);
    const struct {
        const char* text;
        double speed;
        const char* video;
        const char* audio;
    } cases[] = {
        {"1/2 Speed", 0.5, "setpts=2.0*PTS", "atempo=0.5"},
        {"3/4 Speed", 0.75, "setpts=1.3333*PTS", "atempo=0.75"},
        {"1.5 x Speed", 1.5, "setpts=0.6666*PTS", "atempo=1.5"},
        {"4 x Speed", 4, "setpts=0.25*PTS", "atempo=4.0"},
        {"Normal Speed", 1, "setpts=1.0*PTS", "atempo=1.0"},
        {"2 x Speed", 2, "setpts=0.5*PTS", "atempo=2.0"},
    };
    const QList<QAction*> entries = w.Pane->SpeedMenu->actions();
    // All six entries are in the table above, so an entry added to the menu needs a row there too.
    // "2 x Speed" has to stay last, because the timing below depends on it.
    ASSERT_EQ(entries.size(), 6);
    for (const auto& c : cases) {
        QAction* entry = nullptr;
        for (QAction* a : entries)
            if (a->text() == c.text)
                entry = a;
        ASSERT_NE(entry, nullptr) << c.text;
        entry->trigger();
        EXPECT_EQ(w.Pane->TrackBar1->maximum(), static_cast<int>(duration)) << c.text;
        EXPECT_DOUBLE_EQ(w.Playback->Speed(), c.speed) << c.text;
        EXPECT_EQ(Player().VideoFilters(), c.video);
        EXPECT_EQ(Player().AudioFilters(), c.audio);
    }

    // "2 x Speed" was last: the 6-second clip now plays from its start in about 3 s,
    // with half the sound (the tempo changes, not the rate).
    std::atomic<int64_t> bytes{0};
    Player().OnAudioBuffer = [&](TAVPlayer*, const uint8_t*, int n) { bytes += n; };
    const auto started = std::chrono::steady_clock::now();
    const int64_t before = bytes;
    // The end of decoding is not the end of showing. The queue must also be down to at most one
    // picture, or the time measured would be too short.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().VideoFinished() && Player().PictureQueue()->nb_remaining() <= 1; },
                                8000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(seconds, 2.2);
    EXPECT_LT(seconds, 4.2);
    const TAudioParams& tgt = Player().AudioTarget();
    // Without an opened sound device the target has no byte rate. The check is then skipped, which
    // also avoids a division by zero.
    if (tgt.bytes_per_sec > 0) {
        // Bytes divided by the device's bytes per second give seconds of sound. 6 seconds at
        // double tempo are about 3; sound that was not sped up would come to about 6 and break the
        // limit.
        const double heard = static_cast<double>(bytes - before) / tgt.bytes_per_sec;
        EXPECT_LT(heard, 4.2) << "sound at double tempo";
    }

    w.Playback->PlayMovie(Q(clip));
    EXPECT_EQ(Player().VideoFilters(), "");
    EXPECT_EQ(Player().AudioFilters(), "");
    EXPECT_EQ(w.Pane->TrackBar1->maximum(), 6);
}

// While paused no running clock moves the position, so bar and status must take their time from
// the picture the seek brought up, and must keep it until playing goes on.
TEST_F(PlaybackTest, ASeekWhilePausedShowsItsTimeOnTheBarAndPlaysOnFromThere)
{
    const std::string clip = Clips::Get().Clip("six.mp4", 6);
    TVantel1& w = Window();
    w.Playback->PlayMovie(Q(clip));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().Position() > 0.5; }, 5000));
    w.Pane->PauseBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().Paused(); }, 3000));

    w.Pane->TrackBar1->setValue(4);  // a click on the groove while paused
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(w.Playback->Position() - 4.0) < 0.05; }, 3000));
    // Leaves time for a position that drifts or falls back to the old picture to show itself.
    QTest::qWait(300);
    w.Timer1Timer();
    EXPECT_NEAR(w.Playback->Position(), 4.0, 0.05) << "the bar and the status read the picture's time";
    EXPECT_EQ(w.Pane->TrackBar1->value(), 4);
    EXPECT_TRUE(Player().Paused());

    w.Pane->PlayBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() > 4.3; }, 3000));
    EXPECT_LT(w.Playback->Position(), 5.5) << "playing on from the seek, not from the key frame's time";
}

TEST_F(PlaybackTest, PauseStepAndClosingWhilePlaying)
{
    const std::string clip = Clips::Get().Clip("six.mp4", 6);
    TVantel1& w = Window();
    auto* view = qobject_cast<TAVView*>(w.Pane->MediaPlayerControl1);
    w.Playback->PlayMovie(Q(clip));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > 5; }, 5000));
    w.Pane->PauseBtn->click();
    // A picture already on its way may still be drawn after the click. The count is taken once
    // that has settled.
    QTest::qWait(300);
    const int64_t paused = view->FramesDrawn();
    QTest::qWait(300);
    EXPECT_EQ(view->FramesDrawn(), paused);
    w.Pane->StepNextBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() == paused + 1; }, 3000));
    // Waits again to be sure that the step drew one picture and did not set playback going.
    QTest::qWait(300);
    EXPECT_EQ(view->FramesDrawn(), paused + 1);
    EXPECT_TRUE(Player().Paused());

    // Playing again, then the window goes away mid-picture: no dead-lock.
    w.Pane->PlayBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > paused + 5; }, 3000));
    // Closing pauses the player but does not destroy the window, which the fixture owns. The Play
    // button therefore still works, and the reset below destroys the window while pictures are
    // being drawn.
    w.close();
    EXPECT_TRUE(Player().Paused());
    w.Pane->PlayBtn->click();
    const auto started = std::chrono::steady_clock::now();
    window.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0);
}

TEST_F(PlaybackTest, AfterTheEndJumpToTheBeginningOrPlayStartsAgainAndTheBarFollows)
{
    const std::string clip = Clips::Get().Clip("end.mp4", 1.5);
    TVantel1& w = Window();
    w.Playback->PlayMovie(Q(clip));
    // Both ways of starting again are tried in one run: the clip restarted by the first button
    // plays to its end again for the second. The casts give the list a single element type.
    for (QAbstractButton* restart : {static_cast<QAbstractButton*>(w.Pane->JumpBeginBtn),
                                     static_cast<QAbstractButton*>(w.Pane->PlayBtn)}) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->EndReached(); }, 6000));
        w.Timer1Timer();
        // The clip is 1.5 seconds long and the bar counts whole seconds, so it stands at 1 at the
        // end.
        EXPECT_EQ(w.Pane->TrackBar1->value(), 1);
        restart->click();
        // Must be false at once. If the end still counted as reached, a playlist timer could move
        // on although the file is playing again.
        EXPECT_FALSE(w.Playback->EndReached()) << restart->objectName().toStdString();
        // Playing again from the start: the position runs from 0 and the bar with it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() > 0.3 && w.Playback->Position() < 1.0; }, 4000))
            << restart->objectName().toStdString() << " at " << w.Playback->Position();
        w.Timer1Timer();
        EXPECT_EQ(w.Pane->TrackBar1->value(), 0);
        EXPECT_FALSE(Player().Paused());
    }
}

// Seeks go to a time in the file at any speed. If the target or the bar were scaled by the speed,
// 4 would come out as 2 or 8 and the checks below would miss.
TEST_F(PlaybackTest, AtDoubleSpeedTheButtonsAndTheBarSeekAndTheBarFollows)
{
    const std::string clip = Clips::Get().Clip("six.mp4", 6);
    TVantel1& w = Window();
    w.Playback->PlayMovie(Q(clip));
    // The object names number the entries from the slowest: Speed0 is half speed, Speed3 is 1.5
    // and Speed4 is double.
    w.Pane->SpeedMenu->findChild<QAction*>("Speed4")->trigger();
    ASSERT_DOUBLE_EQ(w.Playback->Speed(), 2.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() > 2.5; }, 5000));

    w.Pane->JumpBeginBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() < 1.0; }, 3000)) << w.Playback->Position();
    w.Timer1Timer();
    EXPECT_EQ(w.Pane->TrackBar1->value(), 0);

    // A drag let go at 4 s.
    QSlider* bar = w.Pane->TrackBar1;
    bar->setSliderDown(true);
    bar->setValue(4);
    bar->setSliderDown(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() >= 3.9; }, 3000)) << w.Playback->Position();
    // Played on from there at double pace, the bar reading the file's time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() > 4.5; }, 3000)) << w.Playback->Position();
    EXPECT_LT(w.Playback->Position(), 5.9);
    w.Timer1Timer();
    EXPECT_GE(bar->value(), 4);

    w.Pane->JumpEndBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->EndReached(); }, 4000));
    w.Timer1Timer();
    EXPECT_EQ(bar->value(), 6);
    EXPECT_NEAR(w.Playback->Position(), 6.0, 0.15);
}

TEST_F(PlaybackTest, LoopTickedInTheLastSecondLoopsThatPlaylistEntry)
{
    Clips& c = Clips::Get();
    const QStringList files{Q(c.Clip("loopa.mp4", 2)), Q(c.Clip("loopb.mp4", 1))};
    TVantel1& w = Window();
    w.Playback->OpenPlaylist(files);
    // Ticked once the file is read and decoded to its end, its last pictures still to show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Player().VideoFinished() && Player().AudioFinished(); }, 5000));
    w.Pane->LoopChk->setChecked(true);
    // Back to the start of the same file, not on to the next one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() < 1.0; }, 5000)) << w.Playback->Position();
    // Needed besides the position, because the next entry would also begin below 1 second.
    EXPECT_EQ(w.State.CURRENT_PATH, files[0]);
    w.Pane->LoopChk->setChecked(false);
    // With the loop off again, the next end moves the playlist on as usual.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.State.CURRENT_PATH == files[1]; }, 8000));
}

TEST_F(PlaybackTest, PlayerKeysActOutsideTextControlsAndStayInThem)
{
    const std::string clip = Clips::Get().Clip("six.mp4", 6);
    TVantel1& w = Window();
    auto* view = qobject_cast<TAVView*>(w.Pane->MediaPlayerControl1);
    w.Playback->PlayMovie(Q(clip));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() > 0.3; }, 5000));
    // A focused button normally takes Space as a click on itself. Here the key must pause the
    // player instead of pressing Play.
    w.Pane->PlayBtn->setFocus();
    // Sends the key to the widget that has the focus at that moment, as the keyboard would, so
    // moving the focus decides who sees it first.
    auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
        QTest::keyClick(to, static_cast<Qt::Key>(key), mods);
    };
    press(Qt::Key_Space);
    ASSERT_TRUE(Player().Paused());

    // Paused, each seek is where it aims.
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        double position;
    } seeks[] = {
        {Qt::Key_Home, Qt::NoModifier, 0},       {Qt::Key_Right, Qt::NoModifier, 5},
        {Qt::Key_Left, Qt::NoModifier, 0},       {Qt::Key_Right, Qt::ShiftModifier, 1},
        {Qt::Key_Right, Qt::ShiftModifier, 2},   {Qt::Key_Left, Qt::ShiftModifier, 1},
        {Qt::Key_End, Qt::NoModifier, 6},        {Qt::Key_Left, Qt::NoModifier, 1},
    };
    for (const auto& c : seeks) {
        press(c.key, c.mods);
        EXPECT_NEAR(w.Playback->Position(), c.position, 0.05) << c.key << " " << int(c.mods);
        EXPECT_EQ(w.Pane->TrackBar1->value(), int(c.position)) << c.key;
    }
    EXPECT_EQ(w.Pane->TimeLabel->text(), "0:01 / 0:06");

    // The speed steps through the menu's entries, marked there, and keeps the position.
    press(Qt::Key_BracketRight);
    EXPECT_DOUBLE_EQ(w.Playback->Speed(), 1.5);
    EXPECT_TRUE(w.Pane->SpeedMenu->findChild<QAction*>("Speed3")->isChecked());
    EXPECT_NEAR(w.Playback->Position(), 1.0, 0.05);
    // From 1.5 the four steps go to 1, 0.75, 0.5, and the last has no effect. Two steps up then
    // pass 0.75 and reach normal speed again.
    for (int i = 0; i < 4; i++)
        press(Qt::Key_BracketLeft);
    EXPECT_DOUBLE_EQ(w.Playback->Speed(), 0.5);  // and no further than the slowest
    EXPECT_TRUE(w.Pane->SpeedMenu->findChild<QAction*>("Speed0")->isChecked());
    press(Qt::Key_BracketRight);
    press(Qt::Key_BracketRight);
    EXPECT_DOUBLE_EQ(w.Playback->Speed(), 1.0);
    EXPECT_NEAR(w.Playback->Position(), 1.0, 0.05);

    // Volume and mute: muting keeps the volume for afterwards.
    press(Qt::Key_Down);
    // One press changes the volume by 0.05, starting from full.
    EXPECT_DOUBLE_EQ(Player().Volume(), 0.95);
    press(Qt::Key_M);
    EXPECT_TRUE(w.Pane->MuteBtn->isChecked());
    EXPECT_DOUBLE_EQ(Player().Volume(), 0.0);
    press(Qt::Key_M);
    EXPECT_DOUBLE_EQ(Player().Volume(), 0.95);
    press(Qt::Key_Up);
    EXPECT_DOUBLE_EQ(Player().Volume(), 1.0);

    // "." shows the next picture and stays paused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > 0; }, 3000));
    // Lets pictures still due from the seeks and speed changes arrive, so the count below grows
    // only through the step.
    QTest::qWait(200);
    const int64_t drawn = view->FramesDrawn();
    press(Qt::Key_Period);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > drawn; }, 3000));
    EXPECT_TRUE(Player().Paused());

    // In a text or number control the keys are the control's.
    w.TabControl1->setCurrentIndex(1);
    QList<QWidget*> controls{w.Editor->edtWatermark, w.Editor->edtX2};
    for (QWidget* control : controls) {
        control->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, 2000)) << control->objectName().toStdString();
        press(Qt::Key_Space);
        press(Qt::Key_Right);
        EXPECT_TRUE(Player().Paused()) << control->objectName().toStdString();
        // Wider than the 0.05 used above, because the step shown by "." moved the picture on by
        // 1/25 second, to about 1.04.
        EXPECT_NEAR(w.Playback->Position(), 1.0, 0.1) << control->objectName().toStdString();
    }
    // The space was typed into the field: the key was not just ignored by the player, it reached
    // the control.
    EXPECT_TRUE(w.Editor->edtWatermark->text().contains(' '));

    // Elsewhere Space plays again.
    w.Pane->TrackBar1->setFocus();
    press(Qt::Key_Space);
    EXPECT_FALSE(Player().Paused());
}

TEST_F(PlaybackTest, FullScreenShowsThePictureAloneAndGivesTheLayoutBack)
{
    TVantel1& w = Window();
    QWidget* view = w.Pane->MediaPlayerControl1;
    // The sizes are read back because the splitter fits what it is given to the width it has. The
    // values read are the ones to be restored.
    w.Splitter1->setSizes({400, 700});
    const QList<int> sizes = w.Splitter1->sizes();
    const QSize before = w.size();
    QTest::mouseDClick(view, Qt::LeftButton, {}, view->rect().center());
    // FullScreen() is the window's own state and changes at once. isFullScreen() may follow later
    // from the window system, so it is waited for.
    ASSERT_TRUE(w.FullScreen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isFullScreen(); }, 3000));
    for (QWidget* gone : std::initializer_list<QWidget*>{w.TabControl1, w.statusBar(), w.Pane->TopToolBar, w.Pane->BottomToolBar})
        EXPECT_FALSE(gone->isVisible()) << gone->objectName().toStdString();
    EXPECT_TRUE(view->isVisible());

    // A mouse move brings the bars back for a while.
    QMouseEvent move(QEvent::MouseMove, QPointF(view->rect().center()), view->mapToGlobal(QPointF(view->rect().center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    EXPECT_TRUE(w.Pane->BottomToolBar->isVisible());
    EXPECT_TRUE(w.Pane->TopToolBar->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Pane->BottomToolBar->isVisible(); }, 6000));

    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.FullScreen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isFullScreen(); }, 3000));
    for (QWidget* back : std::initializer_list<QWidget*>{w.TabControl1, w.statusBar(), w.Pane->TopToolBar, w.Pane->BottomToolBar})
        EXPECT_TRUE(back->isVisible()) << back->objectName().toStdString();
    // Windows are resized some time after the mode changes, and the splitter can only get its old
    // sizes back when the window has its old width. Hence the two waits, in this order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.size() == before; }, 3000)) << w.width() << " " << before.width();
    const QSize windowed = w.size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Splitter1->sizes() == sizes; }, 3000))
        << w.Splitter1->sizes()[0] << "+" << w.Splitter1->sizes()[1] << " in " << windowed.width();

    // F and F11 go there too.
    for (Qt::Key key : {Qt::Key_F, Qt::Key_F11}) {
        // The same key enters and leaves, and the state is read right after each press.
        QTest::keyClick(&w, key);
        EXPECT_TRUE(w.FullScreen()) << key;
        QTest::keyClick(&w, key);
        EXPECT_FALSE(w.FullScreen()) << key;
    }
}

TEST_F(PlaybackTest, DroppedFilesPlayAsAPlaylistAndOtherDropsAreRefused)
{
    Clips& c = Clips::Get();
    const QStringList files{Q(c.Clip("list1.mp4", 1)), Q(c.Clip("list2.mp4", 1))};
    TVantel1& w = Window();
    // Plays the part of Qt's drag handling: the drop is sent only if the window accepted the drag
    // when it entered. The events only point to the data, which therefore lives until both are
    // handled. The result tells whether the drop took place.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &dropped);
        return true;
    };
    // Neither entry can be played, one being no local file and the other not existing, so the
    // window refuses already as the drag enters and opens nothing.
    EXPECT_FALSE(drop({QUrl("http://127.0.0.1/a.mp4"), QUrl::fromLocalFile(work.filePath("gone.mp4"))}));
    EXPECT_TRUE(w.State.CURRENT_PATH.isEmpty());
    ASSERT_TRUE(drop({QUrl::fromLocalFile(files[0]), QUrl::fromLocalFile(files[1])}));
    EXPECT_EQ(w.State.CURRENT_PATH, files[0]);
    EXPECT_EQ(w.State.MEDIA_CTN, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.State.CURRENT_PATH == files[1]; }, 8000));
}

TEST_F(PlaybackTest, HoveringTheBarShowsThePictureAtThatTimeWithoutDisturbingPlayback)
{
    const std::string clip = Clips::Get().Clip("six.mp4", 6);
    TVantel1& w = Window();
    w.Playback->PlayMovie(Q(clip));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() > 0.3; }, 5000));
    const int serial = Player().VideoPacketQueue().Serial();
    QSlider* bar = w.Pane->TrackBar1;
    EXPECT_EQ(w.Playback->Preview(), nullptr);  // none before the first hover
    int x = 0;
    // Looks for the first pixel whose time is at least 4 seconds. If there is none, x stops at the
    // bar's width and the check after the loop fails.
    while (x < bar->width() && w.Playback->BarTimeAt(x) < 4.0)
        x++;
    ASSERT_NEAR(w.Playback->BarTimeAt(x), 4.0, 0.1);
    auto hover = [&](int at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at, bar->height() / 2), bar->mapToGlobal(QPointF(at, bar->height() / 2)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    };
    hover(x);
    // The exact picture comes after the key frame's.
    QLabel* preview = nullptr;
    // The preview is shown first with the nearest key frame and then replaced. Waiting for "exact"
    // keeps the time check below from reading the early picture.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            preview = w.Playback->Preview();
            return preview && preview->isVisible() && preview->property("exact").toBool();
        },
        5000));
    EXPECT_NEAR(preview->property("seconds").toDouble(), w.Playback->BarTimeAt(x), 0.05);
    EXPECT_FALSE(preview->pixmap().isNull());
    // The preview's geometry is in screen coordinates, so points on the bar are mapped to the
    // screen first. It has to be centred on the pointer and lie wholly above the bar.
    EXPECT_LT(std::abs(preview->geometry().center().x() - bar->mapToGlobal(QPoint(x, 0)).x()), 3);
    EXPECT_LT(preview->geometry().bottom(), bar->mapToGlobal(QPoint(0, 0)).y());
    // The same serial means the playing stream was not repositioned to get the preview.
    EXPECT_EQ(Player().VideoPacketQueue().Serial(), serial);
    EXPECT_FALSE(Player().Paused());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar, &leave);
    EXPECT_FALSE(preview->isVisible());
    EXPECT_EQ(Player().VideoPacketQueue().Serial(), serial);
}

// A plain QSlider moves by a page step when its groove is clicked. Here the click has to go to the
// time under the pointer, and the player is paused so that the position stays where the seek put
// it.
TEST_F(PlaybackTest, AClickOnTheBarsGrooveSeeksToThePointClicked)
{
    const std::string clip = Clips::Get().Clip("six.mp4", 6);
    TVantel1& w = Window();
    w.Playback->PlayMovie(Q(clip));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Playback->Position() > 0.3; }, 5000));
    w.Pane->PauseBtn->click();
    QSlider* bar = w.Pane->TrackBar1;
    // One target ahead of the current position and one behind it, so both directions are covered.
    for (const double aim : {3.0, 1.0}) {
        int x = 0;
        while (x < bar->width() && w.Playback->BarTimeAt(x) < aim)
            x++;
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
        // Where clicked, not a page step on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(w.Playback->Position() - aim) < 0.05; }, 3000))
            << aim << ": " << w.Playback->Position();
        EXPECT_EQ(bar->value(), int(aim));
    }
}
