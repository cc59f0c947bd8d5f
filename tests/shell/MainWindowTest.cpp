/*
 * Runs the real main window and checks it from outside, through its widgets, its State and the
 * files it leaves behind. The window takes its folders from the working directory, so the fixture
 * enters an empty temporary folder before a test builds one and goes back afterwards. Tests that
 * need the helper windows call CreateAuxWindows after building, and values put into State before
 * show() decide where and how large the window appears. RunGuarded, the editor layout and the
 * string helpers are tested without a main window.
 */
#include "editing/EditorTab.h"
#include "data/StrUtils.h"
#include "shell/TVantel1.h"
#include "editing/CutJoinMergeTab.h"
#include "capture/CaptureTab.h"
#include "sharing/TTetherWin1.h"
#include "windows/AuxWindows.h"
#include "data/TOptionsRecord.h"
#include "shell/ActivityView.h"
#include "shell/PlayerPane.h"
#include "shell/PlaybackControls.h"
#include "shell/RunGuarded.h"
#include "editing/SaveController.h"
#include "core/FakePrompts.h"

#include <functional>
#include <QApplication>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QFile>
#include <QSet>
#include <QRegularExpression>
#include <QComboBox>
#include <QAbstractButton>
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
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test writes into the folder
    // the program was started from.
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

// Styles is made before Captures and the other three after it;
// FolderThatCannotBeMadeStopsTheFollowingOnes depends on that order.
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
    EXPECT_FALSE(w.Pane->Activity->isVisible());
    EXPECT_FALSE(w.Editor->SpinBox1->isVisible());
    // These are object names, looked up through the whole tree of children. Changing a widget's
    // objectName breaks this check even when the member keeps its name.
    for (const char* name : {"OpenBtn", "PlayBtn", "PauseBtn", "StepNextBtn", "SpeedBtn", "SaveBtn", "SendSnapBtn",
                             "HistoryBtn", "OptionsBtn", "HelpBtn", "Grid1", "Grid2", "CMBPROFILE", "CMBDV", "CMBDA",
                             "TrackBar1", "TrackBar2", "MediaPlayerControl1", "TileList1", "TileList2", "CMBSLS"})
        EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;

    // Off unless the variable names a folder: then each tab is brought to the front and saved
    // there, as main-tab0.png to main-tab4.png. The checks that follow do not depend on the tab
    // left in front.
    if (const QByteArray shots = qgetenv("VANTELO_SHOT_DIR"); !shots.isEmpty()) {
        for (int i = 0; i < 5; ++i) {
            w.TabControl1->setCurrentIndex(i);
            w.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/main-tab%1.png").arg(i));
        }
    }

    // The clock shows the date and time with seconds and moves on its own.
    const QString first = w.Label2->text();
    EXPECT_FALSE(first.isEmpty());
    // qWaitFor keeps the event loop running, without which the clock's timer could not fire; 2.5
    // seconds leaves room for the seconds to change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Label2->text() != first; }, 2500));
}

