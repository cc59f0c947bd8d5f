// Two copies of the program's sharing in one process, on 127.0.0.1 with a
// discovery port of their own: snapshots into the received-photos window,
// offered files answered No and Yes, the history records and what the sender
// is told.
#include "core/FakePlayback.h"
#include "core/FakePrompts.h"
#include "core/TWindowCore.h"
#include "data/TTable.h"
#include "lan/TLanService.h"
#include "sharing/SharingController.h"
#include "sharing/TTetherWin1.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vantelo;
using namespace vantelo::test;

namespace {

// The player as far as sharing needs it: a received file "plays" and its first
// picture is reported the way the player pane does.
class Player : public FakePlayback {
public:
    TWindowCore* Core = nullptr;
    QImage Picture;
    bool PlayMovie(const QString& path) override
    {
        Played << path;
        Core->State.CURRENT_PATH = path;
        Core->Stores->FirstPictureShown(Picture);
        emit FirstPictureShown();
        return true;
    }
    QImage CurrentPicture() const override { return Picture; }
    double Duration() const override { return Picture.isNull() ? 0 : 10; }
};

quint16 TestPort(int offset)
{
    // One port per test process, so parallel tests never see each other.
    return quint16(20000 + (getpid() % 9000) * 4 + offset);
}

struct Instance {
    QTemporaryDir dir;
    std::unique_ptr<TWindowCore> core;
    Player player;
    std::unique_ptr<TTetherWin1> win;
    std::unique_ptr<SharingController> ctl;

    Instance(const QString& user, quint16 discoveryPort)
    {
        core = std::make_unique<TWindowCore>(nullptr);
        core->State.SetPaths(dir.path());
        for (const QString& f : {core->State.DATAPATH, core->State.SENDFILE_PATH})
            QDir().mkpath(f);
        core->OpenStores(nullptr);
        core->State.LOCAL_USER = user;
        player.Core = core.get();
        core->Playback = &player;
        win = std::make_unique<TTetherWin1>(*core);
        ctl = std::make_unique<SharingController>(*core, *win);
        core->Sharing = ctl.get();
        lan::TLanConfig config = ctl->ConfigFromSettings();
        config.DiscoveryPort = discoveryPort;
        config.AnnounceIntervalMs = 300;
        EXPECT_TRUE(ctl->Start(config));
    }
    ~Instance()
    {
        core->Sharing = nullptr;
        ctl.reset();
        win.reset();
        core->Playback = nullptr;
    }
    QStringList Downloads() const
    {
        return QDir(core->State.SENDFILE_PATH).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    int TethHist(const QString& path, const QString& direction)
    {
        TTable& t = core->Stores->ClientDataSet6();
        int n = 0;
        for (t.First(); !t.Eof(); t.Next())
            n += t.AsString("Path") == path && t.AsString("Sentrecv") == direction;
        return n;
    }
};

bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QImage TestPicture()
{
    QImage img(321, 187, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 7) & 255, (y * 13) & 255, (x ^ y) & 255));
    return img;
}

class SharingFlow : public ::testing::Test {
protected:
    ScopedFakePrompts prompts;
    std::unique_ptr<Instance> a, b;

    void SetUp() override
    {
        const quint16 port = TestPort(0);
        a = std::make_unique<Instance>("desk-1", port);
        b = std::make_unique<Instance>("desk2", port);
        ASSERT_TRUE(WaitFor([&] { return Lists(*a, *b) && Lists(*b, *a); }))
            << "the two copies did not find each other";
        a->ctl->SelectPeer(b->ctl->Service().InstanceId());
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
    }
    static bool Lists(const Instance& who, const Instance& whom)
    {
        for (const TSharingPeer& p : who.ctl->PeerList())
            if (p.Id == whom.ctl->Service().InstanceId())
                return true;
        return false;
    }
    QString WriteFile(Instance& in, const QString& name, const QByteArray& data)
    {
        const QString path = in.dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }
};

}  // namespace

TEST_F(SharingFlow, TheRemoteUserListHoldsIdsAndEnablesSending)
{
    const QVector<TSharingPeer> peers = a->ctl->PeerList();
    ASSERT_EQ(peers.size(), 1);
    EXPECT_EQ(peers[0].Id, b->ctl->Service().InstanceId());
    EXPECT_EQ(peers[0].Text, "desk2");
    EXPECT_EQ(a->ctl->SelectedPeer(), peers[0].Id);
    EXPECT_TRUE(a->core->State.CONNECTED_FLG);
    // FindList empties the list, which fills again.
    a->ctl->FindList();
    EXPECT_TRUE(a->ctl->PeerList().isEmpty());
    EXPECT_TRUE(WaitFor([&] { return Lists(*a, *b); }));
}

