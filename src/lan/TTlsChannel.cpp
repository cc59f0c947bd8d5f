/*
 * Runs one TLS connection over a non-blocking socket, driven by Qt socket notifiers, for the
 * connecting or the accepting side. Outgoing data passes through two queues: plain bytes OpenSSL
 * has not taken wait in m_out, encrypted records wait in the TSocketBio batch until a send.
 * Incoming data is pulled by the owner through Peek and Read after ReadyRead, with m_in holding
 * what was peeked. Arm sets both notifiers from the current state, End records the first reason
 * for stopping and reports it, and Abort releases the TLS objects and the socket.
 */
#include "lan/TTlsChannel.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace vantelo::lan {

// The socket under the TLS layer. Reads go to recv(); records are gathered
// and sent a batch at a time (one send() for many 16 KiB records instead of
// one each), with MSG_NOSIGNAL: OpenSSL's own socket BIO uses write(), and a
// peer that is gone would raise SIGPIPE.
struct TSocketBio {
    int Fd = -1;
    std::vector<char> Out;
    // Bytes of Out before Head have been sent. The vector is emptied only when Head reaches its
    // end, so a partial send moves nothing: 100000 bytes with 60000 taken leave Head at 60000 and
    // 40000 pending.
    size_t Head = 0;
    int Error = 0;  // errno of a send that failed for good
    bool Heard = false;  // a byte came from the peer
    size_t Pending() const { return Out.size() - Head; }
    // False while the socket takes no more (or after a failure: Error).
    bool Push()
    {
        while (Head < Out.size()) {
            const ssize_t r = ::send(Fd, Out.data() + Head, Out.size() - Head, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    Error = errno;
                return false;
            }
            Head += size_t(r);
        }
        Out.clear();
        Head = 0;
        return true;
    }
};

namespace {

// Lets a certificate without a known issuer pass, because peers are known by fingerprint and not
// through an authority; other errors, such as an expired date, end the handshake.
// PeerCertificateDer gives the owner the certificate to compare.
int Verify(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return 1;
    switch (X509_STORE_CTX_get_error(store)) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return 1;
    default:
        return 0;
    }
}

constexpr size_t kBatch = 256 * 1024;

// Takes the n bytes whole or not at all. Usually they are only copied into the batch; a send
// happens when the batch would pass kBatch: with 250000 bytes pending, 16406 more would make
// 266406, above 262144. Success therefore does not mean the bytes left, and a Push has to follow.
int BioWrite(BIO* b, const char* data, int n)
{
    auto* s = static_cast<TSocketBio*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (s->Pending() + size_t(n) > kBatch && !s->Push() && s->Error) {
        errno = s->Error;
        return -1;
    }
    if (s->Pending() + size_t(n) > kBatch) {
        BIO_set_retry_write(b);
        return -1;
    }
    s->Out.insert(s->Out.end(), data, data + n);
    return n;
}

// An empty or interrupted socket sets the retry flag, which OpenSSL reports as WANT_READ; a return
// of 0 without the flag is the peer's end of stream.
int BioRead(BIO* b, char* data, int n)
{
    BIO_clear_retry_flags(b);
    auto* s = static_cast<TSocketBio*>(BIO_get_data(b));
    const ssize_t r = ::recv(s->Fd, data, size_t(n), 0);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(b);
    s->Heard = s->Heard || r > 0;
    return int(r);
}

// OpenSSL flushes its handshake messages through here, so they leave without the channel's Push. A
// hard error returns -1 without a retry flag and with errno set, which makes it show as a system
// error.
long BioCtrl(BIO* b, int cmd, long, void*)
{
    auto* s = static_cast<TSocketBio*>(BIO_get_data(b));
    if (cmd == BIO_CTRL_WPENDING)
        return long(s->Pending());
    if (cmd != BIO_CTRL_FLUSH)
        return 0;
    BIO_clear_retry_flags(b);
    if (s->Push())
        return 1;
    if (s->Error)
        errno = s->Error;
    else
        BIO_set_retry_write(b);
    return -1;
}

