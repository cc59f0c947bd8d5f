// Receiving: the header's checks, the partial file, blocks on disk, the hash and the stored offer file.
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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vantelo::lan {

// Takes an incoming transfer from its header to a queued offer or a delivered picture. OnHeader
// checks what is announced, claims the peer's place in m_receiving and opens a partial file;
// ReadyToReceive then tells the sender how much is already held, and OnStart opens the sink at the
// offset the sender chose. OnTrailer asks the sink to finish, and the sink's wake-ups reach
// OnBlock, which acknowledges stored bytes and at the end calls Received. TConn::St marks the
// step, and the partial file is opened, renamed and removed relative to c->Dir. A wrong offset,
// failed write or wrong hash ends in DropPartial.
int TLanEngine::OpenDownloadFolder() const
{
    const QString folder = Config.DownloadFolder;
    if (folder.isEmpty())
        return -1;
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The checks run in order and stop at the first reason found: `why` stays empty while the header
// is acceptable, and each later check is skipped once it is set. Nothing is claimed or opened for
// the partial file until all of them have passed.
bool TLanEngine::OnHeader(TConn* c, const QJsonObject& o)
{
    const QString kind = o.value("kind").toString();
    QString name, description;
    const QByteArray rawName = o.value("name").toString().toUtf8();
    QString why;
    // A missing or non-numeric size becomes -1 and is refused below. So is a fraction: 10.5 is cut
    // to 10, which no longer equals the value sent.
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
    // The sender's tag first, so that its partial files can be told apart.
    const QString peerTag = Hex(Sha256(c->RemoteId.toLatin1()).left(6));
    // The name is the prefix, 12 hex digits for the peer, a dash and 32 hex digits of the header's
    // hash. An identical header from the same peer therefore leads to the same file, while a
    // change of size or description leads to another.
    const QString partName = QString::fromLatin1(kPartPrefix) + peerTag + QLatin1Char('-') + Hex(key.left(16));
    if (why.isEmpty() && m_receiving.count(c->RemoteId)) {
        // The same file again: the sender gave up on the old connection
        // before we saw it end, and resumes from what it left.
        for (TConn* k : std::set<TConn*>(m_conns))
            if (k != c && !k->Outgoing && k->Counted && k->RemoteId == c->RemoteId && k->PartName == partName &&
                k->St != TConn::Store)
                CloseConn(k);
        // Asked again because the loop may have freed the place. It is still taken when the
        // running transfer is of another file, or is in Store, where all its bytes have arrived
        // and it is left to complete.
        if (m_receiving.count(c->RemoteId))
            why = QStringLiteral("another transfer from the same peer is running");
    }
    if (why.isEmpty()) {
        const QString user = UserFromProfile(c->RemoteProfile);
        // An id without an entry in m_trust is refused if its profile names a user that another,
        // trusted id already has. An unknown id with a new user name, or with none, passes this
        // check.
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
    // From here the peer's one place is taken, and Counted records that this connection holds it.
    // The two must change together; Received gives the place back.
    m_receiving.insert(c->RemoteId);
    c->Counted = true;
    c->PartName = partName;
    // Called before the partial file is opened, so older leftovers make way first. partName is
    // passed as the one to keep, since it may hold the bytes this transfer resumes from.
    LimitPartials(c->Dir, QString::fromLatin1(kPartPrefix) + peerTag + QLatin1Char('-'), partName, size);
    const QByteArray part = QFile::encodeName(c->PartName);
    qint64 held = 0;
    // An existing partial is tried first, without creating it. A symbolic link under this name
    // fails here and again at the exclusive create below, so the transfer is refused rather than
    // written through the link.
    c->Fd = ::openat(c->Dir, part.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (c->Fd >= 0) {
        struct stat st {};
        // Only a plain file with a single link is resumed. With a second hard link, writing here
        // would also change the file under its other name, so this name is removed and a new file
        // created.
        if (::fstat(c->Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            ::close(c->Fd);
            c->Fd = -1;
            ::unlinkat(c->Dir, part.constData(), 0);
        } else {
            // Rounded down to whole chunks, because the sender accepts no other offset. With
            // chunks of 1 MiB, a partial of 2.5 MiB counts as 2 MiB held. The smaller of the two
            // sizes is used so that an overlong partial can't give an offset past the end.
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
    // Only the missing part needs room: a 100 MiB file with 40 MiB held needs 60 MiB. If the file
    // system can't be queried, the transfer goes on and a full disk shows up later as a failed
    // sink.
    if (::fstatvfs(c->Fd, &vfs) == 0 && qint64(vfs.f_bavail) * qint64(vfs.f_frsize) < size - held) {
        c->Socket->Write(JsonFrame(kReady, QJsonObject{{"error", QStringLiteral("Refused: not enough free space.")}}));
        emit m_service->Notice(QStringLiteral("A transfer was refused: not enough free space."));
        DropPartial(c);
        Fail(c, QStringLiteral("not enough free space"), false);
        return false;
    }
    if (held > 0) {
        // What we hold is hashed off this thread; other peers go on meanwhile.
        c->St = TConn::Hashing;
        // No deadline runs while the worker hashes, as the peer can do nothing but wait. The
        // callback sets a new one before the answer goes out. If hashing gave no result, the
        // transfer starts from 0 with an empty hash.
        c->Deadline = 0;
        HashPrefix(c, c->Fd, held, [this, held](TConn* k, std::shared_ptr<TSha256> hash) {
            k->Deadline = m_clock.elapsed() + Config.HandshakeTimeoutMs;
            ReadyToReceive(k, hash ? held : 0, hash ? hash : std::make_shared<TSha256>());
        });
        return true;
    }
    ReadyToReceive(c, 0, std::make_shared<TSha256>());
    return true;
}

void TLanEngine::ReadyToReceive(TConn* c, qint64 held, std::shared_ptr<TSha256> hash)
{
    c->Hash = std::move(hash);
    c->Pos = held;
    // The offset is an offer, not a decision: the sender compares the prefix hash with its own
    // bytes and answers with this offset or 0. Peek must leave the hash usable, since OnStart
    // carries on with it.
    c->Socket->Write(JsonFrame(kReady, QJsonObject{{"offset", double(held)}, {"prefix", Hex(c->Hash->Peek())}}));
    c->St = TConn::Start;
}

// Keeps one sender's partial files (names starting with `prefix`) within
// MaxPartialsPerPeer files and MaxPartialBytesPerPeer bytes, counting the
// `size` of the one about to be written (`keep`), by removing the oldest.
void TLanEngine::LimitPartials(int dir, const QString& prefix, const QString& keep, qint64 size)
{
    struct Part {
        QByteArray Name;
        qint64 Size = 0;
        qint64 Time = 0;
    };
    std::vector<Part> parts;
    // The descriptor is duplicated because closedir closes the one it was given, and the
    // connection still needs `dir`.
    DIR* d = ::fdopendir(::dup(dir));
    if (!d)
        return;
    const QByteArray want = QFile::encodeName(prefix), self = QFile::encodeName(keep);
    while (dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        struct stat st {};
        // Other senders' files, the one to keep, and anything that isn't a regular file are passed
        // over. Links are looked at themselves, not followed.
        if (!name.startsWith(want) || name == self || ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        parts.push_back({name, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    ::closedir(d);
    // Those of a transfer still running stay.
    for (TConn* k : m_conns)
        if (!k->Outgoing && !k->PartName.isEmpty())
            parts.erase(std::remove_if(parts.begin(), parts.end(),
                                       [&](const Part& p) { return p.Name == QFile::encodeName(k->PartName); }),
                        parts.end());
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.Time < b.Time; });
    // The new file counts with its full announced size, whatever it holds now, and as one more in
    // `count`. Partials of running transfers were taken out above and count in neither.
    qint64 total = size;
    for (const Part& p : parts)
        total += p.Size;
    size_t count = parts.size() + 1;
    for (const Part& p : parts) {
        // Both limits must hold before the removal stops. With a limit of 3 files and 3 old
        // partials, count starts at 4 and the oldest goes; if the bytes now fit, the other two
        // stay. If `size` alone exceeds the byte limit, all the old ones go.
        if (count <= size_t(Config.MaxPartialsPerPeer) && total <= Config.MaxPartialBytesPerPeer)
            break;
        ::unlinkat(dir, p.Name.constData(), 0);
        --count;
        total -= p.Size;
    }
}

bool TLanEngine::OnStart(TConn* c, const QJsonObject& o)
{
    const qint64 offset = qint64(o.value("offset").toDouble(-1));
    // The sender may take the offered position or start over, nothing in between. A missing offset
    // reads as -1 and is refused.
    if (offset != 0 && offset != c->Pos) {
        DropPartial(c);
        Fail(c, QStringLiteral("The peer asked for a wrong offset."));
        return false;
    }
    if (offset == 0) {
        c->Hash->Reset();
        c->Pos = 0;
    }
    c->Acked = c->Pos;
    // Cuts off what lies past the offset, so that the file ends exactly where the hash does. A 2.5
    // MiB partial resumed at 2 MiB loses its last half.
    if (::ftruncate(c->Fd, offset) != 0 || ::lseek(c->Fd, offset, SEEK_SET) != offset) {
        DropPartial(c);
        Fail(c, QStringLiteral("cannot write"));
        return false;
    }
    const quint64 serial = c->Serial;
    // The callback runs on the sink's threads, so it only posts to the engine's thread. It carries
    // the serial instead of the pointer because the connection may be gone when the call arrives.
    c->Sink = std::make_unique<TFileSink>(c->Fd, offset, c->Hash.get(), [this, serial] {
        QMetaObject::invokeMethod(this, [this, serial] { OnBlock(serial); }, Qt::QueuedConnection);
    });
    if (c->Sink->Failed()) {
        DropPartial(c);
        Fail(c, QStringLiteral("cannot write"));
        return false;
    }
    c->Deadline = 0;
    c->St = TConn::Data;
    c->MarkPos = c->Acked;
    c->MarkAt = m_clock.elapsed();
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
    // Set before Finish, whose wake-up makes OnBlock call Received only in this stage.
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
    // A posted call can arrive late, after the connection was closed or its sink was dropped.
    if (!c || c->Closed || !c->Sink)
        return;
    if (c->Sink->Failed()) {
        DropPartial(c);
        Fail(c, QStringLiteral("The file could not be written (disk full?)."));
        return;
    }
    c->LastActivity = m_clock.elapsed();
    const qint64 stored = c->Sink->Stored();
    // With 1 MiB chunks, a 2.5 MiB file is acknowledged at 1, 2 and 2.5 MiB, or in fewer steps if
    // several blocks were stored before this ran. The number sent is the total stored, not the
    // increase.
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
    // Read before the sink goes, as the sink holds the digest. The sink must also be gone before
    // the descriptor is closed below.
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
    // The file now has its offer name, so DropPartial has nothing left to remove.
    c->PartName.clear();
    c->Socket->Write(JsonFrame(kConfirm, QJsonObject{{"ok", true}}));
    c->St = TConn::Done;
    c->LastActivity = m_clock.elapsed();
    const QString folder = Config.DownloadFolder;
    const QString tempPath = QDir(folder).filePath(offerName);
    const QString peerName = UserFromProfile(c->RemoteProfile);
    // A picture is read into memory, its file removed and the bytes handed over at once. Any other
    // kind stays on disk under the offer name, and the queued offer carries its path.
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

void TLanEngine::DropPartial(TConn* c)
{
    // The sink goes first because its threads use the descriptor; closed earlier, its number could
    // be reused and a block end up in another file. The fields are reset, so a second call does
    // nothing.
    c->Sink.reset();
    if (c->Fd >= 0) {
        ::close(c->Fd);
        c->Fd = -1;
    }
    if (c->Dir >= 0 && !c->PartName.isEmpty())
        ::unlinkat(c->Dir, QFile::encodeName(c->PartName).constData(), 0);
    c->PartName.clear();
}

}  // namespace vantelo::lan