TEST_F(SharingFlow, ASnapshotArrivesPixelEqualAndStopKeepsItOutOfTheThumbnails)
{
    a->core->State.CURRENT_PATH = a->dir.filePath("clip.mp4");
    a->player.Picture = TestPicture();
    a->ctl->SendSnapClick();
    // Encoded off the UI thread: the click returns with the job under way and nothing handed to the service yet.
    EXPECT_EQ(a->ctl->RunningSends(), 0);
    ASSERT_EQ(a->core->Activity.Jobs().size(), 1);
    EXPECT_EQ(a->core->Activity.Jobs().first()->Kind(), TJobKind::Send);
    ASSERT_TRUE(WaitFor([&] { return b->win->ListBox1->count() == 1; })) << prompts->Errors.join('\n').toStdString();
    EXPECT_TRUE(b->win->isVisible());
    EXPECT_EQ(b->win->Picture().convertToFormat(QImage::Format_RGB32), a->player.Picture);
    EXPECT_TRUE(WaitFor([&] { return a->ctl->RunningSends() == 0; }));
    // Snapshots leave no history and nothing in the download folder.
    EXPECT_EQ(a->core->Stores->ClientDataSet6().RecordCount(), 0);
    EXPECT_TRUE(b->Downloads().isEmpty());

    b->win->StopBtn->click();
    EXPECT_EQ(b->win->StopBtn->text(), "Start");
    QImage second = TestPicture();
    second.invertPixels();
    a->player.Picture = second;
    a->ctl->SendSnapClick();
    ASSERT_TRUE(WaitFor([&] { return b->win->Picture().convertToFormat(QImage::Format_RGB32) == second; }));
    EXPECT_EQ(b->win->ListBox1->count(), 1);
    // The sender's run ends when the receiver's answer arrives, a moment after the picture.
    EXPECT_TRUE(WaitFor([&] { return a->ctl->RunningSends() == 0; }));

    // Nothing to send: told, nothing sent.
    a->player.Picture = QImage();
    a->ctl->SendSnapClick();
    EXPECT_TRUE(prompts->Messages.contains("Please, Select a Photo before Sending"));
    EXPECT_EQ(a->ctl->RunningSends(), 0);
}

TEST_F(SharingFlow, AnOfferedFileAnsweredNoLeavesNothingAndYesPlaysItWithBothRecords)
{
    QByteArray data(300 * 1024, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 31) ^ (i >> 8));
    const QString path = WriteFile(*a, "a-b.mp4", data);
    a->core->State.CURRENT_PATH = path;
    a->player.Picture = TestPicture();

    // No: nothing on disk, nothing played, no "R" record; the sender succeeded all the same.
    prompts->Answers = {false};
    ASSERT_TRUE(a->ctl->SendFile(a->ctl->SelectedPeer(), path));
    ASSERT_TRUE(WaitFor([&] { return prompts->Questions.size() == 1 && a->ctl->RunningSends() == 0; }));
    EXPECT_EQ(prompts->Questions[0], "File - a-b.mp4 sent from Filea-b.mp4 - desk-1 ?");
    ASSERT_TRUE(WaitFor([&] { return b->Downloads().isEmpty(); }));
    EXPECT_TRUE(b->player.Played.isEmpty());
    EXPECT_EQ(b->core->Stores->ClientDataSet6().RecordCount(), 0);
    EXPECT_EQ(a->TethHist(path, "S"), 1);
    EXPECT_TRUE(prompts->Messages.contains("File - a-b.mp4 sent to desk2"));

    // Yes: the file is in place with its bytes, plays, and is recorded as received.
    prompts->Answers = {true};
    ASSERT_TRUE(a->ctl->SendFile(a->ctl->SelectedPeer(), path));
    const QString received = b->core->State.SENDFILE_PATH + "a-b.mp4";
    ASSERT_TRUE(WaitFor([&] { return b->player.Played.size() == 1; })) << prompts->Errors.join('\n').toStdString();
    EXPECT_EQ(b->player.Played[0], received);
    QFile in(received);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), data);
    EXPECT_EQ(b->Downloads(), QStringList{"a-b.mp4"});
    EXPECT_EQ(b->TethHist(received, "R"), 1);
    EXPECT_FALSE(b->core->State.GETTRSNAPSHOT_FLG);

    // The same name again: the question says it replaces; No keeps the first.
    WriteFile(*a, "a-b.mp4", "other bytes");
    prompts->Answers = {false};
    ASSERT_TRUE(a->ctl->SendFile(a->ctl->SelectedPeer(), path));
    ASSERT_TRUE(WaitFor([&] { return prompts->Questions.size() == 3 && a->ctl->RunningSends() == 0; }));
    EXPECT_TRUE(prompts->Questions[2].endsWith(" (replaces the existing file)")) << prompts->Questions[2].toStdString();
    in.seek(0);
    EXPECT_EQ(in.readAll(), data);
    // The declined copy's temporary file goes once its writer has let go of it.
    EXPECT_TRUE(WaitFor([&] { return b->Downloads() == QStringList{"a-b.mp4"}; })) << b->Downloads().join(' ').toStdString();
}