int BioDestroy(BIO* b)
{
    delete static_cast<TSocketBio*>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

// Owns state from the call on, also when it fails. The method table is built once and kept for the
// life of the process.
BIO* NewSocketBio(TSocketBio* state)
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lan socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_destroy(m, BioDestroy);
        return m;
    }();
    BIO* b = BIO_new(method);
    if (!b) {
        delete state;
        return nullptr;
    }
    BIO_set_data(b, state);
    BIO_set_init(b, 1);
    return b;
}

QString SslErrorText()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return QStringLiteral("TLS error");
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return QString::fromLatin1(text);
}

}  // namespace

// The caller owns the result and releases it through FreeTlsContext; error is written on failure
// and must not be null. TLS_method serves both directions, so one context does for outgoing and
// incoming connections.
SSL_CTX* NewTlsContext(const QByteArray& certPem, const QByteArray& keyPem, QString* error)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    if (ctx) {
        BIO* b = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
        cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        b = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
        key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
        BIO_free(b);
    }
    const bool ok = ctx && cert && key && SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
                    SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
                    SSL_CTX_check_private_key(ctx) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        *error = QStringLiteral("The sharing key cannot be used: %1").arg(SslErrorText());
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, Verify);
    // No tickets and no cache: each connection makes a full handshake, certificates included.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Partial writes let SSL_write_ex return after some of the records. The moving buffer is
    // needed because a write that began in the caller's memory is retried from m_out.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Several records per recv() instead of two calls for each record.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 128 * 1024);
    // Frames and the trailer's hash tell a cut-off transfer; a missing
    // close_notify is a plain end of the connection.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return ctx;
}

void FreeTlsContext(SSL_CTX* ctx) { SSL_CTX_free(ctx); }

TTlsChannel::TTlsChannel(SSL_CTX* ctx, QObject* parent) : QObject(parent), m_ctx(ctx) {}

TTlsChannel::~TTlsChannel()
{
    // Cleared so that Abort does not call deleteLater on an object already being destroyed.
    m_closing = false;
    Abort();
}

// From here the channel owns fd. When the TLS setup fails m_ssl is null, which both callers test,
// and the descriptor stays open until Abort. The notifiers start disabled; Arm turns them on once
// the state is set.
void TTlsChannel::Setup(int fd)
{
    m_fd = fd;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_ssl = SSL_new(m_ctx);
    if (m_ssl) {
        auto* state = new TSocketBio;
        state->Fd = fd;
        if (BIO* bio = NewSocketBio(state)) {  // the BIO owns `state` from here on
            SSL_set_bio(m_ssl, bio, bio);
            m_bio = state;
        } else {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
    }
    m_readNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TTlsChannel::OnReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TTlsChannel::OnWritable);
}

