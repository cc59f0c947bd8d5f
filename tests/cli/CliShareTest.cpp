// vantelo-cli share / send / peers as separate processes on loopback.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Status stays -1 unless the process ended normally, so a crash cannot pass for an expected exit
// code.
struct TRun {
    int Status = -1;
    QString Out;
};

// Runs sharing peers as background processes and the client commands one at a time against them.
// All of them use the discovery port picked in SetUp, and all files lie under root. Because root
// is declared before shares, it is destroyed after them, when the processes no longer use their
// folders.
class CliShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUdpSocket s;
        // Port 0 lets the system choose a free UDP port. The socket closes at the end of SetUp,
        // which releases the number for the peers while keeping them apart from others on the
        // default port.
        s.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        port = QString::number(s.localPort());
        QFile pw(root.filePath("pw"));
        ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
        // The line end is not part of the password: Share hands over the same text without it
        // through the environment, and the two must match to pair. The file is flushed when pw
        // goes out of scope.
        pw.write("cli secret\n");
    }
    void TearDown() override
    {
        for (auto& p : shares) {
            // Asks the peer to end and allows it 5 s; the QProcess destructor kills one that is
            // still running.
            p->terminate();
            p->waitForFinished(5000);
        }
    }

    // A sharing peer receiving into its own folder; returns that folder.
    QString Share(const QString& name, QStringList extra, QProcess** process = nullptr)
    {
        // The running number keeps peers of the same name apart: two called "twin" get twin-0 and
        // twin-1, each with its own config.
        const QString dir = root.filePath(name + "-" + QString::number(shares.size()));
        QDir().mkpath(dir + "/in");
        auto p = std::make_unique<QProcess>();
        // Nobody can answer a question here, so a peer without --accept-all has to decide by
        // itself.
        p->setStandardInputFile(QProcess::nullDevice());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTELO_SHARE_PASSWORD", "cli secret");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VANTELO_CLI), QStringList{"share", "--dir", dir + "/in", "--name", name, "--config",
                                                          dir + "/config", "--discovery-port", port} + extra);
        EXPECT_TRUE(p->waitForStarted());
        // The first output shows that the peer is up; a send started earlier might not find it.
        EXPECT_TRUE(p->waitForReadyRead(10000));  // "Sharing as ..."
        // The pointer is borrowed: shares keeps the ownership and ends the process in TearDown.
        if (process)
            *process = p.get();
        shares.push_back(std::move(p));
        return dir + "/in";
    }

    TRun Cli(QStringList args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Every call uses the same "client" config folder, so a later command of a test meets what
        // an earlier one stored about the peers.
        p.start(QStringLiteral(VANTELO_CLI), args << "--config" << root.filePath("client") << "--discovery-port" << port);
        EXPECT_TRUE(p.waitForFinished(30000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
    }

    QString MakeFile(const QString& name, int size)
    {
        QFile f(root.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray data(size, '\0');
        // Gives content that varies but is the same in every run. For i = 1, 7919 >> 3 is 989,
        // whose low byte is 0xDD. The arithmetic is unsigned because the product passes 32 bits in
        // the larger files, where wrapping is well defined.
        for (int i = 0; i < size; ++i)
            data[i] = char((static_cast<uint32_t>(i) * 7919u) >> 3);
        f.write(data);
        return f.fileName();
    }

    static QByteArray Hash(const QString& path)
    {
        QFile f(path);
        // An unreadable file gives an empty array, which never equals the 32 bytes of a real hash,
        // so a file that did not arrive fails the comparison.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    QTemporaryDir root;
    QString port;
    std::vector<std::unique_ptr<QProcess>> shares;
};

TEST_F(CliShare, SendsToANamedPeerAndListsIt)
{
    const QString in = Share("box-1", {"--accept-all"});
    const QString file = MakeFile("clip-a.bin", 3 << 20);
    // Sent as soon as the peer is paired: a long --wait is only an upper bound
    // (Cli gives up after 30 s).
    const TRun sent = Cli({"send", file, "--to", "box-1", "--password-file", root.filePath("pw"), "--name", "me-2",
                           "--wait", "80"});
    EXPECT_EQ(sent.Status, 0) << sent.Out.toStdString();
    EXPECT_TRUE(sent.Out.contains("100%")) << sent.Out.toStdString();
    // The sender is done at the hash confirmation; the answer follows.
    for (int i = 0; i < 100 && !QFile::exists(in + "/clip-a.bin"); ++i)
        QThread::msleep(50);
    EXPECT_EQ(Hash(in + "/clip-a.bin"), Hash(file));

    const TRun peers = Cli({"peers", "--password-file", root.filePath("pw")});
    EXPECT_EQ(peers.Status, 0);
    EXPECT_TRUE(peers.Out.contains("paired")) << peers.Out.toStdString();
    EXPECT_TRUE(peers.Out.contains("box-1")) << peers.Out.toStdString();
}

TEST_F(CliShare, AmbiguousWrongPasswordAndCommandLinePasswordFail)
{
    QProcess* asker = nullptr;
    const QString in1 = Share("twin", {}, &asker);  // no --accept-all and no terminal: declines
    const QString in2 = Share("twin", {});
    const QString file = MakeFile("t.bin", 1000);
    // Both twins must have answered and paired before a match is taken, also on a slow build.
    const TRun two = Cli({"send", file, "--to", "twin", "--password-file", root.filePath("pw"), "--wait", "12"});
    EXPECT_EQ(two.Status, 2) << two.Out.toStdString();
    EXPECT_TRUE(two.Out.contains("several")) << two.Out.toStdString();

    QFile wrong(root.filePath("wrong"));
    ASSERT_TRUE(wrong.open(QIODevice::WriteOnly));
    wrong.write("not it\n");
    wrong.close();
    const TRun refused = Cli({"send", file, "--to", "twin", "--password-file", wrong.fileName(), "--wait", "2"});
    EXPECT_EQ(refused.Status, 1) << refused.Out.toStdString();
    EXPECT_TRUE(refused.Out.contains("refused the sharing password")) << refused.Out.toStdString();

    EXPECT_EQ(Cli({"send", file, "--to", "twin", "--password", "cli secret"}).Status, 64);

    // A send by fingerprint prefix: the receiver confirms the hash (exit 0),
    // then declines without a terminal and keeps nothing.
    const TRun peers = Cli({"peers", "--password-file", root.filePath("pw")});
    // Two peers under one name: the one trusted first is paired, the other
    // is a new key that is not used.
    QString prefix;
    for (const QString& line : peers.Out.split('\n'))
        if (line.contains(QLatin1String(" paired ")))
            prefix = line.left(12);
    EXPECT_TRUE(peers.Out.contains(QLatin1String("new key"))) << peers.Out.toStdString();
    ASSERT_EQ(prefix.size(), 12) << peers.Out.toStdString();
    const TRun one = Cli({"send", file, "--to", prefix, "--password-file", root.filePath("pw")});
    EXPECT_EQ(one.Status, 0) << one.Out.toStdString();
    QThread::msleep(500);
    EXPECT_TRUE(QDir(in1).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(in2).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(CliShare, HelpPrintsTheUsageAndSucceeds)
{
    for (const char* command : {"share", "send", "peers"}) {
        const TRun r = Cli({command, "--help"});
        EXPECT_EQ(r.Status, 0) << command;
        EXPECT_TRUE(r.Out.startsWith(QStringLiteral("usage: vantelo-cli ") + command)) << r.Out.toStdString();
    }
}

}  // namespace
