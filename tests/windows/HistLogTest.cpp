/*
 * Drives the history window over real tables and scripted prompts, and checks its three grids, the
 * stored records and what reaches playback. Tests about records add them through Stores() before
 * calling Open(), so the window first reads tables that are already filled, and later changes must
 * reach it live. Answers put into prompts decide each question, and the recorded question text
 * shows which record was meant. The main window's grid is checked beside this one, because a save
 * or delete made in one place has to show in the other.
 */
#include "WindowsFixture.h"
#include "windows/AuxWindows.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <functional>
#include <QHeaderView>
#include <QPixmap>
#include <QTest>

using namespace vantelo;
using namespace vantelo::test;

namespace {

// The window is built on demand and not during set-up, so a test can decide what the tables and
// files hold before the window first reads them.
class HistLogTest : public WindowsTest {
protected:
    std::unique_ptr<THistLog1> hist;

    void Open()
    {
        hist = std::make_unique<THistLog1>(*core);
        hist->show();
    }
    void TearDown() override
    {
        // The window was built on *core, so it has to go before the base class takes its own state
        // down.
        hist.reset();
        WindowsTest::TearDown();
    }
    static QString Cell(QTableView* g, int row, int col) { return g->model()->index(row, col).data().toString(); }
    // Clicks the first visible cell of `row` as the user would.
    static void ClickRow(QTableView* g, int row)
    {
        // Column 0 is hidden in these grids, so column 1 is the first one with a rectangle to
        // click. An empty grid has no such cell, and the click then hits no row.
        const QModelIndex i = g->model()->index(row, 1);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(i).center());
    }
    QImage Shot() const
    {
        QImage img(160, 90, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels; the fill makes the stored picture the same on
        // each run.
        img.fill(Qt::darkCyan);
        return img;
    }
};

}  // namespace

TEST_F(HistLogTest, ShowsWhatTheProgramAddsAndDeletesForBothSides)
{
    // The output zz.mp4 is chosen so that the record added later, with aa.mp4, has to sort in
    // front of this one.
    ASSERT_TRUE(Stores().AddHistoryRecord("S", "/in/first.mkv", "", "/out/zz.mp4"));
    Open();
    ASSERT_EQ(hist->Grid1->model()->rowCount(), 1);

    // A save while the window is open appears at once, in NameOut order.
    ASSERT_TRUE(Stores().AddHistoryRecord("C", "/in/second.mkv", "", "/out/aa.mp4"));
    ASSERT_EQ(hist->Grid1->model()->rowCount(), 2);
    // The later record takes row 0 and first.mkv moves to row 1, which is the row clicked next.
    EXPECT_EQ(Cell(hist->Grid1, 0, 1), "second.mkv");
    EXPECT_EQ(mainGrid1->model()->rowCount(), 2);

    // Anything but Yes keeps the row.
    ClickRow(hist->Grid1, 1);
    prompts->Answers = {false};
    hist->DeleteClick();
    ASSERT_EQ(prompts->Questions, QStringList{"Do you want to Delete Record - first.mkv ?"});
    EXPECT_EQ(hist->Grid1->model()->rowCount(), 2);

    // The refused delete leaves the current row alone, so the question can be asked again without
    // a new click.
    prompts->Answers = {true};
    hist->DeleteClick();
    EXPECT_EQ(hist->Grid1->model()->rowCount(), 1);
    // Gone from the main window's grid at once, and from the file.
    ASSERT_EQ(mainGrid1->model()->rowCount(), 1);
    EXPECT_EQ(Cell(mainGrid1, 0, 1), "second.mkv");
    // A second table object opened on the data folder reads what is on disk, so a delete that
    // changed just the memory would be noticed here.
    auto reread = MakeTable(TTableKind::History, core->State.DATAPATH);
    reread->Open();
    ASSERT_EQ(reread->RecordCount(), 1);
    EXPECT_EQ(reread->AsString("NameInpt1"), "second.mkv");

    // A row deleted in the main window's grid leaves this window too.
    mainGrid1->setCurrentIndex(mainGrid1->model()->index(0, 1));
    prompts->Answers = {true};
    mainGrid1->AskDeleteCurrent();
    EXPECT_EQ(hist->Grid1->model()->rowCount(), 0);
}