TEST_F(MainWindowTest, LastArgumentIsTheFileAndNarrowWidthIsWidened)
{
    TVantel1 w({"vantelo", "first.mp4", "/media/second.mkv"});
    EXPECT_EQ(w.State.PARM_FILE, "/media/second.mkv");
    // Put into State after building and before showing, since the size is taken when the window is
    // shown: 500 is raised to 650 while the height of 600 stays.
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

TEST_F(MainWindowTest, CloseWritesTheGeometryIntoTheOptions)
{
    {
        TVantel1 w({"vantelo"});
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.setGeometry(40, 50, 700, 500);
        w.close();
        EXPECT_EQ(w.State.WINLEFT, 40);
        EXPECT_EQ(w.State.WINTOP, 50);
    }
    // A fresh state and options record read the file from disk after the window is gone. SetPaths
    // goes first, so that the file is looked for in the test's folder.
    TMainState read;
    read.SetPaths(dir.path());
    TOptionsRecord options(read);
    options.ReadOptions();
    EXPECT_EQ(QRect(read.WINLEFT, read.WINTOP, read.WINWIDTH, read.WINHEIGHT), QRect(40, 50, 700, 500));
}

TEST_F(MainWindowTest, StoredPlaceOffEveryScreenComesBackOntoThePrimary)
{
    TVantel1 w({"vantelo"});
    w.State.WINLEFT = 30000;
    w.State.WINTOP = -9000;
    w.State.WINWIDTH = 640;
    w.State.WINHEIGHT = 480;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(w.geometry().topLeft())) << w.geometry().x() << "," << w.geometry().y();

    // A place that is partly on a screen is kept; several screens count.
    TOptionFields o;
    // The window would span x from 1900 to 2699: 20 pixels on the first screen and 780 on the
    // second, enough to keep the place. The screens are passed in as a list, so two can be tried
    // on a machine with one.
    o.WINLEFT = 1900;
    o.WINTOP = 10;
    o.WINWIDTH = 800;
    o.WINHEIGHT = 600;
    const QList<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    EXPECT_EQ(TVantel1::PlaceWindow(o, two), QRect(1900, 10, 800, 600));
    // 5000 is past the right end of both screens at 3200, so the window is centred on the first:
    // (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240. The stored top of 10 is given up along
    // with the left.
    o.WINLEFT = 5000;
    EXPECT_EQ(TVantel1::PlaceWindow(o, two), QRect(560, 240, 800, 600));
}

TEST_F(MainWindowTest, ButtonsShowTheirWindows)
{
    TVantel1 w({"vantelo"});
    w.CreateAuxWindows();
    // The windows are fetched through functions because asking for one also makes it. Called after
    // the click, they find what the button opened and do not prepare it in advance.
    const std::pair<QAbstractButton*, std::function<QWidget*()>> cases[] = {
        {w.Pane->OptionsBtn, [&] { return w.SetOptn1(); }},
        {w.Pane->HistoryBtn, [&] { return w.HistLog1(); }},
        {w.Pane->HelpBtn, [&] { return w.HelpWin1(); }}};
    for (const auto& [button, window] : cases) {
        button->click();
        EXPECT_TRUE(window()->isVisible()) << window()->windowTitle().toStdString();
    }
}

TEST_F(MainWindowTest, WorkersStopBeforeAnyWindowIsDestroyed)
{
    QStringList order;
    {
        TVantel1 w({"vantelo"});
        w.CreateAuxWindows();
        w.HistLog1()->show();
        // destroyed is sent from the QObject destructor, after the object's own destructor has
        // run. An entry in the list therefore means that the worker has already finished its own
        // clean-up.
        QObject::connect(w.Playback.get(), &QObject::destroyed, [&] { order << "player"; });
        QObject::connect(w.Save, &QObject::destroyed, [&] { order << "save"; });
        // Asking for the four windows made on demand creates them here, so all six exist at the
        // end. With Save and Playback that gives the 8 entries expected below.
        for (QWidget* aux : {static_cast<QWidget*>(w.SetOptn1()), static_cast<QWidget*>(w.TetherWin1),
                             static_cast<QWidget*>(w.HistLog1()), static_cast<QWidget*>(w.PrmptUTube1()),
                             static_cast<QWidget*>(w.HelpWin1()), static_cast<QWidget*>(w.QuikStart1)})
            QObject::connect(aux, &QObject::destroyed, [&] { order << "window"; });
    }
    ASSERT_EQ(order.size(), 8);
    EXPECT_EQ(order.mid(0, 2), (QStringList{"save", "player"}));
    EXPECT_EQ(order.count("window"), 6);
}

