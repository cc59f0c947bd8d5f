#include "lan/TLanEngine.h"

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

class TServer : public QTcpServer {
public:
    explicit TServer(TLanEngine* engine) : QTcpServer(engine), m_engine(engine) {}

protected:
    void incomingConnection(qintptr handle) override { m_engine->IncomingConnection(handle); }

private:
    TLanEngine* m_engine;
};

QString AddressText(const QHostAddress& a)
{
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : a.toString();
}

QString Hex(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }

const char* const kPartPrefix = ".vantelo-part-";
const char* const kOfferPrefix = ".vantelo-offer-";

}  // namespace

// One TLS connection, either way.
struct TConn {
    // Store: the receiver has the trailer and waits for the last block on disk.
    enum Stage { Tls, Hello, Proof, Header, Ready, Start, Data, Store, Confirm, Done };
    quint64 Serial = 0;
    TTlsChannel* Socket = nullptr;
    bool Outgoing = false;
    Stage St = Tls;
    QString Address;
    QString Op;  // "pair" or "send"
    QString RemoteId, RemoteProfile, RemoteManager;
    std::unique_ptr<TSpake2> Pake;
    bool Authed = false;   // the password exchange succeeded
    bool Guessed = false;  // incoming: our share and MAC went out, the peer's MAC did not come yet
    bool Probe = false;    // outgoing pair to another address of a proven peer
    quint16 Port = 0;
    QByteArray In;
    qint64 Deadline = 0;
    qint64 LastActivity = 0;
    bool Closed = false;
    // Sending.
    quint64 TransferId = 0;
    QString ExpectedId;
    std::unique_ptr<QFile> File;
    std::unique_ptr<TFileSource> Source;  // after File: it reads File's descriptor
    QByteArray Memory;
    bool InMemory = false;
    QString Kind, Description, Name;
    QString ResumeKey;
    qint64 Size = 0, Pos = 0, Moved = 0;
    qint64 Acked = 0;  // sending: what the receiver has stored; receiving: what was acknowledged
    qint64 LastProgress = 0;
    qint64 LastReported = -1;
    TSha256 Hash;
    bool Reported = false;
    // Receiving.
    int Dir = -1, Fd = -1;
    QString PartName;
    std::unique_ptr<TFileSink> Sink;
    qint64 FrameLeft = 0;  // payload bytes of the current data frame still to come
    QByteArray Digest;     // the sender's, from the trailer
    bool Counted = false;  // holds a place in m_receiving
};

TLanEngine::TLanEngine(TLanService* service) : m_service(service)
{
    m_clock.start();
    // Members, but children too, so that they move with the engine's thread.
    m_announce.setParent(this);
    m_sweep.setParent(this);
    m_offerTimer.setParent(this);
    connect(&m_announce, &QTimer::timeout, this, &TLanEngine::Broadcast);
    connect(&m_sweep, &QTimer::timeout, this, &TLanEngine::Sweep);
    m_offerTimer.setSingleShot(true);
    connect(&m_offerTimer, &QTimer::timeout, this, [this] {
        if (!m_offers.empty())
            DoAnswer(m_offers.front().Id, false);
    });
}

TLanEngine::~TLanEngine()
{
    StopHandshakes();
    FreeDead();
    FreeTlsContext(m_tls);
}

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

bool TLanEngine::DoStart(const TLanConfig& config, QString* error)
{
    const QString problem = config.Check();
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    if (!LoadOrCreateIdentity(config.ConfigFolder, &m_identity, error))
        return false;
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
        Profile = QStringLiteral("MediaPlayer1:") + (user.isEmpty() ? number : user + QLatin1Char(' ') + number);
    }
    MakeSecret();
    LoadTrust();
    CleanLeftovers();
    // Stored files are private until accepted; then they get the mode any
    // new file of the user's would get. The umask is read, not set: other
    // threads may be creating files.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                m_fileMode = 0666 & ~mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    if (!Bind(error)) {
        Unbind();
        return false;
    }
    m_sweep.start(250);
    {
        QMutexLocker l(&Lock);
        Running = true;
    }
    BurstAnnounce();
    return true;
}

void TLanEngine::DoStop()
{
    StopHandshakes();
    m_sweep.stop();
    m_announce.stop();
    m_offerTimer.stop();
    for (TConn* c : std::set<TConn*>(m_conns)) {
        if (c->Outgoing && c->Op == QLatin1String("send"))
            Finish(c, false, QStringLiteral("Sharing was stopped."));
        CloseConn(c);
    }
    Unbind();
    for (TTlsChannel* s : findChildren<TTlsChannel*>())
        delete s;
    FreeDead();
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
        if (user != old.UserName.trimmed()) {
            const QString number = QString::number(QRandomGenerator::global()->bounded(150));
            Profile = QStringLiteral("MediaPlayer1:") + (user.isEmpty() ? number : user + QLatin1Char(' ') + number);
        }
    }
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
        Unbind();
        if (!Bind(error)) {
            Unbind();
            return false;
        }
    }
    if (old.EffectivePassword() != config.EffectivePassword())
        MakeSecret();
    if (rebind || old.EffectivePassword() != config.EffectivePassword())
        DoFindList();
    return true;
}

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
        if (w.Broadcast.isNull())
            continue;
        auto bound = std::make_unique<Bound>();
        bound->Broadcast = w.Broadcast;
        bound->Listen = new QUdpSocket(this);
        bound->Unicast = new QUdpSocket(this);
        if (!bound->Listen->bind(w.Broadcast, cfg.DiscoveryPort,
                                 QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) ||
            !bound->Unicast->bind(w.Address, 0)) {
            *error = QStringLiteral("Cannot use the discovery port %1 on %2.").arg(cfg.DiscoveryPort).arg(w.Address.toString());
            delete bound->Listen;
            delete bound->Unicast;
            return false;
        }
        Bound* raw = bound.get();
        connect(raw->Listen, &QUdpSocket::readyRead, this, [this, raw] { ReadDatagrams(raw->Listen, raw); });
        connect(raw->Unicast, &QUdpSocket::readyRead, this, [this, raw] { ReadDatagrams(raw->Unicast, raw); });
        endpoints << QStringLiteral("udp %1:%2").arg(w.Broadcast.toString()).arg(cfg.DiscoveryPort)
                  << QStringLiteral("udp %1:%2").arg(w.Address.toString()).arg(raw->Unicast->localPort());
        m_udp.push_back(std::move(bound));
    }
    QMutexLocker l(&Lock);
    Port = port;
    Endpoints = endpoints;
    return true;
}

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

// ---- Discovery -----------------------------------------------------------

void TLanEngine::BurstAnnounce()
{
    // A few quick queries so that peers are found within a second or two,
    // then the steady interval.
    m_burst = 4;
    Broadcast();
    m_announce.start(300);
}

void TLanEngine::Broadcast()
{
    if (m_burst > 0 && --m_burst == 0)
        m_announce.start(std::max(200, Config.AnnounceIntervalMs));
    const qint64 now = m_clock.elapsed();
    TDatagram d;
    d.Query = true;
    d.Id = Id;
    d.Manager = QString::fromLatin1(kManagerText);
    d.Profile = Profile;
    d.Port = Port;
    d.Nonce = RandomBytes(kNonceSize);
    m_nonces.emplace_back(d.Nonce, now);
    while (m_nonces.size() > 16)
        m_nonces.pop_front();
    const QByteArray bytes = EncodeDatagram(d, kQuerySize);
    for (auto& b : m_udp)
        b->Unicast->writeDatagram(bytes, b->Broadcast, Config.DiscoveryPort);
}

