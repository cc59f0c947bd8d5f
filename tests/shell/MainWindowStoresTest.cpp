// The stores inside the main window: opened at creation, style applied,
// grids bound, geometry written on close, opening problems told once shown.
#include "core/FakePrompts.h"
#include "shell/TVantel1.h"
#include "editing/CutJoinMergeTab.h"
#include "capture/CaptureTab.h"
#include "data/TDataStores.h"
#include "core/THistGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantelo;
using vantelo::test::ScopedFakePrompts;

namespace {
// The window takes its folders from the working directory, so each test works in its own temporary
// one. TearDown also clears the style sheet, because qApp is shared by the whole test program and
// the windows here set it.
class WindowStoresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override
    {
        QDir::setCurrent(previous);
        qApp->setStyleSheet({});
    }
    // Opens a second table object on the file itself, so the checks see what reached the disk and
    // not what a window holds in memory.
    std::unique_ptr<TTable> Reopen(TTableKind kind)
    {
        auto t = MakeTable(kind, dir.path() + "/DataFiles/");
        t->Open();
        return t;
    }
    QTemporaryDir dir;
    QString previous;
    ScopedFakePrompts prompts;
};
}  // namespace

TEST_F(WindowStoresTest, FirstStartThenARestartWithStoredOptions)
{
    {
        TVantel1 w({"vantelo"});
        for (const char* f : {"Favorites.cds", "History.cds", "Options.cds", "SlideShows.cds", "CapHistory.cds",
                              "TethHist.cds", "SldShwHist.cds"})
            EXPECT_TRUE(QFileInfo::exists(dir.path() + "/DataFiles/" + f)) << f;
        // The file is there from the start but has no record until the window closes; the count of
        // 1 further down comes from that close.
        EXPECT_TRUE(Reopen(TTableKind::Options)->IsEmpty());
        QFile air(dir.path() + "/Styles/Air.Style");
        ASSERT_TRUE(air.open(QIODevice::ReadOnly));
        EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(air.readAll()));
        // Addresses are compared: the grid has to show the store's own table, so that a record
        // added to the store turns up as a row.
        EXPECT_EQ(w.CutJoinMerge->Grid1->Table(), &w.Core.Stores->ClientDataSet2());
        EXPECT_EQ(w.Capture->Grid2->Table(), &w.Core.Stores->ClientDataSet5());

        w.Core.Stores->AddHistoryRecord("C", "/in/a.mp4", "", "/out/b.mp4");
        EXPECT_EQ(w.CutJoinMerge->Grid1->model()->rowCount(), 1);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_EQ(w.CutJoinMerge->Grid1->Model()->TextColor().rgba(), 0xFF000000u);  // black on the lime fill
        w.setGeometry(30, 40, 560, 600);
        w.close();
    }
    auto opts = Reopen(TTableKind::Options);
    ASSERT_EQ(opts->RecordCount(), 1);
    // 560 is stored as it was set; the widening to 650 belongs to showing the window. Style stays
    // null, since falling back to Air is not stored as a choice.
    EXPECT_EQ(opts->Value("WinWidth").toInt(), 560);
    EXPECT_TRUE(opts->IsNull("Style"));

    // A stored style that exists is used; the narrow width is shown 650 wide.
    opts->Edit();
    opts->SetValue("Style", "Dark.Style");
    opts->Post();
    // Posted and closed before the next window opens the same file.
    opts->Close();
    TVantel1 w({"vantelo"});
    EXPECT_EQ(w.State.STYLE_NAME, "Dark.Style");
    QFile dark(dir.path() + "/Styles/Dark.Style");
    ASSERT_TRUE(dark.open(QIODevice::ReadOnly));
    EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(dark.readAll()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.width(), 650);
    EXPECT_EQ(w.CutJoinMerge->Grid1->model()->rowCount(), 1);
    EXPECT_TRUE(prompts->Errors.isEmpty());
}

TEST_F(WindowStoresTest, UnreadableTableIsToldOnceTheWindowShows)
{
    QDir().mkpath(dir.path() + "/DataFiles");
    QFile bad(dir.path() + "/DataFiles/CapHistory.cds");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // These 4096 bytes are no table, so CapHistory.cds cannot be read while the window is being
    // built.
    bad.write(QByteArray(4096, 'x'));
    bad.close();
    TVantel1 w({"vantelo"});
    EXPECT_TRUE(prompts->Errors.isEmpty());  // not before the window is up
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_EQ(prompts->Errors.size(), 1);
    EXPECT_TRUE(prompts->Errors[0].contains("CapHistory.cds"));
    // The failed opening does not put the table out of use: a record can still be added and the
    // grid shows it.
    EXPECT_TRUE(w.Core.Stores->AddCapHistoryRecord("/cap/new.mkv"));
    EXPECT_EQ(w.Capture->Grid2->model()->rowCount(), 1);
}

// The installed layout: everything goes to the XDG folders, nothing to the
// working directory; the build tree's layout is back afterwards.
TEST_F(WindowStoresTest, InstalledLayoutUsesTheXdgFolders)
{
    QTemporaryDir xdg;
    ASSERT_TRUE(xdg.isValid());
    const QString x = xdg.path();
    const char* const names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_VIDEOS_DIR", "XDG_DOWNLOAD_DIR"};
    const QString values[] = {x + "/data", x + "/config", x + "/videos", x + "/downloads"};
    QByteArray saved[4];
    for (int i = 0; i < 4; ++i) {
        // qgetenv gives a null array for a variable that is not set and an empty one for a
        // variable set to nothing. The restore below depends on that to decide between unsetting
        // and putting back.
        saved[i] = qgetenv(names[i]);
        qputenv(names[i], values[i].toUtf8());
    }
    // Switches the layout after the variables it relies on are set and before the window works out
    // its paths.
    SetInstalledLayout(true);
    {
        TVantel1 w({"vantelo"});
        EXPECT_EQ(w.State.DATAPATH, x + "/data/vantelo/DataFiles/");
        EXPECT_EQ(w.State.CAPTURE_PATH, x + "/videos/Vantelo/");
        EXPECT_EQ(w.State.SENDFILE_PATH, x + "/downloads/Vantelo/");
        EXPECT_EQ(w.State.CONFIG_PATH, x + "/config/vantelo/");
        EXPECT_TRUE(QFileInfo::exists(x + "/data/vantelo/DataFiles/Options.cds"));
        EXPECT_TRUE(QFileInfo::exists(x + "/data/vantelo/Styles/Air.Style"));
        for (const QString& folder : {x + "/data/vantelo/Temp", x + "/config/vantelo", x + "/videos/Vantelo",
                                      x + "/downloads/Vantelo"})
            EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_TRUE(QDir(dir.path()).isEmpty()) << QDir(dir.path()).entryList().join(' ').toStdString();
    }
    // The checks since the switch are EXPECTs, which do not leave the function. A failing ASSERT
    // there would skip this clean-up, and later tests would run with the installed layout.
    SetInstalledLayout(false);
    for (int i = 0; i < 4; ++i) {
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
    TVantel1 w({"vantelo"});
    EXPECT_EQ(w.State.DATAPATH, dir.path() + "/DataFiles/");
}
