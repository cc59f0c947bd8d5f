#include "editing/EditorTab.h"
#include "data/StrUtils.h"
#include "shell/TVantel1.h"
#include "sharing/TTetherWin1.h"
#include "windows/AuxWindows.h"

#include <QApplication>
#include <QToolButton>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantelo;

namespace {
// Runs each test in an empty working folder, as a first start would.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override { QDir::setCurrent(previous); }
    QTemporaryDir dir;
    QString previous;
};

const char* const kFolders[] = {"Styles", "Captures", "Downloads", "Temp", "DataFiles"};
}  // namespace

TEST_F(MainWindowTest, FirstStartCreatesFoldersTabsAndStatusBar)
{
    TVantel1 w({"vantelo"});
    for (const char* folder : kFolders)
        EXPECT_TRUE(QDir(dir.path()).exists(folder)) << folder;
    EXPECT_EQ(w.State.DATAPATH, dir.path() + "/DataFiles/");
    EXPECT_EQ(w.State.SENDFILE_PATH, dir.path() + "/Downloads/");
    EXPECT_TRUE(w.State.PARM_FILE.isEmpty());

    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.windowTitle(), "Quillon Vantelo");
    ASSERT_EQ(w.TabControl1->count(), 5);
    const QStringList tabs{"Favorites", "A/V Editor", "Cut/Join/Merge", "Slide Show", "Capture"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w.TabControl1->tabText(i), tabs[i]);
    EXPECT_EQ(w.TabControl1->tabPosition(), QTabWidget::South);
    EXPECT_EQ(w.TabControl1->currentIndex(), 0);
    EXPECT_EQ(w.TabControl1->width(), 550);
    EXPECT_EQ(w.Splitter1->handleWidth(), 10);
    EXPECT_EQ(w.geometry(), QRect(100, 100, 1220, 642));
    EXPECT_EQ(w.Label1->text(), ".");
    EXPECT_FALSE(w.ProgressBar1->isVisible());
    EXPECT_FALSE(w.Editor->SpinBox1->isVisible());
    for (const char* name : {"OpenBtn", "PlayBtn", "PauseBtn", "StepNextBtn", "SpeedBtn", "SaveBtn", "SendSnapBtn",
                             "HistoryBtn", "OptionsBtn", "HelpBtn", "Grid1", "Grid2", "CMBPROFILE", "CMBDV", "CMBDA",
                             "TrackBar1", "TrackBar2", "MediaPlayerControl1", "TileList1", "TileList2", "CMBSLS"})
        EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;

    if (const QByteArray shots = qgetenv("VANTELO_SHOT_DIR"); !shots.isEmpty()) {
        for (int i = 0; i < 5; ++i) {
            w.TabControl1->setCurrentIndex(i);
            w.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/main-tab%1.png").arg(i));
        }
    }

    // The clock shows the date and time with seconds and moves on its own.
    const QString first = w.Label2->text();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Label2->text() != first; }, 2500));
}

TEST_F(MainWindowTest, LastArgumentIsTheFileAndNarrowWidthIsWidened)
{
    TVantel1 w({"vantelo", "first.mp4", "/media/second.mkv"});
    EXPECT_EQ(w.State.PARM_FILE, "/media/second.mkv");
    w.State.WINWIDTH = 500;
    w.State.WINHEIGHT = 600;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.width(), 650);
    EXPECT_EQ(w.height(), 600);
}

TEST_F(MainWindowTest, FolderThatCannotBeMadeStopsTheFollowingOnes)
{
    QFile blocker(dir.path() + "/Captures");  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TVantel1 w({"vantelo"});
    EXPECT_TRUE(QDir(dir.path()).exists("Styles"));
    for (const char* later : {"Downloads", "Temp", "DataFiles"})
        EXPECT_FALSE(QDir(dir.path()).exists(later)) << later;
}

TEST_F(MainWindowTest, CloseCapturesGeometryThenSavesAndPauses)
{
    TVantel1 w({"vantelo"});
    QStringList calls;
    w.SaveGeometry = [&] { calls << QStringLiteral("save %1x%2").arg(w.State.WINWIDTH).arg(w.State.WINHEIGHT); };
    w.PausePlayer = [&] { calls << "pause"; };
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.setGeometry(40, 50, 900, 700);
    w.close();
    EXPECT_EQ(calls, (QStringList{"save 900x700", "pause"}));
    EXPECT_EQ(w.State.WINLEFT, 40);
    EXPECT_EQ(w.State.WINTOP, 50);
}

