// The socket side of TLanService, on its own thread ("lan"). One class,
// its stages in files of their own:
//
//   discovery (LanDiscovery) ── answers ──▶ pairing and trust (LanPairing)
//        incoming TLS: THandshaker's thread ──▶ OnEncrypted ── SPAKE2 ──▶ proven
//   framing (LanFraming): frames of every connection ──▶ receiving (LanReceiving)
//                                                    └──▶ sending (LanSending)
//   receiving ── hash-checked file ──▶ offers (LanOffers) ──▶ the user's answer
#pragma once

#include "lan/LanCrypto.h"
#include "lan/TLanService.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <deque>
#include <map>
#include <set>

class QTcpServer;
class QUdpSocket;
struct ssl_ctx_st;

namespace vantelo::lan {

struct TConn;
class THandshaker;
class TPakeSecret;
class TTlsChannel;

class TLanEngine : public QObject {
    Q_OBJECT
public:
    // The service pointer must not become the QObject parent, because TLanService::Start calls
    // moveToThread and Qt refuses that for an object with a parent.
    explicit TLanEngine(TLanService* service);
    ~TLanEngine() override;

    // Called on the engine's thread.
    bool DoStart(const TLanConfig& config, QString* error);
    // Besides a normal stop, this also runs right after a DoStart that returned false, so it has
    // to cope with an engine that is only partly set up.
    void DoStop();
    bool DoApply(const TLanConfig& config, QString* error);
    void DoFindList();
    void DoPair(const QString& peerId);
    void DoConfirmTrust(const QString& peerId);
    // The service picks the id before posting the call. A file comes with path set, data empty and
    // inMemory false; a buffer comes with path empty and inMemory true, so an empty buffer is
    // still told apart from a file.
    void DoSend(quint64 id, const QString& peerId, const QString& path, const QByteArray& data, bool inMemory,
                const QString& fileName, const QString& kind, const QString& description);
    void DoCancel(quint64 id);
    void DoAnswer(quint64 offerId, bool accept);

    // Read from any thread.
    mutable QMutex Lock;
    std::vector<TLanPeer> Snapshot;
    TLanConfig Config;
    QString Id;
    QString Profile;
    // Kept apart from Config.ListenPort, for which the settings accept 0.
    quint16 Port = 0;
    QStringList Endpoints;
    bool Running = false;

    void IncomingConnection(qintptr handle);
    // A channel whose TLS handshake the handshake thread finished.
    void Handed(TTlsChannel* channel, const QString& address);

private:
    struct PeerRec {
        TLanPeer Peer;
        qint64 LastSeen = 0;
        qint64 LastAttempt = -1000000;
        bool Wanted = false;  // pairing asked for (local network)
        // Another address announced for a proven peer: used only once a
        // connection there proves the same identity.
        qint64 LastProbe = -1000000;
    };
    struct Bound {
        QUdpSocket* Listen = nullptr;
        QUdpSocket* Unicast = nullptr;
        QHostAddress Broadcast;
    };
    struct Bucket {
        double Tokens = 0;
        qint64 At = 0;
    };
    struct Lockout {
        int Failures = 0;
        qint64 Until = 0;
    };

    // ---- Life (TLanEngine.cpp) ----
    bool Bind(QString* error);
    void Unbind();
    void Sweep();
    void StopHandshakes();

    // ---- Discovery (LanDiscovery.cpp) ----
    void Broadcast();
    void BurstAnnounce();
    void ReadDatagrams(QUdpSocket* socket, Bound* bound);
    void OnQuery(const struct TDatagram& d, const QHostAddress& from, quint16 fromPort, int size, Bound* bound);
    void OnAnswer(const struct TDatagram& d, const QHostAddress& from);
    bool AllowReply(const QString& from, const QString& id);
    void MaybePair(PeerRec& rec);
    void StartPair(PeerRec& rec);
    void StartProbe(PeerRec& rec, const QString& address, quint16 port);
    void Proven(const QString& id, const QString& profile);
    void SetPeerState(const QString& id, TLanPeer::State state, const QString& oldId = {});
    void PublishPeers();

    // ---- Pairing and trust (LanPairing.cpp) ----
    bool AllowHandshake(const QString& address);
    bool MakeRoom(const QString& address);
    void OnEncrypted(TConn* c);
    bool OnHello(TConn* c, char type, const QByteArray& bytes);
    bool OnProof(TConn* c, char type, const QByteArray& bytes);
    void MakeSecret();
    void RecordFailure(const QString& address, const QString& id);
    bool LockedOut(const QString& address, const QString& id) const;
    void LoadTrust();  // trust store: fingerprint -> user name
    void SaveTrust();

