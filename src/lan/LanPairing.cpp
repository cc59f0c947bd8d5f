// Pairing and trust: incoming connections and their limits, the certificate check, the password exchange, lockouts and the trust store.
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

// The slow hash of the password, once per password setting.
void TLanEngine::MakeSecret()
{
    const QString password = Config.EffectivePassword();
    if (m_pake && password == m_pakePassword)
        return;
    m_pake = TPakeSecret::FromPassword(password);
    m_pakePassword = password;
}

bool TLanEngine::OnHello(TConn* c, char type, const QByteArray& bytes)
{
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

bool TLanEngine::OnProof(TConn* c, char type, const QByteArray& bytes)
{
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
    if (m_provenFrom.size() >= 256)
        m_provenFrom.erase(m_provenFrom.begin());
    m_provenFrom[c->RemoteId] = c->Address;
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
