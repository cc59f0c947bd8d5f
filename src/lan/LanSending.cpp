// Sending: the request, the receiver's answer and the payload.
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

// Sends one file or block of memory to a paired peer. DoSend checks the request, sets up a
// connection and starts connecting; OnReady handles the receiver's answer and settles the resume
// offset, and StartSending announces it and begins the payload. Pump does the sending in bursts
// and is entered again from OnBlock when the reader thread has more. Pos counts what was handed to
// the socket and Acked what the receiver has stored; their distance limits what is in flight,
// while Progress reports Acked alone.
void TLanEngine::DoSend(quint64 id, const QString& peerId, const QString& path, const QByteArray& data, bool inMemory,
                        const QString& fileName, const QString& kind, const QString& description)
{
    // For refusals before a connection exists. Once NewConn has run, errors must go through Finish
    // and CloseConn instead.
    auto fail = [&](const QString& message) { emit m_service->TransferFinished(id, false, message); };
    const auto it = m_peers.find(peerId);
    if (it == m_peers.end() || it->second.Peer.PeerState != TLanPeer::State::Paired) {
        fail(it != m_peers.end() && it->second.Peer.PeerState == TLanPeer::State::NewKey
                 ? QStringLiteral("The peer has a new key that was not confirmed.")
                 : QStringLiteral("The peer is not paired."));
        return;
    }
    QString checked;
    // The description's limit is in UTF-8 bytes, not characters: an "é" counts as two.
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
    // A file is identified by its name, inode, modification time and size, which avoids reading it
    // all here. Saving it again changes the key. Data in memory has no such marks, so its content
    // is hashed.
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
    // Runs over a copy of the set, so that closing a connection may change m_conns during the
    // loop.
    for (TConn* c : std::set<TConn*>(m_conns))
        if (c->Outgoing && c->TransferId == id) {
            Finish(c, false, QStringLiteral("Cancelled."));
            CloseConn(c);
        }
}

bool TLanEngine::OnReady(TConn* c, char type, const QByteArray& bytes)
{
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
    // An offset that can't be right isn't an error; the transfer just starts over. For a 5 MiB
    // file, an offer of 6 MiB becomes 0.
    if (offset < 0 || offset > c->Size || offset % kResumeChunk != 0)
        offset = 0;
    // Resume only when the bytes it holds are ours: a file's are hashed off
    // this thread, other peers go on meanwhile.
    const QString prefix = o.value("prefix").toString();
    if (offset > 0 && !c->InMemory) {
        c->St = TConn::Hashing;
        c->Deadline = 0;
        HashPrefix(c, c->File->handle(), offset, [this, offset, prefix](TConn* k, std::shared_ptr<TSha256> hash) {
            // The peer's bytes are kept only if the hash of our own first `offset` bytes equals
            // the prefix it sent. Otherwise, or if hashing failed, sending starts at 0 with a
            // fresh hash, so the final digest covers the whole file either way.
            const bool same = hash && Hex(hash->Peek()) == prefix;
            StartSending(k, same ? offset : 0, same ? hash : std::make_shared<TSha256>());
        });
        return true;
    }
    auto hash = std::make_shared<TSha256>();
    if (offset > 0) {
        hash->Add(c->Memory.constData(), offset);
        if (Hex(hash->Peek()) != prefix) {
            offset = 0;
            hash = std::make_shared<TSha256>();
        }
    }
    return StartSending(c, offset, hash);
}

bool TLanEngine::StartSending(TConn* c, qint64 offset, std::shared_ptr<TSha256> hash)
{
    c->Hash = std::move(hash);
    if (!c->InMemory) {
        const quint64 serial = c->Serial;
        // The source works with a bare pointer to the hash, so c->Hash must stay in place until
        // the digest was taken.
        c->Source = std::make_unique<TFileSource>(c->File->handle(), offset, c->Size, c->Hash.get(), [this, serial] {
            QMetaObject::invokeMethod(this, [this, serial] { OnBlock(serial); }, Qt::QueuedConnection);
        });
    }
    c->Pos = offset;
    c->Acked = offset;
    // Must go out before the first data frame, since the receiver opens its sink on this message.
    // The stage is set before Pump, which does nothing outside Data.
    c->Socket->Write(JsonFrame(kStart, QJsonObject{{"offset", double(offset)}}));
    c->St = TConn::Data;
    c->MarkPos = c->Acked;
    c->MarkAt = m_clock.elapsed();
    c->Deadline = 0;
    Pump(c);
    return !c->Closed;
}

void TLanEngine::Pump(TConn* c)
{
    if (c->Closed || c->St != TConn::Data || !c->Outgoing)
        return;
    constexpr qint64 kWindow = 4 << 20;
    static thread_local QByteArray buf;
    // Two brakes apply: bytes the receiver hasn't stored yet, and bytes still queued in our own
    // socket, at most about 4 MiB. With Pos at 6 MiB and Acked at 2 MiB, 4 MiB count against the
    // first.
    while (c->Pos < c->Size && c->Pos - c->Acked < kAckWindow && c->Socket->BytesToWrite() < kWindow) {
        qint64 n;
        if (c->InMemory) {
            n = std::min<qint64>(kMaxDataFrame, c->Size - c->Pos);
            // Four bytes of length, one of type, then the payload. The length covers type and
            // payload: 1000 bytes of payload make a buffer of 1005 with 1001 in the length field.
            buf.resize(n + 5);
            qToBigEndian(quint32(n + 1), buf.data());
            buf[4] = kData;
            std::memcpy(buf.data() + 5, c->Memory.constData() + c->Pos, size_t(n));
            c->Hash->Add(buf.constData() + 5, n);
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
            // Called after the write, because it gives the frame's memory back to the reader.
            c->Source->Done();
        }
        c->Pos += n;
        c->Moved += n;
    }
    Progress(c);
    const qint64 now = m_clock.elapsed();
    // Empty data in memory skips the loop and comes straight here. Leaving the Data stage keeps a
    // later call from sending a second trailer.
    if (c->Pos == c->Size) {
        c->Socket->Write(Frame(kTrailer, c->InMemory ? c->Hash->Final() : c->Source->Digest()));
        c->Source.reset();
        c->St = TConn::Confirm;
        c->LastActivity = now;
    }
}

// Progress counts what the receiver has stored, not what is in flight.
void TLanEngine::Progress(TConn* c)
{
    const qint64 now = m_clock.elapsed();
    // Reports are at least 100 ms apart, except the first and the one for the complete size.
    // LastReported starts at -1, so even 0 stored bytes are reported once.
    if (c->Acked != c->LastReported && (now - c->LastProgress >= 100 || c->Acked == c->Size || c->LastReported < 0)) {
        c->LastProgress = now;
        c->LastReported = c->Acked;
        emit m_service->TransferProgress(c->TransferId, c->Acked, c->Size);
    }
}

}  // namespace vantelo::lan
