// What the engine's stage files share: one connection's state and a few
// small functions. Only for src/lan/TLanEngine.cpp and src/lan/Lan*.cpp.
#pragma once

#include "lan/LanCrypto.h"
#include "lan/TFileSink.h"
#include "lan/TFileSource.h"

#include <QFile>
#include <QHostAddress>
#include <QString>
#include <memory>

namespace vantelo::lan {

class TSpake2;
class TTlsChannel;

inline QString AddressText(const QHostAddress& a)
{
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : a.toString();
}

inline QString Hex(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }

inline constexpr const char* kPartPrefix = ".vantelo-part-";
inline constexpr const char* kOfferPrefix = ".vantelo-offer-";

// One TLS connection, either way. Every field is owned by the engine's
// thread; the file workers reach only what TFileSource/TFileSink hand them.
struct TConn {
    // Store: the receiver has the trailer and waits for the last block on disk.
    // Hashing: the bytes a resume keeps are hashed on a worker meanwhile.
    enum Stage { Tls, Hello, Proof, Header, Ready, Start, Hashing, Data, Store, Confirm, Done };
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
    // Progress check: position and time of the last mark (Data stage).
    qint64 MarkPos = 0, MarkAt = 0;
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
    std::shared_ptr<TSha256> Hash = std::make_shared<TSha256>();
    bool Reported = false;
    // Receiving.
    int Dir = -1, Fd = -1;
    QString PartName;
    std::unique_ptr<TFileSink> Sink;
    qint64 FrameLeft = 0;  // payload bytes of the current data frame still to come
    QByteArray Digest;     // the sender's, from the trailer
    bool Counted = false;  // holds a place in m_receiving
};

}  // namespace vantelo::lan