void TLanEngine::ReadDatagrams(QUdpSocket* socket, Bound* bound)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram dg = socket->receiveDatagram(kMaxDatagram + 1);
        TDatagram d;
        if (!DecodeDatagram(dg.data(), &d) || d.Id == Id)
            continue;
        if (d.Query)
            OnQuery(d, dg.senderAddress(), quint16(dg.senderPort()), int(dg.data().size()), bound);
        else if (socket == bound->Unicast)
            OnAnswer(d, dg.senderAddress());
    }
}

bool TLanEngine::AllowReply(const QString& from, const QString& id)
{
    const qint64 now = m_clock.elapsed();
    m_replyTokens = std::min(20.0, m_replyTokens + double(now - m_replyClock) * 0.02);  // 20 a second
    m_trustedReplyTokens = std::min(20.0, m_trustedReplyTokens + double(now - m_replyClock) * 0.02);
    m_replyClock = now;
    // A trusted id is limited apart from strangers, so that a flood of
    // strangers cannot keep the peers we know from finding us.
    const bool trusted = m_trust.contains(id);
    double& tokens = trusted ? m_trustedReplyTokens : m_replyTokens;
    if (tokens < 1)
        return false;
    auto& [count, since] = m_replyPerSource[trusted ? QStringLiteral("id ") + id : from];
    if (now - since > 1000) {
        count = 0;
        since = now;
    }
    if (++count > 5)
        return false;
    if (m_replyPerSource.size() > 256)
        m_replyPerSource.clear();
    tokens -= 1;
    return true;
}

void TLanEngine::OnQuery(const TDatagram& q, const QHostAddress& from, quint16 fromPort, int size, Bound* bound)
{
    const QString source = AddressText(from);
    if (!AllowReply(source, q.Id))
        return;
    TDatagram a;
    a.Query = false;
    a.Id = Id;
    a.Manager = QString::fromLatin1(kManagerText);
    a.Profile = Profile;
    a.Port = Port;
    a.Nonce = RandomBytes(kNonceSize);
    a.Echo = q.Nonce;
    const QByteArray bytes = EncodeDatagram(a, 0);
    if (bytes.size() <= size)
        bound->Unicast->writeDatagram(bytes, from, fromPort);
    // A newcomer: ask back soon so it is seen here too.
    const qint64 now = m_clock.elapsed();
    if (m_peers.find(q.Id) == m_peers.end() && now - m_lastTriggered > 500) {
        m_lastTriggered = now;
        QTimer::singleShot(50, this, &TLanEngine::Broadcast);
    }
}

void TLanEngine::OnAnswer(const TDatagram& d, const QHostAddress& from)
{
    const qint64 now = m_clock.elapsed();
    bool echoed = false;
    for (const auto& [nonce, at] : m_nonces)
        if (now - at <= Config.PeerExpiryMs && SameBytes(nonce, d.Echo))
            echoed = true;
    if (!echoed)
        return;
    const QString address = AddressText(from);
    auto it = m_peers.find(d.Id);
    const auto known = m_provenAt.find(d.Id);
    const bool elsewhere = known != m_provenAt.end() && (known->second.first != address || known->second.second != d.Port);
    if (it == m_peers.end()) {
        if (int(m_peers.size()) >= Config.MaxPeers)
            return;
        PeerRec rec;
        rec.Peer.Id = d.Id;
        if (elsewhere) {
            // Listed where it was proven; the new address is only a candidate.
            rec.Peer.Address = known->second.first;
            rec.Peer.Port = known->second.second;
            rec.Peer.ProfileText = d.Profile;
            rec.Peer.ManagerText = d.Manager;
            rec.Peer.UserName = UserFromProfile(d.Profile);
            rec.LastSeen = now;
        }
        it = m_peers.emplace(d.Id, rec).first;
        if (elsewhere)
            PublishPeers();
    }
    PeerRec& rec = it->second;
    if (elsewhere || (rec.Peer.PeerState == TLanPeer::State::Paired &&
                      (rec.Peer.Address != address || rec.Peer.Port != d.Port))) {
        // Anyone can announce a proven peer's id: its address changes only
        // when a connection there proves the identity.
        if (now - rec.LastProbe >= 3000)
            StartProbe(rec, address, d.Port);
        MaybePair(rec);
        return;
    }
    const bool changed = rec.Peer.Address != address || rec.Peer.Port != d.Port ||
                         rec.Peer.ProfileText != d.Profile || rec.Peer.ManagerText != d.Manager;
    rec.Peer.Address = address;
    rec.Peer.Port = d.Port;
    rec.Peer.ProfileText = d.Profile;
    rec.Peer.ManagerText = d.Manager;
    rec.Peer.UserName = UserFromProfile(d.Profile);
    rec.LastSeen = now;
    if (changed)
        PublishPeers();
    MaybePair(rec);
}

void TLanEngine::MaybePair(PeerRec& rec)
{
    if (rec.Peer.ManagerText != QLatin1String(kManagerText) || rec.Peer.PeerState != TLanPeer::State::Seen)
        return;
    const qint64 now = m_clock.elapsed();
    const auto proven = m_proven.find(rec.Peer.Id);
    if (proven != m_proven.end() && now - proven->second < Config.PeerExpiryMs) {
        Proven(rec.Peer.Id, rec.Peer.ProfileText);
        return;
    }
    // On the local network pairing starts only when asked for.
    if (Config.LocalNetwork && !rec.Wanted && now > m_pairWindowUntil)
        return;
    if (now - rec.LastAttempt < 3000)
        return;
    // Each pairing with a stranger is one online guess for whoever answered
    // discovery, and identities cost nothing: strangers get a budget of
    // their own (8 at once, then one each 10 s). Asked-for pairings are not held.
    if (!rec.Wanted && !m_trust.contains(rec.Peer.Id)) {
        m_strangerTokens = std::min(8.0, m_strangerTokens + double(now - m_strangerClock) / 10000.0);
        m_strangerClock = now;
        if (m_strangerTokens < 1)
            return;
        m_strangerTokens -= 1;
    }
    StartPair(rec);
}

void TLanEngine::StartPair(PeerRec& rec)
{
    rec.LastAttempt = m_clock.elapsed();
    SetPeerState(rec.Peer.Id, TLanPeer::State::Pairing);
    auto* socket = new TTlsChannel(m_tls, this);
    TConn* c = NewConn(socket, true);
    c->Op = QStringLiteral("pair");
    c->ExpectedId = rec.Peer.Id;
    c->Address = rec.Peer.Address;
    c->Port = rec.Peer.Port;
    socket->ConnectTo(rec.Peer.Address, rec.Peer.Port);
}

void TLanEngine::StartProbe(PeerRec& rec, const QString& address, quint16 port)
{
    rec.LastProbe = m_clock.elapsed();
    auto* socket = new TTlsChannel(m_tls, this);
    TConn* c = NewConn(socket, true);
    c->Op = QStringLiteral("pair");
    c->Probe = true;
    c->ExpectedId = rec.Peer.Id;
    c->Address = address;
    c->Port = port;
    socket->ConnectTo(address, port);
}

