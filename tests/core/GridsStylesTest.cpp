/*
 * Drives two history grids and the style files against real files in a temporary folder. The
 * GridTest fixture opens the stores of a window core, binds both grids to them and puts fakes in
 * place of the player and the questions. The tests add records through the stores, send keys and
 * clicks to the widgets, and read the outcome from the grid models, the recorded questions, the
 * played paths or a grabbed picture. StylesTest needs no fixture: it installs the bundled sheets
 * into a folder and applies them to the application.
 */
#include "core/FakePlayback.h"
#include "core/FakePrompts.h"
#include "core/Styles.h"
#include "core/TWindowCore.h"
#include "core/THistGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vantelo;
using vantelo::test::ScopedFakePrompts;

namespace {

class GridTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ScopedFakePrompts prompts;
    std::unique_ptr<TWindowCore> core = std::make_unique<TWindowCore>(nullptr);
    TDataStores* stores = nullptr;
    THistGrid* grid1 = new THistGrid;
    THistGrid* grid2 = new THistGrid;
    QStringList played;
    test::FakePlayback playback;

    void SetUp() override
    {
        // The paths must be set before OpenStores, which works in DATAPATH, and the stores pointer
        // is taken only after that call.
        core->State.SetPaths(dir.path());
        QDir().mkpath(core->State.DATAPATH);
        core->OpenStores(nullptr);
        stores = core->Stores.get();
        playback.OnPlay = [this](const QString& p) { played << p; };
        // The core holds the address of a fixture member, so TearDown drops the core while
        // playback still exists.
        core->Playback = &playback;
        core->BindHistoryGrids(grid1, grid2);
        grid1->resize(600, 300);
    }
    void TearDown() override
    {
        // The grids outlive the stores, as they do inside the window.
        core.reset();
        // Both grids were created without a parent, so the fixture deletes them itself.
        delete grid1;
        delete grid2;
    }
    void AddHistory(const QString& name, const QString& out = {})
    {
        // A failing ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(stores->AddHistoryRecord("C", "/in/" + name, "", out));
    }
};

}  // namespace

TEST_F(GridTest, GridsFollowTheirTables)
{
    AddHistory("a.mp4");
    AddHistory("b.mp4");
    stores->AddCapHistoryRecord("/cap/one.mkv");
    ASSERT_EQ(grid1->model()->rowCount(), 2);
    // Rows keep the order of adding, so row 1 is the second record. Column 1 shows the file name
    // of the first input.
    EXPECT_EQ(grid1->model()->index(1, 1).data().toString(), "b.mp4");
    EXPECT_EQ(grid1->currentIndex().row(), 1);  // the new record is current
    EXPECT_EQ(grid2->model()->rowCount(), 1);
    EXPECT_TRUE(grid1->isColumnHidden(0));
    EXPECT_EQ(grid1->model()->headerData(11, Qt::Horizontal).toString(), "Operation");
}

TEST_F(GridTest, OnlyAnExplicitYesDeletes)
{
    AddHistory("keep.mp4");
    AddHistory("drop.mp4");
    grid1->setCurrentIndex(grid1->model()->index(1, 1));

    prompts->Answers = {false};
    // This key uses up the one scripted answer.
    QTest::keyClick(grid1, Qt::Key_Delete);
    ASSERT_EQ(prompts->Questions, QStringList{"Do you want to Delete Record - drop.mp4 ?"});
    EXPECT_EQ(grid1->model()->rowCount(), 2);

    // Moving around the grid asks nothing.
    QTest::keyClick(grid1, Qt::Key_Up);
    // Up goes to row 0 and Down comes back to row 1, so the X key below meets drop.mp4 again.
    QTest::keyClick(grid1, Qt::Key_Down);
    QTest::keyClick(grid1, Qt::Key_Shift);
    EXPECT_EQ(prompts->Questions.size(), 1);

    prompts->Answers = {true};
    QTest::keyClick(grid1, Qt::Key_X);
    EXPECT_EQ(prompts->Questions.last(), "Do you want to Delete Record - drop.mp4 ?");
    // A second table object reads the folder itself, so the count shows that the deletion reached
    // the disk and not just the grid.
    auto h = MakeTable(TTableKind::History, core->State.DATAPATH);
    h->Open();
    ASSERT_EQ(h->RecordCount(), 1);
    EXPECT_EQ(h->AsString("NameInpt1"), "keep.mp4");

    stores->AddCapHistoryRecord("/cap/shot.mkv");
    prompts->Answers = {true};
    QTest::keyClick(grid2, Qt::Key_Delete);
    EXPECT_EQ(prompts->Questions.last(), "Do you want to Delete Record - shot.mkv ?");
    EXPECT_EQ(grid2->model()->rowCount(), 0);
}

TEST_F(GridTest, EscapeOrClosingTheRealQuestionKeepsTheRecord)
{
    SetPrompts(std::make_shared<WidgetPrompts>());
    AddHistory("precious.mp4");
    for (auto answer : {Qt::Key_Escape, Qt::Key_N}) {
        // AskDeleteCurrent blocks while its box is open, so the key press has to be queued
        // beforehand; it fires inside the box's own event loop.
        QTimer::singleShot(50, [answer] {
            if (QWidget* box = QApplication::activeModalWidget())
                QTest::keyClick(box, answer, answer == Qt::Key_N ? Qt::AltModifier : Qt::NoModifier);
        });
        // If the key does not answer the box, this closes it after three seconds so that the test
        // cannot hang.
        QTimer::singleShot(3000, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->close();
        });
        grid1->AskDeleteCurrent();
        EXPECT_EQ(grid1->model()->rowCount(), 1);
    }
    SetPrompts(prompts.Fake);
}