TEST_F(MainWindowTest, TimerMovesThePositionBarWithoutSeekingAndWritesTheStatusLine)
{
    TVantel1 w({"vantelo"});
    w.TrackBar1->setRange(0, 100);
    QList<int> tagsSeen;
    QObject::connect(w.TrackBar1, &QSlider::valueChanged, [&] { tagsSeen << w.TrackBar1Tag; });
    w.QueryPlayer = [] { return std::optional<PlayerStatus>(PlayerStatus{true, 65.25, 3725.5, 25}); };
    w.Timer1Timer();
    EXPECT_EQ(w.TrackBar1->value(), 65);
    EXPECT_EQ(tagsSeen, QList<int>{1});
    EXPECT_EQ(w.TrackBar1Tag, 0);
    EXPECT_EQ(w.Label1->text(),
              "Position: 00:01:05.250     Duration: 01:02:05.500       Approx Total Frames: 93138");

    w.QueryPlayer = [] { return std::optional<PlayerStatus>(PlayerStatus{false, 10, 20, 25}); };
    w.Timer1Timer();
    EXPECT_EQ(w.TrackBar1->value(), 10);
    EXPECT_TRUE(w.Label1->text().startsWith("Position: 00:01:05.250"));  // paused: line kept
}

TEST_F(MainWindowTest, ButtonsShowTheirWindows)
{
    TVantel1 w({"vantelo"});
    TSetOptn1 options;
    THistLog1 history;
    THelpWin1 help;
    w.SetOptn1 = &options;
    w.HistLog1 = &history;
    w.HelpWin1 = &help;
    const std::pair<QAbstractButton*, QWidget*> cases[] = {
        {w.OptionsBtn, &options}, {w.HistoryBtn, &history}, {w.HelpBtn, &help}};
    for (auto [button, window] : cases) {
        EXPECT_FALSE(window->isVisible());
        button->click();
        EXPECT_TRUE(window->isVisible()) << window->windowTitle().toStdString();
    }
}

TEST(AuxWindows, CaptionsAndHiddenAtCreation)
{
    TSetOptn1 a;
    TTetherWin1 b;
    THistLog1 c;
    TPrmptUTube1 d;
    THelpWin1 e;
    TQuikStart1 f;
    const std::pair<QWidget*, const char*> cases[] = {{&a, "Quillon Vantelo"},
                                                      {&b, "Photos Sent from another Computer or Device"},
                                                      {&c, "History Log"},
                                                      {&d, "You Tube Access"},
                                                      {&e, "Quillon Vantelo Help"},
                                                      {&f, "Getting Started"}};
    for (auto [window, caption] : cases) {
        EXPECT_EQ(window->windowTitle(), caption);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST(EditorLayout, FollowsTheTabControlWidth)
{
    EditorTab tab;
    tab.show();
    for (int W : {550, 800}) {
        tab.LayoutEditor(W);
        EXPECT_EQ(tab.VideoGroup->width(), W - 20);
        EXPECT_EQ(tab.AudioGroup->width(), W - 20);
        EXPECT_EQ(tab.ListBox1->width(), W - 400);
        EXPECT_EQ(tab.ListBox3->width(), W - 400);
        const int buttons = tab.ListBox1->x() + tab.ListBox1->width() + 10;
        EXPECT_EQ(tab.VEdSelBtn->x(), buttons);
        EXPECT_EQ(tab.Cancl3dBtn->x(), buttons);
        EXPECT_EQ(tab.ListBox2->x(), tab.Cancl3dBtn->x() + tab.Cancl3dBtn->width() + 10);
        EXPECT_EQ(tab.SpinBox1->x(), tab.ListBox2->x() + tab.ListBox2->width() + 10);
        EXPECT_EQ(tab.SpinBox2->x(), tab.SpinBox1->x() + tab.SpinBox1->width() + 10);
        EXPECT_EQ(tab.Label14->x(), tab.SpinBox1->x() + 5);
        EXPECT_EQ(tab.ListBox5->x(), tab.ListBox2->x() + tab.ListBox2->width() + 20);
        EXPECT_EQ(tab.ListBox7->x(), tab.ListBox6->x() + tab.ListBox6->width());
        EXPECT_EQ(tab.VEdSel2Btn->x(), tab.ListBox3->x() + tab.ListBox3->width() + 10);
        EXPECT_EQ(tab.ListBox4->x(), tab.VEdSel2Btn->x() + tab.VEdSel2Btn->width() + 10);
        EXPECT_EQ(tab.Memo1->width(), tab.TitleGroup->width() - 100);
    }
    // In 3D mode the catalogue is hidden: the buttons follow the second 3D list.
    tab.ListBox1->hide();
    tab.ListBox6->show();
    tab.ListBox7->show();
    tab.LayoutEditor(600);
    EXPECT_EQ(tab.VEdSelBtn->x(), tab.ListBox7->x() + tab.ListBox7->width() + 15);
}

TEST(StrUtils, InStrRevAndSlashes)
{
    const struct {
        const char* text;
        const char* ch;
        int expected;
    } cases[] = {{"/a/b.mp4", "/", 3}, {"C:\\a\\b.mp4", "\\", 5}, {"clip.mp4", "/", -1}, {"", "/", -1},
                 {"a.b.c", ".", 4},    {"abc", "", -1},           {"abc", "bc", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(InStrRev(c.text, c.ch), c.expected) << c.text << " / " << c.ch;
    EXPECT_EQ(SlashConvert("C:\\Videos\\part 1.mp4"), "C:/Videos/part 1.mp4");
    EXPECT_EQ(SlashConvert("/already/fine"), "/already/fine");
}