// `id` proved the password (either way); decides between paired and new key.
void TLanEngine::Proven(const QString& id, const QString& profile)
{
    m_proven[id] = m_clock.elapsed();
    auto it = m_peers.find(id);
    if (it == m_peers.end())
        return;
    const QString user = UserFromProfile(profile);
    if (!m_trust.contains(id) && !user.isEmpty()) {
        for (auto t = m_trust.cbegin(); t != m_trust.cend(); ++t)
            if (t.value() == user) {
                SetPeerState(id, TLanPeer::State::NewKey, t.key());
                return;
            }
    }
    if (m_trust.value(id) != user || !m_trust.contains(id)) {
        m_trust.insert(id, user);
        SaveTrust();
    }
    SetPeerState(id, TLanPeer::State::Paired);
}

void TLanEngine::SetPeerState(const QString& id, TLanPeer::State state, const QString& oldId)
{
    auto it = m_peers.find(id);
    if (it == m_peers.end())
        return;
    if (it->second.Peer.PeerState == state && it->second.Peer.OldId == oldId)
        return;
    it->second.Peer.PeerState = state;
    it->second.Peer.OldId = oldId;
    PublishPeers();
}

void TLanEngine::PublishPeers()
{
    if (m_publishQueued)
        return;
    m_publishQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_publishQueued = false;
        std::vector<TLanPeer> list;
        for (const auto& [id, rec] : m_peers)
            list.push_back(rec.Peer);
        {
            QMutexLocker l(&Lock);
            Snapshot = std::move(list);
        }
        emit m_service->PeersChanged();
    });
}

void TLanEngine::DoFindList()
{
    for (TConn* c : std::set<TConn*>(m_conns))
        if (c->Op == QLatin1String("pair"))
            CloseConn(c);
    m_peers.clear();
    m_proven.clear();
    m_pairWindowUntil = m_clock.elapsed() + 10000;
    PublishPeers();
    BurstAnnounce();
}

void TLanEngine::DoPair(const QString& peerId)
{
    auto it = m_peers.find(peerId);
    if (it == m_peers.end())
        return;
    it->second.Wanted = true;
    if (it->second.Peer.PeerState == TLanPeer::State::Refused)
        it->second.Peer.PeerState = TLanPeer::State::Seen;
    it->second.LastAttempt = -1000000;
    MaybePair(it->second);
}

void TLanEngine::DoConfirmTrust(const QString& peerId)
{
    auto it = m_peers.find(peerId);
    if (it == m_peers.end() || it->second.Peer.PeerState != TLanPeer::State::NewKey)
        return;
    const QString user = it->second.Peer.UserName;
    for (auto t = m_trust.begin(); t != m_trust.end();)
        t = t.value() == user ? m_trust.erase(t) : std::next(t);
    m_trust.insert(peerId, user);
    SaveTrust();
    SetPeerState(peerId, TLanPeer::State::Paired);
}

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
    for (auto it = m_lockouts.begin(); it != m_lockouts.end();)
        it = (it->Until != 0 && now > it->Until) ? m_lockouts.erase(it) : std::next(it);
    for (TConn* c : std::set<TConn*>(m_conns)) {
        if (c->Deadline != 0 && now > c->Deadline) {
            if (c->Outgoing && c->Op == QLatin1String("pair") && !c->Probe)
                SetPeerState(c->ExpectedId, TLanPeer::State::Seen);
            Fail(c, QStringLiteral("The peer did not answer in time."));
        } else if (c->St == TConn::Data && now - c->LastActivity > Config.StallTimeoutMs) {
            if (!c->Outgoing)
                DropPartial(c);
            Fail(c, QStringLiteral("The transfer stalled."));
        } else if ((c->St == TConn::Confirm || c->St == TConn::Done) &&
                   now - c->LastActivity > Config.StallTimeoutMs) {
            Fail(c, QStringLiteral("The peer did not answer in time."), false);
        }
    }
}

// ---- Connections ---------------------------------------------------------