TEST(RunGuarded, AFailureWhileTheWindowsAreBuiltIsShownAndEndsTheProgram)
{
    test::ScopedFakePrompts prompts;
    EXPECT_EQ(RunGuarded([] { return 0; }), 0);
    EXPECT_EQ(RunGuarded([]() -> int { throw std::runtime_error("no screen"); }), 3);
    ASSERT_EQ(prompts->Errors.size(), 1);
    EXPECT_EQ(prompts->Errors[0], "The program could not go on:\nno screen");
    // An int is no std::exception and carries no message, yet it has to end in the same code 3 and
    // show a second error.
    EXPECT_EQ(RunGuarded([]() -> int { throw 42; }), 3);
    EXPECT_EQ(prompts->Errors.size(), 2);
}

TEST_F(MainWindowTest, StoredDownloadFolderThatIsGoneIsMadeAndGettingStartedOpensWhenAsked)
{
    const QString downloads = dir.path() + "/elsewhere/Received/";
    {
        TMainState s;
        s.SetPaths(dir.path());
        ASSERT_TRUE(QDir().mkpath(s.DATAPATH));
        s.SENDFILE_PATH = downloads;
        TOptionsRecord options(s);
        // With no options file yet, reading leaves the folder set above in place, and the update
        // then stores it.
        options.ReadOptions();
        ASSERT_TRUE(options.UpDateOptionsFile());
    }
    TVantel1 w({"vantelo"});
    w.CreateAuxWindows();
    EXPECT_EQ(w.State.SENDFILE_PATH, downloads);
    EXPECT_TRUE(QFileInfo(downloads).isDir());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The test did not set this flag: it is on by default, and showing the main window opens the
    // getting-started window with it.
    EXPECT_TRUE(w.State.SHOWSTRTIPS_FLG);
    EXPECT_TRUE(w.QuikStart1->isVisible());
}

