// The main window's tile lists show what the table files hold: favorites and
// the current slide show, written before the window starts.
#include "core/FakePrompts.h"
#include "core/StoredPicture.h"
#include "core/TWindowCore.h"
#include "favorites/FavoritesModel.h"
#include "shell/TVantel1.h"
#include "slideshow/SlideShowModel.h"

#include <QDir>
#include <QListView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantelo;

namespace {

QImage Solid(QColor colour)
{
    QImage img(320, 180, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

}  // namespace

TEST(TilesInTheWindow, ShowWhatTheTablesHold)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    // The window below is given no folder, only a program name, so the current directory is what
    // leads it to these tables. The setting holds for the whole process and is put back at the
    // end.
    QDir::setCurrent(dir.path());
    test::ScopedFakePrompts prompts;
    {
        // The inner block ends the core and both models before the window is created, so the
        // tables are closed by their writer before the window reads them.
        TWindowCore core(nullptr);
        core.State.SetPaths(dir.path());
        QDir().mkpath(core.State.DATAPATH);
        core.OpenStores(nullptr);
        FavoritesModel favorites(*core.Stores, QLatin1Char('/'), QSize(120, 110));
        favorites.Reload();
        ASSERT_TRUE(favorites.Add(dir.filePath("red.mp4"), Solid(Qt::red)));
        ASSERT_TRUE(favorites.Add(dir.filePath("blue.mp4"), Solid(Qt::blue)));
        SlideShowModel show(core.Stores->ClientDataSet4(), QLatin1Char('/'), QSize(120, 110));
        // Selects the current slide show before anything is appended, so the two pictures land in
        // the list that the window will show.
        show.Load(core.State.CURRENT_SLDSHW);
        ASSERT_TRUE(show.Append(dir.filePath("green.jpg"), StoredJpeg(Solid(Qt::green), 90), 5));
        ASSERT_TRUE(show.Append(dir.filePath("yellow.jpg"), StoredJpeg(Solid(Qt::yellow), 90), 5));
    }
    {
        TVantel1 w({"vantelo"});
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        struct Case {
            int tab;
            const char* list;
            QStringList captions;
            // Captions and colours are matched by position: entry r of each list describes row r,
            // in the order the records were added above.
            QList<QColor> colours;
        } cases[] = {{0, "TileList1", {"red", "blue"}, {Qt::red, Qt::blue}},
                     {3, "TileList2", {"green", "yellow"}, {Qt::green, Qt::yellow}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.list);
            // The list must be on the current page, or it would be neither visible nor laid out
            // when it is grabbed.
            w.TabControl1->setCurrentIndex(c.tab);
            auto* view = w.findChild<QListView*>(c.list);
            ASSERT_NE(view, nullptr);
            // Layout may follow the tab switch only after some events have run. Waiting for a
            // visible viewport wider than 250 keeps the tile rectangles from being taken from an
            // unfinished layout.
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible() && view->viewport()->width() > 250; }));
            ASSERT_EQ(view->model()->rowCount(), c.captions.size());
            const QImage shown = view->viewport()->grab().toImage();
            for (int r = 0; r < c.captions.size(); ++r) {
                const QModelIndex i = view->model()->index(r, 0);
                EXPECT_EQ(i.data(Qt::DisplayRole).toString(), c.captions[r]);
                const QRect tile = view->visualRect(i);
                const QPoint at(tile.left() + tile.width() / 4, tile.top() + tile.height() * 35 / 100);
                // The point is scaled by the device pixel ratio to hit the right pixel of the
                // image. The closest pair within one list, green and yellow, differs by 255 in red
                // alone, far above the limit of 60.
                const QColor got = shown.pixelColor(at * shown.devicePixelRatio()), want = c.colours[r];
                EXPECT_LT(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                              std::abs(got.blue() - want.blue()),
                          60)
                    << "tile " << r << " shows " << got.name().toStdString();
            }
        }
    }
    QDir::setCurrent(previous);
}
