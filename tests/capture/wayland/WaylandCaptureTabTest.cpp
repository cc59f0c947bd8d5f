// The "Capture" tab in a Wayland session (run by wayland-session.sh): the
// screen modes offer "Screen" or "Window" and record through the portal; the
// region is a crop of the monitor; the restore token lands in settings.ini.
#include "capture/CaptureController.h"
#include "capture/CaptureTab.h"
#include "convert/TAVConverter.h"
#include "core/FakePlayback.h"
#include "core/FakePrompts.h"
#include "core/TWindowCore.h"
#include "data/TSettingsFile.h"
#include "runtime/qt/QtDispatcher.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "common/RunCommand.h"

using namespace vantelo;
using namespace vantelo::test;

TEST(WaylandCaptureTab, ScreenModeRecordsARegionOfTheMonitorThroughThePortal)
{
    // A Wayland display alone is not enough: on an ordinary desktop the portal would put its
    // dialog to a person.
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("VANTELO_TEST_PORTAL_QUESTIONS"))
        GTEST_SKIP() << "runs inside tests/capture/wayland/wayland-session.sh";
    QTemporaryDir dir;
    ScopedFakePrompts prompts;
    EnsureRegistered();
    // Lets the run's events reach the controller while the loops below process events on this
    // thread.
    SetDefaultDispatcher(std::make_shared<QtDispatcher>());
    auto core = std::make_unique<TWindowCore>(nullptr);
    core->State.SetPaths(dir.path());
    QDir().mkpath(core->State.DATAPATH);
    core->OpenStores(nullptr);
    FakePlayback playback;
    core->Playback = &playback;
    CaptureTab tab;
    auto ctl = std::make_unique<CaptureController>(*core, tab);
    ctl->FillDeviceCombos([](const TGUID&) { return std::vector<TFilCatNode>{}; });

    EXPECT_FALSE(tab.CastSource->isHidden());
    EXPECT_EQ(tab.CastSource->currentText(), "Screen");
    tab.modes[1]->setChecked(true);
    // Width, height, left and top: a 320x240 crop that starts 16 pixels in from the monitor's
    // corner.
    tab.SpinBoxCp1->setValue(320);
    tab.SpinBoxCp2->setValue(240);
    tab.SpinBoxCp3->setValue(16);
    tab.SpinBoxCp4->setValue(16);
    const QString file = dir.filePath("Captures/wayland.mp4");
    prompts->SaveResult = file;
    tab.RecordBtn->click();
    ASSERT_TRUE(prompts->Errors.isEmpty()) << prompts->Errors.join("\n").toStdString();
    EXPECT_EQ(tab.RecordBtn->text(), "Stop");
    QElapsedTimer t;
    t.start();
    // Waits for 30 pictures, or gives up after 15 seconds, so that a portal that sends nothing
    // fails the test instead of hanging it.
    while (ctl->FCount < 30 && t.elapsed() < 15000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(ctl->FCount, 30) << "no pictures came";
    tab.RecordBtn->click();
    t.restart();
    while (ctl->Run().Running() && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass for events that were queued as the run ended.
    QApplication::processEvents();
    EXPECT_EQ(prompts->Messages, QStringList{QStringLiteral("File ") + file + QStringLiteral("\n was created")})
        << prompts->Errors.join("\n").toStdString();
    // ffprobe prints width and height as "320,240", so the crop is checked in the file itself and
    // not in the tab.
    const auto probe = test::RunCommand("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" +
                                        file.toStdString() + "'");
    EXPECT_NE(probe.output.find("320,240"), std::string::npos) << probe.output;
    // Read from disk by a new object, so the token must really have been saved.
    TSettingsFile settings(core->State.CONFIG_PATH);
    ASSERT_TRUE(settings.Load());
    EXPECT_FALSE(settings.Value("ScreenCast", "MonitorRestoreToken").isEmpty());

    // The controller goes before the core it was built on, and the core drops the player, a local
    // variable, before it is destroyed itself.
    ctl.reset();
    core->Playback = nullptr;
    core.reset();
    SetDefaultDispatcher(nullptr);
}
