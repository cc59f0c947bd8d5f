// The "Favorites" tab on real tables: add, the tiles after a restart, delete,
// a tile click, and the tab's hand-over to sharing and the video service.
#include "core/FakePlayback.h"
#include "core/FakePrompts.h"
#include "core/TWindowCore.h"
#include "core/TileDelegate.h"
#include "data/TTable.h"
#include "favorites/FavoritesController.h"
#include "favorites/FavoritesTab.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantelo;
using namespace vantelo::test;

namespace {

// A player that shows a picture and has a file loaded.
class PicturePlayback : public FakePlayback {
public:
    // Returned as is by CurrentPicture. A test can replace it between two clicks to act as if
    // playback had moved on, without touching the loaded path.
    QImage Picture;
    double Length = 0;
    QImage CurrentPicture() const override { return Picture; }
    double Duration() const override { return Length; }
};

// SendFile notes each call as "peer|path" and reports success. The id from SelectedPeer differs
// from the name in Peers, so a test that expects "peer-id-1" also proves that the selected id was
// used and not the listed name.
class RecordingSharing : public ISharing {
public:
    QStringList Sent;
    QStringList Peers() const override { return {"desk1"}; }
    QString SelectedPeer() const override { return QStringLiteral("peer-id-1"); }
    void FindList() override {}
    bool SendFile(const QString& peer, const QString& path) override
    {
        Sent << peer + "|" + path;
        return true;
    }
    bool SendSnapshot(const QString&, const QImage&) override { return false; }
};

class RecordingAux : public IAuxWindows {
public:
    int VideoService = 0;
    void ShowVideoService() override { ++VideoService; }
    void ShowHistory() override {}
    void ShowOptions() override {}
};

// Red grows from left to right and green from top to bottom while blue stays at 90, so a flipped,
// cropped or shifted picture differs from the expected one. The integer division stays below 255:
// at x = 1919 of 1920, red is 1919 * 255 / 1920 = 254.
QImage Gradient(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), 90));
    return img;
}

// Mean difference per channel of two pictures of one size (0..255).
double MeanDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    // 255 is the largest mean possible, so pictures of different size fail whatever limit the
    // caller sets, and the loops below never read outside the smaller one.
    if (x.size() != y.size())
        return 255;
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // The factor 3.0 averages over the three channels and keeps the division in floating point.
    // Two empty pictures would give 0/0, a NaN, which EXPECT_LT also rejects.
    return sum / (3.0 * x.width() * x.height());
}

class FavoritesFlow : public ::testing::Test {
protected:
    // Outlives Stop and Start, so the tables written before a restart are the ones opened after
    // it.
    QTemporaryDir dir;
    ScopedFakePrompts prompts;
    std::unique_ptr<TWindowCore> core;
    // Not rebuilt by Start: Played, Picture and Length carry over a restart, and each new core is
    // only pointed at this same object.
    PicturePlayback playback;
    std::unique_ptr<FavoritesTab> tab;
    std::unique_ptr<FavoritesController> ctl;
    int editorShown = 0;

    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
    // The order matters: SetPaths comes before DATAPATH is used, the folder exists before the
    // stores open in it, and the stores and the player are in place before the controller is
    // built. Tests read Count() straight after Start, with no loading call in between.
    void Start()
    {
        core = std::make_unique<TWindowCore>(nullptr);
        core->State.SetPaths(dir.path());
        QDir().mkpath(core->State.DATAPATH);
        core->OpenStores(nullptr);
        core->Playback = &playback;
        tab = std::make_unique<FavoritesTab>();
        ctl = std::make_unique<FavoritesController>(*core, *tab);
        // The comparison adds 1 for the editor tab and 0 for other tabs. The counter belongs to
        // the fixture and is not reset by a restart.
        QObject::connect(&core->Tabs, &TTabs::ShowRequested, [this](TTab t) { editorShown += t == TTab::Editor; });
    }
    // Tears down in the reverse order of Start, because the controller was built on references to
    // both the tab and the core. TearDown calls it, and so do tests that play a restart.
    void Stop()
    {
        ctl.reset();
        tab.reset();
        core.reset();
    }
    // Makes a file look loaded without adding it as a favorite. The file really exists but holds
    // only five bytes of text; the picture and length come from the fake player instead.
    QString Load(const QString& name, QSize pictureSize = {1920, 1080})
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("media");
        playback.Picture = Gradient(pictureSize);
        playback.Length = 12.5;
        core->State.CURRENT_PATH = path;
        return path;
    }
    int Count() { return ctl->Model().rowCount(); }
    QModelIndex Tile(int row) { return ctl->Model().index(row); }
    // Counts what the table holds, where Count() counts the tiles, so a test can tell when the two
    // drift apart. Records with an empty Path are left out. The loop leaves the cursor at the end,
    // so call Locate before reading a field afterwards.
    int Records()
    {
        TTable& t = core->Stores->ClientDataSet1();
        int n = 0;
        for (t.First(); !t.Eof(); t.Next())
            n += !t.AsString("Path").isEmpty();
        return n;
    }
};

}  // namespace

