// The "Slide Show" tab driven through its controls and the prompts seam, on
// real tables and a real converter: shows, photos, delete, build, history.
#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"
#include "core/FakePlayback.h"
#include "core/FakePrompts.h"
#include "core/TWindowCore.h"
#include "core/TileDelegate.h"
#include "data/TTable.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"
#include "runtime/qt/QtDispatcher.h"
#include "slideshow/SlideShowController.h"
#include "slideshow/SlideShowTab.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QBuffer>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantelo;
using namespace vantelo::test;

namespace {

class SlideShowFlow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ScopedFakePrompts prompts;
    std::unique_ptr<TWindowCore> core = std::make_unique<TWindowCore>(nullptr);
    std::unique_ptr<FakePlayback> playback;
    std::unique_ptr<SlideShowTab> tab;
    std::unique_ptr<SlideShowController> ctl;

    void SetUp() override
    {
        EnsureRegistered();
        core->State.SetPaths(dir.path());
        QDir().mkpath(core->State.DATAPATH);
        core->OpenStores(nullptr);
        playback = std::make_unique<FakePlayback>();
        // Like the player pane: the start report reaches the data stores.
        playback->OnPlay = [this](const QString&) { core->Stores->PlaybackStarted(QString()); };
        core->Playback = playback.get();
        // As in the program: the run's events reach the controller on this thread.
        SetDefaultDispatcher(std::make_shared<QtDispatcher>());
        tab = std::make_unique<SlideShowTab>();
        ctl = std::make_unique<SlideShowController>(*core, *tab);
    }
    void TearDown() override
    {
        ctl.reset();
        core->Playback = nullptr;
        core.reset();
        SetDefaultDispatcher(nullptr);
    }
    QString Photo(const QString& name, QColor colour, QSize size = {64, 48})
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(img.save(path, nullptr, 95));
        return path;
    }
    void Select(const QStringList& files)
    {
        prompts->OpenResult = files;
        tab->SSSelectBtn->click();
    }
    int Records(const QString& show)
    {
        TTable& t = core->Stores->ClientDataSet4();
        t.ClearFilter();
        int n = 0;
        for (t.First(); !t.Eof(); t.Next())
            n += t.AsString("SSName") == show;
        t.SetFilter({{"SSName", core->State.CURRENT_SLDSHW}});
        return n;
    }
    QStringList ComboNames()
    {
        QStringList out;
        for (int i = 0; i < tab->CMBSLS->count(); ++i)
            out << tab->CMBSLS->itemText(i);
        return out;
    }
    void WaitForBuild()
    {
        ctl->Converter().WaitFor(std::chrono::minutes(2));
        QElapsedTimer timer;
        timer.start();
        while (ctl->Run().Running() && timer.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(ctl->Run().Running());
    }
    int HistoryRecords(const QString& path)
    {
        TTable& h = core->Stores->ClientDataSet7();
        int n = 0;
        for (h.First(); !h.Eof(); h.Next())
            n += h.AsString("Path") == path;
        return n;
    }
};

}  // namespace

