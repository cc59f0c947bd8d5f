// A window core over a fresh data folder, with the main window's two history
// grids bound, scripted prompts and a player that records what it was asked.
#pragma once

#include "core/FakePlayback.h"
#include "core/FakePrompts.h"
#include "core/Styles.h"
#include "core/THistGrid.h"
#include "core/TWindowCore.h"

#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace vantelo::test {

// Prompts whose open dialog "chooses" the files of Chosen.
class DialogPrompts : public FakePrompts {
public:
    QStringList Chosen;
    QStringList Filters;
    QStringList OpenFiles(QWidget*, const QString&, const QString&, const QString& filter, const QString&,
                          bool) override
    {
        Filters << filter;
        return Chosen;
    }
};

class WindowsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<DialogPrompts> prompts = std::make_shared<DialogPrompts>();
    std::shared_ptr<IPrompts> oldPrompts;
    // Stands in for the main window's tab control.
    std::unique_ptr<QWidget> mainWindow = std::make_unique<QWidget>();
    QTabWidget* tabs = nullptr;
    std::unique_ptr<TWindowCore> core;
    THistGrid* mainGrid1 = new THistGrid;
    THistGrid* mainGrid2 = new THistGrid;
    FakePlayback playback;

    void SetUp() override
    {
        oldPrompts = SetPrompts(prompts);
        tabs = new QTabWidget(mainWindow.get());
        tabs->setObjectName("TabControl1");
        for (const char* t : {"Favorites", "A/V Editor", "Cut/Join/Merge", "Slide Show", "Capture"})
            tabs->addTab(new QWidget, QString::fromLatin1(t));
        core = MakeCore();
        // As the main window does: the tab shown is the core's current tab.
        QObject::connect(tabs, &QTabWidget::currentChanged, [this](int i) { core->Tabs.SetCurrent(TTab(i)); });
        core->BindHistoryGrids(mainGrid1, mainGrid2);
        core->Playback = &playback;
    }
    void TearDown() override
    {
        core.reset();
        delete mainGrid1;
        delete mainGrid2;
        SetPrompts(oldPrompts);
    }
    // A core as the program makes it at start in `dir` (the styles installed, the tables open).
    std::unique_ptr<TWindowCore> MakeCore()
    {
        auto c = std::make_unique<TWindowCore>(mainWindow.get());
        c->State.SetPaths(dir.path());
        QDir().mkpath(c->State.DATAPATH);
        InstallStyleFiles(c->State.STYLE_PATH);
        c->OpenStores(nullptr);
        return c;
    }
    TDataStores& Stores() { return *core->Stores; }
};

}  // namespace vantelo::test
