// Framing: a connection's frames in and out, and how it ends.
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
#include <vector>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <pthread.h>
#include <unistd.h>

namespace vantelo::lan {

// Drives a TLS connection from its first byte to its release. NewConn ties the channel's signals
// to a TConn; OnReadable cuts the byte stream into frames, puts a receiver's file payload straight
// into the sink and hands other frames whole to OnFrame, which picks the handler by the state St.
// Errors run through Fail, Finish and CloseConn, so a sender's outcome is reported before the
// descriptors go. A closed TConn stays allocated in m_dead until FreeDead, hence the tests of
// Closed after calls that may end it. HashPrefix works on another thread and finds its connection
// again by Serial.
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
    // Written bytes count as activity, and for a sender in Data they also call Pump, so sending
    // goes on as the channel drains.
    connect(socket, &TTlsChannel::BytesWritten, this, [this, c] {
        c->LastActivity = m_clock.elapsed();
        if (c->St == TConn::Data && c->Outgoing)
            Pump(c);
    });
    connect(socket, &TTlsChannel::Disconnected, this, [this, c] {
        if (c->Closed)
            return;
        // The peer may have sent its last frame and closed at once. Reading what is left first
        // lets a waiting confirmation or error decide the outcome; otherwise a delivered file
        // would be reported as lost.
        OnReadable(c);
        if (c->Closed)
            return;
        // A pairing cut off before Done puts the peer back to Seen, as it was neither proved nor
        // refused. Probes leave the state alone.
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

// Each pass handles one piece: payload of an open data frame, a data header, or a whole control
// frame. It returns when bytes or sink space run out; FrameLeft and Pos keep the place for the
// next call.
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
            // Bounded by FrameLeft so that the read stops at the frame's end: with room for 65536
            // bytes and 100 left in the frame, it takes 100 and the next header stays in the
            // channel.
            const qint64 n = s->Read(to, std::min(room, c->FrameLeft));
            if (n <= 0)
                return;
            c->Sink->Commit(n);
            c->FrameLeft -= n;
            c->Pos += n;
            continue;
        }
        // Peeked, not read: if the frame is not complete yet, the next call must find its header
        // again.
        char head[5];
        if (s->Peek(head, 5) < 5)
            return;
        const quint32 len = qFromBigEndian<quint32>(head);
        const char type = head[4];
        // The length counts the type byte. A data frame may thus say 262145 for 262144 payload
        // bytes, while a control frame's 8192 leaves 8191 for its body. Checking before Fill keeps
        // a peer from making us buffer more.
        if (len < 1 || len > quint32(kMaxDataFrame + 1) || (type != kData && len > quint32(kMaxControlFrame))) {
            Fail(c, QStringLiteral("The peer sent a malformed frame."));
            return;
        }
        if (type == kData && c->St == TConn::Data && !c->Outgoing) {
            // Checked before any of the payload is taken. With Size 1000 and Pos 900, a length of
            // 102 means 101 bytes, which would end at 1001, so the partial file is dropped.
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
        // The body starts after four length bytes and the type. An acknowledgement has length 9,
        // fills 13 bytes of In and arrives here with size 8.
        if (!OnFrame(c, type, c->In.constData() + 5, int(len - 1)))
            return;
    }
}

// Returns false when the reading loop must stop. Errors and acknowledgements are handled ahead of
// the switch, since they are not tied to one step of the exchange.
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
        // An error is not answered with another error, hence the false.
        Fail(c, QStringLiteral("The peer refused: %1").arg(why), false);
        return false;
    }
    if (type == kAck) {
        // Confirm is allowed too: acknowledgements for the last payload can still arrive after the
        // sender has moved on from Data.
        if (!c->Outgoing || size != 8 || (c->St != TConn::Data && c->St != TConn::Confirm)) {
            Fail(c, QStringLiteral("The peer sent a malformed frame."));
            return false;
        }
        const qint64 acked = qint64(qFromBigEndian<quint64>(body));
        // Acked may only grow or repeat, and never pass what was sent. With Acked at 4 MiB and Pos
        // at 6 MiB, 5 MiB is accepted, 3 and 7 are not.
        if (acked < c->Acked || acked > c->Pos) {
            Fail(c, QStringLiteral("The peer acknowledged bytes it was not sent."));
            return false;
        }
        c->Acked = acked;
        c->LastActivity = m_clock.elapsed();
        Progress(c);
        // The acknowledgement may have opened room in the send window. Pump can also end the
        // connection, so Closed decides the return value.
        Pump(c);
        return !c->Closed;
    }
    switch (c->St) {
    case TConn::Hello:
        return OnHello(c, type, bytes);
    case TConn::Proof:
        return OnProof(c, type, bytes);
    case TConn::Header: {
        QJsonObject o;
        if (type != kHeader || !ParseJson(bytes, &o)) {
            Fail(c, QStringLiteral("The peer sent no header."));
            return false;
        }
        return OnHeader(c, o);
    }
    case TConn::Ready:
        return OnReady(c, type, bytes);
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
    // States that expect no frame land here, such as Done after a pairing, or Hashing while the
    // worker is still reading.
    default:
        Fail(c, QStringLiteral("The peer sent an unexpected frame."));
        return false;
    }
}

