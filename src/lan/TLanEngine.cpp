// The engine's life: start, stop, a change of settings, the sockets it
// binds and the periodic sweep. The stages are in Lan*.cpp.
#include "lan/TLanEngine.h"

#include "lan/TConn.h"

#include "lan/LanProtocol.h"
#include "lan/TFileSink.h"
#include "lan/TFileSource.h"
#include "lan/THandshaker.h"
#include "lan/TSpake2.h"
#include "lan/TTlsChannel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vantelo::lan {

namespace {

// Gives each accepted descriptor straight to the engine instead of wrapping it in a QTcpSocket, so
// nothing is queued in the server and nextPendingConnection has nothing to return.
class TServer : public QTcpServer {
public:
    explicit TServer(TLanEngine* engine) : QTcpServer(engine), m_engine(engine) {}

protected:
    void incomingConnection(qintptr handle) override { m_engine->IncomingConnection(handle); }

private:
    TLanEngine* m_engine;
};

}  // namespace

// Built on the service's thread and given no QObject parent: Qt refuses to move an object that has
// one, and Start moves the engine to its own thread. The service is kept as a plain pointer for
// that reason.
TLanEngine::TLanEngine(TLanService* service) : m_service(service)
{
    m_clock.start();
    m_hashPool.setMaxThreadCount(2);
    m_hashPool.setObjectName(QStringLiteral("lan-hash"));
    // Members, but children too, so that they move with the engine's thread.
    m_announce.setParent(this);
    m_sweep.setParent(this);
    m_offerTimer.setParent(this);
    connect(&m_announce, &QTimer::timeout, this, &TLanEngine::Broadcast);
    connect(&m_sweep, &QTimer::timeout, this, &TLanEngine::Sweep);
    m_offerTimer.setSingleShot(true);
    // An offer left unanswered until the timer fires is declined just as if the user had said no.
    // The timer stands for the offer at the front of the queue.
    connect(&m_offerTimer, &QTimer::timeout, this, [this] {
        if (!m_offers.empty())
            DoAnswer(m_offers.front().Id, false);
    });
}

// The handshake thread ends first, because its handshaker was given m_tls and may use it until
// then.
TLanEngine::~TLanEngine()
{
    StopHandshakes();
    FreeDead();
    FreeTlsContext(m_tls);
}

// Clear has to run on the handshake thread while its event loop still turns, hence the blocking
// call before quit. The handshaker is deleted from here once wait has returned and no thread runs
// its code. With no thread the call does nothing, so DoStop and the destructor can both make it.
void TLanEngine::StopHandshakes()
{
    if (!m_tlsThread)
        return;
    THandshaker* h = m_handshaker;
    QMetaObject::invokeMethod(h, [h] { h->Clear(); }, Qt::BlockingQueuedConnection);
    m_tlsThread->quit();
    m_tlsThread->wait();
    delete m_handshaker;
    delete m_tlsThread;
    m_handshaker = nullptr;
    m_tlsThread = nullptr;
}