TEST_F(FavoritesFlow, AddStoresTheRecordAndATileThatSurvivesARestart)
{
    const QString path = Load("holiday.trip.mp4");
    tab->AddFavBtn->click();

    TTable& t = core->Stores->ClientDataSet1();
    // Also moves the cursor to the record, which the field checks below then read.
    ASSERT_TRUE(t.Locate("Path", path));
    EXPECT_EQ(t.AsString("Name"), "holiday.trip.mp4");
    EXPECT_EQ(t.AsString("Description"), "holiday.trip.mp4 Description");
    EXPECT_EQ(t.AsString("Type"), "mp4");
    // The stored picture is the player's, scaled to 320 on its long side.
    const QImage stored = t.Picture("MoveShot");
    ASSERT_EQ(stored.size(), QSize(320, 180));
    // Scaling and storing may shift pixel values a little, so the match is not exact. A mean of 3
    // out of 255 still rules out a different picture.
    EXPECT_LT(MeanDifference(stored, playback.Picture.scaled(320, 180)), 3.0);

    ASSERT_EQ(Count(), 1);
    const QModelIndex tile = Tile(0);
    // Only the last extension leaves the caption: "holiday.trip.mp4" splits into "holiday.trip"
    // and the badge "mp4".
    EXPECT_EQ(tile.data(Qt::DisplayRole).toString(), "holiday.trip");
    EXPECT_EQ(tile.data(TTileDelegate::BadgeRole).toString(), "mp4");
    EXPECT_EQ(tile.data(FavoritesController::PathRole).toString(), path);
    EXPECT_EQ(tile.data(FavoritesController::IdRole).toLongLong(), t.Lookup("Path", path));
    const QImage before = tile.data(TTileDelegate::PictureRole).value<QImage>();
    ASSERT_FALSE(before.isNull());
    EXPECT_LE(before.width(), 120);

    // No temporary picture is left in the working folder or the program's.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("a.jpg")));
    EXPECT_FALSE(QFile::exists(dir.filePath("a.jpg")));

    // Core, tab and controller are all rebuilt here, so what shows up afterwards can only come
    // from the files in dir.
    Stop();
    Start();
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Tile(0).data(Qt::DisplayRole).toString(), "holiday.trip");
    // Exact equality, unlike the stored picture above: the tile shown right after adding must have
    // the same pixels as the one rebuilt from the table.
    EXPECT_EQ(Tile(0).data(TTileDelegate::PictureRole).value<QImage>(), before);
}

TEST_F(FavoritesFlow, AddingNothingOrTwiceAddsOneRecordOnly)
{
    // Nothing loaded: nothing happens.
    core->State.CURRENT_PATH = dir.filePath("none.mp4");
    tab->AddFavBtn->click();
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(Count(), 0);

    Load("a.mkv", {200, 100});
    tab->AddFavBtn->click();
    // A small picture is kept as it is.
    EXPECT_EQ(core->Stores->ClientDataSet1().Picture("MoveShot").size(), QSize(200, 100));
    // Only the picture changes; CURRENT_PATH is still a.mkv, so the second click is a repeat by
    // path even though the picture is new.
    playback.Picture = Gradient({640, 480});
    tab->AddFavBtn->click();
    EXPECT_EQ(Records(), 1);
    // 640x480 is halved to bring its long side to 320, which gives 320x240. The first picture was
    // 200x100, so this size can only come from the second click.
    EXPECT_EQ(Count(), 1);
    // The hidden picture takes the current picture all the same.
    EXPECT_EQ(ctl->Image1.size(), QSize(320, 240));
}

TEST_F(FavoritesFlow, DeleteRemovesOnlyTheLoadedFavorite)
{
    const QString a = Load("a.mp4");
    tab->AddFavBtn->click();
    const QString b = Load("b.mp4");
    tab->AddFavBtn->click();
    ASSERT_EQ(Count(), 2);

    // The loaded file is no favorite: nothing goes.
    Load("c.mp4");
    tab->DelFavBtn->click();
    EXPECT_EQ(Records(), 2);

    // The two trailing spaces must not stop the match: the record stored without them is the one
    // that has to go.
    core->State.CURRENT_PATH = a + "  ";
    tab->DelFavBtn->click();
    EXPECT_EQ(Records(), 1);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Tile(0).data(FavoritesController::PathRole).toString(), b);

    // The restart shows that the deletion reached the file and not just the tile list.
    Stop();
    Start();
    EXPECT_EQ(Count(), 1);
}

TEST_F(FavoritesFlow, ANewTilePlaysAtOnceAndSwitchesTabsOnlyWhenAsked)
{
    const QString path = Load("clip.mp4");
    tab->AddFavBtn->click();
    ASSERT_EQ(Count(), 1);
    // Emitting the signal directly needs neither a visible window nor a tile position to aim a
    // mouse click at.
    emit tab->TileList1->clicked(Tile(0));
    EXPECT_EQ(playback.Played, QStringList{path});
    EXPECT_EQ(editorShown, 1);

    // The first click relied on the flag's starting value. With it off, the click still plays the
    // file, so Played grows to 2, but no second request for the editor tab may arrive.
    core->State.SETTABEDIT_FLG = false;
    emit tab->TileList1->clicked(Tile(0));
    EXPECT_EQ(playback.Played.size(), 2);
    EXPECT_EQ(editorShown, 1);
}

