// Sharing with other running copies of the program: discovery, pairing and
// transfers over TLS 1.3. The service lives on the caller's thread; its
// sockets and file work run on a thread of their own, and every signal is
// delivered to the caller's thread (queued).
//
// Peers are identified by their instance id: the SHA-256 fingerprint of their
// certificate (64 lower-case hex digits).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantelo {
class TSettingsFile;
}

namespace vantelo::lan {

// The manager text every copy announces; peers announcing another text are
// seen but never paired or listed.
inline constexpr const char* kManagerText = "MediaPlayer";
// The default sharing password (this computer only). The local-network scope
// refuses it.
inline constexpr const char* kDefaultPassword = "4817";

// A LAN interface to bind in the local-network scope. Empty list: the
// machine's own interfaces. Tests give their own list.
struct TLanInterface {
    QHostAddress Address;
    QHostAddress Broadcast;  // null: no discovery broadcast on it
};

struct TLanConfig {
    bool LocalNetwork = false;  // false: this computer only (loopback)
    QString Password;           // empty: kDefaultPassword
    QString UserName;           // LOCAL_USER; may be empty
    QString ConfigFolder;       // where the key, certificate and trust store live (0600)
    QString DownloadFolder;     // SENDFILE_PATH
    quint16 DiscoveryPort = 45817;
    quint16 ListenPort = 0;     // 0: any free port
    qint64 MaxFileSize = qint64(8) << 30;
    qint64 MaxPictureSize = qint64(32) << 20;
    int HandshakeTimeoutMs = 10000;  // after pairing: the header and its answer
    int AuthTimeoutMs = 3000;        // TLS and the password exchange of an incoming connection
    int StallTimeoutMs = 30000;      // no byte moved for this long: dropped
    int OfferTimeoutMs = 120000;     // an unanswered offer is declined
    int LockoutFailures = 3;         // failed exchanges of one identity (five times that of one address) ...
    int LockoutMs = 60000;           // ... refuse it for this long (a locked address still serves trusted peers)
    int HandshakesPerSecond = 20;    // new incoming connections per address (bursts of twice that)
    int PeerExpiryMs = 30000;        // after a peer's last announcement
    int AnnounceIntervalMs = 5000;
    int MaxConnections = 32;
    int MaxConnectionsPerAddress = 4;
    int MaxPeers = 64;
    int PartialKeepMs = 3600000;  // an interrupted incoming file is kept this long for resuming
    int MaxPartialsPerPeer = 4;   // interrupted incoming files kept per sender ...
    qint64 MaxPartialBytesPerPeer = qint64(8) << 30;  // ... and their bytes, the oldest going first
    qint64 MinProgressBytes = 1 << 20;  // a transfer moving less in StallTimeoutMs is dropped
    std::vector<TLanInterface> Interfaces;  // local-network scope only; see TLanInterface

    // The [lan] section of settings.ini; missing keys keep the defaults above.
    // ConfigFolder is set to the file's folder; UserName and DownloadFolder
    // come from the options record and are left empty.
    static TLanConfig FromSettings(const TSettingsFile& file, const QString& configFolder);
    QString EffectivePassword() const;
    // Empty when usable, else why not (e.g. the local network needs a
    // password other than the default, of at least 8 characters).
    QString Check() const;
};

struct TLanPeer {
    enum class State {
        Seen,      // announced; not (yet) paired
        Pairing,   // proof exchange running
        Paired,    // proved the password; can be sent to
        NewKey,    // a known user name with another key: waits for ConfirmTrust
        Refused,   // wrong password, or another manager text
    };
    QString Id;           // fingerprint
    QString UserName;     // from the profile text; may be empty
    QString ProfileText;  // "MediaPlayer1:NAME 42"
    QString ManagerText;
    QString Address;  // where it announced from
    quint16 Port = 0;
    State PeerState = State::Seen;
    QString OldId;  // NewKey: the remembered fingerprint