TEST_F(HistLogTest, DeleteAsksAboutTheGridClickedLast)
{
    ASSERT_TRUE(Stores().AddHistoryRecord("S", "/in/op.mkv", "", "/out/op.mp4"));
    ASSERT_TRUE(Stores().AddTethHistRecord(dir.filePath("got.jpg"), "R", Shot()));
    Open();
    // The flag picks the grid that DeleteClick() acts on: J for Grid1, T for Grid2 and S for
    // Grid3. It is already J when the window shows, before any click.
    EXPECT_EQ(hist->GRIDSELFLG, "J");
    ClickRow(hist->Grid2, 0);
    EXPECT_EQ(hist->GRIDSELFLG, "T");
    prompts->Answers = {true};
    hist->DeleteClick();
    EXPECT_EQ(prompts->Questions, QStringList{"Do you want to Delete Record - got.jpg ?"});
    EXPECT_EQ(hist->Grid2->model()->rowCount(), 0);
    EXPECT_EQ(hist->Grid1->model()->rowCount(), 1);
    // The shared store that took the record must lose it too, not just the window's grid.
    EXPECT_EQ(Stores().ClientDataSet6().RecordCount(), 0);

    // An empty grid asks about an empty name and deletes nothing.
    ClickRow(hist->Grid3, 0);
    // A click in an empty grid hits no row, so the flag is set by hand to aim the delete at Grid3.
    hist->GRIDSELFLG = "S";
    // Yes is the answer that matters here: after a No, an unchanged Grid1 would prove nothing.
    prompts->Answers = {true};
    hist->DeleteClick();
    EXPECT_EQ(prompts->Questions.last(), "Do you want to Delete Record -  ?");
    EXPECT_EQ(hist->Grid1->model()->rowCount(), 1);

    // Each show starts from the operations grid again.
    hist->hide();
    // The same window is hidden and shown again, so the return to J belongs to showing and not to
    // construction.
    hist->show();
    EXPECT_EQ(hist->GRIDSELFLG, "J");
}

TEST_F(HistLogTest, PictureColumnsShowThumbnailsOfVisibleRowsOnly)
{
    // Sixty records are more than the window shows at once, which lets the decode count tell the
    // two cases apart. The padding gives show00.mp4 to show59.mp4, so name order equals number
    // order.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(Stores().AddSldShwHistRecord(dir.filePath(QString("show%1.mp4").arg(i, 2, 10, QChar('0'))),
                                                 Shot(), "SlideShow 1"));
    Open();
    auto* model = qobject_cast<THistLogModel*>(hist->Grid3->model());
    ASSERT_NE(model, nullptr);
    // The store's field index is used as the model's column, which relies on the model keeping one
    // column per field in table order.
    const int pictureColumn = Stores().ClientDataSet7().FieldIndex("MoveShot");
    const QPixmap thumb = model->index(0, pictureColumn).data(Qt::DecorationRole).value<QPixmap>();
    ASSERT_FALSE(thumb.isNull());
    EXPECT_LE(thumb.width(), THistLogModel::ThumbSize.width());
    EXPECT_LE(thumb.height(), THistLogModel::ThumbSize.height());
    // Paint events are handled in the event loop, so the wait lets them run before the count is
    // read.
    QTest::qWait(50);
    // Painting decoded the rows on screen, not all sixty.
    EXPECT_GT(model->DecodedCount(), 0);
    EXPECT_LT(model->DecodedCount(), 40);
}

