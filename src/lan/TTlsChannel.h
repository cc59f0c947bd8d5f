// One TLS 1.3 connection on a non-blocking socket, OpenSSL on the socket
// itself. Bulk payload moves between the caller's buffers and the socket
// without staging copies: a read hands the decrypted record straight to the
// caller's memory, a write encrypts from it and keeps only what the socket
// did not take.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QSocketNotifier;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vantelo::lan {

struct TSocketBio;

// Both sides present a certificate; a self-signed or untrusted one passes the
// handshake (the caller checks its fingerprint), any other fault fails it.
// Null with `error` set when the key or certificate do not load.
SSL_CTX* NewTlsContext(const QByteArray& certPem, const QByteArray& keyPem, QString* error);
void FreeTlsContext(SSL_CTX* ctx);

class TTlsChannel : public QObject {
    Q_OBJECT
public:
    TTlsChannel(SSL_CTX* ctx, QObject* parent);
    ~TTlsChannel() override;

    void ConnectTo(const QString& address, quint16 port);
    // Takes an accepted socket and starts the server side of the handshake.
    bool Accept(qintptr fd);

    QHostAddress PeerAddress() const { return m_peer; }
    QByteArray PeerCertificateDer() const;  // empty when there is none
    bool IsEncrypted() const { return m_state == State::Open; }
    bool IsOpen() const { return m_state == State::Open || m_state == State::Handshake; }
    QString ErrorString() const { return m_error; }
    // Whether the peer has sent a byte yet (the handshake's first included).
    bool HeardFrom() const;

    // Decrypted bytes: Fill reads what the socket has until `want` bytes are
    // buffered and says how many are; Peek and Read take from that buffer
    // first, then (Read) decrypt straight into `to`. 0 when nothing is there yet.
    qint64 Fill(qint64 want);
    qint64 Peek(char* to, qint64 n);
    qint64 Read(char* to, qint64 n);

    void Write(const char* data, qint64 n);
    void Write(const QByteArray& data) { Write(data.constData(), data.size()); }
    qint64 BytesToWrite() const;  // plain bytes queued and records not yet sent

    // Sends what is queued (at most `graceMs`), says goodbye and deletes itself.
    void CloseLater(int graceMs);
    void Abort();  // closes at once

signals:
    void Encrypted();
    void ReadyRead();
    void BytesWritten();  // queued bytes went to the socket
    void Disconnected();  // the peer closed; what it sent before stays readable
    void Failed();        // any other end; ErrorString() says why

private:
    enum class State { Idle, Connecting, Handshake, Open, Closed };
    void Setup(int fd);
    void OnReadable();
    void OnWritable();
    void Handshake();
    void Flush();
    bool Push();  // sends the gathered records; false while some wait
    // SSL_read into `to`; -1 after an end (signalled later), 0 when it would block.
    qint64 SslRead(char* to, qint64 n);
    void End(bool failed, const QString& why);
    void Arm();

    SSL_CTX* m_ctx;
    SSL* m_ssl = nullptr;
    TSocketBio* m_bio = nullptr;  // owned by m_ssl
    int m_fd = -1;
    State m_state = State::Idle;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QHostAddress m_peer;
    QString m_error;
    QByteArray m_in;  // decrypted, not yet taken
    qsizetype m_inHead = 0;
    QByteArray m_out;  // not yet taken by SSL_write
    qsizetype m_outHead = 0;
    bool m_drained = true;   // the last read would have blocked: the notifier is worth arming
    bool m_readWantsWrite = false;
    bool m_ended = false;    // end seen; reported once
    bool m_closing = false;
    bool m_deleting = false;
};

}  // namespace vantelo::lan
