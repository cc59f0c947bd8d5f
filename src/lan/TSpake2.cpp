/*
 * Turns a password into a scalar w and runs one side of the password exchange over P-256. The slow
 * work sits in TPakeSecret, which holds w with its two blinding points and is shared read-only by
 * the runs. A TSpake2 sets its own scalar in the constructor, Share gives the bytes to send,
 * Finish takes the peer's bytes and derives the keys from a transcript, and only then do
 * Confirmation, CheckPeer and SharedKey give results. Failures surface as null, empty or false, so
 * a caller tests Share before sending it.
 */
#include "lan/TSpake2.h"

#include "lan/LanCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <cstring>

namespace vantelo::lan {

namespace {

// The fixed points of the P-256 suite (compressed).
const char* const kM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
const char* const kN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

// scrypt cost: about 0.1 s and 32 MiB, once per password setting.
constexpr uint64_t kScryptN = 1u << 15;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 1;
// Part of the derivation on both sides: copies with the same password but another salt or cost get
// different scalars and fail each other's MAC check.
const char* const kScryptSalt = "vantelo lan pairing w";

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

// Null for empty or malformed bytes and for the point at infinity. The first byte of the encoding
// selects its form, so the compressed constants and the 65-byte shares both pass through here.
Point Decode(const EC_GROUP* g, const QByteArray& bytes, BN_CTX* ctx)
{
    Point p(EC_POINT_new(g));
    // oct2point refuses anything off the curve.
    if (!p || bytes.isEmpty() ||
        EC_POINT_oct2point(g, p.get(), reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                           ctx) != 1 ||
        EC_POINT_is_at_infinity(g, p.get()))
        return nullptr;
    return p;
}

QByteArray Encode(const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx)
{
    QByteArray out(65, '\0');
    const size_t n = EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED,
                                        reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()), ctx);
    return n == 65 ? out : QByteArray();
}

// The fixed width keeps leading zeros: the number 5 becomes 31 zero bytes and 05. FromScalar takes
// nothing shorter, and w enters the transcript in this form.
QByteArray Scalar32(const BIGNUM* b)
{
    QByteArray out(32, '\0');
    if (BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out.data()), 32) != 32)
        return {};
    return out;
}

// Length first, as eight little-endian bytes, so neighbouring items cannot run together: a 65-byte
// share is preceded by 41 00 00 00 00 00 00 00 in hex, and the pair "ab", "c" hashes differently
// from "a", "bc".
void AppendItem(QByteArray* tt, const QByteArray& item)
{
    quint64 n = quint64(item.size());
    for (int i = 0; i < 8; ++i) {
        tt->append(char(n & 0xff));
        n >>= 8;
    }
    tt->append(item);
}

QByteArray Hkdf(const QByteArray& ikm, const QByteArray& info, int length)
{
    QByteArray out;
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* k = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    if (k) {
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.constData()), size_t(ikm.size())),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.constData()),
                                              size_t(info.size())),
            OSSL_PARAM_construct_end()};
        out.resize(length);
        if (EVP_KDF_derive(k, reinterpret_cast<unsigned char*>(out.data()), size_t(length), params) != 1)
            out.clear();
    }
    EVP_KDF_CTX_free(k);
    EVP_KDF_free(kdf);
    return out;
}

QByteArray Hmac(const QByteArray& key, const QByteArray& data)
{
    QByteArray out;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* m = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    if (m) {
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
                               OSSL_PARAM_construct_end()};
        size_t len = 0;
        out.resize(32);
        if (EVP_MAC_init(m, reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()), params) != 1 ||
            EVP_MAC_update(m, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1 ||
            EVP_MAC_final(m, reinterpret_cast<unsigned char*>(out.data()), &len, size_t(out.size())) != 1 || len != 32)
            out.clear();
    }
    EVP_MAC_CTX_free(m);
    EVP_MAC_free(mac);
    return out;
}

}  // namespace

struct TPakeSecret::Impl {
    Group G;
    Bn Order;
    Bn W;
    Point M, N, WM, WN;
    QByteArray WBytes;  // w as 32 big-endian bytes, for the transcript
};

TPakeSecret::TPakeSecret() : m(std::make_unique<Impl>()) {}
TPakeSecret::~TPakeSecret() = default;