TEST_F(HistLogTest, DoubleClickPlaysAnExistingFileAndTellsAboutAMissingOne)
{
    const QString there = dir.filePath("there.mp4");
    QFile f(there);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte will do: the file has to exist, but the fixture's playback just records the path in
    // Played.
    f.write("x");
    f.close();
    ASSERT_TRUE(Stores().AddHistoryRecord("S", "/in/a.mkv", "", there));
    ASSERT_TRUE(Stores().AddHistoryRecord("S", "/in/b.mkv", "", dir.filePath("gone.mp4")));
    Open();
    // A marker value, so that an untouched path can be told from one that was cleared or replaced.
    core->State.CURRENT_PATH = "/now/playing.mp4";

    // Sorted by NameOut: "gone.mp4" before "there.mp4".
    hist->GridDoubleClick(hist->Grid1, 0);
    ASSERT_EQ(prompts->Messages.size(), 1);
    EXPECT_TRUE(prompts->Messages[0].contains("gone.mp4"));
    EXPECT_EQ(core->State.CURRENT_PATH, "/now/playing.mp4");
    EXPECT_TRUE(playback.Played.isEmpty());

    hist->GridDoubleClick(hist->Grid1, 1);
    EXPECT_EQ(core->State.CURRENT_PATH, there);
    EXPECT_EQ(playback.Played, QStringList{there});
}

TEST_F(HistLogTest, GridTextIsBlackOrWhiteByTheFill)
{
    struct Case {
        const char* style;
        QRgb fill, colour;
        const char* sheet;
    };
    // Each fill is ARGB: 0xFF102030 is opaque with red 0x10, green 0x20 and blue 0x30, which the
    // sheet writes as rgba(16, 32, 48, 255). The dark fill takes white text and the bright green
    // takes black. Both fills appear under more than one style name, to show that the text colour
    // follows the fill and not the style.
    const Case cases[] = {{"GoldenGraphite.Style", 0xFF102030, 0xFFFFFFFF, "rgba(16, 32, 48, 255)"},
                          {"Air.Style", 0xFF102030, 0xFFFFFFFF, "rgba(16, 32, 48, 255)"},
                          {"Air.Style", 0xFF00FF00, 0xFF000000, "rgba(0, 255, 0, 255)"},
                          {"Vapor.Style", 0xFF00FF00, 0xFF000000, "rgba(0, 255, 0, 255)"},
                          {"Copper.Style", 0xFF102030, 0xFFFFFFFF, "rgba(16, 32, 48, 255)"}};
    Open();
    for (const Case& c : cases) {
        core->State.STYLE_NAME = c.style;
        core->State.GRIDGRAD_COLOR = c.fill;
        // The fields above are set directly in the state, so StyleGrids() is called to carry them
        // into the grids.
        hist->StyleGrids();
        for (QTableView* g : {hist->Grid1, hist->Grid2, hist->Grid3}) {
            auto* model = qobject_cast<TTableModel*>(g->model());
            EXPECT_EQ(model->TextColor().rgba(), c.colour) << c.style;
            EXPECT_TRUE(g->isColumnHidden(0));
            EXPECT_TRUE(g->styleSheet().contains(c.sheet)) << g->styleSheet().toStdString();
        }
    }
    // Read after five rounds of styling, so a restyle that reset the column widths or row height
    // would fail here.
    EXPECT_EQ(hist->Grid1->columnWidth(1), 140);
    EXPECT_EQ(hist->Grid2->columnWidth(1), 200);
    EXPECT_EQ(hist->Grid3->verticalHeader()->defaultSectionSize(), 30);
}

TEST_F(HistLogTest, AMissingTableFileLeavesItsGridEmptyWithoutAMessage)
{
    ASSERT_TRUE(Stores().AddSldShwHistRecord(dir.filePath("s.mp4"), Shot(), "SlideShow 1"));
    // The add above wrote the table file, and asserting the removal proves that it really was on
    // disk.
    ASSERT_TRUE(QFile::remove(dir.filePath("DataFiles/SldShwHist.cds")));
    Open();
    EXPECT_EQ(hist->Grid3->model()->rowCount(), 0);
    // The table stays closed instead of opening as an empty one, so a missing file can still be
    // told from a file without records.
    EXPECT_FALSE(hist->Table(TTableKind::SldShwHist)->Active());
    EXPECT_TRUE(prompts->Errors.isEmpty());
}

