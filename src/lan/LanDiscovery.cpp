// Discovery: queries, answers, the peer list and when pairing starts.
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

// Broadcast counts m_burst down: the call here leaves 3, and the fourth brings it to 0 and sets
// the steady interval.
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
    // Remembered because OnAnswer takes only answers that echo a recent nonce, which shows that
    // their sender received the query. One nonce serves all sockets of this round, and the 16
    // newest are kept.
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
        // One byte over the limit is asked for, so an oversized datagram shows as too long instead
        // of being cut to a length that looks right.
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
    // 0.02 tokens per millisecond: 100 ms of quiet adds 2, and the cap of 20 is the largest burst.
    // Both budgets refill from the same clock, so both are updated before it moves on.
    m_replyTokens = std::min(20.0, m_replyTokens + double(now - m_replyClock) * 0.02);  // 20 a second
    m_trustedReplyTokens = std::min(20.0, m_trustedReplyTokens + double(now - m_replyClock) * 0.02);
    m_replyClock = now;
    // A trusted id is limited apart from strangers, so that a flood of
    // strangers cannot keep the peers we know from finding us.
    const bool trusted = m_trust.contains(id);
    double& tokens = trusted ? m_trustedReplyTokens : m_replyTokens;
    if (tokens < 1)
        return false;
    // On top of the shared budget each source gets 5 replies per window of about a second; ids and
    // addresses share the map, kept apart by the prefix. A refusal here costs no token, so one
    // noisy source does not drain the budget for the others.
    auto& [count, since] = m_replyPerSource[trusted ? QStringLiteral("id ") + id : from];
    if (now - since > 1000) {
        count = 0;
        since = now;
    }
    if (++count > 5)
        return false;
    // Bounds the map at the price of restarting every source's count; count and since refer into
    // it and must not be used after the clear.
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
    // An answer larger than the query is not sent, so a query with a false sender address cannot
    // draw more bytes to that address than it cost.
    const QByteArray bytes = EncodeDatagram(a, 0);
    if (bytes.size() <= size)
        bound->Unicast->writeDatagram(bytes, from, fromPort);
    // A newcomer: ask back soon so it is seen here too.
    const qint64 now = m_clock.elapsed();
    // A query alone lists nobody; the peer enters m_peers by answering a query from here. The 500
    // ms gap keeps a run of newcomers from causing a broadcast each.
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
    // Proven only by a connection of its own: its address, not its port, is known.
    const auto provenFrom = m_provenFrom.find(d.Id);
    if (known == m_provenAt.end() && provenFrom != m_provenFrom.end() && provenFrom->second != address) {
        // An answer from an address other than the proven one neither lists nor updates the peer;
        // for a listed one it starts at most a probe every 3 s.
        if (it != m_peers.end() && now - it->second.LastProbe >= 3000)
            StartProbe(it->second, address, d.Port);
        return;
    }
    if (it == m_peers.end()) {
        if (int(m_peers.size()) >= Config.MaxPeers)
            return;
        // Without a proven address the record stays blank apart from its id, so the comparison
        // further down sees a change, fills it in and publishes it.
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
    // LastSeen of an already listed peer is not refreshed on this path, so an answer from
    // elsewhere does not make the listed address look alive.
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
    // A recent proof stands in for a new connection, even one recorded before the peer was listed.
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
        // Milliseconds over 10000: 25 s of quiet adds 2.5 tokens, up to 8. The 3 s wait is checked
        // earlier, so a retry that comes too soon costs no token.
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

// Connects as StartPair does, but to the candidate address and with Probe set; the peer's state
// and listed address are left alone here.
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
    // Recorded even when the peer is not listed, so MaybePair can use it once the peer appears.
    m_proven[id] = m_clock.elapsed();
    auto it = m_peers.find(id);
    if (it == m_peers.end())
        return;
    const QString user = UserFromProfile(profile);
    // When another id already holds this user name, the peer waits in NewKey, with the old id
    // beside it, until DoConfirmTrust. An id already in m_trust skips this.
    if (!m_trust.contains(id) && !user.isEmpty()) {
        for (auto t = m_trust.cbegin(); t != m_trust.cend(); ++t)
            if (t.value() == user) {
                SetPeerState(id, TLanPeer::State::NewKey, t.key());
                return;
            }
    }
    // The contains test matters for an empty user name, which equals the default that value gives
    // for an absent id.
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
    // Runs when control returns to the event loop, so several changes in a row give one list and
    // one signal, and the list holds them all. The signal is emitted outside Lock, so a directly
    // connected slot can take Lock.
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
    // Loops over a copy, so CloseConn may change m_conns. Probes carry the same Op and are closed
    // too.
    for (TConn* c : std::set<TConn*>(m_conns))
        if (c->Op == QLatin1String("pair"))
            CloseConn(c);
    m_peers.clear();
    m_proven.clear();
    // For these 10 s MaybePair may pair on the local network without a request for that peer.
    // m_provenAt and m_trust are kept, so a proven peer stays bound to its address.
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
    // Far enough back to pass the 3 s wait even when the clock has just started: at 500 ms the
    // difference is 1000500.
    it->second.LastAttempt = -1000000;
    MaybePair(it->second);
}

void TLanEngine::DoConfirmTrust(const QString& peerId)
{
    auto it = m_peers.find(peerId);
    if (it == m_peers.end() || it->second.Peer.PeerState != TLanPeer::State::NewKey)
        return;
    const QString user = it->second.Peer.UserName;
    // Each id held for this user name is removed before the new one goes in, so the new key
    // replaces the old one and the result is saved once.
    for (auto t = m_trust.begin(); t != m_trust.end();)
        t = t.value() == user ? m_trust.erase(t) : std::next(t);
    m_trust.insert(peerId, user);
    SaveTrust();
    SetPeerState(peerId, TLanPeer::State::Paired);
}

}  // namespace vantelo::lan