// Both blinded points are computed here, so a run only adds them: A puts WM into its share and
// takes WN out of the peer's, B the reverse. Anything but 32 bytes holding a value below the order
// is refused, not reduced.
std::shared_ptr<const TPakeSecret> TPakeSecret::FromScalar(const QByteArray& w)
{
    if (w.size() != 32)
        return nullptr;
    std::shared_ptr<TPakeSecret> s(new TPakeSecret);
    Impl& i = *s->m;
    Ctx ctx(BN_CTX_new());
    i.G.reset(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    i.Order.reset(BN_new());
    i.W.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(w.constData()), 32, nullptr));
    if (!ctx || !i.G || !i.Order || !i.W || EC_GROUP_get_order(i.G.get(), i.Order.get(), ctx.get()) != 1 ||
        BN_cmp(i.W.get(), i.Order.get()) >= 0)
        return nullptr;
    i.M = Decode(i.G.get(), QByteArray::fromHex(kM), ctx.get());
    i.N = Decode(i.G.get(), QByteArray::fromHex(kN), ctx.get());
    i.WM.reset(EC_POINT_new(i.G.get()));
    i.WN.reset(EC_POINT_new(i.G.get()));
    // One point each: the single-point multiplication is the constant-time path.
    if (!i.M || !i.N || !i.WM || !i.WN ||
        EC_POINT_mul(i.G.get(), i.WM.get(), nullptr, i.M.get(), i.W.get(), ctx.get()) != 1 ||
        EC_POINT_mul(i.G.get(), i.WN.get(), nullptr, i.N.get(), i.W.get(), ctx.get()) != 1)
        return nullptr;
    i.WBytes = w;
    return s;
}

QByteArray PasswordScalar(const QString& password)
{
    const QByteArray pw = password.toUtf8();
    // 48 bytes: reducing 384 bits modulo a 256-bit order leaves no useful bias.
    unsigned char wide[48];
    // The 64 MiB limit is a ceiling for OpenSSL, not the cost: 128 · 8 · 32768 bytes are 32 MiB.
    // Doubling N would need slightly more than 64 MiB and make the call fail.
    if (EVP_PBE_scrypt(pw.constData(), size_t(pw.size()), reinterpret_cast<const unsigned char*>(kScryptSalt),
                       std::strlen(kScryptSalt), kScryptN, kScryptR, kScryptP, 64ull << 20, wide, sizeof wide) != 1)
        return {};
    Bn t(BN_bin2bn(wide, sizeof wide, nullptr));
    OPENSSL_cleanse(wide, sizeof wide);
    Bn order(BN_new()), w(BN_new());
    Ctx ctx(BN_CTX_new());
    Group g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!t || !order || !w || !ctx || !g || EC_GROUP_get_order(g.get(), order.get(), ctx.get()) != 1 ||
        BN_nnmod(w.get(), t.get(), order.get(), ctx.get()) != 1)
        return {};
    return Scalar32(w.get());
}

// A failed scrypt leaves w empty, which FromScalar turns into a null secret.
std::shared_ptr<const TPakeSecret> TPakeSecret::FromPassword(const QString& password)
{
    QByteArray w = PasswordScalar(password);
    auto s = FromScalar(w);
    w.fill('\0');
    return s;
}

// Mine stays empty when the constructor failed, and Done turns true only at the end of Finish; the
// public methods go by these two.
struct TSpake2::Impl {
    std::shared_ptr<const TPakeSecret> Secret;
    Role R = A;
    QByteArray IdA, IdB, Aad;
    Bn X;
    QByteArray Mine;
    QByteArray Ke, KcA, KcB, TT;
    bool Done = false;
};

TSpake2::TSpake2(std::shared_ptr<const TPakeSecret> secret, Role role, const QByteArray& idA, const QByteArray& idB,
                 const QByteArray& aad, const QByteArray& scalar)
    : m(std::make_unique<Impl>())
{
    m->Secret = std::move(secret);
    m->R = role;
    m->IdA = idA;
    m->IdB = idB;
    m->Aad = aad;
    if (!m->Secret)
        return;
    const TPakeSecret::Impl& s = m->Secret->Get();
    const EC_GROUP* g = s.G.get();
    Ctx ctx(BN_CTX_new());
    if (!ctx)
        return;
    // Only a scalar of exactly 32 bytes is taken; any other length, empty included, draws a random
    // one.
    if (scalar.size() == 32) {
        m->X.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.constData()), 32, nullptr));
    } else {
        m->X.reset(BN_secure_new());
        if (m->X) {
            // Zero is drawn again: with x = 0 the share would be the bare blinding point and K the
            // point at infinity, which Finish refuses.
            do {
                if (BN_priv_rand_range(m->X.get(), s.Order.get()) != 1) {
                    m->X.reset();
                    break;
                }
            } while (BN_is_zero(m->X.get()));
        }
    }
    if (!m->X)
        return;
    // Set before the first multiplication with x, so that OpenSSL treats it as a secret exponent.
    BN_set_flags(m->X.get(), BN_FLG_CONSTTIME);
    Point xg(EC_POINT_new(g)), share(EC_POINT_new(g));
    if (!xg || !share || EC_POINT_mul(g, xg.get(), m->X.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_add(g, share.get(), xg.get(), role == A ? s.WM.get() : s.WN.get(), ctx.get()) != 1)
        return;
    m->Mine = Encode(g, share.get(), ctx.get());
}

