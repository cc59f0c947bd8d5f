// The cryptographic pieces of sharing, on libcrypto: the instance's key pair
// and self-signed certificate, fingerprints, the pairing proof and streaming
// SHA-256.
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

// The key of the pairing proof: PBKDF2-HMAC-SHA-256 of the password, salted
// with both fingerprints in sorted order.
QByteArray PairingKey(const QString& password, const QString& fingerprintA, const QString& fingerprintB);
// HMAC-SHA-256 over the role, both fingerprints and both nonces.
QByteArray PairingProof(const QByteArray& key, char role, const QString& clientId, const QString& serverId,
                        const QByteArray& clientNonce, const QByteArray& serverNonce);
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
