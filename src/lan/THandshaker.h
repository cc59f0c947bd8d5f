// The TLS handshakes of incoming connections, on a thread of their own, so
// that strangers cost the engine's thread nothing before they have a
// certificate to check.
//
//   engine thread ── Take(fd, address) ──▶ handshake thread ("lan-tls")
//        ▲                                   TLS accept, ≤ 3 s, limits
//        └──── deliver(channel, address) ───┘ channel moved to the engine thread
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
class QThread;

namespace vantelo::lan {

class TTlsChannel;

class THandshaker : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int PerAddress = 4;
        int Total = 32;
        int TimeoutMs = 3000;
    };
    // `deliver` is called on the handshake thread with a channel that now
    // belongs to `target`; it must post the rest to that thread.
    using Deliver = std::function<void(TTlsChannel* channel, const QString& address)>;
    THandshaker(SSL_CTX* ctx, QThread* target, Limits limits, Deliver deliver);
    ~THandshaker() override;

    // All on the handshake thread (post them there).
    void Take(qintptr fd, const QString& address);
    void Clear();  // drops every handshake still running

private:
    struct Pending {
        TTlsChannel* Channel = nullptr;
        QString Address;
        qint64 Serial = 0;
        qint64 Deadline = 0;
    };
    void Drop(TTlsChannel* channel);
    void Hand(TTlsChannel* channel);
    bool MakeRoom(const QString& address);
    void Sweep();

    // Owned by the handshake thread.
    SSL_CTX* m_ctx;
    QThread* m_target;
    Limits m_limits;
    Deliver m_deliver;
    std::vector<Pending> m_pending;
    qint64 m_serial = 0;
    QTimer m_sweep;
};

}  // namespace vantelo::lan