namespace {
// Answers Yes after another record arrived while the question was open.
class ArrivingPrompts : public DialogPrompts {
public:
    // Runs after the question is recorded and before the answer is returned, while the caller
    // still waits with the row it asked about. When it is empty, the prompt just answers Yes.
    std::function<void()> WhileAsked;
    bool AskYesNo(QWidget* w, const QString& text) override
    {
        Questions << text;
        if (WhileAsked)
            WhileAsked();
        return true;
    }
};
}  // namespace

// A delete that kept a row number across the question would hit the wrong record. In the first
// round src-c.mp4 is row 1 when asked about, but the arrival sorts to row 0 and leaves b.mp4 at
// row 1.
TEST_F(HistLogTest, DeleteRemovesTheRecordAskedAboutWhenAnotherArrivesMeanwhile)
{
    auto arriving = std::make_shared<ArrivingPrompts>();
    SetPrompts(arriving);
    // Sorted by output: b.mp4 before src-c.mp4; the arrival sorts before both.
    ASSERT_TRUE(Stores().AddHistoryRecord("S", "/in/b.mp4", "", "/out/m.mp4"));
    ASSERT_TRUE(Stores().AddHistoryRecord("S", "/in/src-c.mp4", "", "/out/z.mp4"));
    Open();
    int added = 0;
    // The counter gives each arrival its own output, a1.mp4 and then a2.mp4, and both sort before
    // m.mp4 and z.mp4.
    arriving->WhileAsked = [&] {
        ++added;
        ASSERT_TRUE(Stores().AddHistoryRecord("S", QString("/in/new%1.mp4").arg(added), "", QString("/out/a%1.mp4").arg(added)));
    };
    auto rowOf = [](QTableView* g, const QString& name) {
        for (int r = 0; r < g->model()->rowCount(); ++r)
            if (Cell(g, r, 1) == name)
                return r;
        return -1;
    };
    // Each way looks up its row inside the lambda, so the search runs in its own round and not
    // when the list is built, when the rows were different.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"history window", [&] { ClickRow(hist->Grid1, rowOf(hist->Grid1, "src-c.mp4")); hist->DeleteClick(); }},
        {"main window grid", [&] {
             mainGrid1->setCurrentIndex(mainGrid1->model()->index(rowOf(mainGrid1, "src-c.mp4"), 1));
             mainGrid1->AskDeleteCurrent();
         }},
    };
    for (const auto& [way, del] : ways) {
        SCOPED_TRACE(way);
        // The record asked about is the last row; put it back each round.
        if (added > 0)
            ASSERT_TRUE(Stores().AddHistoryRecord("S", "/in/src-c.mp4", "", "/out/z.mp4"));
        arriving->Questions.clear();
        // One record arrives and one goes, so the count must end where it began: in the first
        // round 2 rows become 3 and then 2 again.
        const int rows = hist->Grid1->model()->rowCount();
        del();
        ASSERT_EQ(arriving->Questions, QStringList{"Do you want to Delete Record - src-c.mp4 ?"});
        QStringList left;
        for (int r = 0; r < hist->Grid1->model()->rowCount(); ++r)
            left << Cell(hist->Grid1, r, 1);
        EXPECT_EQ(hist->Grid1->model()->rowCount(), rows) << left.join(' ').toStdString();
        EXPECT_FALSE(left.contains("src-c.mp4")) << left.join(' ').toStdString();
        EXPECT_TRUE(left.contains("b.mp4")) << left.join(' ').toStdString();
    }
    // The arriving prompts hold a hook that refers to locals of this test, so the fixture's own
    // prompts go back before those locals end.
    SetPrompts(prompts);
}