void TLanEngine::Fail(TConn* c, const QString& message, bool tellPeer)
{
    if (c->Closed)
        return;
    // The error must be written before CloseConn, which starts the delayed close. Without
    // encryption nothing is sent.
    if (tellPeer && c->Socket->IsEncrypted())
        c->Socket->Write(Frame(kError, message.toUtf8().left(200)));
    Finish(c, false, message);
    CloseConn(c);
}

void TLanEngine::Finish(TConn* c, bool ok, const QString& message)
{
    // Incoming connections and those without a transfer have nothing to report. Reported makes the
    // first outcome the final one.
    if (!c->Outgoing || c->TransferId == 0 || c->Reported)
        return;
    c->Reported = true;
    emit m_service->TransferFinished(c->TransferId, ok, message);
}

void TLanEngine::CloseConn(TConn* c)
{
    if (c->Closed)
        return;
    // Set before anything is released, so a nested call returns at once and nothing is closed
    // twice.
    c->Closed = true;
    c->Sink.reset();
    c->Source.reset();
    if (c->Fd >= 0) {
        // Cut off mid-way: the partial file stays for a resume; an empty one goes.
        struct stat st {};
        const bool empty = ::fstat(c->Fd, &st) == 0 && st.st_size == 0;
        ::close(c->Fd);
        c->Fd = -1;
        // The unlink is relative to Dir, so Dir must be closed after it. If fstat failed, the file
        // counts as not empty and stays.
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
        // OnProof clears Guessed before it counts a wrong MAC itself, so one guess adds one
        // failure, not two.
        RecordFailure(c->Address, c->RemoteId);
    }
    m_conns.erase(c);
    // The signal handlers hold a bare pointer to `c`. They must be cut before FreeDead deletes it,
    // as the socket lives on for the delayed close.
    c->Socket->disconnect(this);
    c->Socket->CloseLater(2000);  // lets the last frame (an error, a confirmation) go out
    // Callers up the stack may still look at `c`; it goes at the next sweep.
    m_dead.push_back(c);
}

// Call it only where no caller up the stack still holds a closed connection.
void TLanEngine::FreeDead()
{
    for (TConn* c : m_dead)
        delete c;
    m_dead.clear();
}

// Hashes the first `bytes` of `fd` on a worker. `done` runs on this thread
// with the hash (null when the file is shorter), and only while the
// connection is still open; a stop drops it.
void TLanEngine::HashPrefix(TConn* c, int fd, qint64 bytes,
                            std::function<void(TConn*, std::shared_ptr<TSha256>)> done)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // the connection may close its own meanwhile
    if (copy < 0) {
        // Here `done` runs before HashPrefix returns, not later from the event loop; callers must
        // be ready for both.
        done(c, nullptr);
        return;
    }
    // The serial, not the pointer, goes to the worker: by the time the hash is ready the TConn may
    // be deleted and its address reused.
    const quint64 serial = c->Serial;
    const auto stop = m_hashStop;
    m_hashPool.start([this, copy, bytes, serial, stop, done] {
        ::pthread_setname_np(::pthread_self(), "lan-hash");
        auto hash = std::make_shared<TSha256>();
        std::vector<char> buf(size_t(1) << 20);
        qint64 at = 0;
        while (at < bytes && !stop->load()) {
            // pread leaves the file offset alone, which the copy shares with the original
            // descriptor. For 2.5 MiB the reads ask for at most 1, 1 and 0.5 MiB; a short read
            // just goes on from `at`.
            const ssize_t n = ::pread(copy, buf.data(), size_t(std::min<qint64>(bytes - at, qint64(buf.size()))), at);
            if (n <= 0)
                break;
            hash->Add(buf.data(), n);
            at += n;
        }
        ::close(copy);
        if (stop->load())
            return;
        if (at != bytes)
            hash.reset();
        QMetaObject::invokeMethod(
            this,
            [this, serial, hash, done] {
                for (TConn* k : m_conns)
                    if (k->Serial == serial && !k->Closed && k->St == TConn::Hashing) {
                        // `done` may close the connection and so erase it from m_conns, which is
                        // why the loop is left right after it.
                        done(k, hash);
                        return;
                    }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace vantelo::lan