TEST_F(GridTest, DoubleClickPlaysAnExistingOutput)
{
    const QString out = dir.filePath("made.mp4");
    // An empty file is enough, since only its existence matters. The output of row 1 is never
    // created, so its double click must play nothing.
    QFile(out).open(QIODevice::WriteOnly);
    AddHistory("a.mp4", out);
    AddHistory("b.mp4", dir.filePath("gone.mp4"));
    grid1->show();
    for (int row : {0, 1}) {
        const QRect cell = grid1->visualRect(grid1->model()->index(row, 1));
        QTest::mouseDClick(grid1->viewport(), Qt::LeftButton, {}, cell.center());
    }
    EXPECT_EQ(played, QStringList{out});
}

TEST_F(GridTest, GridColoursFollowStyleAndOptions)
{
    AddHistory("a.mp4");
    // Colours are 0xAARRGGBB. Pure green and pure red both call for black text, while 0xFF202020
    // and 0xFF101040 call for white.
    struct Row {
        QString style;
        uint32_t fill, text;
    } rows[] = {
        // Black or white by the fill, whatever the style.
        {"Air.Style", 0xFF00FF00, 0xFF000000},
        {"Vapor.Style", 0xFF00FF00, 0xFF000000},
        {"Black.Style", 0xFF202020, 0xFFFFFFFF},
        {"RubyGraphite.Style", 0xFFFF0000, 0xFF000000},
        {"Copper.Style", 0xFF101040, 0xFFFFFFFF},
    };
    // The grids keep their colours under the application's style sheet.
    QFile sheet(":/vantelo/styles/Dark.Style");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    grid1->show();
    grid2->resize(400, 200);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.style.toStdString());
        TMainState& state = core->State;
        state.STYLE_NAME = r.style;
        state.GRIDGRAD_COLOR = r.fill;
        SetGridColor(state, grid1, grid2);
        for (THistGrid* g : {grid1, grid2}) {
            EXPECT_EQ(g->Model()->TextColor().rgba(), r.text);
            EXPECT_TRUE(g->isColumnHidden(0));
            EXPECT_EQ(g->verticalHeader()->defaultSectionSize(), 30);
        }
        EXPECT_EQ(grid1->model()->index(0, 1).data(Qt::ForegroundRole).value<QColor>().rgba(), r.text);
        EXPECT_EQ(grid1->columnWidth(3), 100);
        // The empty area under the rows shows the fill colour.
        for (THistGrid* g : {grid1, grid2}) {
            // Grid1 has one row of 30 pixels and grid2 has none, so a pixel five in from the
            // bottom right corner lies below the rows.
            const QImage shot = g->viewport()->grab().toImage();
            EXPECT_EQ(shot.pixel(shot.width() - 5, shot.height() - 5), r.fill);
        }
    }
    // The sheet belongs to the whole application and would otherwise carry over into later tests.
    qApp->setStyleSheet({});
}

TEST(StylesTest, ShippedStylesInstallParseAndApply)
{
    QTemporaryDir dir;
    const QString stylePath = dir.path() + "/Styles/";
    const QStringList shipped = BundledStyleFiles();
    for (const char* required : {"Air.Style", "Dark.Style", "Light.Style"})
        EXPECT_TRUE(shipped.contains(required)) << required;
    EXPECT_GE(shipped.size(), 6);

    QDir().mkpath(stylePath);
    {
        QFile mine(stylePath + "Dark.Style");  // the user's own edit is kept
        mine.open(QIODevice::WriteOnly);
        mine.write("QWidget { color: red; }");
    }
    // The count covers only files that were written: with six shipped sheets the first call gives
    // 5, as Dark.Style is already there, and the second gives 0.
    EXPECT_EQ(InstallStyleFiles(stylePath), shipped.size() - 1);
    EXPECT_EQ(InstallStyleFiles(stylePath), 0);
    QFile dark(stylePath + "Dark.Style");
    dark.open(QIODevice::ReadOnly);
    EXPECT_EQ(dark.readAll(), "QWidget { color: red; }");

    // Every shipped sheet parses: Qt warns about a sheet it cannot parse.
    static QStringList warnings;
    // A message handler is a plain function pointer, so the lambda can capture nothing and the
    // list has to be static.
    auto old = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type >= QtWarningMsg)
            warnings << msg;
    });
    QWidget probe;
    for (const QString& name : shipped) {
        // The folder holds the edited Dark.Style here, not the shipped one.
        if (name == "Dark.Style")
            continue;
        warnings.clear();
        ASSERT_TRUE(ApplyStyleFile(stylePath, name));
        // Polishing and drawing a real widget makes Qt work through the sheet, so that its
        // warnings arrive before the check.
        probe.ensurePolished();
        probe.grab();
        EXPECT_TRUE(warnings.isEmpty()) << name.toStdString() << ": " << warnings.join("; ").toStdString();
        QFile f(stylePath + name);
        f.open(QIODevice::ReadOnly);
        EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(f.readAll()));
    }
    qInstallMessageHandler(old);
    qApp->setStyleSheet({});
    EXPECT_FALSE(ApplyStyleFile(stylePath, "Missing.Style"));
    // The list entry becomes a file name by dropping the space and adding the extension.
    EXPECT_EQ(StyleFileFromEntry("Coral Crystal"), "CoralCrystal.Style");
    EXPECT_EQ(StyleFileFromEntry("Air"), "Air.Style");
}
