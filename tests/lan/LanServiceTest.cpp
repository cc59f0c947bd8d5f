// Two or three instances in one process, each with its own thread, folders
// and identity, finding and sending to each other over loopback.
#include "LanTestKit.h"

#include "data/TSettingsFile.h"
#include "lan/LanProtocol.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <sys/stat.h>

using namespace vantelo;
using namespace vantelo::test;
using lan::TLanPeer;

namespace {

// A fixed seed makes two calls with one size write the same bytes, while the blocks inside a file
// differ from each other, so a block stored at the wrong place changes the hash. The path comes
// back unchanged, which lets a call stand inside the arguments of SendFile().
QString MakeFile(const QString& path, qint64 size)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    QRandomGenerator rng(42);
    // The counter grows by a whole block even when less was written, so the last write is clipped
    // to what is left. For 1000 bytes the first pass fills 1 MiB, writes 1000 bytes and ends the
    // loop; size 0 leaves an empty file.
    for (qint64 done = 0; done < size; done += block.size()) {
        // fillRange() counts 32-bit words, not bytes: the block of 1048576 bytes holds 262144 of
        // them.
        rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        f.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }
    return path;
}

TEST(LanService, FindsAndPairsWithinTwoSeconds)
{
    const quint16 port = FreeDiscoveryPort();
    // The hyphen in the second name must come through discovery unchanged, which the DisplayName()
    // check below relies on.
    TInstance a(port, QStringLiteral("desk1")), b(port, QStringLiteral("desk-2"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    // Service is null until Start() has run, so the ids can be read only from here on.
    const QString ida = a.Service->InstanceId(), idb = b.Service->InstanceId();
    EXPECT_EQ(ida.size(), 64);
    EXPECT_NE(ida, idb);
    EXPECT_TRUE(a.Service->ProfileText().startsWith(QStringLiteral("MediaPlayer1:desk1 ")));
    // Found within 2 s; the pairing proof (TLS and PBKDF2 on each side)
    // follows, and may take longer on a loaded machine.
    EXPECT_TRUE(WaitFor([&] { return a.Seen(idb) && b.Seen(ida); }, 2000));
    // Each side keeps its own peer list and may reach Paired at its own moment, so both directions
    // are waited for.
    ASSERT_TRUE(WaitFor([&] { return a.Paired(idb) && b.Paired(ida); }, 10000));
    EXPECT_EQ(a.Listed(idb)->DisplayName(), QStringLiteral("desk-2"));

    // The identity and its files are private and survive a restart.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a.Config + "/lan-key.pem").constData(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, and 0600 is read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    a.Service->Stop();
    // Start() builds a new service object over the same config folder, so an equal id must come
    // from what that folder holds, not from memory.
    ASSERT_TRUE(a.Start());
    EXPECT_EQ(a.Service->InstanceId(), ida);

    // Only loopback is bound in this scope.
    for (const QString& e : a.Service->BoundEndpoints())
        EXPECT_TRUE(e.contains(QStringLiteral(" 127.")) || e.contains(QStringLiteral(" ::1"))) << e.toStdString();
}

TEST(LanService, WrongPasswordIsNeitherPairedNorListed)
{
    const quint16 port = FreeDiscoveryPort();
    // Only b gets a password argument, so the two sides disagree while everything else is as in a
    // pairing that works.
    TInstance a(port, QStringLiteral("desk1")), b(port, QStringLiteral("desk2"), QStringLiteral("9999"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const QString idb = b.Service->InstanceId();
    // Seen() searches AllPeers() and Listed() searches Peers(), so a refused peer can be waited
    // for here and still be absent below. The first call guards the second: an empty optional must
    // not be dereferenced.
    ASSERT_TRUE(WaitFor([&] { return a.Seen(idb) && a.Seen(idb)->PeerState == TLanPeer::State::Refused; }, 10000));
    EXPECT_FALSE(a.Listed(idb));
    EXPECT_TRUE(b.Service->Peers().empty());
    // Sending to it fails and says so.
    const quint64 t = a.Service->SendFile(idb, MakeFile(a.Root.filePath("x.bin"), 1000), "File", "Filex.bin - desk1");
    // Waiting on count() matters, because Finished[t] on an unknown id would insert a default
    // entry whose flag is false, and the check for failure would pass before the transfer had
    // ended.
    ASSERT_TRUE(WaitFor([&] { return a.Finished.count(t); }, 10000));
    EXPECT_FALSE(a.Finished[t].first);
    EXPECT_TRUE(b.Files().isEmpty());
}

TEST(LanService, NewKeyUnderAKnownNameIsListedButNotUsedUntilConfirmed)
{
    const quint16 port = FreeDiscoveryPort();
    TInstance a(port, QStringLiteral("desk1")), b(port, QStringLiteral("desk2"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const QString oldId = b.Service->InstanceId();
    ASSERT_TRUE(WaitFor([&] { return a.Paired(oldId); }, 10000));
    // b loses its key: same name, another key.
    b.Service->Stop();
    // Both files go while the service is stopped, so the next Start() finds neither and comes up
    // under another id.
    QFile::remove(b.Config + "/lan-key.pem");
    QFile::remove(b.Config + "/lan-cert.pem");
    ASSERT_TRUE(b.Start());
    const QString newId = b.Service->InstanceId();
    ASSERT_NE(newId, oldId);
    a.Service->FindList();
    ASSERT_TRUE(WaitFor([&] { return a.Listed(newId).has_value(); }, 10000));
    // This is a copy taken now; later changes to the peer do not reach it, so the wait after
    // ConfirmTrust() asks the service again through Paired().
    const TLanPeer p = *a.Listed(newId);
    EXPECT_EQ(p.PeerState, TLanPeer::State::NewKey);
    EXPECT_EQ(p.DisplayName(), QStringLiteral("desk2 (new key)"));
    EXPECT_EQ(p.OldId, oldId);
    // One file with one description is sent twice, before and after ConfirmTrust(). b accepts
    // offers by itself throughout, so the different results come down to the trust alone.
    const QString file = MakeFile(a.Root.filePath("n.bin"), 4096);
    const quint64 t = a.Service->SendFile(newId, file, "File", "Filen.bin - desk1");
    ASSERT_TRUE(WaitFor([&] { return a.Finished.count(t); }, 10000));
    EXPECT_FALSE(a.Finished[t].first);
    // b will not take a file from a with its new key either way round; after
    // the user's Yes the new key replaces the old one.
    a.Service->ConfirmTrust(newId);
    // No new discovery has to happen here: the peer is already listed, and the confirmation only
    // has to move it from NewKey to Paired.
    ASSERT_TRUE(WaitFor([&] { return a.Paired(newId); }, 2000));
    const quint64 t2 = a.Service->SendFile(newId, file, "File", "Filen.bin - desk1");
    ASSERT_TRUE(WaitFor([&] { return a.Finished.count(t2); }, 15000));
    EXPECT_TRUE(a.Finished[t2].first) << a.Finished[t2].second.toStdString();
}

TEST(LanService, LargeFileArrivesWithEqualHashAndResumesAfterACut)
{
    const quint16 port = FreeDiscoveryPort();
    TInstance a(port, QStringLiteral("desk1")), b(port, QStringLiteral("desk2"));
    b.AutoAccept = true;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const QString idb = b.Service->InstanceId();
    ASSERT_TRUE(WaitFor([&] { return a.Paired(idb); }, 10000));
    // 128 MiB is 128 blocks of MakeFile(). The transfer has to outlast the first progress report,
    // or the cancel below would come too late to cut anything.
    const qint64 size = 128ll << 20;
    const QString file = MakeFile(a.Root.filePath("big clip-1.mp4"), size);
    const QByteArray want = FileSha256(file);

    // Cut off early: the sender cancels at its first report, once the
    // receiver has stored a block (reports come every 100 ms at most, so a
    // later one may come only with the end).
    bool cancelled = false;
    // The handler reads this through a reference, so it compares with the id that SendFile()
    // returns after the connection was made. The second run has another id and is left alone.
    quint64 first = 0;
    QObject::connect(a.Service.get(), &lan::TLanService::TransferProgress, [&](quint64 id, qint64 done, qint64) {
        if (id == first && !cancelled && done > 0) {
            cancelled = true;
            a.Service->Cancel(id);
        }
    });
    first = a.Service->SendFile(idb, file, "File", lan::TLanService::FileDescription("big clip-1.mp4", "desk1"));
    ASSERT_TRUE(WaitFor([&] { return a.Finished.count(first); }, 60000));
    EXPECT_FALSE(a.Finished[first].first);
    // A file that did not arrive whole must not be put before the user as an offer.
    EXPECT_TRUE(b.Offers.empty());
    ASSERT_TRUE(WaitFor([&] { return !b.Files().isEmpty(); }, 2000));  // the partial file stays

    // The receiver lets go of the cut transfer when it reads the close, which a
    // busy machine may deliver after the new request: until then it refuses.
    quint64 second = 0;
    // Only the refusal for a transfer still running is tried again. Success or another error
    // leaves the loop at once, and the assertion after it then shows the message. Fifty rounds add
    // about 5 s of pauses at most.
    for (int tries = 0; tries < 50; ++tries) {
        second = a.Service->SendFile(idb, file, "File", lan::TLanService::FileDescription("big clip-1.mp4", "desk1"));
        ASSERT_TRUE(WaitFor([&] { return a.Finished.count(second); }, 90000));
        if (a.Finished[second].first || !a.Finished[second].second.contains(QLatin1String("same peer is running")))
            break;
        // A condition that never holds turns WaitFor() into a pause that keeps the event loop
        // running; a plain sleep would hold back the signals this thread has to deliver.
        WaitFor([] { return false; }, 100);
    }
    ASSERT_TRUE(a.Finished[second].first) << a.Finished[second].second.toStdString();
    // The second run started where the receiver stood, on a whole MiB.
    ASSERT_TRUE(a.FirstProgress.count(second));
    // The kit keeps just the first report of each id, so this is the resume point and not a later
    // position. Zero would mean a start from scratch, and the full size that nothing was left to
    // send.
    EXPECT_GT(a.FirstProgress[second], 0);
    EXPECT_LT(a.FirstProgress[second], size);
    EXPECT_EQ(a.FirstProgress[second] % (1 << 20), 0);

    ASSERT_TRUE(WaitFor([&] { return !b.Closed.empty(); }, 15000));
    // The file was sent at least twice but came whole only once, so there is exactly one offer.
    ASSERT_EQ(b.Offers.size(), 1u);
    const lan::TLanOffer& o = b.Offers[0];
    EXPECT_EQ(o.FileName, QStringLiteral("big clip-1.mp4"));
    EXPECT_EQ(o.Description, QStringLiteral("Filebig clip-1.mp4 - desk1"));
    EXPECT_EQ(o.Size, size);
    EXPECT_EQ(o.PeerId, a.Service->InstanceId());
    // The download folder held only the partial file, which does not count as a file of that name.
    EXPECT_FALSE(o.ReplacesExisting);
    const QString final = b.Download + "/big clip-1.mp4";
    EXPECT_EQ(std::get<2>(b.Closed[0]), final);
    EXPECT_EQ(FileSha256(final), want);
    EXPECT_EQ(b.Files(), QStringList{"big clip-1.mp4"});  // no leftovers
}

TEST(LanService, OffersAreAskedOneAtATimeDeclinedLeaveNothingAndTimeOut)
{
    const quint16 port = FreeDiscoveryPort();
    TInstance a(port, QStringLiteral("desk1")), b(port, QStringLiteral("desk2"));
    // With both automatic answers off, the kit's handler just records each offer, and the test
    // decides what happens to it.
    b.AutoAccept = false;
    // The settings are handed over in Start(), so the shorter time-out has to be set before it.
    b.Cfg.OfferTimeoutMs = 5000;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const QString idb = b.Service->InstanceId();
    ASSERT_TRUE(WaitFor([&] { return a.Paired(idb); }, 10000));
    // This file makes the second offer a replacement, and its three bytes show at the end whether
    // the refused newcomer touched it.
    QFile existing(b.Download + "/two.txt");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    const quint64 t1 = a.Service->SendFile(idb, MakeFile(a.Root.filePath("one.txt"), 10), "File", "Fileone.txt - desk1");
    // Waiting for the first transfer before starting the second fixes the order, so Offers[0] is
    // known to be one.txt.
    ASSERT_TRUE(WaitFor([&] { return a.Finished.count(t1); }, 15000));
    const quint64 t2 = a.Service->SendFile(idb, MakeFile(a.Root.filePath("two.txt"), 20), "File", "Filetwo.txt - desk1");
    ASSERT_TRUE(WaitFor([&] { return a.Finished.count(t2); }, 15000));
    // The sender's success is the receiver's hash confirmation, before any answer.
    EXPECT_TRUE(a.Finished[t1].first);
    EXPECT_TRUE(a.Finished[t2].first);
    ASSERT_EQ(b.Offers.size(), 1u);  // the second waits
    b.Service->Decline(b.Offers[0].Id);
    ASSERT_TRUE(WaitFor([&] { return b.Offers.size() == 2; }, 2000));
    EXPECT_TRUE(b.Offers[1].ReplacesExisting);
    // Nobody answers: declined after the time-out.
    ASSERT_TRUE(WaitFor([&] { return b.Closed.size() == 2; }, 10000));
    EXPECT_FALSE(std::get<1>(b.Closed[1]));
    // Both declined files are gone, hidden partial files included; what remains is the file that
    // was there before.
    EXPECT_EQ(b.Files(), QStringList{"two.txt"});
    QFile kept(b.Download + "/two.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
}

TEST(LanService, PictureArrivesWithoutAQuestion)
{
    const quint16 port = FreeDiscoveryPort();
    TInstance a(port, QStringLiteral("desk1")), b(port, QStringLiteral("desk2"));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const QString idb = b.Service->InstanceId();
    ASSERT_TRUE(WaitFor([&] { return a.Paired(idb); }, 10000));
    QByteArray png(300000, '\0');
    // 300000 bytes are exactly 75000 words, so no byte stays unfilled. The content is no real
    // picture; it only has to arrive equal.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(png.data()), png.size() / 4);
    const quint64 t = a.Service->SendData(idb, png, "snapshot.png", "Picture",
                                          lan::TLanService::PictureDescription("desk2", "clip.mp4"));
    // The sender's result and the receiver's picture are signals of two separate services, and
    // either may come first.
    ASSERT_TRUE(WaitFor([&] { return a.Finished.count(t) && !b.Pictures.empty(); }, 15000));
    EXPECT_TRUE(a.Finished[t].first);
    EXPECT_EQ(b.Pictures[0], png);
    // The kit records an offer before it accepts it, so an empty list shows that no question was
    // raised even with AutoAccept on.
    EXPECT_TRUE(b.Offers.empty());
    EXPECT_TRUE(b.Files().isEmpty());
}

TEST(LanService, OtherManagerIsSeenButNotListed)
{
    const quint16 port = FreeDiscoveryPort();
    TInstance a(port, QStringLiteral("desk1"));
    ASSERT_TRUE(a.Start());
    QProcess other;
    // The announcer is a separate process on the same discovery port. It is told to run for 3
    // seconds, so it has to be noticed within that time.
    other.start(QStringLiteral(LAN_HOSTILE), {"announce", "--discovery", QString::number(port), "--manager",
                                              "OtherManager", "--seconds", "3"});
    ASSERT_TRUE(other.waitForStarted());
    a.Service->FindList();
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& p : a.Service->AllPeers())
            if (p.ManagerText == QLatin1String("OtherManager"))
                return true;
        return false;
    }, 10000));
    EXPECT_TRUE(a.Service->Peers().empty());
    // Destroying a QProcess kills a program that is still running; this wait lets it end by
    // itself.
    other.waitForFinished(5000);
}

TEST(LanService, LocalNetworkNeedsAStrongPasswordAndBindsOnlyTheGivenInterfaces)
{
    const quint16 port = FreeDiscoveryPort();
    TInstance a(port, QStringLiteral("desk1"));
    ASSERT_TRUE(a.Start());
    lan::TLanConfig cfg = a.Cfg;
    cfg.LocalNetwork = true;
    cfg.Interfaces = {{QHostAddress(QStringLiteral("127.0.0.9")), QHostAddress(QStringLiteral("127.255.255.255"))}};
    QString error;
    EXPECT_FALSE(a.Service->ApplySettings(cfg, &error));  // the default password
    EXPECT_FALSE(error.isEmpty());
    // Being different from the default is not enough: these 5 characters are refused too, while
    // the 15 of the next password pass.
    cfg.Password = QStringLiteral("short");
    EXPECT_FALSE(a.Service->ApplySettings(cfg, &error));
    cfg.Password = QStringLiteral("a longer secret");
    ASSERT_TRUE(a.Service->ApplySettings(cfg, &error)) << error.toStdString();
    // The endpoints are joined into one text, so a single search covers the whole list.
    EXPECT_TRUE(a.Service->BoundEndpoints().join(' ').contains(QStringLiteral("tcp 127.0.0.9:")));
    // Back to this computer only: the other listeners close at once.
    cfg.LocalNetwork = false;
    ASSERT_TRUE(a.Service->ApplySettings(cfg, &error));
    EXPECT_FALSE(a.Service->BoundEndpoints().join(' ').contains(QStringLiteral("127.0.0.9")));
}

TEST(LanService, SettingsComeFromTheSettingsFile)
{
    QTemporaryDir dir;
    TSettingsFile file(dir.path());
    file.SetValue("lan", "scope", "network");
    file.SetValue("lan", "password", "a longer secret");
    file.SetValue("lan", "discovery_port", "47001");
    file.SetValue("lan", "transfer_limit", "1000");
    file.SetValue("lan", "stall_timeout_ms", "abc");
    ASSERT_TRUE(file.Save());
    // A second object reads the file back, so the values checked below have gone through the disk
    // and not just through memory.
    TSettingsFile again(dir.path());
    ASSERT_TRUE(again.Load());
    const lan::TLanConfig c = lan::TLanConfig::FromSettings(again, dir.path());
    EXPECT_TRUE(c.LocalNetwork);
    EXPECT_EQ(c.Password, QStringLiteral("a longer secret"));
    EXPECT_EQ(c.DiscoveryPort, 47001);
    // The limit is taken as plain bytes, without a unit or a factor.
    EXPECT_EQ(c.MaxFileSize, 1000);
    EXPECT_EQ(c.StallTimeoutMs, 30000);  // unreadable: the default
    EXPECT_EQ(c.ConfigFolder, dir.path());
}

TEST(LanProtocol, ReceivedNamesMustBePlain)
{
    struct Case {
        QByteArray name;
        bool ok;
    };
    // The length 3 keeps the zero byte inside the name, where a plain literal would end. E2 80 AE
    // is U+202E, which reverses the reading direction and can disguise a name; its literal is
    // split because the hex escape would swallow the b. FF FE is not UTF-8. The limit is 255
    // bytes: 255 pass, 256 do not.
    const Case cases[] = {
        {"clip.mp4", true},          {"a-b c.mp4", true},          {"ü.txt", true},
        {"../x", false},             {"/etc/x", false},            {"a/b", false},
        {"", false},                 {"..", false},                {".", false},
        {"a\\b", false},             {QByteArray("a\0b", 3), false}, {"a\xe2\x80\xae" "b", false},
        {"tab\tx", false},           {QByteArray(256, 'n'), false}, {QByteArray(255, 'n'), true},
        {".vantelo-part-1", false},  {"\xff\xfe", false},
    };
    for (const Case& c : cases) {
        QString name;
        // CheckFileName() returns the reason for a refusal, so an empty text means the name is
        // accepted.
        EXPECT_EQ(lan::CheckFileName(c.name, &name).isEmpty(), c.ok) << c.name.toStdString();
    }
    QString d;
    EXPECT_TRUE(lan::CheckDescription(QByteArray(1024, 'd'), &d).isEmpty());
    EXPECT_FALSE(lan::CheckDescription(QByteArray(1025, 'd'), &d).isEmpty());
    // The direction override and the control character go, but markup stays as literal text, so
    // whoever shows the result must not treat it as rich text.
    EXPECT_EQ(lan::DisplayText(QString::fromUtf8("<b>x</b>\xe2\x80\xae\x01y")), QStringLiteral("<b>x</b>y"));
    EXPECT_EQ(lan::UserFromProfile("MediaPlayer1:desk-2 17"), QStringLiteral("desk-2"));
    // Without a blank there is no name before the number, and the result is empty rather than
    // "17".
    EXPECT_EQ(lan::UserFromProfile("MediaPlayer1:17"), QString());
}

TEST(LanProtocol, TheOfferQuestionSaysWhoSendsWhatAndHowLarge)
{
    struct Case {
        const char* peer;
        const char* file;
        qint64 size;
        bool replaces;
        const char* want;
    };
    // 3355443 / 1048576 is just under 3.2 and is shown with one decimal, as is 2048 / 1024 as 2.0,
    // while 20 GiB has none. A single byte takes the singular.
    const Case cases[] = {
        {"desk1", "clip.mp4", 3355443, false, "desk1 sends clip.mp4 (3.2 MiB). Accept it?"},
        {"desk-2", "a-b.mp4", 1, false, "desk-2 sends a-b.mp4 (1 byte). Accept it?"},
        {"desk1", "x.bin", 500, true,
         "desk1 sends x.bin (500 bytes). It replaces the file of that name in the download folder. Accept it?"},
        {"", "small.mp4", 20ll << 30, false, "A peer without a name (0123456789abcdef) sends small.mp4 (20 GiB). Accept it?"},
        {"<b>x</b>\xe2\x80\xae", "k.txt", 2048, false, "<b>x</b> sends k.txt (2.0 KiB). Accept it?"},
    };
    for (const Case& c : cases) {
        lan::TLanOffer o;
        // The id has 20 characters, but the question for a nameless peer shows only the first 16.
        o.PeerId = QStringLiteral("0123456789abcdef0123");
        o.PeerName = QString::fromUtf8(c.peer);
        o.FileName = QString::fromUtf8(c.file);
        o.Size = c.size;
        o.ReplacesExisting = c.replaces;
        EXPECT_EQ(lan::TLanService::OfferQuestion(o), QString::fromUtf8(c.want));
    }
}

}  // namespace