    // ---- Framing (LanFraming.cpp) ----
    TConn* NewConn(TTlsChannel* socket, bool outgoing);
    void OnReadable(TConn* c);
    bool OnFrame(TConn* c, char type, const char* body, int size);
    void Fail(TConn* c, const QString& message, bool tellPeer = true);
    void Finish(TConn* c, bool ok, const QString& message);
    void CloseConn(TConn* c);
    void FreeDead();
    void HashPrefix(TConn* c, int fd, qint64 bytes, std::function<void(TConn*, std::shared_ptr<TSha256>)> done);

    // ---- Receiving (LanReceiving.cpp) ----
    int OpenDownloadFolder() const;
    bool OnHeader(TConn* c, const QJsonObject& o);
    bool OnStart(TConn* c, const QJsonObject& o);
    bool OnTrailer(TConn* c, const QByteArray& digest);
    void OnBlock(quint64 serial);
    void Received(TConn* c);
    void DropPartial(TConn* c);
    void ReadyToReceive(TConn* c, qint64 held, std::shared_ptr<TSha256> hash);
    void LimitPartials(int dir, const QString& prefix, const QString& keep, qint64 size);

    // ---- Sending (LanSending.cpp) ----
    bool OnReady(TConn* c, char type, const QByteArray& bytes);
    void Pump(TConn* c);
    void Progress(TConn* c);
    bool StartSending(TConn* c, qint64 offset, std::shared_ptr<TSha256> hash);

    // ---- Offers (LanOffers.cpp) ----
    void QueueOffer(const TLanOffer& offer);
    void AskNext();
    void CleanLeftovers();

    // Every field below is owned by the engine's thread (the one DoStart
    // ran on); the public fields above are read from any thread under Lock.

    // Life.
    TLanService* m_service;
    TIdentity m_identity;
    ::ssl_ctx_st* m_tls = nullptr;  // made from the identity at start
    QThread* m_tlsThread = nullptr;       // incoming handshakes ("lan-tls"), while running
    THandshaker* m_handshaker = nullptr;  // lives on m_tlsThread; reached only by posted calls
    std::vector<QTcpServer*> m_servers;
    std::vector<std::unique_ptr<Bound>> m_udp;
    QTimer m_sweep;
    QElapsedTimer m_clock;
    unsigned m_fileMode = 0644;

    // Discovery.
    QTimer m_announce;
    int m_burst = 0;
    std::map<QString, PeerRec> m_peers;
    std::deque<std::pair<QByteArray, qint64>> m_nonces;
    double m_replyTokens = 20;
    double m_trustedReplyTokens = 20;  // trusted peers' queries: not starved by a flood of strangers
    qint64 m_replyClock = 0;
    QHash<QString, std::pair<int, qint64>> m_replyPerSource;
    qint64 m_lastTriggered = -100000;
    qint64 m_pairWindowUntil = 0;
    double m_strangerTokens = 8;  // pairings we start with untrusted ids
    qint64 m_strangerClock = 0;
    bool m_publishQueued = false;

    // Pairing and trust.
    std::map<QString, qint64> m_proven;  // ids that proved the password to us
    // Where each id was last proven by a connection of ours; kept across
    // FindList, so that an answer alone never moves a proven peer.
    std::map<QString, std::pair<QString, quint16>> m_provenAt;
    std::map<QString, QString> m_provenFrom;  // the address an incoming connection proved each id from
    QHash<QString, QString> m_trust;
    QHash<QString, Lockout> m_lockouts;  // "id …" and "ip …"
    std::shared_ptr<const TPakeSecret> m_pake;  // of the current password, made once per setting
    QString m_pakePassword;
    QHash<QString, Bucket> m_handshakes;  // per address

    // Framing (connections either way).
    std::set<TConn*> m_conns;
    std::vector<TConn*> m_dead;  // closed, deleted at the next sweep
    quint64 m_nextConn = 1;
    QThreadPool m_hashPool;  // resume hashing ("lan-hash"); waited for at stop
    std::shared_ptr<std::atomic<bool>> m_hashStop = std::make_shared<std::atomic<bool>>(false);

    // Receiving.
    std::set<QString> m_receiving;  // peers with an incoming transfer running

    // Offers.
    std::deque<TLanOffer> m_offers;
    bool m_asking = false;
    QTimer m_offerTimer;
    quint64 m_nextOffer = 1;
};

}  // namespace vantelo::lan