    // "NAME", "NAME (new key)"; the profile text or the short id when there is no name.
    QString DisplayName() const;
    QString ShortId() const;  // first 16 hex digits, grouped
};

struct TLanOffer {
    quint64 Id = 0;
    QString PeerId;
    QString PeerName;
    QString Kind;         // "File"
    QString Description;  // as sent (display it as plain text)
    QString FileName;     // checked plain name
    qint64 Size = 0;
    QString TempPath;     // the stored, hash-checked payload
    bool ReplacesExisting = false;
};

class TLanEngine;

class TLanService : public QObject {
    Q_OBJECT
public:
    explicit TLanService(QObject* parent = nullptr);
    ~TLanService() override;

    // Makes or loads the identity, binds and starts discovery. False (with
    // `error`) when it could not; nothing runs then.
    bool Start(const TLanConfig& config, QString* error = nullptr);
    void Stop();
    bool IsRunning() const;
    // New scope, password, name, folders or limits; rebinds at once when the
    // scope or port changed (off the local network: its sockets close now).
    bool ApplySettings(const TLanConfig& config, QString* error = nullptr);
    TLanConfig Config() const;

    QString InstanceId() const;   // own fingerprint; empty before Start
    QString ProfileText() const;  // "MediaPlayer1:NAME 42"
    quint16 ListenPort() const;
    // "tcp 127.0.0.1:PORT", "udp 127.255.255.255:PORT", ...: what is bound now.
    QStringList BoundEndpoints() const;

    // Paired peers and peers with a new key (the ones to list).
    std::vector<TLanPeer> Peers() const;
    // Everything discovery sees, including refused peers and other managers.
    std::vector<TLanPeer> AllPeers() const;
    // Drops pairings and looks again (also pairs in the local-network scope).
    void FindList();
    // Pairs with one seen peer (the local-network scope pairs only on request).
    void Pair(const QString& peerId);
    // The user accepted a peer's new key: it replaces the remembered one.
    void ConfirmTrust(const QString& peerId);

    // Sends a file; returns the transfer id (never 0). Progress and the end
    // come as signals; ok only after the receiver confirmed the SHA-256.
    // `kind`: "File" or "Picture"; `description`: the text that travels with it.
    quint64 SendFile(const QString& peerId, const QString& path, const QString& kind, const QString& description);
    // Sends bytes held in memory (a snapshot) under `fileName`.
    quint64 SendData(const QString& peerId, const QByteArray& data, const QString& fileName, const QString& kind,
                     const QString& description);
    void Cancel(quint64 transferId);

    // Answers to OfferReceived. Accept moves the file into the download
    // folder (replacing one of that name); Decline leaves nothing on disk.
    void Accept(quint64 offerId);
    void Decline(quint64 offerId);

    // Descriptions as the program builds them.
    static QString FileDescription(const QString& fileName, const QString& userName);
    static QString PictureDescription(const QString& remoteUser, const QString& fileName);
    // Peer-supplied text for display: control and bidi-override characters
    // dropped, cut to `maxChars`.
    static QString PlainText(const QString& peerText, int maxChars = 120);
    // The receiver's question about an offer: who sends what, how large,
    // e.g. "desk1 sends clip.mp4 (3.2 MiB). Accept it?" (plain text).
    static QString OfferQuestion(const TLanOffer& offer);
    static QString SizeText(qint64 bytes);  // "812 bytes", "3.2 MiB"

signals:
    void PeersChanged();
    void TransferProgress(quint64 transferId, qint64 done, qint64 total);
    void TransferFinished(quint64 transferId, bool ok, const QString& message);
    // A hash-checked file waits for its user's answer; the next one comes
    // only after this one was answered (or declined after OfferTimeoutMs).
    void OfferReceived(const vantelo::lan::TLanOffer& offer);
    // An offer ended: accepted (finalPath set) or declined / timed out (empty).
    void OfferClosed(quint64 offerId, bool accepted, const QString& finalPath);
    // An accepted file is in place.
    void FileReceived(const QString& peerId, const QString& description, const QString& finalPath);
    // A picture arrived (hash-checked, at most MaxPictureSize bytes).
    void PictureReceived(const QString& peerId, const QString& description, const QByteArray& data);
    // Something the user may want to know (a refused peer, a failed bind).
    void Notice(const QString& message);

private:
    friend class TLanEngine;
    std::unique_ptr<TLanEngine> m_engine;
    class QThread* m_thread = nullptr;
};

}  // namespace vantelo::lan

Q_DECLARE_METATYPE(vantelo::lan::TLanOffer)