// Runs on the engine's thread. An early return may leave a half-built state behind, such as a
// running handshake thread; TLanService::Start calls DoStop after a failure, and that clears it.
bool TLanEngine::DoStart(const TLanConfig& config, QString* error)
{
    const QString problem = config.Check();
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    if (!LoadOrCreateIdentity(config.ConfigFolder, &m_identity, error))
        return false;
    // DoStop leaves the context of an earlier run in place, having ended the thread that used it,
    // so it is replaced here.
    FreeTlsContext(m_tls);
    m_tls = NewTlsContext(m_identity.CertPem, m_identity.KeyPem, error);
    if (!m_tls)
        return false;
    StopHandshakes();
    m_tlsThread = new QThread;
    m_tlsThread->setObjectName(QStringLiteral("lan-tls"));
    m_handshaker = new THandshaker(m_tls, thread(),
                                   {config.MaxConnectionsPerAddress, config.MaxConnections, config.AuthTimeoutMs},
                                   [this](TTlsChannel* channel, const QString& address) {
                                       // This callback runs on the handshake thread, while
                                       // connections belong to the engine's thread, so it does
                                       // nothing but post the channel there.
                                       QMetaObject::invokeMethod(
                                           this, [this, channel, address] { Handed(channel, address); },
                                           Qt::QueuedConnection);
                                   });
    m_handshaker->moveToThread(m_tlsThread);
    m_tlsThread->start();
    {
        QMutexLocker l(&Lock);
        Config = config;
        Id = m_identity.Fingerprint;
        const QString user = config.UserName.trimmed();
        const QString number = QString::number(QRandomGenerator::global()->bounded(150));
        // The number is from 0 to 149. User name "ann" and number 42 give "MediaPlayer1:ann 42",
        // an empty name gives "MediaPlayer1:42".
        Profile = QStringLiteral("MediaPlayer1:") + (user.isEmpty() ? number : user + QLatin1Char(' ') + number);
    }
    MakeSecret();
    LoadTrust();
    CleanLeftovers();
    // Stored files are private until accepted; then they get the mode any
    // new file of the user's would get. The umask is read, not set: other
    // threads may be creating files.
    QFile status(QStringLiteral("/proc/self/status"));
    // The value is octal: a line "Umask: 0022" gives 0666 & ~022 = 0644. If the file can't be
    // opened or has no such line, m_fileMode keeps the value it had.
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                m_fileMode = 0666 & ~mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    // Bind may fail after opening some of its sockets, and leaves them for its caller to close.
    if (!Bind(error)) {
        Unbind();
        return false;
    }
    // Deadlines are looked at on this tick, so a timeout can be noticed about 250 ms late. A
    // QTimer must be started and stopped on the thread it lives on, which is why this waits until
    // the engine has moved.
    m_sweep.start(250);
    {
        QMutexLocker l(&Lock);
        Running = true;
    }
    BurstAnnounce();
    return true;
}

// Also runs after a DoStart that failed, so each step has to cope with parts that were never set
// up. The move back to the service's thread comes last: an object can be pushed only from the
// thread it is on, and the timers and sockets must be stopped here first.
void TLanEngine::DoStop()
{
    StopHandshakes();
    // The flag tells hashing jobs to give up, and the wait makes sure none outlives this run. The
    // next run gets a new flag rather than a reset one, so whoever still holds the old one goes on
    // seeing true.
    m_hashStop->store(true);
    m_hashPool.waitForDone();
    m_hashStop = std::make_shared<std::atomic<bool>>(false);
    m_sweep.stop();
    m_announce.stop();
    m_offerTimer.stop();
    // The loop walks a copy, so that closing a connection may take it out of m_conns without
    // breaking the iteration.
    for (TConn* c : std::set<TConn*>(m_conns)) {
        // Finish gives a running send its failed result before the connection goes.
        if (c->Outgoing && c->Op == QLatin1String("send"))
            Finish(c, false, QStringLiteral("Sharing was stopped."));
        CloseConn(c);
    }
    Unbind();
    for (TTlsChannel* s : findChildren<TTlsChannel*>())
        delete s;
    FreeDead();
    // Offers without an answer count as not accepted, so their temporary files are removed with
    // them.
    for (const TLanOffer& o : m_offers)
        ::unlink(QFile::encodeName(o.TempPath).constData());
    m_offers.clear();
    m_asking = false;
    m_peers.clear();
    {
        QMutexLocker l(&Lock);
        Running = false;
        Snapshot.clear();
    }
    // Back to the owner's thread, so it can be deleted or started again there.
    moveToThread(m_service->thread());
}