TEST_F(FavoritesFlow, AStoredPictureThatDoesNotDecodeGivesATileWithoutPicture)
{
    const QString path = Load("broken.mp4");
    tab->AddFavBtn->click();
    TTable& t = core->Stores->ClientDataSet1();
    ASSERT_TRUE(t.Locate("Path", path));
    t.Edit();
    // Starts like a PNG file but has no image behind it. The length is passed explicitly: 4 bytes
    // of opening plus 11 of text make 15.
    t.SetValue("MoveShot", QByteArray("\x89PNG not really", 15));
    t.Post();
    // The record was changed directly in the table, behind the model's back, so the tiles have to
    // be loaded again to see it.
    ctl->LoadTileList1();
    ASSERT_EQ(Count(), 1);
    EXPECT_TRUE(Tile(0).data(TTileDelegate::PictureRole).isNull());
}

TEST_F(FavoritesFlow, SendGoesToTheSelectedPeerAndShareOpensTheVideoService)
{
    RecordingSharing sharing;
    RecordingAux aux;
    // The core only borrows these two locals. They are destroyed when the test body ends, while
    // the core lives on until TearDown, hence the reset to nullptr at the end.
    core->Sharing = &sharing;
    core->AuxWindows = &aux;
    const QString path = Load("x.mp4");
    // Without tiles "Send" does nothing.
    ctl->SendClick();
    EXPECT_TRUE(sharing.Sent.isEmpty());
    tab->AddFavBtn->click();
    ctl->SendClick();
    EXPECT_EQ(sharing.Sent, QStringList{"peer-id-1|" + path});
    tab->ShareBtn->click();
    EXPECT_EQ(aux.VideoService, 1);
    core->Sharing = nullptr;
    core->AuxWindows = nullptr;
}

TEST_F(FavoritesFlow, TheShownTilesDrawWhatTheTableHolds)
{
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        Load(QStringLiteral("c%1.mp4").arg(i));
        // Must follow Load, which sets a gradient. One plain colour per record makes a tile that
        // shows another record's picture easy to spot.
        playback.Picture = QImage(320, 180, QImage::Format_RGB32);
        playback.Picture.fill(colours[i]);
        tab->AddFavBtn->click();
    }
    TTable* t = &core->Stores->ClientDataSet1();
    ASSERT_TRUE(t->Locate("Path", dir.filePath("c1.mp4")));
    t->Edit();
    // Breaks the middle record of three, so a tile without a picture has good neighbours on both
    // sides and a shift by one row would show.
    t->SetValue("MoveShot", QByteArray("\xff\xd8 broken", 9));
    t->Post();
    Stop();
    Start();
    // The old pointer went to a table of the core that Stop destroyed, so it has to be fetched
    // again. The tile colour is set only now for the same reason: Start made a new State.
    t = &core->Stores->ClientDataSet1();
    core->State.TILE_COLOR = qRgb(0x60, 0x60, 0x60);
    ctl->ApplyTileColor();
    tab->resize(500, 300);
    tab->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
    // The broken picture counts as well, so the number is 3 and not 2. The window has to be
    // exposed first, as it is painting that asks for the pictures.
    EXPECT_EQ(ctl->Model().DecodedCount(), 3) << "the tiles shown asked for their pictures";

    QListView* view = tab->TileList1;
    const QImage shown = view->viewport()->grab().toImage();
    const qreal dpr = shown.devicePixelRatio();
    ASSERT_EQ(ctl->Model().rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        const QModelIndex i = ctl->Model().index(r);
        // The stored picture of the record the tile names, or the tile colour without one.
        ASSERT_TRUE(t->Locate("ID", i.data(TTileModel::IdRole)));
        const QImage stored = TilePicture(t->Value("MoveShot").toByteArray(), QSize(120, 110));
        const QColor want = stored.isNull() ? QColor(0x60, 0x60, 0x60) : stored.pixelColor(stored.width() / 2, stored.height() / 2);
        const QRect tile = view->visualRect(i);
        // A tile outside the viewport would have no pixels in the grabbed image, and the sample
        // below would mean nothing.
        ASSERT_TRUE(view->viewport()->rect().contains(tile)) << r;
        // Samples a point left of the middle and above it. For example, a 120x110 tile at (10, 10)
        // is read at (10 + 30, 10 + 38) = (40, 48).
        const QPoint at(tile.left() + tile.width() / 4, tile.top() + tile.height() * 35 / 100);
        // Tile positions are in logical units but the image is in device pixels: at a ratio of 2,
        // (40, 48) becomes (80, 96).
        const QColor got = shown.pixelColor(at * dpr);
        // The three channel differences are added up. Red against blue would give 510, so 60
        // leaves room for lossy storage and smoothing without letting colours be confused.
        EXPECT_LT(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) + std::abs(got.blue() - want.blue()), 60)
            << "tile " << r << " shows " << got.name().toStdString() << ", the table holds " << want.name().toStdString();
    }
}
