// What travels between instances: discovery datagrams, the framing of a
// connection and the checks on what a peer sends.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace vantelo::lan {

inline constexpr int kMaxDatagram = 1024;
// The context bound into every password exchange.
inline constexpr const char* kPakeContext = "MediaPlayer pairing 2";
inline constexpr int kQuerySize = 700;         // queries are padded: replies never outgrow them
inline constexpr int kMaxControlFrame = 8192;  // any frame but data
inline constexpr int kMaxDataFrame = 256 * 1024;
inline constexpr int kNonceSize = 16;
inline constexpr int kMaxNameBytes = 255;
inline constexpr int kMaxDescriptionBytes = 1024;
inline constexpr qint64 kResumeChunk = 1 << 20;
// The sender keeps at most this much payload unacknowledged.
inline constexpr qint64 kAckWindow = 16 << 20;

// Frame: 4-byte big-endian length of the body, then the body; its first
// byte is the type.
enum FrameType : char {
    kHello = 'H',    // JSON: id, mgr, prof, pake (hex share); connecting side: op ("pair" or "send");
                     // listener: conf (hex MAC)
    kProof = 'P',    // 32 bytes: the connecting side's MAC, sent only after the listener's checked
    kHeader = 'T',   // JSON: kind, desc, name, size, key
    kReady = 'R',    // JSON: offset, prefix (hex SHA-256 of the bytes held) or error
    kStart = 'S',    // JSON: offset
    kData = 'D',     // payload bytes
    kAck = 'A',      // 8 bytes big-endian: payload bytes stored so far (flow control)
    kTrailer = 'Z',  // 32 bytes: SHA-256 of the whole payload
    kConfirm = 'C',  // JSON: ok, msg
    kError = 'E',    // text
};

QByteArray Frame(char type, const QByteArray& body);
QByteArray JsonFrame(char type, const QJsonObject& object);
// Parses a JSON object of at most kMaxControlFrame bytes; false when malformed.
bool ParseJson(const QByteArray& body, QJsonObject* object);

struct TDatagram {
    bool Query = false;  // a query (broadcast) or an answer to one
    QString Id;
    QString Manager;
    QString Profile;
    quint16 Port = 0;
    QByteArray Nonce;  // the sender's fresh nonce
    QByteArray Echo;   // answers: the nonce of the query answered
};
QByteArray EncodeDatagram(const TDatagram& d, int padTo);
// False for anything over kMaxDatagram, malformed or out of range.
bool DecodeDatagram(const QByteArray& data, TDatagram* d);

bool IsFingerprint(const QString& text);
// Empty when `name` (UTF-8 as received) is a plain file name, else why not.
QString CheckFileName(const QByteArray& utf8, QString* name);
QString CheckDescription(const QByteArray& utf8, QString* description);
// Peer text for display: control and bidi-override characters dropped, cut
// to `maxChars`.
QString DisplayText(const QString& text, int maxChars = 120);
// "MediaPlayer1:NAME 42" -> "NAME"; "" when there is no name.
QString UserFromProfile(const QString& profile);

}  // namespace vantelo::lan