// The check comes before anything is changed, so a rejected configuration leaves the running one
// as it was. Sockets are reopened only if an address, a port or the network scope differs; other
// settings take effect through Config alone.
bool TLanEngine::DoApply(const TLanConfig& config, QString* error)
{
    const QString problem = config.Check();
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    TLanConfig old;
    {
        QMutexLocker l(&Lock);
        old = Config;
        Config = config;
        const QString user = config.UserName.trimmed();
        // The number is drawn again only when the trimmed name changes, so saving unrelated
        // settings leaves the profile text that peers see unchanged.
        if (user != old.UserName.trimmed()) {
            const QString number = QString::number(QRandomGenerator::global()->bounded(150));
            Profile = QStringLiteral("MediaPlayer1:") + (user.isEmpty() ? number : user + QLatin1Char(' ') + number);
        }
    }
    // The list sizes are compared before the loop: if they differ, rebind is already true and the
    // loop never indexes past the shorter list.
    bool rebind = old.LocalNetwork != config.LocalNetwork || old.DiscoveryPort != config.DiscoveryPort ||
                  old.ListenPort != config.ListenPort || old.Interfaces.size() != config.Interfaces.size();
    for (size_t i = 0; !rebind && i < config.Interfaces.size(); ++i)
        rebind = old.Interfaces[i].Address != config.Interfaces[i].Address ||
                 old.Interfaces[i].Broadcast != config.Interfaces[i].Broadcast;
    if (rebind) {
        for (TConn* c : std::set<TConn*>(m_conns)) {
            if (c->Outgoing && c->Op == QLatin1String("send"))
                Finish(c, false, QStringLiteral("The sharing scope changed."));
            CloseConn(c);
        }
        // The old sockets must close first, or they would still hold the addresses and ports that
        // Bind asks for.
        Unbind();
        if (!Bind(error)) {
            Unbind();
            return false;
        }
    }
    // Effective passwords are compared, so going from an empty password to the default one typed
    // out counts as no change.
    if (old.EffectivePassword() != config.EffectivePassword())
        MakeSecret();
    if (rebind || old.EffectivePassword() != config.EffectivePassword())
        DoFindList();
    return true;
}

// Opens a TCP listener for each wanted address and, where there is a broadcast address, a pair of
// UDP sockets. The addresses share one TCP port: with ListenPort 0 the system picks one for the
// first, say 40123, and the others then ask for 40123. On failure the sockets opened so far stay
// in m_servers and m_udp, and the caller must call Unbind.
bool TLanEngine::Bind(QString* error)
{
    const TLanConfig cfg = Config;
    struct Want {
        QHostAddress Address;
        QHostAddress Broadcast;
    };
    std::vector<Want> wants{{QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("127.255.255.255"))},
                            {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress()}};
    if (cfg.LocalNetwork) {
        if (!cfg.Interfaces.empty()) {
            for (const TLanInterface& i : cfg.Interfaces)
                wants.push_back({i.Address, i.Broadcast});
        } else {
            // With no interfaces chosen, the IPv4 addresses of all interfaces that are up are
            // used. Loopback is skipped because it is in the list already, and a second listen on
            // the same address and port would fail.
            for (const QNetworkInterface& ni : QNetworkInterface::allInterfaces()) {
                const auto flags = ni.flags();
                if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
                    continue;
                for (const QNetworkAddressEntry& e : ni.addressEntries())
                    if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                        wants.push_back({e.ip(), e.broadcast()});
            }
        }
    }
    QStringList endpoints;
    quint16 port = cfg.ListenPort;
    for (const Want& w : wants) {
        auto* server = new TServer(this);
        if (!server->listen(w.Address, port)) {
            const bool v6 = w.Address.protocol() == QAbstractSocket::IPv6Protocol;
            const QString why = server->errorString();
            delete server;
            if (v6 && w.Address.isLoopback())
                continue;  // a machine without IPv6 still shares over IPv4
            *error = QStringLiteral("Cannot listen on %1: %2").arg(w.Address.toString(), why);
            return false;
        }
        server->setMaxPendingConnections(64);
        port = server->serverPort();
        m_servers.push_back(server);
        endpoints << QStringLiteral("tcp %1:%2").arg(w.Address.toString()).arg(port);
        // Without a broadcast address, as for IPv6 loopback, the endpoint takes connections but
        // has no part in discovery.
        if (w.Broadcast.isNull())
            continue;
        auto bound = std::make_unique<Bound>();
        bound->Broadcast = w.Broadcast;
        // Listen is bound to the broadcast address and hears what is sent to the whole network;
        // Unicast has the interface's own address and a port the system picks. ShareAddress lets
        // several programs on one machine listen on the discovery port.
        bound->Listen = new QUdpSocket(this);
        bound->Unicast = new QUdpSocket(this);
        if (!bound->Listen->bind(w.Broadcast, cfg.DiscoveryPort,
                                 QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) ||
            !bound->Unicast->bind(w.Address, 0)) {
            *error = QStringLiteral("Cannot use the discovery port %1 on %2.").arg(cfg.DiscoveryPort).arg(w.Address.toString());
            // This pair is not in m_udp yet, so Unbind would not find it, and Bound does not
            // delete its sockets itself.
            delete bound->Listen;
            delete bound->Unicast;
            return false;
        }
        // The plain pointer stays valid when the unique_ptr moves into m_udp. Unbind deletes the
        // sockets before the Bound, which ends these connections in time.
        Bound* raw = bound.get();
        connect(raw->Listen, &QUdpSocket::readyRead, this, [this, raw] { ReadDatagrams(raw->Listen, raw); });
        connect(raw->Unicast, &QUdpSocket::readyRead, this, [this, raw] { ReadDatagrams(raw->Unicast, raw); });
        endpoints << QStringLiteral("udp %1:%2").arg(w.Broadcast.toString()).arg(cfg.DiscoveryPort)
                  << QStringLiteral("udp %1:%2").arg(w.Address.toString()).arg(raw->Unicast->localPort());
        m_udp.push_back(std::move(bound));
    }
    // Published only when all sockets are open, so other threads don't see the endpoints of a
    // failed attempt.
    QMutexLocker l(&Lock);
    Port = port;
    Endpoints = endpoints;
    return true;
}

