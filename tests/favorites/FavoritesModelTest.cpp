// The favorites tile model on a real table file, without a window: captions
// and badges, add, delete and move as the file keeps them.
#include "core/TileModelFixture.h"
#include "data/TTable.h"
#include "favorites/FavoritesModel.h"

#include <gtest/gtest.h>

using namespace vantelo;
using namespace vantelo::test;

namespace {

QImage Solid(QColor colour)
{
    QImage img(160, 90, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

class FavoritesModelTest : public ::testing::Test, public TileTables {
protected:
    std::unique_ptr<FavoritesModel> model;

    void SetUp() override { Open(); }
    // The first callback drops the model and the second builds a new one on the current stores,
    // since a model refers to the stores it was given. Calling Open again in a test plays a
    // restart.
    void Open()
    {
        TileTables::Open([this] { model.reset(); }, [this] {
            model = std::make_unique<FavoritesModel>(*core->Stores, QLatin1Char('/'), QSize(120, 110));
            model->Reload();
        });
    }
};

}  // namespace

TEST_F(FavoritesModelTest, CaptionAndBadgeComeFromTheFileName)
{
    // The edge cases: an upper-case extension gives a lower-case badge, a name without a dot gives
    // an empty one, and ".hidden" keeps its whole name as caption, because cutting at its only dot
    // would leave nothing.
    struct Case {
        const char *path, *caption, *badge;
    } cases[] = {{"/m/holiday.trip.MP4", "holiday.trip", "mp4"},
                 {"/m/noext", "noext", ""},
                 {"/m/.hidden", ".hidden", "hidden"},
                 {"/m/two words.mkv", "two words", "mkv"}};
    for (const Case& c : cases)
        ASSERT_TRUE(model->Add(c.path, Solid(Qt::gray))) << c.path;
    // Reopens first, so the values checked come from the file. Rows keep the order of adding,
    // which lets cases[r] match row r.
    Open();
    ASSERT_EQ(model->rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        const QModelIndex i = model->index(r);
        EXPECT_EQ(i.data(TTileModel::PathRole).toString(), cases[r].path);
        EXPECT_EQ(i.data(Qt::DisplayRole).toString(), cases[r].caption);
        EXPECT_EQ(i.data(Qt::ToolTipRole).toString(), cases[r].caption);
        EXPECT_EQ(i.data(TTileDelegate::BadgeRole).toString(), cases[r].badge);
        EXPECT_EQ(i.data(TTileModel::IdRole).toLongLong(), core->Stores->ClientDataSet1().Lookup("Path", cases[r].path));
    }
}

TEST_F(FavoritesModelTest, AddDeleteAndMoveAreKeptByTheTableFile)
{
    ASSERT_TRUE(model->Add("/m/a.mp4", Solid(Qt::red)));
    ASSERT_TRUE(model->Add("/m/b.mp4", Solid(Qt::green)));
    ASSERT_TRUE(model->Add("/m/c.mp4", Solid(Qt::blue)));
    // A refused add and a removal of an unknown path both return false and leave the three rows
    // alone.
    EXPECT_FALSE(model->Add("/m/b.mp4", Solid(Qt::white))) << "a favorite once";
    EXPECT_FALSE(model->Remove("/m/none.mp4"));
    EXPECT_EQ(model->rowCount(), 3);

    // Takes one row from index 2 and puts it before index 0, so a, b, c becomes c, a, b.
    ASSERT_TRUE(model->moveRows({}, 2, 1, {}, 0));
    EXPECT_EQ(model->Paths(), (QStringList{"/m/c.mp4", "/m/a.mp4", "/m/b.mp4"}));
    Open();
    ASSERT_EQ(model->Paths(), (QStringList{"/m/c.mp4", "/m/a.mp4", "/m/b.mp4"}));
    // Colours are compared too, as pictures must travel with their paths. Green in the last row
    // also shows that the refused add of b with a white picture did not overwrite the stored one.
    EXPECT_TRUE(NearColour(TileColour(*model, 0), Qt::blue));
    EXPECT_TRUE(NearColour(TileColour(*model, 1), Qt::red));
    EXPECT_TRUE(NearColour(TileColour(*model, 2), Qt::green));
    TTable& t = core->Stores->ClientDataSet1();
    ASSERT_TRUE(t.Locate("Path", "/m/c.mp4"));
    EXPECT_EQ(t.AsString("Name"), "c.mp4") << "the whole record moved";

    // Removes the middle row, so the order of the two that remain is checked as well, before and
    // after reopening.
    ASSERT_TRUE(model->Remove("/m/a.mp4"));
    EXPECT_EQ(model->Paths(), (QStringList{"/m/c.mp4", "/m/b.mp4"}));
    Open();
    EXPECT_EQ(model->Paths(), (QStringList{"/m/c.mp4", "/m/b.mp4"}));
    EXPECT_TRUE(prompts->Errors.isEmpty());
}
