// The slide-show tile model on a real table file, without a window: rows and
// roles, add, delete and move as the file keeps them, a damaged picture.
#include "core/StoredPicture.h"
#include "core/TileModelFixture.h"
#include "data/TTable.h"
#include "slideshow/SlideShowModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace vantelo;
using namespace vantelo::test;

namespace {

const QSize kTile(120, 110);

QByteArray Stored(QColor colour)
{
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(colour);
    return StoredJpeg(img, 90);
}

class SlideShowModelTest : public ::testing::Test, public TileTables {
protected:
    std::unique_ptr<SlideShowModel> model;

    void SetUp() override { Open(); }
    void Open()
    {
        TileTables::Open([this] { model.reset(); }, [this] {
            model = std::make_unique<SlideShowModel>(core->Stores->ClientDataSet4(), QLatin1Char('/'), kTile);
        });
    }
    // Shows "A": red.jpg, green.png, blue.jpg; show "B": other.jpg.
    void Fill()
    {
        model->Load("B");
        ASSERT_TRUE(model->Append("/p/other.jpg", Stored(Qt::white), 5));
        model->Load("A");
        ASSERT_TRUE(model->Append("/p/red.jpg", Stored(Qt::red), 3));
        ASSERT_TRUE(model->Append("/p/green.PNG", Stored(Qt::green), 4));
        ASSERT_TRUE(model->Append("/p/blue.jpg", Stored(Qt::blue), 5));
    }
    QStringList Names()
    {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r).data(Qt::DisplayRole).toString();
        return out;
    }
};

}  // namespace

TEST_F(SlideShowModelTest, RowsAndRolesAreTheShowsRecordsAfterARestart)
{
    Fill();
    Open();
    model->Load("A");
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->DecodedCount(), 0) << "pictures wait until a view asks";
    struct Case {
        int row;
        const char *caption, *badge, *path;
        QColor colour;
    } cases[] = {{0, "red", "jpg", "/p/red.jpg", Qt::red},
                 {1, "green", "png", "/p/green.PNG", Qt::green},
                 {2, "blue", "jpg", "/p/blue.jpg", Qt::blue}};
    TTable& t = core->Stores->ClientDataSet4();
    for (const Case& c : cases) {
        const QModelIndex i = model->index(c.row);
        EXPECT_EQ(i.data(Qt::DisplayRole).toString(), c.caption);
        EXPECT_EQ(i.data(TTileDelegate::DetailRole).toString(), c.caption);
        EXPECT_EQ(i.data(TTileDelegate::BadgeRole).toString(), c.badge);
        EXPECT_EQ(i.data(TTileModel::PathRole).toString(), c.path);
        ASSERT_TRUE(t.Locate("ID", i.data(TTileModel::IdRole)));
        EXPECT_EQ(t.AsString("MediaPath"), c.path);
        EXPECT_TRUE(NearColour(TileColour(*model, c.row), c.colour)) << c.caption;
    }
    EXPECT_EQ(model->DecodedCount(), 3);
    model->Load("B");
    EXPECT_EQ(model->Paths(), QStringList{"/p/other.jpg"});
}

TEST_F(SlideShowModelTest, DeleteAndMoveAreKeptByTheTableFile)
{
    Fill();
    const QList<qint64> ids = {model->IdAt(0), model->IdAt(1), model->IdAt(2)};
    struct Case {
        int from, count, to;
        bool done;
        QStringList order;
    } cases[] = {
        {0, 1, 3, true, {"green", "blue", "red"}},
        {2, 1, 0, true, {"red", "green", "blue"}},
        {1, 2, 0, true, {"green", "blue", "red"}},
        {0, 1, 2, true, {"blue", "green", "red"}},
        {1, 1, 1, false, {"blue", "green", "red"}},  // onto itself
        {2, 2, 0, false, {"blue", "green", "red"}},  // past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "+" << c.count << "->" << c.to);
        EXPECT_EQ(model->moveRows({}, c.from, c.count, {}, c.to), c.done);
        EXPECT_EQ(Names(), c.order);
        Open();
        model->Load("A");
        EXPECT_EQ(Names(), c.order);
        EXPECT_EQ((QList<qint64>{model->IdAt(0), model->IdAt(1), model->IdAt(2)}), ids) << "IDs keep their order";
        // The picture and the display time moved with their photo.
        TTable& t = core->Stores->ClientDataSet4();
        for (int r = 0; r < 3; ++r) {
            const QString name = Names()[r];
            EXPECT_TRUE(NearColour(TileColour(*model, r), name == "red" ? QColor(Qt::red) : name == "green" ? QColor(Qt::green) : QColor(Qt::blue)));
            ASSERT_TRUE(t.Locate("ID", model->IdAt(r)));
            EXPECT_EQ(t.Value("PhotoTime").toInt(), name == "red" ? 3 : name == "green" ? 4 : 5);
        }
    }
    ASSERT_TRUE(model->removeRows(1, 1));
    EXPECT_EQ(Names(), (QStringList{"blue", "red"}));
    Open();
    model->Load("A");
    EXPECT_EQ(Names(), (QStringList{"blue", "red"}));
    model->Load("B");
    EXPECT_EQ(model->rowCount(), 1) << "other shows keep their photos";
}

TEST_F(SlideShowModelTest, ADamagedPictureLeavesOnlyItsTileWithoutPicture)
{
    Fill();
    TTable& t = core->Stores->ClientDataSet4();
    ASSERT_TRUE(t.Locate("ID", model->IdAt(1)));
    t.Edit();
    t.SetValue("Picture", QByteArray("\xff\xd8 broken", 9));
    t.Post();
    model->Load("A");
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_TRUE(model->index(1).data(TTileDelegate::PictureRole).isNull());
    EXPECT_EQ(model->index(1).data(Qt::DisplayRole).toString(), "green");
    EXPECT_TRUE(NearColour(TileColour(*model, 0), Qt::red));
    EXPECT_TRUE(NearColour(TileColour(*model, 2), Qt::blue));
}

TEST_F(SlideShowModelTest, ARecordGoneFromTheTableIsToldAndTheRowsFollowTheTable)
{
    Fill();
    QSignalSpy failed(model.get(), &TTileModel::Failed);
    TTable& t = core->Stores->ClientDataSet4();
    ASSERT_TRUE(t.Locate("ID", model->IdAt(0)));
    t.Delete();  // behind the model's back
    EXPECT_FALSE(model->removeRows(0, 1));
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(Names(), (QStringList{"green", "blue"}));
}