// Works on a partly filled or empty set too, and may be called twice, as happens when a start
// fails. Port keeps its last value.
void TLanEngine::Unbind()
{
    for (QTcpServer* s : m_servers)
        delete s;
    m_servers.clear();
    for (auto& b : m_udp) {
        delete b->Listen;
        delete b->Unicast;
    }
    m_udp.clear();
    QMutexLocker l(&Lock);
    Endpoints.clear();
}

// Each connection gets at most one action per tick, since the cases form one chain and their order
// decides which wins.
void TLanEngine::Sweep()
{
    FreeDead();
    const qint64 now = m_clock.elapsed();
    bool changed = false;
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (now - it->second.LastSeen > Config.PeerExpiryMs) {
            it = m_peers.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed)
        PublishPeers();
    for (auto it = m_proven.begin(); it != m_proven.end();)
        it = now - it->second > Config.PeerExpiryMs ? m_proven.erase(it) : std::next(it);
    // An entry whose Until is 0 has no end time set and is not dropped here.
    for (auto it = m_lockouts.begin(); it != m_lockouts.end();)
        it = (it->Until != 0 && now > it->Until) ? m_lockouts.erase(it) : std::next(it);
    for (TConn* c : std::set<TConn*>(m_conns)) {
        if (c->Deadline != 0 && now > c->Deadline) {
            // A pairing that timed out puts the peer back to Seen. A probe of another address
            // leaves the state alone.
            if (c->Outgoing && c->Op == QLatin1String("pair") && !c->Probe)
                SetPeerState(c->ExpectedId, TLanPeer::State::Seen);
            Fail(c, QStringLiteral("The peer did not answer in time."));
        } else if (c->St == TConn::Data && (now - c->LastActivity > Config.StallTimeoutMs ||
                                             (now - c->MarkAt > Config.StallTimeoutMs &&
                                              c->Acked - c->MarkPos < std::min(Config.MinProgressBytes, c->Size - c->MarkPos)))) {
            // No byte, or a trickle: what the stored bytes moved in a whole
            // window, either way.
            if (!c->Outgoing)
                DropPartial(c);
            Fail(c, QStringLiteral("The transfer stalled."));
        } else if (c->St == TConn::Data && now - c->MarkAt > Config.StallTimeoutMs) {
            // Reached only when the window brought enough progress, so the next window is measured
            // from here.
            c->MarkPos = c->Acked;
            c->MarkAt = now;
        } else if ((c->St == TConn::Confirm || c->St == TConn::Done) &&
                   now - c->LastActivity > Config.StallTimeoutMs) {
            // The last argument keeps Fail from telling the peer, unlike the two cases above.
            Fail(c, QStringLiteral("The peer did not answer in time."), false);
        }
    }
}

}  // namespace vantelo::lan