TSpake2::~TSpake2()
{
    m->Ke.fill('\0');
    m->KcA.fill('\0');
    m->KcB.fill('\0');
}

QByteArray TSpake2::Share() const { return m->Mine; }

// Succeeds at most once; later calls return false and leave the keys as they are. The 65-byte test
// also turns away compressed points, and the test of Mine stops a run whose constructor failed.
bool TSpake2::Finish(const QByteArray& peerShare)
{
    if (m->Done || m->Mine.isEmpty() || peerShare.size() != 65)
        return false;
    const TPakeSecret::Impl& s = m->Secret->Get();
    const EC_GROUP* g = s.G.get();
    Ctx ctx(BN_CTX_new());
    if (!ctx)
        return false;
    Point peer = Decode(g, peerShare, ctx.get());
    if (!peer)
        return false;
    // K = x·(peer − w·(the other side's point)); the cofactor of P-256 is 1.
    Point minus(EC_POINT_dup(m->R == A ? s.WN.get() : s.WM.get(), g)), diff(EC_POINT_new(g)), k(EC_POINT_new(g));
    // minus is a copy because EC_POINT_invert works in place and the original belongs to the
    // secret that other runs share.
    if (!minus || !diff || !k || EC_POINT_invert(g, minus.get(), ctx.get()) != 1 ||
        EC_POINT_add(g, diff.get(), peer.get(), minus.get(), ctx.get()) != 1 ||
        EC_POINT_mul(g, k.get(), nullptr, diff.get(), m->X.get(), ctx.get()) != 1 || EC_POINT_is_at_infinity(g, k.get()))
        return false;
    const QByteArray kBytes = Encode(g, k.get(), ctx.get());
    if (kBytes.isEmpty())
        return false;
    // Ordered by role, not by who is computing, so both sides hash the same bytes.
    const QByteArray& pA = m->R == A ? m->Mine : peerShare;
    const QByteArray& pB = m->R == A ? peerShare : m->Mine;
    QByteArray tt;
    AppendItem(&tt, m->IdA);
    AppendItem(&tt, m->IdB);
    AppendItem(&tt, pA);
    AppendItem(&tt, pB);
    AppendItem(&tt, kBytes);
    AppendItem(&tt, s.WBytes);
    // The 32 bytes fall into two halves: the first 16 become the shared key, the last 16 only feed
    // the confirmation keys, so the MACs sent to the peer are not keyed with Ke.
    const QByteArray main = Sha256(tt);
    m->Ke = main.left(16);
    const QByteArray kc = Hkdf(main.mid(16), QByteArrayLiteral("ConfirmationKeys") + m->Aad, 32);
    if (kc.size() != 32)
        return false;
    // One key per direction, so a side that gets its own MAC echoed back does not accept it.
    m->KcA = kc.left(16);
    m->KcB = kc.mid(16);
    m->TT = tt;
    m->Done = true;
    return true;
}

QByteArray TSpake2::SharedKey() const { return m->Done ? m->Ke : QByteArray(); }

QByteArray TSpake2::Confirmation() const
{
    if (!m->Done)
        return {};
    return Hmac(m->R == A ? m->KcA : m->KcB, m->TT);
}

bool TSpake2::CheckPeer(const QByteArray& mac) const
{
    if (!m->Done)
        return false;
    const QByteArray want = Hmac(m->R == A ? m->KcB : m->KcA, m->TT);
    // An empty want means the HMAC failed; the test keeps an empty mac from counting as a match.
    return !want.isEmpty() && SameBytes(want, mac);
}

}  // namespace vantelo::lan