// Takes numeric addresses only, no host names. Failures go through End, whose signal is queued, so
// they reach the owner after this call has returned.
void TTlsChannel::ConnectTo(const QString& address, quint16 port)
{
    const QHostAddress a(address);
    sockaddr_storage ss{};
    socklen_t len = 0;
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4);
    if (v4) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr.s_addr = htonl(ip4);
        len = sizeof *sin;
    } else if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        const Q_IPV6ADDR ip6 = a.toIPv6Address();
        std::memcpy(&sin6->sin6_addr, &ip6, 16);
        len = sizeof *sin6;
    } else {
        End(true, QStringLiteral("Not an address: %1").arg(address));
        return;
    }
    m_peer = a;
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        End(true, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    Setup(fd);
    if (!m_ssl) {
        End(true, SslErrorText());
        return;
    }
    SSL_set_connect_state(m_ssl);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
        m_state = State::Handshake;
        Handshake();
        return;
    }
    if (errno != EINPROGRESS) {
        End(true, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_state = State::Connecting;
    Arm();
}

// Puts the descriptor into non-blocking mode itself. The handshake does not start here but with
// the first readable event, when the client's opening bytes arrive.
bool TTlsChannel::Accept(qintptr fd)
{
    const int flags = ::fcntl(int(fd), F_GETFL);
    if (flags < 0 || ::fcntl(int(fd), F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(int(fd), reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        m_peer.setAddress(reinterpret_cast<sockaddr*>(&ss));
    Setup(int(fd));
    if (!m_ssl)
        return false;
    SSL_set_accept_state(m_ssl);
    m_state = State::Handshake;
    Arm();
    return true;
}

qint64 TTlsChannel::BytesToWrite() const
{
    return (m_out.size() - m_outHead) + (m_bio ? qint64(m_bio->Pending()) : 0);
}

QByteArray TTlsChannel::PeerCertificateDer() const
{
    if (!m_ssl)
        return {};
    X509* x = SSL_get1_peer_certificate(m_ssl);
    if (!x)
        return {};
    QByteArray der;
    const int n = i2d_X509(x, nullptr);
    if (n > 0) {
        der.resize(n);
        auto* p = reinterpret_cast<unsigned char*>(der.data());
        i2d_X509(x, &p);
    }
    X509_free(x);
    return der;
}

// Does nothing before Setup and after Abort, when there are no notifiers, so callers need not
// check whether a slot has ended the channel.
void TTlsChannel::Arm()
{
    if (!m_readNotifier)
        return;
    const bool live = !m_ended && !m_closing;
    switch (m_state) {
    case State::Connecting:
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(true);
        break;
    case State::Handshake:
        m_readNotifier->setEnabled(live);
        m_writeNotifier->setEnabled(live && m_readWantsWrite);
        break;
    case State::Open:
        // Level-triggered: armed only once the reader took all there was,
        // so a reader that pauses (its file is busy) is not woken in a loop.
        m_readNotifier->setEnabled(live && m_drained);
        // A socket is writable most of the time, so this is on only while something waits. It
        // stays on while closing, to drain the queues.
        m_writeNotifier->setEnabled(!m_ended && (BytesToWrite() > 0 || m_readWantsWrite));
        break;
    default:
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
    }
}

// Repeated on socket events until OpenSSL returns 1. The state changes before the signals go out,
// so slots can read and write at once; a slot may also call Abort, which the following Arm
// tolerates.
void TTlsChannel::Handshake()
{
    ERR_clear_error();
    const int r = SSL_do_handshake(m_ssl);
    if (r == 1) {
        m_state = State::Open;
        m_readWantsWrite = false;
        m_drained = false;
        Arm();
        emit Encrypted();
        // Records that came with the handshake's last flight are readable now.
        emit ReadyRead();
        Arm();
        return;
    }
    const int e = SSL_get_error(m_ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        m_readWantsWrite = e == SSL_ERROR_WANT_WRITE;
        Arm();
        return;
    }
    End(true, QStringLiteral("The TLS handshake failed: %1").arg(SslErrorText()));
}

void TTlsChannel::OnReadable()
{
    // On an open channel this comes back on only once SslRead has met WANT_READ. A reader that
    // stops earlier must read again on its own, because bytes already inside OpenSSL wake no
    // notifier.
    m_readNotifier->setEnabled(false);
    if (m_state == State::Handshake) {
        Handshake();
        return;
    }
    if (m_state != State::Open || m_ended)
        return;
    m_drained = false;
    emit ReadyRead();
    Arm();
}

void TTlsChannel::OnWritable()
{
    if (m_state == State::Connecting) {
        // A finished connect attempt is reported as writable whether it worked or not; SO_ERROR
        // holds the outcome.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            End(true, QString::fromLocal8Bit(std::strerror(err)));
            return;
        }
        m_state = State::Handshake;
        Handshake();
        return;
    }
    if (m_state == State::Handshake) {
        Handshake();
        return;
    }
    if (m_state != State::Open)
        return;
    if (m_readWantsWrite) {
        m_readWantsWrite = false;
        m_drained = false;
        emit ReadyRead();
    }
    Flush();
}

// Above 0 is a byte count, 0 means nothing for now, -1 the end. The error queue is cleared first
// because SSL_get_error looks at it and would take an old entry for a failure of this call.
qint64 TTlsChannel::SslRead(char* to, qint64 n)
{
    if (m_ended || m_state != State::Open || n <= 0)
        return m_ended ? -1 : 0;
    ERR_clear_error();
    size_t got = 0;
    const int r = SSL_read_ex(m_ssl, to, size_t(n), &got);
    if (r == 1)
        return qint64(got);
    const int e = SSL_get_error(m_ssl, r);
    if (e == SSL_ERROR_WANT_READ) {
        m_drained = true;
        Arm();
        return 0;
    }
    if (e == SSL_ERROR_WANT_WRITE) {
        m_readWantsWrite = true;
        Arm();
        return 0;
    }
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET)))
        End(false, QStringLiteral("The remote host closed the connection"));
    else if (e == SSL_ERROR_SYSCALL)
        End(true, QString::fromLocal8Bit(std::strerror(errno)));
    else
        End(true, SslErrorText());
    return -1;
}