// What each kind of History record names, as both grids show and play it.
TEST_F(HistLogTest, RecordsPlayTheFileTheyNameAndReadAsWhatTheyMean)
{
    // EXPECT is used because this lambda returns a value, and a failing ASSERT can return only
    // from a void function. The QFile closes, and so writes its byte out, when the lambda ends.
    auto file = [&](const char* name) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    };
    const QString saved = file("saved.mp4"), cut = file("cut.mp4"), uploaded = file("up.mp4");
    // A save keeps what it wrote in the first input, a cut in the output.
    ASSERT_TRUE(Stores().AddHistoryRecord("S", saved, "", ""));
    ASSERT_TRUE(Stores().AddHistoryRecord("C", "/in/src.mp4", "", cut));
    // An upload as the video-service window writes it.
    TTable& t = Stores().ClientDataSet2();
    t.Append();
    t.SetValue("NameInpt1", "My title");
    t.SetValue("NameOut", uploaded);
    // For an upload these two path fields hold a letter and a rating instead of folders, which the
    // grids must put into words below.
    t.SetValue("PathInpt1", "S");
    t.SetValue("PathOut", "5");
    t.Post();
    Open();
    // Each grid has its table (the history window reads its own copy, in its own order).
    auto rowNaming = [&](TTable* table, const QString& path) {
        // Compares the file a record resolves to and not one column, since a save names its file
        // in the first input while a cut or an upload names it in the output.
        for (int r = 0; r < table->RecordCount(); ++r)
            if (HistoryRecordFile(*table, r) == path)
                return r;
        return -1;
    };
    TTable* own = hist->Table(TTableKind::History);
    for (const QString& path : {saved, cut, uploaded}) {
        SCOPED_TRACE(path.toStdString());
        // The two tables may hold the same record at different rows, so each grid gets a row found
        // in its own table.
        const int row = rowNaming(own, path), mainRow = rowNaming(mainGrid1->Table(), path);
        ASSERT_GE(row, 0);
        ASSERT_GE(mainRow, 0);
        playback.Played.clear();
        hist->GridDoubleClick(hist->Grid1, row);
        emit mainGrid1->RecordDoubleClicked(mainRow);
        // The path is expected twice, once from each grid.
        EXPECT_EQ(playback.Played, (QStringList{path, path}));
        EXPECT_TRUE(prompts->Messages.isEmpty()) << prompts->Messages.join('\n').toStdString();
    }
    // The upload's path columns hold no "S" or rating; the rating reads as one.
    for (QTableView* g : {static_cast<QTableView*>(hist->Grid1), static_cast<QTableView*>(mainGrid1)}) {
        const int up = rowNaming(g == hist->Grid1 ? own : mainGrid1->Table(), uploaded);
        QStringList cells, titles;
        for (int c = 0; c < g->model()->columnCount(); ++c) {
            cells << Cell(g, up, c);
            titles << g->model()->headerData(c, Qt::Horizontal).toString();
        }
        // contains() on a string list compares whole cells, so a lone S or 5 is ruled out while
        // "Uploaded, rated 5" may still hold the digit.
        EXPECT_FALSE(cells.contains("S")) << cells.join('|').toStdString();
        EXPECT_FALSE(cells.contains("5")) << cells.join('|').toStdString();
        EXPECT_TRUE(cells.contains("Uploaded, rated 5")) << cells.join('|').toStdString();
        for (const char* raw : {"NameInpt1", "PathOut", "TypeInpt2", "DateAdded"})
            EXPECT_FALSE(titles.contains(raw)) << titles.join('|').toStdString();
        EXPECT_TRUE(titles.contains("Output path"));
    }
}

TEST_F(HistLogTest, TheWindowOpensOnTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    TAuxWindowSet::Factories make;
    make.history = [&] {
        // Placed 100 pixels from the right and bottom edges, a larger window hangs over them, so
        // the test passes when ShowHistory() brings it back inside.
        auto* w = new THistLog1(*core);
        // Where a parent far to the bottom right would put it.
        w->move(area.right() - 100, area.bottom() - 100);
        return w;
    };
    TAuxWindowSet windows(core->State, make);
    windows.ShowHistory();
    THistLog1* w = windows.History();
    ASSERT_TRUE(w->isVisible());
    // frameGeometry() includes the title bar and borders, so the whole frame has to fit, not just
    // the contents.
    EXPECT_TRUE(area.contains(w->frameGeometry())) << w->frameGeometry().x() << "," << w->frameGeometry().y();
    // The window was made without a parent, so the test deletes it here, before TearDown() removes
    // the core it was built on.
    delete w;
}