TEST_F(SharingFlow, AFailedSendIsToldAndRecordsNothing)
{
    const QString peer = a->ctl->SelectedPeer();
    auto noSuccessTold = [&] {
        for (const QString& m : prompts->Messages)
            if (m.contains(" sent to "))
                return false;
        return true;
    };
    // Cancelled on the way.
    const QString big = WriteFile(*a, "big.mp4", QByteArray(48 << 20, 'b'));
    a->core->State.CURRENT_PATH = big;
    ASSERT_TRUE(a->ctl->SendFile(peer, big));
    EXPECT_EQ(a->ctl->RunningSends(), 1);
    // The send holds a job of its own, whose Cancel stops it.
    ASSERT_EQ(a->core->Activity.Jobs().size(), 1);
    TJob* job = a->core->Activity.Jobs().first();
    EXPECT_EQ(job->Kind(), TJobKind::Send);
    EXPECT_EQ(job->Maximum(), 1000);
    job->Cancel();
    ASSERT_TRUE(WaitFor([&] { return a->ctl->RunningSends() == 0; }, 40000));
    EXPECT_FALSE(a->core->Activity.Busy());
    EXPECT_EQ(prompts->Errors.size(), 1);
    EXPECT_EQ(a->TethHist(big, "S"), 0);
    EXPECT_TRUE(noSuccessTold());

    // The receiver is gone: refused at once or failing on the way, told either way.
    const QString path = WriteFile(*a, "gone.mp4", QByteArray(64 * 1024, 'x'));
    a->core->State.CURRENT_PATH = path;
    b->ctl->Service().Stop();
    if (a->ctl->SendFile(peer, path)) {
        ASSERT_TRUE(WaitFor([&] { return a->ctl->RunningSends() == 0; }, 40000));
    }
    EXPECT_EQ(prompts->Errors.size(), 2);
    EXPECT_EQ(a->TethHist(path, "S"), 0);
    EXPECT_TRUE(noSuccessTold());

    // No peer picked, or no file: told, nothing sent.
    EXPECT_FALSE(a->ctl->SendFile(QString(), path));
    EXPECT_FALSE(a->ctl->SendFile(peer, a->dir.filePath("missing.mp4")));
    EXPECT_EQ(prompts->Errors.size(), 4);
    EXPECT_EQ(a->ctl->RunningSends(), 0);
}

TEST_F(SharingFlow, AKnownNameWithAnotherKeyIsUsedOnlyAfterTheUserSaysYes)
{
    const QString oldId = b->ctl->Service().InstanceId();
    const QString path = WriteFile(*a, "k.mp4", QByteArray(4096, 'k'));
    a->core->State.CURRENT_PATH = path;
    // Another copy takes the name "desk2" with a key of its own.
    b.reset();
    Instance c("desk2", TestPort(0));
    const QString newId = c.ctl->Service().InstanceId();
    ASSERT_NE(newId, oldId);
    ASSERT_TRUE(WaitFor([&] { return Lists(*a, c); }, 15000));
    QString text;
    for (const TSharingPeer& p : a->ctl->PeerList())
        if (p.Id == newId)
            text = p.Text;
    EXPECT_EQ(text, "desk2 (new key)");

    // No: nothing is sent; the question names both keys.
    prompts->Answers = {false};
    EXPECT_FALSE(a->ctl->SendFile(newId, path));
    ASSERT_EQ(prompts->Questions.size(), 1);
    const QString q = prompts->Questions[0];
    EXPECT_TRUE(q.contains(newId.left(4)) && q.contains(oldId.left(4))) << q.toStdString();
    EXPECT_EQ(a->ctl->RunningSends(), 0);

    // Yes: the new key replaces the old one and the file goes.
    prompts->Answers = {true, true};
    ASSERT_TRUE(a->ctl->SendFile(newId, path));
    ASSERT_TRUE(WaitFor([&] { return c.player.Played.size() == 1; }, 15000)) << prompts->Errors.join('\n').toStdString();
    // The sender records the send when it hears the end, which may come after
    // the receiver has started playing.
    EXPECT_TRUE(WaitFor([&] { return a->TethHist(path, "S") == 1; }, 15000));
    EXPECT_EQ(a->TethHist(path, "S"), 1);
}
