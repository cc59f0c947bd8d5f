// The main window's sharing against a second copy in the same process, both
// on 127.0.0.1 with a discovery port of their own: started when the window is
// shown, a received clip plays in the real player and gets its "R" record on
// its first picture, and a received playlist cannot make the player read
// another file.
#include "common/MediaMaker.h"
#include "core/FakePrompts.h"
#include "core/TWindowCore.h"
#include "data/TSettingsFile.h"
#include "data/TTable.h"
#include "lan/TLanService.h"
#include "runtime/Dispatcher.h"
#include "runtime/qt/QtDispatcher.h"
#include "shell/PlaybackControls.h"
#include "shell/PlayerPane.h"
#include "shell/TVantel1.h"
#include "sharing/SharingController.h"
#include "sharing/TTetherWin1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vantelo;
using namespace vantelo::test;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 15000)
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

bool Lists(ISharing& who, const QString& id)
{
    for (const TSharingPeer& p : who.PeerList())
        if (p.Id == id)
            return true;
    return false;
}

int TethHist(TWindowCore& core, const QString& path, const QString& direction)
{
    TTable& t = core.Stores->ClientDataSet6();
    int n = 0;
    for (t.First(); !t.Eof(); t.Next())
        n += t.AsString("Path") == path && t.AsString("Sentrecv") == direction;
    return n;
}

}  // namespace

TEST(MainWindowSharing, AReceivedClipPlaysWithItsRecordAndAReceivedPlaylistOpensNothing)
{
    ScopedFakePrompts prompts;
    // The player's handlers run on the UI thread, as in the program.
    SetDefaultDispatcher(std::make_shared<QtDispatcher>());
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const quint16 port = quint16(20000 + (getpid() % 9000) * 4 + 2);
    {
        QDir().mkpath("DataFiles");
        TSettingsFile settings(dir.filePath("DataFiles"));
        ASSERT_TRUE(settings.Load());
        settings.SetValue("lan", "discovery_port", QString::number(port));
        ASSERT_TRUE(settings.Save());
    }
    QTemporaryDir peerDir;
    const std::string clip = peerDir.filePath("clip.mp4").toStdString();
    testmedia::MakeClip(clip, {"testsrc2=size=160x120:rate=25:duration=2"});

    {
        TVantel1 w({"vantelo"});
        w.CreateAuxWindows();
        w.State.SHOWSTRTIPS_FLG = false;
        w.show();
        ASSERT_NE(w.SharingCtl, nullptr);
        ASSERT_TRUE(w.SharingCtl->Service().IsRunning());
        EXPECT_FALSE(w.Pane->SendSnapBtn->isEnabled());

        // The peer: the sharing of another copy, without a window.
        TWindowCore peerCore(nullptr);
        peerCore.State.SetPaths(peerDir.path());
        QDir().mkpath(peerCore.State.DATAPATH);
        QDir().mkpath(peerCore.State.SENDFILE_PATH);
        peerCore.OpenStores(nullptr);
        TTetherWin1 peerWin(peerCore);
        {
            SharingController peer(peerCore, peerWin);
            lan::TLanConfig config = peer.ConfigFromSettings();
            config.DiscoveryPort = port;
            config.AnnounceIntervalMs = 300;
            ASSERT_TRUE(peer.Start(config));
            const QString windowId = w.SharingCtl->Service().InstanceId();
            const QString peerId = peer.Service().InstanceId();
            ASSERT_TRUE(WaitFor([&] { return Lists(peer, windowId) && Lists(*w.SharingCtl, peerId); }));
            EXPECT_TRUE(w.Pane->SendSnapBtn->isEnabled());

            prompts->Answers = {true, true};
            ASSERT_TRUE(peer.SendFile(windowId, QString::fromStdString(clip)));
            const QString received = w.State.SENDFILE_PATH + "clip.mp4";
            ASSERT_TRUE(WaitFor([&] { return TethHist(w.Core, received, "R") == 1; }))
                << prompts->Errors.join('\n').toStdString();
            EXPECT_EQ(w.State.CURRENT_PATH, received);
            EXPECT_FALSE(w.State.GETTRSNAPSHOT_FLG);
            ASSERT_TRUE(WaitFor([&] { return TethHist(peerCore, QString::fromStdString(clip), "S") == 1; }));

            // A playlist naming a file the peer knows of: a plain open would play that file.
            const QString list = peerDir.filePath("list.m3u8");
            QFile f(list);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QString("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n%1\n#EXT-X-ENDLIST\n")
                        .arg(QString::fromStdString(clip))
                        .toUtf8());
            f.close();
            ASSERT_TRUE(peer.SendFile(windowId, list));
            const QString receivedList = w.State.SENDFILE_PATH + "list.m3u8";
            ASSERT_TRUE(WaitFor([&] { return QFile::exists(receivedList) && peer.RunningSends() == 0; }));
            ASSERT_TRUE(WaitFor([&] { return w.State.CURRENT_PATH != received; }));
            EXPECT_TRUE(w.State.CURRENT_PATH.isEmpty());
            EXPECT_EQ(TethHist(w.Core, receivedList, "R"), 0);
            // The fixture is a working playlist: opened as the user's own file, it plays.
            EXPECT_TRUE(w.Playback->PlayMovie(receivedList));
        }
    }
    QDir::setCurrent(previous);
    SetDefaultDispatcher(nullptr);
}