// At start only the received-photos and getting-started windows are made;
// each of the other four is made, hidden and with its caption, the first time
// it is asked for, and once.
TEST_F(MainWindowTest, AuxWindowsAreMadeHiddenWithTheirCaptionsWhenFirstAskedFor)
{
    TVantel1 w({"vantelo"});
    w.CreateAuxWindows();
    // Collects the direct children that are windows of their own, leaving out tool bars and other
    // embedded widgets. Children stand in the order they were added, so a window just made is the
    // last one.
    auto windows = [&] {
        QList<QWidget*> list;
        for (QObject* child : w.children())
            if (child->isWidgetType() && static_cast<QWidget*>(child)->isWindow())
                list << static_cast<QWidget*>(child);
        return list;
    };
    EXPECT_EQ(windows(), (QList<QWidget*>{w.TetherWin1, w.QuikStart1}));
    EXPECT_EQ(w.TetherWin1->windowTitle(), "Photos Sent from another Computer or Device");
    EXPECT_EQ(w.QuikStart1->windowTitle(), "Getting Started");
    const std::pair<std::function<QWidget*()>, const char*> cases[] = {
        {[&] { return w.SetOptn1(); }, "Quillon Vantelo"},
        {[&] { return w.HistLog1(); }, "History Log"},
        {[&] { return w.PrmptUTube1(); }, "You Tube Access"},
        {[&] { return w.HelpWin1(); }, "Quillon Vantelo Help"}};
    for (const auto& [get, caption] : cases) {
        const qsizetype before = windows().size();
        QWidget* window = get();
        ASSERT_NE(window, nullptr) << caption;
        EXPECT_EQ(windows().size(), before + 1) << caption;
        EXPECT_EQ(windows().last(), window);
        EXPECT_EQ(get(), window) << "made once";
        EXPECT_EQ(window->windowTitle(), caption);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST(EditorLayout, FollowsTheTabControlWidth)
{
    EditorTab tab;
    tab.show();
    // With 550 the groups are 530 wide and the lists 150; with 800 they are 780 and 400. The x
    // positions are checked as a chain, one widget from the right edge of another, so a changed
    // width moves what stands after it.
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
    // Visibility is set before LayoutEditor runs, because the layout picks the anchor by which
    // lists are hidden. The gap here is 15, not the 10 used beside ListBox1.
    tab.ListBox6->show();
    tab.ListBox7->show();
    tab.LayoutEditor(600);
    EXPECT_EQ(tab.VEdSelBtn->x(), tab.ListBox7->x() + tab.ListBox7->width() + 15);
}

TEST(StrUtils, InStrRevAndSlashes)
{
    // Positions count from 1: in "/a/b.mp4" the last slash is the third character, so 3. No match
    // gives -1, not 0, and so do the empty search text and the two-character "bc", although "abc"
    // contains it.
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

// A button is reachable when it lies whole inside the window, or when it is
// hidden and the tool bar's extension button, which does, lists it in its menu.
TEST_F(MainWindowTest, EveryPlayerButtonIsReachableFromTheDefaultSizeDownToTheMinimum)
{
    TVantel1 w({"vantelo"});
    w.CreateAuxWindows();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const QSize size : {QSize(1220, 642), QSize(1024, 600)}) {
        SCOPED_TRACE(size.width());
        // The first size is the one the window opens at.
        if (w.size() != size)
            w.resize(size);
        QTest::qWait(1);
        QCoreApplication::processEvents();
        // If a layout minimum kept the window wider than asked for, the checks below would be made
        // at the wrong size.
        ASSERT_LE(w.width(), size.width());
        const QRect inside = w.rect();
        auto whole = [&](const QWidget* b) {
            return b->isVisible() && inside.contains(QRect(b->mapTo(&w, QPoint(0, 0)), b->size()));
        };
        int listed = 0;
        for (QToolBar* bar : {w.Pane->TopToolBar, w.Pane->BottomToolBar}) {
            // The name Qt itself gives the extension button it makes for a tool bar.
            QToolButton* more = bar->findChild<QToolButton*>("qt_toolbar_ext_button");
            QAction* entry = nullptr;
            for (QToolButton* b : bar->findChildren<QToolButton*>()) {
                // Buttons without an object name are passed over, so a new player button is
                // covered by this test once it has one.
                if (b->objectName().isEmpty() || b == more)
                    continue;
                if (whole(b))
                    continue;
                ASSERT_TRUE(more && whole(more) && more->menu()) << b->objectName().toStdString();
                // The menu is filled when the bar lays out; its entries are the hidden buttons' actions.
                entry = nullptr;
                // Entries are matched by text, so two buttons with the same text would be taken
                // for each other.
                for (QAction* a : more->menu()->actions())
                    if (a->text() == b->text())
                        entry = a;
                ASSERT_NE(entry, nullptr) << b->objectName().toStdString();
                EXPECT_EQ(entry->isEnabled(), b->isEnabled()) << b->objectName().toStdString();
                ++listed;
            }
        }
        EXPECT_GT(listed, 0);  // neither size fits the whole tool bar in one row
    }
    // The menu's entry does what the button does.
    bool helped = false;
    QObject::connect(w.Pane->HelpBtn, &QToolButton::clicked, [&] { helped = true; });
    ASSERT_TRUE(w.Pane->HelpBtn->isHidden());
    // Qt triggers the default action when a button is clicked, but does not send clicked when the
    // action is triggered. The pane has to join the two, or the menu entry would do nothing for
    // code that listens to the button.
    w.Pane->HelpBtn->defaultAction()->trigger();
    EXPECT_TRUE(helped);
}

// Every control a help text names in quotes is one the windows show.
TEST_F(MainWindowTest, TheHelpTextsNameOnlyControlsTheWindowsHave)
{
    TVantel1 w({"vantelo"});
    w.CreateAuxWindows();
    // Asking for the windows creates them, so their controls can be searched. The main window's
    // search reaches its child windows as well; the set makes the repeats harmless.
    QList<QWidget*> windows{&w, w.SetOptn1(), w.HistLog1(), w.PrmptUTube1(), w.HelpWin1(), w.TetherWin1, w.QuikStart1};
    QSet<QString> shown;
    // Mnemonic marks are taken out, so "&Save" on a button matches "Save" in the text.
    auto add = [&](QString text) {
        text.remove('&');
        shown << text.trimmed();
    };
    for (QWidget* top : windows)
        for (QWidget* c : top->findChildren<QWidget*>()) {
            if (auto* b = qobject_cast<QAbstractButton*>(c))
                add(b->text());
            else if (auto* l = qobject_cast<QLabel*>(c))
                add(l->text());
            else if (auto* g = qobject_cast<QGroupBox*>(c))
                add(g->title());
            else if (auto* t = qobject_cast<QTabWidget*>(c))
                for (int i = 0; i < t->count(); ++i)
                    add(t->tabText(i));
            else if (auto* cb = qobject_cast<QComboBox*>(c))
                for (int i = 0; i < cb->count(); ++i)
                    add(cb->itemText(i));
            for (QAction* a : c->actions())
                add(a->text());
        }
    shown << "»";       // the tool bars' extension button draws it
    shown << "Cancel";  // on each running job's line under the player
    QStringList unknown;
    for (const char* file : {":/vantelo/help/Help.txt", ":/vantelo/help/GettingStarted.txt"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
        QString text;
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
            if (!line.startsWith('#'))  // notes for translators
                text += line + '\n';
        // A name has to open and close on one line. Anything in quotes is taken for a control, so
        // the help texts cannot quote other words.
        static const QRegularExpression quoted("\"([^\"\\n]+)\"");
        for (auto m = quoted.globalMatch(text); m.hasNext();) {
            const QString name = m.next().captured(1);
            if (!shown.contains(name))
                unknown << name;
        }
    }
    EXPECT_TRUE(unknown.isEmpty()) << unknown.join(", ").toStdString();
}

// Jobs running together each keep their own line under the player: text,
// range, value and Cancel; a job that ends leaves no trace for the next.
TEST_F(MainWindowTest, EachRunningJobHasItsOwnLineUnderThePlayer)
{
    TVantel1 w({"vantelo"});
    w.show();
    ActivityView& view = *w.Pane->Activity;
    EXPECT_TRUE(view.isHidden());
    // The token keeps the job going: resetting it ends the job and removes its line.
    TJobToken save = w.Core.Activity.Begin(TJobKind::Save, "Saving a.mp4");
    TJobToken send = w.Core.Activity.Begin(TJobKind::Send, "Sending b.mp4 to desk2");
    send->SetRange(0, 1000);
    send->SetValue(500);
    save->SetValue(40);
    ASSERT_EQ(view.RowCount(), 2);
    EXPECT_TRUE(view.isVisible());
    // Rows are found by job, not by position. The widgets in sendRow are not touched after send is
    // reset, since its line goes with the job.
    const ActivityView::Row saveRow = view.RowOf(save.get()), sendRow = view.RowOf(send.get());
    EXPECT_EQ(saveRow.Text->text(), "Saving a.mp4");
    EXPECT_EQ(saveRow.Bar->maximum(), 100);
    EXPECT_EQ(saveRow.Bar->value(), 40);
    EXPECT_EQ(sendRow.Bar->maximum(), 1000);
    EXPECT_EQ(sendRow.Bar->value(), 500);

    bool sendCancelled = false, saveCancelled = false;
    QObject::connect(send.get(), &TJob::CancelRequested, [&] { sendCancelled = true; });
    QObject::connect(save.get(), &TJob::CancelRequested, [&] { saveCancelled = true; });
    sendRow.Cancel->click();
    EXPECT_TRUE(sendCancelled);
    EXPECT_FALSE(saveCancelled);

    send.reset();
    EXPECT_EQ(view.RowCount(), 1);
    // The next job starts in its own range, whatever the last one used.
    TJobToken cut = w.Core.Activity.Begin(TJobKind::Cut, "Cutting c.mp4");
    // Not the 1000 that the sending job had set: a new job starts at 0 of 100.
    EXPECT_EQ(view.RowOf(cut.get()).Bar->maximum(), 100);
    EXPECT_EQ(view.RowOf(cut.get()).Bar->value(), 0);
    save.reset();
    cut.reset();
    EXPECT_TRUE(view.isHidden());
}