void TLanEngine::IncomingConnection(qintptr handle)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    QHostAddress peer;
    if (::getpeername(int(handle), reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        peer.setAddress(reinterpret_cast<sockaddr*>(&ss));
    const QString address = AddressText(peer);
    // Over the address's rate: closed before any TLS work. The handshake
    // itself runs on its own thread.
    if (!m_handshaker || peer.isNull() || !AllowHandshake(address)) {
        ::close(int(handle));
        return;
    }
    THandshaker* h = m_handshaker;
    QMetaObject::invokeMethod(h, [h, handle, address] { h->Take(handle, address); }, Qt::QueuedConnection);
}

void TLanEngine::Handed(TTlsChannel* channel, const QString& address)
{
    bool running = false;
    {
        QMutexLocker l(&Lock);
        running = Running;
    }
    // No room even after dropping a connection that has not proved anything yet.
    if (!running || !m_handshaker || !MakeRoom(address)) {
        delete channel;
        return;
    }
    channel->setParent(this);
    TConn* c = NewConn(channel, false);
    c->Address = address;
    c->St = TConn::Hello;  // TLS is done
    OnEncrypted(c);
    if (!c->Closed)
        OnReadable(c);  // what came with the end of the handshake
}

bool TLanEngine::AllowHandshake(const QString& address)
{
    const qint64 now = m_clock.elapsed();
    const double rate = Config.HandshakesPerSecond, burst = 2.0 * rate;
    if (!m_handshakes.contains(address) && m_handshakes.size() >= 1024) {
        // Drop the full buckets only: they hold back no one.
        for (auto it = m_handshakes.begin(); it != m_handshakes.end();)
            it = it->Tokens + double(now - it->At) * rate / 1000.0 >= burst ? m_handshakes.erase(it) : std::next(it);
        if (m_handshakes.size() >= 1024)
            return false;
    }
    auto it = m_handshakes.find(address);
    if (it == m_handshakes.end())
        it = m_handshakes.insert(address, Bucket{burst, now});
    it->Tokens = std::min(burst, it->Tokens + double(now - it->At) * rate / 1000.0);
    it->At = now;
    if (it->Tokens < 1)
        return false;
    it->Tokens -= 1;
    return true;
}

// Whether a new connection from `address` fits, dropping the oldest one
// that has not authenticated (of that address first) when it would not.
bool TLanEngine::MakeRoom(const QString& address)
{
    for (int pass = 0; pass < 2; ++pass) {
        int incoming = 0, fromAddress = 0;
        TConn *oldestHere = nullptr, *oldest = nullptr;
        // Those that never sent a byte go first, then those still in TLS: an
        // honest peer speaks at once and is past TLS within milliseconds.
        const auto rank = [](const TConn* x) { return !x->Socket->HeardFrom() ? 0 : x->St == TConn::Tls ? 1 : 2; };
        const auto before = [&](const TConn* x, const TConn* y) {
            return rank(x) != rank(y) ? rank(x) < rank(y) : x->Serial < y->Serial;
        };
        for (TConn* c : m_conns) {
            if (c->Outgoing)
                continue;
            ++incoming;
            const bool here = c->Address == address;
            fromAddress += here;
            if (c->Authed)
                continue;
            if (!oldest || before(c, oldest))
                oldest = c;
            if (here && (!oldestHere || before(c, oldestHere)))
                oldestHere = c;
        }
        TConn* victim = nullptr;
        if (fromAddress >= Config.MaxConnectionsPerAddress)
            victim = oldestHere;
        else if (incoming >= Config.MaxConnections)
            victim = oldestHere ? oldestHere : oldest;
        else
            return true;
        if (!victim)
            return false;
        Fail(victim, QStringLiteral("The peer did not answer in time."), false);
    }
    return false;
}

TConn* TLanEngine::NewConn(TTlsChannel* socket, bool outgoing)
{
    auto* c = new TConn;
    c->Serial = m_nextConn++;
    c->Socket = socket;
    c->Outgoing = outgoing;
    c->Deadline = m_clock.elapsed() + (outgoing ? Config.HandshakeTimeoutMs : Config.AuthTimeoutMs);
    c->LastActivity = m_clock.elapsed();
    m_conns.insert(c);
    connect(socket, &TTlsChannel::Encrypted, this, [this, c] { OnEncrypted(c); });
    connect(socket, &TTlsChannel::ReadyRead, this, [this, c] { OnReadable(c); });
    connect(socket, &TTlsChannel::BytesWritten, this, [this, c] {
        c->LastActivity = m_clock.elapsed();
        if (c->St == TConn::Data && c->Outgoing)
            Pump(c);
    });
    connect(socket, &TTlsChannel::Disconnected, this, [this, c] {
        if (c->Closed)
            return;
        OnReadable(c);
        if (c->Closed)
            return;
        if (c->Outgoing && c->Op == QLatin1String("pair") && c->St != TConn::Done && !c->Probe)
            SetPeerState(c->ExpectedId, TLanPeer::State::Seen);
        Finish(c, false, QStringLiteral("The connection was lost."));
        CloseConn(c);
    });
    connect(socket, &TTlsChannel::Failed, this, [this, c] {
        if (c->Closed)
            return;
        if (c->Outgoing && c->Op == QLatin1String("pair") && c->St != TConn::Done && !c->Probe)
            SetPeerState(c->ExpectedId, TLanPeer::State::Seen);
        Finish(c, false, QStringLiteral("The connection failed: %1").arg(c->Socket->ErrorString()));
        CloseConn(c);
    });
    return c;
}

void TLanEngine::OnEncrypted(TConn* c)
{
    const QByteArray der = c->Socket->PeerCertificateDer();
    const QString fp = FingerprintOfDer(der);
    if (der.isEmpty() || (c->Outgoing && fp != c->ExpectedId)) {
        if (c->Outgoing && c->Op == QLatin1String("pair") && !c->Probe)
            SetPeerState(c->ExpectedId, TLanPeer::State::Refused);
        Fail(c, QStringLiteral("The peer presented another key."), false);
        return;
    }
    c->RemoteId = fp;
    if (!c->Outgoing && LockedOut(c->Address, fp)) {
        Fail(c, QStringLiteral("Too many wrong passwords; try again later."), true);
        return;
    }
    if (!m_pake) {
        Fail(c, QStringLiteral("The sharing password could not be prepared."), true);
        return;
    }
    c->St = TConn::Hello;
    if (c->Outgoing) {
        // We are A: our share goes first, bound to both certificates.
        c->Pake = std::make_unique<TSpake2>(m_pake, TSpake2::A, Id.toLatin1(), fp.toLatin1(), QByteArray(kPakeContext));
        c->Socket->Write(JsonFrame(kHello, QJsonObject{{"id", Id},
                                                       {"mgr", QString::fromLatin1(kManagerText)},
                                                       {"prof", Profile},
                                                       {"pake", Hex(c->Pake->Share())},
                                                       {"op", c->Op}}));
    }
}

void TLanEngine::OnReadable(TConn* c)
{
    if (c->Closed)
        return;
    c->LastActivity = m_clock.elapsed();
    TTlsChannel* s = c->Socket;
    while (!c->Closed) {
        if (c->FrameLeft > 0) {
            // Payload goes from the TLS record straight into the file's block.
            qint64 room = 0;
            char* to = c->Sink->Space(&room);
            if (!to) {
                if (c->Sink->Failed()) {
                    DropPartial(c);
                    Fail(c, QStringLiteral("The file could not be written (disk full?)."));
                }
                return;  // OnBlock goes on once a block is free
            }
            const qint64 n = s->Read(to, std::min(room, c->FrameLeft));
            if (n <= 0)
                return;
            c->Sink->Commit(n);
            c->FrameLeft -= n;
            c->Pos += n;
            continue;
        }
        char head[5];
        if (s->Peek(head, 5) < 5)
            return;
        const quint32 len = qFromBigEndian<quint32>(head);
        const char type = head[4];
        if (len < 1 || len > quint32(kMaxDataFrame + 1) || (type != kData && len > quint32(kMaxControlFrame))) {
            Fail(c, QStringLiteral("The peer sent a malformed frame."));
            return;
        }
        if (type == kData && c->St == TConn::Data && !c->Outgoing) {
            if (c->Pos + qint64(len - 1) > c->Size) {
                DropPartial(c);
                Fail(c, QStringLiteral("The peer sent more than it announced."));
                return;
            }
            s->Read(head, 5);
            c->FrameLeft = len - 1;
            continue;
        }
        if (s->Fill(4 + qint64(len)) < 4 + qint64(len))
            return;
        c->In.resize(4 + len);
        if (s->Read(c->In.data(), 4 + len) != 4 + qint64(len)) {
            Fail(c, QStringLiteral("The peer sent a malformed frame."));
            return;
        }
        if (!OnFrame(c, type, c->In.constData() + 5, int(len - 1)))
            return;
    }
}

// The slow hash of the password, once per password setting.
void TLanEngine::MakeSecret()
{
    const QString password = Config.EffectivePassword();
    if (m_pake && password == m_pakePassword)
        return;
    m_pake = TPakeSecret::FromPassword(password);
    m_pakePassword = password;
}

bool TLanEngine::OnFrame(TConn* c, char type, const char* body, int size)
{
    const QByteArray bytes = type == kData ? QByteArray() : QByteArray(body, size);
    if (type == kError) {
        const QString why = DisplayText(QString::fromUtf8(bytes), 200);
        if (c->Outgoing && c->Op == QLatin1String("pair") && !c->Probe) {
            SetPeerState(c->ExpectedId, TLanPeer::State::Refused);
            if (!m_peers.count(c->ExpectedId) || m_peers.at(c->ExpectedId).Peer.PeerState == TLanPeer::State::Refused)
                emit m_service->Notice(QStringLiteral("A peer refused to pair: %1").arg(why));
        }
        Fail(c, QStringLiteral("The peer refused: %1").arg(why), false);
        return false;
    }
    if (type == kAck) {
        if (!c->Outgoing || size != 8 || (c->St != TConn::Data && c->St != TConn::Confirm)) {
            Fail(c, QStringLiteral("The peer sent a malformed frame."));
            return false;
        }
        const qint64 acked = qint64(qFromBigEndian<quint64>(body));
        if (acked < c->Acked || acked > c->Pos) {
            Fail(c, QStringLiteral("The peer acknowledged bytes it was not sent."));
            return false;
        }
        c->Acked = acked;
        c->LastActivity = m_clock.elapsed();
        Progress(c);
        Pump(c);
        return !c->Closed;
    }
    switch (c->St) {
    case TConn::Hello: {
        QJsonObject o;
        if (type != kHello || !ParseJson(bytes, &o)) {
            Fail(c, QStringLiteral("The peer did not greet."));
            return false;
        }
        const QByteArray share = QByteArray::fromHex(o.value("pake").toString().toLatin1());
        if (o.value("id").toString() != c->RemoteId || o.value("mgr").toString() != QLatin1String(kManagerText) ||
            o.value("prof").toString().size() > 200) {
            Fail(c, QStringLiteral("The peer's greeting does not match its key."));
            return false;
        }
        c->RemoteProfile = o.value("prof").toString();
        if (!c->Outgoing) {
            // We are B: answer the share with ours and our MAC. Its check
            // is the peer's one online guess; it counts as a failure until
            // the peer's own MAC comes.
            const QString op = o.value("op").toString();
            if (op != QLatin1String("pair") && op != QLatin1String("send")) {
                Fail(c, QStringLiteral("Unknown request."));
                return false;
            }
            c->Op = op;
            c->Pake = std::make_unique<TSpake2>(m_pake, TSpake2::B, c->RemoteId.toLatin1(), Id.toLatin1(), QByteArray(kPakeContext));
            if (!c->Pake->Finish(share)) {
                Fail(c, QStringLiteral("The peer's greeting does not match its key."));
                return false;
            }
            c->Guessed = true;
            c->Socket->Write(JsonFrame(kHello, QJsonObject{{"id", Id},
                                                           {"mgr", QString::fromLatin1(kManagerText)},
                                                           {"prof", Profile},
                                                           {"pake", Hex(c->Pake->Share())},
                                                           {"conf", Hex(c->Pake->Confirmation())}}));
            c->St = TConn::Proof;
            return true;
        }
        // We are A: our MAC goes out only when the listener's is right, so
        // a listener without the password learns nothing to test offline.
        const QByteArray mac = QByteArray::fromHex(o.value("conf").toString().toLatin1());
        if (!c->Pake->Finish(share) || !c->Pake->CheckPeer(mac)) {
            if (c->Op == QLatin1String("pair") && !c->Probe)
                SetPeerState(c->ExpectedId, TLanPeer::State::Refused);
            Fail(c, QStringLiteral("The peer does not know the sharing password."), false);
            return false;
        }
        c->Authed = true;
        c->Socket->Write(Frame(kProof, c->Pake->Confirmation()));
        c->Pake.reset();
        if (c->Op == QLatin1String("pair")) {
            c->St = TConn::Done;
            if (c->Probe) {
                auto it = m_peers.find(c->RemoteId);
                if (it != m_peers.end()) {
                    it->second.Peer.Address = c->Address;
                    it->second.Peer.Port = c->Port;
                    PublishPeers();
                }
            }
            if (m_provenAt.size() >= 256)
                m_provenAt.erase(m_provenAt.begin());
            m_provenAt[c->RemoteId] = {c->Address, c->Port};
            Proven(c->RemoteId, c->RemoteProfile);
            CloseConn(c);
            return false;
        }
        if (m_provenAt.size() >= 256)
            m_provenAt.erase(m_provenAt.begin());
        m_provenAt[c->RemoteId] = {c->Address, c->Port};
        // Sending: the header.
        c->Deadline = m_clock.elapsed() + Config.HandshakeTimeoutMs;
        c->Socket->Write(JsonFrame(kHeader, QJsonObject{{"kind", c->Kind},
                                                        {"desc", c->Description},
                                                        {"name", c->Name},
                                                        {"size", double(c->Size)},
                                                        {"key", c->ResumeKey}}));
        c->St = TConn::Ready;
        return true;
    }
    case TConn::Proof: {
        if (c->Outgoing || type != kProof) {
            Fail(c, QStringLiteral("The peer did not prove the password."));
            return false;
        }
        const bool right = c->Pake->CheckPeer(bytes);
        c->Pake.reset();
        c->Guessed = false;
        if (!right) {
            RecordFailure(c->Address, c->RemoteId);
            c->Socket->Write(Frame(kError, QByteArrayLiteral("wrong password")));
            Fail(c, QStringLiteral("wrong password"), false);
            return false;
        }
        c->Authed = true;
        m_lockouts.remove(QStringLiteral("id ") + c->RemoteId);
        Proven(c->RemoteId, c->RemoteProfile);
        c->Deadline = m_clock.elapsed() + Config.HandshakeTimeoutMs;
        if (c->Op == QLatin1String("pair")) {
            c->St = TConn::Done;
            c->Deadline = 0;
            return true;
        }
        c->St = TConn::Header;
        return true;
    }
    case TConn::Header: {
        QJsonObject o;
        if (type != kHeader || !ParseJson(bytes, &o)) {
            Fail(c, QStringLiteral("The peer sent no header."));
            return false;
        }
        return OnHeader(c, o);
    }
    case TConn::Ready: {
        QJsonObject o;
        if (type != kReady || !ParseJson(bytes, &o)) {
            Fail(c, QStringLiteral("The peer did not answer the header."));
            return false;
        }
        if (o.contains("error")) {
            Fail(c, DisplayText(o.value("error").toString(), 200), false);
            return false;
        }
        qint64 offset = qint64(o.value("offset").toDouble(0));
        if (offset < 0 || offset > c->Size || offset % kResumeChunk != 0)
            offset = 0;
        c->Hash.Reset();
        if (offset > 0) {
            // Resume only when the bytes it holds are ours.
            if (c->InMemory) {
                c->Hash.Add(c->Memory.constData(), offset);
            } else {
                c->File->seek(0);
                QByteArray buf(1 << 20, '\0');
                qint64 left = offset;
                while (left > 0) {
                    const qint64 n = c->File->read(buf.data(), std::min<qint64>(left, buf.size()));
                    if (n <= 0)
                        break;
                    c->Hash.Add(buf.constData(), n);
                    left -= n;
                }
                if (left > 0)
                    offset = 0;
            }
            if (offset == 0 || Hex(c->Hash.Peek()) != o.value("prefix").toString()) {
                offset = 0;
                c->Hash.Reset();
            }
        }
        if (!c->InMemory) {
            const quint64 serial = c->Serial;
            c->Source = std::make_unique<TFileSource>(c->File->handle(), offset, c->Size, &c->Hash, [this, serial] {
                QMetaObject::invokeMethod(this, [this, serial] { OnBlock(serial); }, Qt::QueuedConnection);
            });
        }
        c->Pos = offset;
        c->Acked = offset;
        c->Socket->Write(JsonFrame(kStart, QJsonObject{{"offset", double(offset)}}));
        c->St = TConn::Data;
        c->Deadline = 0;
        Pump(c);
        return !c->Closed;
    }
    case TConn::Start: {
        QJsonObject o;
        if (type != kStart || !ParseJson(bytes, &o)) {
            Fail(c, QStringLiteral("The peer did not start."));
            return false;
        }
        return OnStart(c, o);
    }
    case TConn::Data:
        if (type == kTrailer)
            return OnTrailer(c, bytes);
        Fail(c, QStringLiteral("The peer sent a malformed frame."));
        return false;
    case TConn::Confirm: {
        QJsonObject o;
        if (type != kConfirm || !ParseJson(bytes, &o)) {
            Fail(c, QStringLiteral("The peer did not confirm."));
            return false;
        }
        const bool ok = o.value("ok").toBool();
        Finish(c, ok, ok ? QString() : QStringLiteral("The peer did not receive the file: %1")
                                             .arg(DisplayText(o.value("msg").toString(), 200)));
        CloseConn(c);
        return false;
    }
    default:
        Fail(c, QStringLiteral("The peer sent an unexpected frame."));
        return false;
    }
}

int TLanEngine::OpenDownloadFolder() const
{
    const QString folder = Config.DownloadFolder;
    if (folder.isEmpty())
        return -1;
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool TLanEngine::OnHeader(TConn* c, const QJsonObject& o)
{
    const QString kind = o.value("kind").toString();
    QString name, description;
    const QByteArray rawName = o.value("name").toString().toUtf8();
    QString why;
    const double sizeValue = o.value("size").toDouble(-1);
    const qint64 size = qint64(sizeValue);
    const qint64 limit = kind == QLatin1String("Picture") ? std::min(Config.MaxPictureSize, Config.MaxFileSize)
                                                          : Config.MaxFileSize;
    if (kind != QLatin1String("File") && kind != QLatin1String("Picture"))
        why = QStringLiteral("an unknown kind");
    else if (!o.value("name").isString())
        why = QStringLiteral("no file name");
    if (why.isEmpty())
        why = CheckFileName(rawName, &name);
    if (why.isEmpty())
        why = CheckDescription(o.value("desc").toString().toUtf8(), &description);
    if (why.isEmpty() && (sizeValue < 0 || sizeValue != double(size)))
        why = QStringLiteral("no size");
    if (why.isEmpty() && size > limit)
        why = QStringLiteral("a file larger than the transfer limit");
    // The partial file is found again by the header's hash when the same
    // file is sent again after an interruption.
    const QByteArray key = Sha256((c->RemoteId + QLatin1Char('\n') + kind + QLatin1Char('\n') + name +
                                   QLatin1Char('\n') + QString::number(size) + QLatin1Char('\n') + description +
                                   QLatin1Char('\n') + o.value("key").toString())
                                      .toUtf8());
    const QString partName = QString::fromLatin1(kPartPrefix) + Hex(key.left(16));
    if (why.isEmpty() && m_receiving.count(c->RemoteId)) {
        // The same file again: the sender gave up on the old connection
        // before we saw it end, and resumes from what it left.
        for (TConn* k : std::set<TConn*>(m_conns))
            if (k != c && !k->Outgoing && k->Counted && k->RemoteId == c->RemoteId && k->PartName == partName &&
                k->St != TConn::Store)
                CloseConn(k);
        if (m_receiving.count(c->RemoteId))
            why = QStringLiteral("another transfer from the same peer is running");
    }
    if (why.isEmpty()) {
        const QString user = UserFromProfile(c->RemoteProfile);
        if (!m_trust.contains(c->RemoteId) && !user.isEmpty())
            for (auto t = m_trust.cbegin(); t != m_trust.cend(); ++t)
                if (t.value() == user)
                    why = QStringLiteral("a new key that was not confirmed");
    }
    if (why.isEmpty()) {
        c->Dir = OpenDownloadFolder();
        if (c->Dir < 0)
            why = QStringLiteral("no download folder");
    }
    if (!why.isEmpty()) {
        c->Socket->Write(JsonFrame(kReady, QJsonObject{{"error", QStringLiteral("Refused: %1.").arg(why)}}));
        emit m_service->Notice(QStringLiteral("A transfer was refused: %1.").arg(why));
        Fail(c, why, false);
        return false;
    }
    c->Kind = kind;
    c->Name = name;
    c->Description = description;
    c->Size = size;
    m_receiving.insert(c->RemoteId);
    c->Counted = true;
    c->PartName = partName;
    const QByteArray part = QFile::encodeName(c->PartName);
    qint64 held = 0;
    c->Fd = ::openat(c->Dir, part.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (c->Fd >= 0) {
        struct stat st {};
        if (::fstat(c->Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            ::close(c->Fd);
            c->Fd = -1;
            ::unlinkat(c->Dir, part.constData(), 0);
        } else {
            held = std::min<qint64>(st.st_size, size) / kResumeChunk * kResumeChunk;
        }
    }
    if (c->Fd < 0)
        c->Fd = ::openat(c->Dir, part.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (c->Fd < 0) {
        c->Socket->Write(JsonFrame(kReady, QJsonObject{{"error", QStringLiteral("Refused: cannot write.")}}));
        Fail(c, QStringLiteral("cannot write"), false);
        return false;
    }
    struct statvfs vfs {};
    if (::fstatvfs(c->Fd, &vfs) == 0 && qint64(vfs.f_bavail) * qint64(vfs.f_frsize) < size - held) {
        c->Socket->Write(JsonFrame(kReady, QJsonObject{{"error", QStringLiteral("Refused: not enough free space.")}}));
        emit m_service->Notice(QStringLiteral("A transfer was refused: not enough free space."));
        DropPartial(c);
        Fail(c, QStringLiteral("not enough free space"), false);
        return false;
    }
    c->Hash.Reset();
    if (held > 0) {
        QByteArray buf(1 << 20, '\0');
        qint64 done = 0;
        while (done < held) {
            const ssize_t n = ::pread(c->Fd, buf.data(), size_t(std::min<qint64>(held - done, buf.size())), done);
            if (n <= 0)
                break;
            c->Hash.Add(buf.constData(), n);
            done += n;
        }
        if (done != held) {
            held = 0;
            c->Hash.Reset();
        }
    }
    c->Pos = held;
    c->Socket->Write(JsonFrame(kReady, QJsonObject{{"offset", double(held)}, {"prefix", Hex(c->Hash.Peek())}}));
    c->St = TConn::Start;
    return true;
}

bool TLanEngine::OnStart(TConn* c, const QJsonObject& o)
{
    const qint64 offset = qint64(o.value("offset").toDouble(-1));
    if (offset != 0 && offset != c->Pos) {
        DropPartial(c);
        Fail(c, QStringLiteral("The peer asked for a wrong offset."));
        return false;
    }
    if (offset == 0) {
        c->Hash.Reset();
        c->Pos = 0;
    }
    c->Acked = c->Pos;
    if (::ftruncate(c->Fd, offset) != 0 || ::lseek(c->Fd, offset, SEEK_SET) != offset) {
        DropPartial(c);
        Fail(c, QStringLiteral("cannot write"));
        return false;
    }
    const quint64 serial = c->Serial;
    c->Sink = std::make_unique<TFileSink>(c->Fd, offset, &c->Hash, [this, serial] {
        QMetaObject::invokeMethod(this, [this, serial] { OnBlock(serial); }, Qt::QueuedConnection);
    });
    if (c->Sink->Failed()) {
        DropPartial(c);
        Fail(c, QStringLiteral("cannot write"));
        return false;
    }
    c->Deadline = 0;
    c->St = TConn::Data;
    return true;
}

bool TLanEngine::OnTrailer(TConn* c, const QByteArray& digest)
{
    if (c->Outgoing)
        return false;
    if (c->Pos != c->Size) {
        const QString why = QStringLiteral("fewer bytes than announced");
        c->Socket->Write(JsonFrame(kConfirm, QJsonObject{{"ok", false}, {"msg", why}}));
        emit m_service->Notice(QStringLiteral("A received file was discarded: %1.").arg(why));
        DropPartial(c);
        Fail(c, why, false);
        return false;
    }
    // The answer waits for the last block to be on disk (OnBlock).
    c->Digest = digest;
    c->St = TConn::Store;
    c->Sink->Finish();
    return true;
}

// A worker of a transfer finished a block. Sending: send on. Receiving:
// acknowledge, read on, or finish.
void TLanEngine::OnBlock(quint64 serial)
{
    TConn* c = nullptr;
    for (TConn* k : m_conns)
        if (k->Serial == serial)
            c = k;
    if (c && !c->Closed && c->Outgoing) {
        Pump(c);
        return;
    }
    if (!c || c->Closed || !c->Sink)
        return;
    if (c->Sink->Failed()) {
        DropPartial(c);
        Fail(c, QStringLiteral("The file could not be written (disk full?)."));
        return;
    }
    c->LastActivity = m_clock.elapsed();
    const qint64 stored = c->Sink->Stored();
    if (stored - c->Acked >= kResumeChunk || (stored == c->Size && stored != c->Acked)) {
        char ack[8];
        qToBigEndian(quint64(stored), ack);
        c->Socket->Write(Frame(kAck, QByteArray(ack, 8)));
        c->Acked = stored;
    }
    if (c->St == TConn::Store && c->Sink->Finished())
        Received(c);
    else if (c->St == TConn::Data)
        OnReadable(c);
}

// Every byte is on disk: check the hash, move the file aside and confirm.
void TLanEngine::Received(TConn* c)
{
    const QByteArray digest = c->Sink->Digest();
    c->Sink.reset();
    if (!SameBytes(digest, c->Digest)) {
        const QString why = QStringLiteral("the SHA-256 does not match");
        c->Socket->Write(JsonFrame(kConfirm, QJsonObject{{"ok", false}, {"msg", why}}));
        emit m_service->Notice(QStringLiteral("A received file was discarded: %1.").arg(why));
        DropPartial(c);
        Fail(c, why, false);
        return;
    }
    const QString offerName = QString::fromLatin1(kOfferPrefix) + Hex(RandomBytes(8));
    ::close(c->Fd);
    c->Fd = -1;
    if (::renameat(c->Dir, QFile::encodeName(c->PartName).constData(), c->Dir,
                   QFile::encodeName(offerName).constData()) != 0) {
        c->Socket->Write(JsonFrame(kConfirm, QJsonObject{{"ok", false}, {"msg", "cannot store"}}));
        DropPartial(c);
        Fail(c, QStringLiteral("cannot store"), false);
        return;
    }
    c->PartName.clear();
    c->Socket->Write(JsonFrame(kConfirm, QJsonObject{{"ok", true}}));
    c->St = TConn::Done;
    c->LastActivity = m_clock.elapsed();
    const QString folder = Config.DownloadFolder;
    const QString tempPath = QDir(folder).filePath(offerName);
    const QString peerName = UserFromProfile(c->RemoteProfile);
    if (c->Kind == QLatin1String("Picture")) {
        QByteArray data;
        const int fd = ::openat(c->Dir, QFile::encodeName(offerName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            data.resize(c->Size);
            qint64 got = 0;
            while (got < c->Size) {
                const ssize_t n = ::read(fd, data.data() + got, size_t(c->Size - got));
                if (n <= 0)
                    break;
                got += n;
            }
            data.resize(got);
            ::close(fd);
        }
        ::unlinkat(c->Dir, QFile::encodeName(offerName).constData(), 0);
        emit m_service->PictureReceived(c->RemoteId, c->Description, data);
    } else {
        TLanOffer offer;
        offer.Id = m_nextOffer++;
        offer.PeerId = c->RemoteId;
        offer.PeerName = peerName;
        offer.Kind = c->Kind;
        offer.Description = c->Description;
        offer.FileName = c->Name;
        offer.Size = c->Size;
        offer.TempPath = tempPath;
        QueueOffer(offer);
    }
    m_receiving.erase(c->RemoteId);
    c->Counted = false;
}

void TLanEngine::Pump(TConn* c)
{
    if (c->Closed || c->St != TConn::Data || !c->Outgoing)
        return;
    constexpr qint64 kWindow = 4 << 20;
    static thread_local QByteArray buf;
    while (c->Pos < c->Size && c->Pos - c->Acked < kAckWindow && c->Socket->BytesToWrite() < kWindow) {
        qint64 n;
        if (c->InMemory) {
            n = std::min<qint64>(kMaxDataFrame, c->Size - c->Pos);
            buf.resize(n + 5);
            qToBigEndian(quint32(n + 1), buf.data());
            buf[4] = kData;
            std::memcpy(buf.data() + 5, c->Memory.constData() + c->Pos, size_t(n));
            c->Hash.Add(buf.constData() + 5, n);
            c->Socket->Write(buf);
        } else {
            qint64 bytes = 0;
            const char* frame = c->Source->Next(&bytes, &n);
            if (!frame) {
                if (c->Source->Failed())
                    Fail(c, QStringLiteral("The file could not be read."));
                return;  // OnBlock goes on when the reader has the next block
            }
            c->Socket->Write(frame, bytes);
            c->Source->Done();
        }
        c->Pos += n;
        c->Moved += n;
    }
    Progress(c);
    const qint64 now = m_clock.elapsed();
    if (c->Pos == c->Size) {
        c->Socket->Write(Frame(kTrailer, c->InMemory ? c->Hash.Final() : c->Source->Digest()));
        c->Source.reset();
        c->St = TConn::Confirm;
        c->LastActivity = now;
    }
}

// Progress counts what the receiver has stored, not what is in flight.
void TLanEngine::Progress(TConn* c)
{
    const qint64 now = m_clock.elapsed();
    if (c->Acked != c->LastReported && (now - c->LastProgress >= 100 || c->Acked == c->Size || c->LastReported < 0)) {
        c->LastProgress = now;
        c->LastReported = c->Acked;
        emit m_service->TransferProgress(c->TransferId, c->Acked, c->Size);
    }
}

void TLanEngine::Fail(TConn* c, const QString& message, bool tellPeer)
{
    if (c->Closed)
        return;
    if (tellPeer && c->Socket->IsEncrypted())
        c->Socket->Write(Frame(kError, message.toUtf8().left(200)));
    Finish(c, false, message);
    CloseConn(c);
}

void TLanEngine::Finish(TConn* c, bool ok, const QString& message)
{
    if (!c->Outgoing || c->TransferId == 0 || c->Reported)
        return;
    c->Reported = true;
    emit m_service->TransferFinished(c->TransferId, ok, message);
}

void TLanEngine::DropPartial(TConn* c)
{
    c->Sink.reset();
    if (c->Fd >= 0) {
        ::close(c->Fd);
        c->Fd = -1;
    }
    if (c->Dir >= 0 && !c->PartName.isEmpty())
        ::unlinkat(c->Dir, QFile::encodeName(c->PartName).constData(), 0);
    c->PartName.clear();
}

void TLanEngine::CloseConn(TConn* c)
{
    if (c->Closed)
        return;
    c->Closed = true;
    c->Sink.reset();
    c->Source.reset();
    if (c->Fd >= 0) {
        // Cut off mid-way: the partial file stays for a resume; an empty one goes.
        struct stat st {};
        const bool empty = ::fstat(c->Fd, &st) == 0 && st.st_size == 0;
        ::close(c->Fd);
        c->Fd = -1;
        if (empty && !c->PartName.isEmpty())
            ::unlinkat(c->Dir, QFile::encodeName(c->PartName).constData(), 0);
    }
    if (c->Dir >= 0)
        ::close(c->Dir);
    c->Dir = -1;
    if (c->Counted)
        m_receiving.erase(c->RemoteId);
    if (c->Guessed) {
        // The peer had our MAC to check its guess against and left without
        // proving anything: that was a guess too.
        c->Guessed = false;
        RecordFailure(c->Address, c->RemoteId);
    }
    m_conns.erase(c);
    c->Socket->disconnect(this);
    c->Socket->CloseLater(2000);  // lets the last frame (an error, a confirmation) go out
    // Callers up the stack may still look at `c`; it goes at the next sweep.
    m_dead.push_back(c);
}

void TLanEngine::FreeDead()
{
    for (TConn* c : m_dead)
        delete c;
    m_dead.clear();
}

// Identities are locked after LockoutFailures, addresses after five times
// that: on loopback every local process shares one address, and fresh
// identities cost nothing.
void TLanEngine::RecordFailure(const QString& address, const QString& id)
{
    const qint64 now = m_clock.elapsed();
    if (m_lockouts.size() >= 4096)
        return;  // already far past any lockout: the address is locked
    Lockout& byId = m_lockouts[QStringLiteral("id ") + id];
    if (++byId.Failures >= Config.LockoutFailures)
        byId.Until = now + Config.LockoutMs;
    Lockout& byAddress = m_lockouts[QStringLiteral("ip ") + address];
    if (++byAddress.Failures >= 5 * Config.LockoutFailures)
        byAddress.Until = now + Config.LockoutMs;
}

// A locked address still serves the peers we trust.
bool TLanEngine::LockedOut(const QString& address, const QString& id) const
{
    const qint64 now = m_clock.elapsed();
    const auto locked = [&](const QString& key) {
        const auto it = m_lockouts.find(key);
        return it != m_lockouts.end() && it->Until != 0 && now <= it->Until;
    };
    return locked(QStringLiteral("id ") + id) || (!m_trust.contains(id) && locked(QStringLiteral("ip ") + address));
}

// ---- Sending -------------------------------------------------------------

void TLanEngine::DoSend(quint64 id, const QString& peerId, const QString& path, const QByteArray& data, bool inMemory,
                        const QString& fileName, const QString& kind, const QString& description)
{
    auto fail = [&](const QString& message) { emit m_service->TransferFinished(id, false, message); };
    const auto it = m_peers.find(peerId);
    if (it == m_peers.end() || it->second.Peer.PeerState != TLanPeer::State::Paired) {
        fail(it != m_peers.end() && it->second.Peer.PeerState == TLanPeer::State::NewKey
                 ? QStringLiteral("The peer has a new key that was not confirmed.")
                 : QStringLiteral("The peer is not paired."));
        return;
    }
    QString checked;
    if (!CheckFileName(fileName.toUtf8(), &checked).isEmpty() || description.toUtf8().size() > kMaxDescriptionBytes ||
        (kind != QLatin1String("File") && kind != QLatin1String("Picture"))) {
        fail(QStringLiteral("The file name or description cannot be sent."));
        return;
    }
    auto* socket = new TTlsChannel(m_tls, this);
    TConn* c = NewConn(socket, true);
    c->Op = QStringLiteral("send");
    c->TransferId = id;
    c->ExpectedId = peerId;
    c->Address = it->second.Peer.Address;
    c->Port = it->second.Peer.Port;
    c->Kind = kind;
    c->Description = description;
    c->Name = fileName;
    c->InMemory = inMemory;
    if (inMemory) {
        c->Memory = data;
        c->Size = data.size();
    } else {
        c->File = std::make_unique<QFile>(path);
        if (!c->File->open(QIODevice::ReadOnly)) {
            Finish(c, false, QStringLiteral("Cannot read %1.").arg(path));
            CloseConn(c);
            return;
        }
        c->Size = c->File->size();
    }
    // Tells the receiver whether a partial file it holds is of this file.
    struct stat st {};
    QByteArray identity = fileName.toUtf8();
    if (inMemory)
        identity += Sha256(data);
    else if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        identity += QByteArray::number(qint64(st.st_ino)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + ':' +
                    QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qint64(st.st_size));
    c->ResumeKey = Hex(Sha256(identity));
    socket->ConnectTo(it->second.Peer.Address, it->second.Peer.Port);
}

void TLanEngine::DoCancel(quint64 id)
{
    for (TConn* c : std::set<TConn*>(m_conns))
        if (c->Outgoing && c->TransferId == id) {
            Finish(c, false, QStringLiteral("Cancelled."));
            CloseConn(c);
        }
}

// ---- Offers ----------------------------------------------------------------

void TLanEngine::QueueOffer(const TLanOffer& offer)
{
    m_offers.push_back(offer);
    AskNext();
}

void TLanEngine::AskNext()
{
    if (m_asking || m_offers.empty())
        return;
    TLanOffer& o = m_offers.front();
    const int dir = OpenDownloadFolder();
    struct stat st {};
    o.ReplacesExisting = dir >= 0 && ::fstatat(dir, QFile::encodeName(o.FileName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (dir >= 0)
        ::close(dir);
    m_asking = true;
    m_offerTimer.start(Config.OfferTimeoutMs);
    emit m_service->OfferReceived(o);
}

void TLanEngine::DoAnswer(quint64 offerId, bool accept)
{
    auto it = std::find_if(m_offers.begin(), m_offers.end(), [&](const TLanOffer& o) { return o.Id == offerId; });
    if (it == m_offers.end())
        return;
    const TLanOffer offer = *it;
    const bool asked = it == m_offers.begin() && m_asking;
    m_offers.erase(it);
    if (asked) {
        m_asking = false;
        m_offerTimer.stop();
    }
    const int dir = OpenDownloadFolder();
    const QByteArray temp = QFile::encodeName(QFileInfo(offer.TempPath).fileName());
    QString finalPath;
    if (dir >= 0 && accept) {
        // rename() replaces a file, or a link, of that name in the folder
        // itself: nothing is written through a link.
        struct stat st {};
        if (::fstatat(dir, QFile::encodeName(offer.FileName).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            emit m_service->Notice(QStringLiteral("\"%1\" is a folder; the received file was not saved.")
                                       .arg(DisplayText(offer.FileName)));
        } else if (::fchmodat(dir, temp.constData(), m_fileMode, 0) == 0 &&
                   ::renameat(dir, temp.constData(), dir, QFile::encodeName(offer.FileName).constData()) == 0) {
            finalPath = QDir(Config.DownloadFolder).filePath(offer.FileName);
        } else {
            emit m_service->Notice(QStringLiteral("The received file could not be saved."));
        }
    }
    if (dir >= 0) {
        if (finalPath.isEmpty())
            ::unlinkat(dir, temp.constData(), 0);
        ::close(dir);
    }
    emit m_service->OfferClosed(offer.Id, !finalPath.isEmpty(), finalPath);
    if (!finalPath.isEmpty())
        emit m_service->FileReceived(offer.PeerId, offer.Description, finalPath);
    AskNext();
}

void TLanEngine::CleanLeftovers()
{
    const int dir = OpenDownloadFolder();
    if (dir < 0)
        return;
    DIR* d = ::fdopendir(::dup(dir));
    if (d) {
        const time_t now = ::time(nullptr);
        while (dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            struct stat st {};
            if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            const bool offer = name.startsWith(kOfferPrefix);
            const bool stalePart = name.startsWith(kPartPrefix) &&
                                   qint64(now - st.st_mtime) * 1000 > Config.PartialKeepMs;
            if (offer || stalePart)
                ::unlinkat(dir, e->d_name, 0);
        }
        ::closedir(d);
    }
    ::close(dir);
}

// ---- Trust store -----------------------------------------------------------

void TLanEngine::LoadTrust()
{
    m_trust.clear();
    QFile f(QDir(Config.ConfigFolder).filePath(QStringLiteral("lan-trusted.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine(4096)).trimmed();
        const QString id = line.section(QLatin1Char('\t'), 0, 0);
        if (IsFingerprint(id))
            m_trust.insert(id, line.section(QLatin1Char('\t'), 1));
    }
}

void TLanEngine::SaveTrust()
{
    QByteArray out;
    for (auto t = m_trust.cbegin(); t != m_trust.cend(); ++t)
        out += t.key().toLatin1() + '\t' + t.value().toUtf8() + '\n';
    const QByteArray path = QFile::encodeName(QDir(Config.ConfigFolder).filePath(QStringLiteral("lan-trusted.txt")));
    const QByteArray tmp = path + ".tmp";
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const bool ok = ::write(fd, out.constData(), size_t(out.size())) == out.size();
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), path.constData()) != 0)
        ::unlink(tmp.constData());
}

}  // namespace vantelo::lan