// Buffers until want bytes are held or SslRead has no more. With want 8 and 3 held it asks for 5;
// if 2 come, the array is cut back to 5 bytes and the next round asks for 3.
qint64 TTlsChannel::Fill(qint64 want)
{
    while (m_in.size() - m_inHead < want) {
        if (m_inHead > 0 && m_inHead == m_in.size()) {
            m_in.resize(0);
            m_inHead = 0;
        }
        const qsizetype have = m_in.size();
        const qint64 need = want - (have - m_inHead);
        m_in.resize(have + need);
        const qint64 got = SslRead(m_in.data() + have, need);
        m_in.resize(have + std::max<qint64>(got, 0));
        if (got <= 0)
            break;
    }
    return m_in.size() - m_inHead;
}

qint64 TTlsChannel::Peek(char* to, qint64 n)
{
    const qint64 have = std::min(Fill(n), n);
    std::memcpy(to, m_in.constData() + m_inHead, size_t(have));
    return have;
}

// Peeked bytes go first to keep the order; the rest is decrypted straight into the caller's
// buffer. A short count means nothing more for now, or the end.
qint64 TTlsChannel::Read(char* to, qint64 n)
{
    qint64 done = std::min<qint64>(n, m_in.size() - m_inHead);
    if (done > 0) {
        std::memcpy(to, m_in.constData() + m_inHead, size_t(done));
        m_inHead += done;
        if (m_inHead == m_in.size()) {
            m_in.resize(0);
            m_inHead = 0;
        }
    }
    while (done < n) {
        const qint64 got = SslRead(to + done, n - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

// Drops the data silently unless the channel is open and not closing. With m_out empty the bytes
// go directly to OpenSSL; once anything waits there, new data is appended behind it to keep the
// order.
void TTlsChannel::Write(const char* data, qint64 n)
{
    if (m_state != State::Open || m_ended || m_closing || n <= 0)
        return;
    if (m_out.size() == m_outHead) {
        while (n > 0) {
            ERR_clear_error();
            size_t written = 0;
            const int r = SSL_write_ex(m_ssl, data, size_t(n), &written);
            if (r != 1) {
                const int e = SSL_get_error(m_ssl, r);
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
                    break;
                End(e != SSL_ERROR_SYSCALL || (errno != EPIPE && errno != ECONNRESET),
                    e == SSL_ERROR_SYSCALL ? QString::fromLocal8Bit(std::strerror(errno)) : SslErrorText());
                return;
            }
            data += written;
            n -= qint64(written);
        }
        if (n == 0) {
            Push();
            return;
        }
        m_out.resize(0);
        m_outHead = 0;
    }
    // What the socket did not take waits; the first record of it may already
    // be encrypted, so the retry hands OpenSSL the same bytes again.
    if (m_outHead > (1 << 20) && m_outHead * 2 > m_out.size()) {
        // Sent bytes are cut off only when they pass 1 MiB and half the array, which keeps the
        // move rare: with 3 MiB sent of 4 the last 1 MiB moves down, with 3 of 8 nothing moves.
        m_out.remove(0, m_outHead);
        m_outHead = 0;
    }
    m_out.append(data, n);
    Push();
}

bool TTlsChannel::Push()
{
    if (m_bio && !m_bio->Push() && m_bio->Error) {
        End(m_bio->Error != EPIPE && m_bio->Error != ECONNRESET, QString::fromLocal8Bit(std::strerror(m_bio->Error)));
        return false;
    }
    Arm();
    return m_bio && m_bio->Pending() == 0;
}

// Encrypts what waits in m_out, sends the batch, then either finishes a pending close or reports
// progress. BytesWritten comes only if both queues together shrank.
void TTlsChannel::Flush()
{
    const qint64 before = BytesToWrite();
    while (m_out.size() > m_outHead && !m_ended) {
        ERR_clear_error();
        size_t written = 0;
        const int r = SSL_write_ex(m_ssl, m_out.constData() + m_outHead, size_t(m_out.size() - m_outHead), &written);
        if (r != 1) {
            const int e = SSL_get_error(m_ssl, r);
            if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
                break;
            End(e != SSL_ERROR_SYSCALL || (errno != EPIPE && errno != ECONNRESET),
                e == SSL_ERROR_SYSCALL ? QString::fromLocal8Bit(std::strerror(errno)) : SslErrorText());
            return;
        }
        m_outHead += qsizetype(written);
    }
    if (m_out.size() == m_outHead) {
        m_out.resize(0);
        m_outHead = 0;
    }
    Push();
    if (m_closing) {
        if (BytesToWrite() == 0)
            Abort();
        return;
    }
    if (BytesToWrite() < before)
        emit BytesWritten();
}

// The first reason wins; later calls change nothing. A channel that is already closing is aborted
// at once instead of signalling.
void TTlsChannel::End(bool failed, const QString& why)
{
    if (m_ended)
        return;
    m_ended = true;
    m_error = why;
    Arm();
    if (m_closing) {
        Abort();
        return;
    }
    // Told from the event loop: the caller may be inside a read or write.
    QMetaObject::invokeMethod(
        this,
        [this, failed] {
            if (failed)
                emit Failed();
            else
                emit Disconnected();
        },
        Qt::QueuedConnection);
}

// Gives queued output up to graceMs to leave, then the object deletes itself, so the owner lets go
// of its pointer here. Flush aborts earlier when both queues are empty.
void TTlsChannel::CloseLater(int graceMs)
{
    if (m_closing)
        return;
    m_closing = true;
    if (m_state != State::Open || m_ended || BytesToWrite() == 0) {
        Abort();
        return;
    }
    Arm();
    QTimer::singleShot(graceMs, this, [this] { Abort(); });
}

// Emits no signal and may be called repeatedly. The order matters: the last push needs the
// descriptor, SSL_free destroys the BIO together with its state, and only then is the descriptor
// closed.
void TTlsChannel::Abort()
{
    if (m_ssl) {
        if (m_state == State::Open && !m_ended) {
            ERR_clear_error();
            SSL_shutdown(m_ssl);  // close_notify, if the socket takes it
            m_bio->Push();
        }
        SSL_free(m_ssl);
        m_ssl = nullptr;
        m_bio = nullptr;
        ERR_clear_error();
    }
    // The notifier may be the one whose signal is being handled.
    for (QSocketNotifier* n : {m_readNotifier, m_writeNotifier})
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    m_readNotifier = m_writeNotifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_state = State::Closed;
    m_ended = true;
    if (m_closing && !m_deleting) {
        m_deleting = true;
        deleteLater();
    }
}

// False after Abort, whatever came before, since the flag lives in the BIO's state.
bool TTlsChannel::HeardFrom() const
{
    if (!m_bio)
        return false;
    // Bytes waiting in the socket count too: the handshake may not have read them yet.
    int waiting = 0;
    return m_bio->Heard || (m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0);
}

}  // namespace vantelo::lan
