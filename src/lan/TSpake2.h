// The balanced password exchange that pairs two instances: SPAKE2 on P-256
// with SHA-256, HKDF and HMAC. Each run is worth one online guess to
// whoever does not know the password; nothing it sends can be tested
// against a password offline.
//
//   A (connecting side)                      B (listener)
//   pA = x·G + w·M          ── Hello{pA} ──▶
//                           ◀─ Hello{pB, cB}  pB = y·G + w·N, K = y·(pA − w·M)
//   K = x·(pB − w·N), check cB
//   (only when cB was right)  ── Proof{cA} ─▶ check cA
//
// The side that checks first (A) answers only a right MAC, so a fake
// listener never holds a cA for a password it did not commit to in pB.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace vantelo::lan {

// The password scalar w with w·M and w·N, made once per password setting
// (the slow hash is paid there, never per connection). Immutable; shared by
// every run of the engine's thread.
class TPakeSecret {
public:
    ~TPakeSecret();
    TPakeSecret(const TPakeSecret&) = delete;
    TPakeSecret& operator=(const TPakeSecret&) = delete;

    // w = scrypt(password) reduced modulo the group order.
    static std::shared_ptr<const TPakeSecret> FromPassword(const QString& password);
    // w given as 32 big-endian bytes (below the group order); null otherwise.
    static std::shared_ptr<const TPakeSecret> FromScalar(const QByteArray& w);

    struct Impl;
    const Impl& Get() const { return *m; }

private:
    TPakeSecret();
    std::unique_ptr<Impl> m;
};

// w of a password: scrypt, reduced modulo the group order; 32 big-endian
// bytes, empty on failure. About 0.1 s.
QByteArray PasswordScalar(const QString& password);

class TSpake2 {
public:
    enum Role { A, B };
    // `idA`, `idB`: the two parties' identities (here the certificate
    // fingerprints), the same on both sides. `scalar` is the run's secret x
    // or y as 32 big-endian bytes; empty draws a fresh random one.
    TSpake2(std::shared_ptr<const TPakeSecret> secret, Role role, const QByteArray& idA, const QByteArray& idB,
            const QByteArray& aad = {}, const QByteArray& scalar = {});
    ~TSpake2();
    TSpake2(const TSpake2&) = delete;
    TSpake2& operator=(const TSpake2&) = delete;

    // This side's share, 65 bytes (uncompressed point); empty on failure.
    QByteArray Share() const;
    // Takes the other side's share; false when it is not a point of the
    // curve (or the point at infinity). Only then are the keys below valid.
    bool Finish(const QByteArray& peerShare);
    QByteArray SharedKey() const;     // Ke, 16 bytes
    QByteArray Confirmation() const;  // this side's MAC (cA or cB), 32 bytes
    // Constant-time check of the other side's MAC.
    bool CheckPeer(const QByteArray& mac) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace vantelo::lan