TEST_F(SlideShowFlow, SelectAddsReadablePhotosAsSmallJpegCopies)
{
    QFile bad(dir.filePath("notes.jpg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    const QString big = Photo("big camera.jpg", Qt::red, {3000, 2000});
    const QString png = Photo("b.png", Qt::green);
    Select({big, bad.fileName(), png});

    EXPECT_TRUE(prompts->OpenMultiple);
    EXPECT_TRUE(prompts->OpenSelectedFilter.startsWith("All Picture Files")) << prompts->OpenSelectedFilter.toStdString();
    ASSERT_EQ(ctl->Model().rowCount(), 2);
    EXPECT_EQ(ctl->TilePaths(), (QStringList{big, png}));
    ASSERT_EQ(prompts->Errors.size(), 1);
    EXPECT_TRUE(prompts->Errors[0].contains("notes.jpg"));
    EXPECT_EQ(ctl->StatusText(), "Adding Photos to Slide Show Complete.");
    EXPECT_EQ(ctl->Model().index(0).data(Qt::DisplayRole).toString(), "big camera");
    EXPECT_EQ(ctl->Model().index(1).data(TTileDelegate::BadgeRole).toString(), "png");

    TTable& t = core->Stores->ClientDataSet4();
    ASSERT_TRUE(t.Locate("MediaPath", big));
    const QByteArray stored = t.Value("Picture").toByteArray();
    EXPECT_TRUE(stored.startsWith("\xff\xd8")) << "kept as JPEG";
    QBuffer buffer;
    buffer.setData(stored);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(QImageReader(&buffer).size(), QSize(1500, 1000));  // halved to within 1920
    EXPECT_EQ(t.Value("PhotoTime").toInt(), 5);
    EXPECT_FALSE(t.Picture("Picture").isNull()) << "pictures read back whatever their format";
    EXPECT_EQ(ComboNames(), QStringList{"SlideShow 1"});
}

TEST_F(SlideShowFlow, ShowsAreNamedByTheComboAndDeleteRemovesOnlyTheTilesRecord)
{
    const QString a = Photo("a.jpg", Qt::red);
    Select({a, a});
    const QString quoted = "Anna's \"best\"";
    tab->CMBSLS->setEditText(quoted);
    tab->SSADDBtn->click();
    EXPECT_EQ(ctl->Model().rowCount(), 0);
    EXPECT_FALSE(ComboNames().contains(quoted)) << "listed only once it has a photo";
    Select({a});
    EXPECT_EQ(ComboNames(), (QStringList{quoted, "SlideShow 1"}));
    EXPECT_EQ(Records(quoted), 1);

    ctl->SelectShow("SlideShow 1");
    ASSERT_EQ(ctl->Model().rowCount(), 2);
    const qint64 keep = ctl->Model().index(0).data(SlideShowController::kIdRole).toLongLong();
    tab->TileList2->setCurrentIndex(ctl->Model().index(1));
    tab->SSDelBtn->click();
    ASSERT_EQ(ctl->Model().rowCount(), 1);
    EXPECT_EQ(ctl->Model().index(0).data(SlideShowController::kIdRole).toLongLong(), keep);
    EXPECT_EQ(Records("SlideShow 1"), 1);
    EXPECT_EQ(Records(quoted), 1);
    ctl->LoadSlideShowTiles();
    EXPECT_EQ(ctl->Model().rowCount(), 1) << "the delete is in the table";
}

TEST_F(SlideShowFlow, SaveBuildsPlaysAndRecordsTheShowOnce)
{
    Select({Photo("r.jpg", Qt::red), Photo("g.png", Qt::green, {40, 80}), Photo("b.jpg", Qt::blue)});
    tab->CMBSLSTIME->setCurrentIndex(0);  // " 3 Seconds"
    EXPECT_EQ(ctl->DisplaySeconds(), 3);

    // A name without an extension gives no file type, so the save must end with a message and no
    // run.
    prompts->SaveResult = dir.filePath("show");
    tab->SSSaveBtn->click();
    EXPECT_EQ(prompts->Messages.value(0), "You must Select a Video File Type before Saving.");
    EXPECT_FALSE(ctl->Run().Running());
    EXPECT_TRUE(prompts->SaveSelectedFilter.startsWith("All Video Files"));

    const QString out = dir.filePath("show.mp4");
    prompts->SaveResult = out;
    tab->SSSaveBtn->click();
    ASSERT_TRUE(ctl->Run().Running()) << prompts->Errors.join("|").toStdString();
    EXPECT_TRUE(ctl->StatusText().startsWith("Creating Photo Slide Show Video File."));
    // The file name is still a valid one, so this second message can only come from the run in
    // progress.
    tab->SSSaveBtn->click();  // refused while building
    EXPECT_EQ(prompts->Messages.size(), 2);
    WaitForBuild();

    EXPECT_EQ(ctl->StatusText(), "Photo Slide Show Video File Built.");
    EXPECT_EQ(playback->Played, QStringList{out});
    EXPECT_FALSE(core->State.GETSSSNAPSHOT_FLG);
    EXPECT_EQ(HistoryRecords(out), 1);
    TTable& h = core->Stores->ClientDataSet7();
    // HistoryRecords has moved the cursor to the end, hence the search before the fields are read.
    ASSERT_TRUE(h.Locate("Path", out));
    EXPECT_EQ(h.AsString("SldShwName"), "SlideShow 1");
    EXPECT_FALSE(h.Picture("MoveShot").isNull());
    const auto info = testmedia::Probe(out.toStdString(), true);
    ASSERT_FALSE(info.streams.empty());
    // Three photos of 3 seconds make 9 seconds, and 45 packets over that time are 5 a second.
    EXPECT_NEAR(static_cast<double>(info.streams[0].packets), 45, 1);
    EXPECT_EQ(info.streams[0].width, 400);

    // A second build to the same path plays again but must reuse the history record.
    prompts->SaveResult = out;
    tab->SSSaveBtn->click();
    WaitForBuild();
    EXPECT_EQ(playback->Played.size(), 2);
    EXPECT_EQ(HistoryRecords(out), 1) << "one record per output path";
}

TEST_F(SlideShowFlow, AShowWithoutReadablePhotosStartsNothing)
{
    const QString a = Photo("a.jpg", Qt::red);
    Select({a});
    // The table still holds a JPEG copy of the photo, yet the build must refuse, because it
    // depends on the original file being readable.
    QFile::remove(a);
    prompts->SaveResult = dir.filePath("show.mp4");
    tab->SSSaveBtn->click();
    EXPECT_FALSE(ctl->Run().Running());
    ASSERT_FALSE(prompts->Errors.isEmpty());
    EXPECT_TRUE(prompts->Errors.last().contains("no readable photo"));
    EXPECT_TRUE(playback->Played.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("show.mp4")));
}
