// The cryptographic pieces of sharing, on libcrypto: the instance's key pair
// and self-signed certificate, fingerprints and streaming SHA-256 (the
// password exchange is TSpake2).
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace vantelo::lan {

struct TIdentity {
    QByteArray KeyPem;
    QByteArray CertPem;
    QByteArray CertDer;
    QString Fingerprint;  // SHA-256 of CertDer, lower-case hex
};

// Loads "lan-key.pem" and "lan-cert.pem" from `folder`, or makes them (EC
// P-256, mode 0600, written whole through a temporary file) when missing.
bool LoadOrCreateIdentity(const QString& folder, TIdentity* identity, QString* error);

QString FingerprintOfDer(const QByteArray& der);
QByteArray RandomBytes(int count);

// Constant-time comparison.
bool SameBytes(const QByteArray& a, const QByteArray& b);

class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;
    void Reset();
    void Add(const char* data, qint64 size);
    void Add(const QByteArray& data) { Add(data.constData(), data.size()); }
    QByteArray Final();  // 32 bytes; Reset before reuse
    QByteArray Peek() const;  // the digest so far, leaving the state as it is
private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

QByteArray Sha256(const QByteArray& data);

}  // namespace vantelo::lan
