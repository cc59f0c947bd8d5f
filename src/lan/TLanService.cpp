/*
 * Gives the rest of the program a sharing interface that can be used from its own thread while the
 * sockets live on another. Start, Stop and ApplySettings block until the engine's thread has done
 * the work; the other commands are posted to it and return at once, and a transfer's outcome comes
 * later as a signal carrying the id handed out here. The getters copy the engine's public fields
 * under its Lock. A non-null m_thread marks a successful start, and without it commands are
 * dropped or answered with a failure. The rest reads and checks the settings and builds the texts
 * shown to users.
 */
#include "lan/TLanService.h"

#include "data/TSettingsFile.h"
#include "lan/LanProtocol.h"
#include "lan/TLanEngine.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

namespace vantelo::lan {

namespace {
// Shared by all services in the process, so two of them never hand out the same id. Counting
// starts at 1.
std::atomic<quint64> g_nextTransfer{1};

// The call runs after the caller has returned, so the function must capture by value. Calls posted
// from one thread run in the order they were posted.
template <typename F>
void Post(TLanEngine* engine, F&& f)
{
    QMetaObject::invokeMethod(engine, std::forward<F>(f), Qt::QueuedConnection);
}
}  // namespace

// ---- Settings ----------------------------------------------------------------

TLanConfig TLanConfig::FromSettings(const TSettingsFile& file, const QString& configFolder)
{
    TLanConfig c;
    const TLanSettings basic = TLanSettings::Read(file);
    c.LocalNetwork = basic.LocalNetwork;
    c.Password = basic.Password;
    c.ConfigFolder = configFolder;
    const QString lan = QStringLiteral("lan");
    // A value that is not a number or is out of range is replaced by the default, not clamped:
    // discovery_port "80" gives the default port, not 1024. The ranges also keep the narrowing
    // casts below from losing bits.
    auto number = [&](const char* key, qint64 fallback, qint64 low, qint64 high) {
        bool ok = false;
        const qint64 v = file.Value(lan, QString::fromLatin1(key)).trimmed().toLongLong(&ok);
        return ok && v >= low && v <= high ? v : fallback;
    };
    c.DiscoveryPort = quint16(number("discovery_port", c.DiscoveryPort, 1024, 65535));
    // Unlike the discovery port, 0 is allowed here: the system then picks the port in
    // TLanEngine::Bind.
    c.ListenPort = quint16(number("listen_port", c.ListenPort, 0, 65535));
    c.MaxFileSize = number("transfer_limit", c.MaxFileSize, 0, qint64(1) << 50);
    c.HandshakeTimeoutMs = int(number("handshake_timeout_ms", c.HandshakeTimeoutMs, 100, 600000));
    c.StallTimeoutMs = int(number("stall_timeout_ms", c.StallTimeoutMs, 100, 3600000));
    c.OfferTimeoutMs = int(number("offer_timeout_ms", c.OfferTimeoutMs, 100, 86400000));
    c.AuthTimeoutMs = int(number("auth_timeout_ms", c.AuthTimeoutMs, 100, 600000));
    c.HandshakesPerSecond = int(number("handshakes_per_second", c.HandshakesPerSecond, 1, 10000));
    c.MaxPartialsPerPeer = int(number("partials_per_peer", c.MaxPartialsPerPeer, 1, 1000));
    c.MaxPartialBytesPerPeer = number("partial_bytes_per_peer", c.MaxPartialBytesPerPeer, 0, qint64(1) << 50);
    c.LockoutFailures = int(number("lockout_failures", c.LockoutFailures, 1, 1000));
    c.LockoutMs = int(number("lockout_ms", c.LockoutMs, 0, 86400000));
    c.MaxConnections = int(number("max_connections", c.MaxConnections, 1, 1024));
    c.MaxConnectionsPerAddress = int(number("max_connections_per_address", c.MaxConnectionsPerAddress, 1, 1024));
    return c;
}

QString TLanConfig::EffectivePassword() const
{
    return Password.isEmpty() ? QString::fromLatin1(kDefaultPassword) : Password;
}

// Returns the problem as text, or an empty string if there is none. The default password is
// accepted as long as sharing stays on this machine. On the local network an empty password fails
// too, because it stands for the default one, and so does "abc1234" with its 7 characters.
QString TLanConfig::Check() const
{
    if (LocalNetwork && (EffectivePassword() == QLatin1String(kDefaultPassword) || Password.size() < 8))
        return QStringLiteral("Sharing on the local network needs a password of at least 8 characters other than "
                              "the default one.");
    if (ConfigFolder.isEmpty())
        return QStringLiteral("There is no settings folder for the sharing key.");
    if (DiscoveryPort == 0)
        return QStringLiteral("The discovery port is not set.");
    return {};
}

// Falls back from the user name to the profile text and then to the short id. The mark for a new
// key is added after the text is limited to 64, so a long name can't push it out.
QString TLanPeer::DisplayName() const
{
    QString name = UserName.isEmpty() ? (ProfileText.isEmpty() ? ShortId() : ProfileText) : UserName;
    name = DisplayText(name, 64);
    return PeerState == State::NewKey ? name + QStringLiteral(" (new key)") : name;
}

// Up to 16 characters in groups of four: "0123456789abcdef99" gives "0123:4567:89ab:cdef", and
// "012345" gives "0123:45".
QString TLanPeer::ShortId() const
{
    QString out;
    for (int i = 0; i < 16 && i < Id.size(); i += 4)
        out += (i ? QStringLiteral(":") : QString()) + Id.mid(i, 4);
    return out;
}

// ---- Service -------------------------------------------------------------------

TLanService::TLanService(QObject* parent) : QObject(parent), m_engine(std::make_unique<TLanEngine>(this))
{
    // Registration lets a queued connection between threads copy a TLanOffer argument.
    qRegisterMetaType<vantelo::lan::TLanOffer>();
}

// Stop brings the engine back to this thread, so m_engine is not destroyed while another thread
// runs it.
TLanService::~TLanService() { Stop(); }

// Must be called on the service's own thread: the engine lives there while stopped, and an object
// can be moved only from the thread it is on. The error pointer may be null.
bool TLanService::Start(const TLanConfig& config, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (IsRunning()) {
        *error = QStringLiteral("Sharing is running already.");
        return false;
    }
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("lan"));
    m_engine->moveToThread(thread);
    thread->start();
    bool ok = false;
    TLanEngine* engine = m_engine.get();
    // The call blocks, so capturing the locals by reference holds. After a failure DoStop runs in
    // the same call, because only the engine's current thread can move it back here before that
    // thread ends.
    QMetaObject::invokeMethod(
        engine, [&] {
            ok = engine->DoStart(config, error);
            if (!ok)
                engine->DoStop();
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        thread->quit();
        thread->wait();
        delete thread;
        return false;
    }
    // Set only after success, so after a failed start the other methods still see a stopped
    // service.
    m_thread = thread;
    return true;
}

// DoStop moves the engine back to the service's thread before the thread is told to quit, so it
// can be started again or deleted afterwards. A second call does nothing.
void TLanService::Stop()
{
    if (!m_thread)
        return;
    TLanEngine* engine = m_engine.get();
    QMetaObject::invokeMethod(engine, [engine] { engine->DoStop(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

bool TLanService::IsRunning() const
{
    QMutexLocker l(&m_engine->Lock);
    return m_engine->Running;
}

// While stopped, the settings are only checked and not kept, so they have to be passed to Start
// again. While running, this waits for the engine, which may close and reopen its sockets.
bool TLanService::ApplySettings(const TLanConfig& config, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (!m_thread) {
        *error = config.Check();
        return error->isEmpty();
    }
    bool ok = false;
    TLanEngine* engine = m_engine.get();
    QMetaObject::invokeMethod(engine, [&] { ok = engine->DoApply(config, error); }, Qt::BlockingQueuedConnection);
    return ok;
}

// The return value is copied before the locker is destroyed, so the caller gets a whole copy even
// if the engine changes the field right after. The getters below work the same way.
TLanConfig TLanService::Config() const
{
    QMutexLocker l(&m_engine->Lock);
    return m_engine->Config;
}

QString TLanService::InstanceId() const
{
    QMutexLocker l(&m_engine->Lock);
    return m_engine->Id;
}

QString TLanService::ProfileText() const
{
    QMutexLocker l(&m_engine->Lock);
    return m_engine->Profile;
}

// The port really bound, which differs from the configured one when that is 0. It keeps its last
// value after a stop.
quint16 TLanService::ListenPort() const
{
    QMutexLocker l(&m_engine->Lock);
    return m_engine->Port;
}

QStringList TLanService::BoundEndpoints() const
{
    QMutexLocker l(&m_engine->Lock);
    return m_engine->Endpoints;
}

// Filters a copy of the snapshot, so the lock is not held during the loop. A peer with a new key
// stays in the list, where DisplayName marks it.
std::vector<TLanPeer> TLanService::Peers() const
{
    std::vector<TLanPeer> out;
    for (const TLanPeer& p : AllPeers())
        if (p.ManagerText == QLatin1String(kManagerText) &&
            (p.PeerState == TLanPeer::State::Paired || p.PeerState == TLanPeer::State::NewKey))
            out.push_back(p);
    return out;
}

std::vector<TLanPeer> TLanService::AllPeers() const
{
    QMutexLocker l(&m_engine->Lock);
    return m_engine->Snapshot;
}

// Ignored while stopped, as are Pair, ConfirmTrust, Cancel, Accept and Decline.
void TLanService::FindList()
{
    if (m_thread)
        Post(m_engine.get(), [e = m_engine.get()] { e->DoFindList(); });
}

void TLanService::Pair(const QString& peerId)
{
    if (m_thread)
        Post(m_engine.get(), [e = m_engine.get(), peerId] { e->DoPair(peerId); });
}

void TLanService::ConfirmTrust(const QString& peerId)
{
    if (m_thread)
        Post(m_engine.get(), [e = m_engine.get(), peerId] { e->DoConfirmTrust(peerId); });
}

// Returns an id at once, even if the send can't start. The failure signal for a stopped service is
// queued, so the caller has the id before TransferFinished arrives with it.
quint64 TLanService::SendFile(const QString& peerId, const QString& path, const QString& kind,
                              const QString& description)
{
    const quint64 id = g_nextTransfer++;
    if (!m_thread) {
        QMetaObject::invokeMethod(
            this, [this, id] { emit TransferFinished(id, false, QStringLiteral("Sharing is not running.")); },
            Qt::QueuedConnection);
        return id;
    }
    // The part after the last slash: "/tmp/a.txt" gives "a.txt", a path without a slash is taken
    // whole, and one ending in a slash gives an empty name.
    const QString name = path.section(QLatin1Char('/'), -1);
    Post(m_engine.get(), [e = m_engine.get(), id, peerId, path, name, kind, description] {
        e->DoSend(id, peerId, path, {}, false, name, kind, description);
    });
    return id;
}

// Like SendFile, but the content comes from memory and the path stays empty. QByteArray shares its
// data, so the capture does not duplicate the bytes.
quint64 TLanService::SendData(const QString& peerId, const QByteArray& data, const QString& fileName,
                              const QString& kind, const QString& description)
{
    const quint64 id = g_nextTransfer++;
    if (!m_thread) {
        QMetaObject::invokeMethod(
            this, [this, id] { emit TransferFinished(id, false, QStringLiteral("Sharing is not running.")); },
            Qt::QueuedConnection);
        return id;
    }
    Post(m_engine.get(), [e = m_engine.get(), id, peerId, data, fileName, kind, description] {
        e->DoSend(id, peerId, {}, data, true, fileName, kind, description);
    });
    return id;
}

void TLanService::Cancel(quint64 transferId)
{
    if (m_thread)
        Post(m_engine.get(), [e = m_engine.get(), transferId] { e->DoCancel(transferId); });
}

void TLanService::Accept(quint64 offerId)
{
    if (m_thread)
        Post(m_engine.get(), [e = m_engine.get(), offerId] { e->DoAnswer(offerId, true); });
}

void TLanService::Decline(quint64 offerId)
{
    if (m_thread)
        Post(m_engine.get(), [e = m_engine.get(), offerId] { e->DoAnswer(offerId, false); });
}

// No space follows the first word: "a.txt" and "ann" give "Filea.txt - ann".
QString TLanService::FileDescription(const QString& fileName, const QString& userName)
{
    return QStringLiteral("File") + fileName + QStringLiteral(" - ") + userName;
}

// The user comes first here: "ann" and "a.png" give "Pictureann|a.png".
QString TLanService::PictureDescription(const QString& remoteUser, const QString& fileName)
{
    return QStringLiteral("Picture") + remoteUser + QLatin1Char('|') + fileName;
}

// 1536 gives "1.5 KiB" and 20480 gives "20 KiB": one decimal below ten, none from there on.
QString TLanService::SizeText(qint64 bytes)
{
    if (bytes < 1024)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // The bound on unit keeps the index inside the table, so larger sizes stay in TiB, such as
    // "2048 TiB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(QLatin1String(units[unit]));
}

// The peer's texts go through PlainText before they are shown. If nothing is left of the name, the
// start of the id takes its place.
QString TLanService::OfferQuestion(const TLanOffer& offer)
{
    const QString name = PlainText(offer.PeerName, 60);
    const QString who = name.isEmpty() ? QStringLiteral("A peer without a name (%1)").arg(offer.PeerId.left(16)) : name;
    // One arg call with all four texts fills the places in a single pass, so a "%2" inside a
    // peer's name or file name stays as it is instead of being replaced.
    return QStringLiteral("%1 sends %2 (%3).%4 Accept it?")
        .arg(who, PlainText(offer.FileName, 255), SizeText(offer.Size),
             offer.ReplacesExisting ? QStringLiteral(" It replaces the file of that name in the download folder.")
                                    : QString());
}

QString TLanService::PlainText(const QString& peerText, int maxChars)
{
    return DisplayText(peerText, maxChars);
}

}  // namespace vantelo::lan
