/*
 * Gives the instance a lasting identity, and supplies hashing, random bytes and byte comparison.
 * LoadOrCreateIdentity reads the key and certificate files and, when they are absent, unreadable
 * or do not belong together, makes a new pair, writes both and parses them; either way success
 * needs ParseIdentity to accept the pair. The fingerprint is the SHA-256 of the certificate's DER
 * form, so a new pair means a new fingerprint. TSha256 wraps one running OpenSSL digest, and
 * Sha256 is its one-shot form.
 */
#include "lan/LanCrypto.h"

#include <QDir>
#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantelo::lan {

namespace {

// The bytes belong to the BIO, so they are copied out here, before the caller frees it.
QByteArray BioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// Writes `data` to `path` with mode 0600 through a temporary file created
// with that mode (never widened afterwards).
bool WritePrivate(const QString& path, const QByteArray& data, QString* error)
{
    // O_EXCL makes open fail if the name exists, so a leftover from an interrupted write is
    // unlinked first; the mode then comes from this open and not from an older file.
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp"));
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("Cannot write %1.").arg(path);
        return false;
    }
    qint64 done = 0;
    bool ok = true;
    // write may take fewer bytes than asked, so the loop goes on from done; zero or an error ends
    // it as a failure.
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    // Flushed before the rename, so that the final name is not given to data still waiting to
    // reach the disk.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(tmp.constData());
        *error = QStringLiteral("Cannot write %1.").arg(path);
        return false;
    }
    return true;
}

// Reads a small private file, tightening a wider mode first.
bool ReadPrivate(const QString& path, QByteArray* data)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The size limit bounds the buffer before it is allocated. An empty file passes here and fails
    // later in ParseIdentity.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) {
        ::close(fd);
        return false;
    }
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    data->resize(int(st.st_size));
    const ssize_t n = ::read(fd, data->data(), size_t(st.st_size));
    ::close(fd);
    return n == st.st_size;
}

// Requires the key to match the certificate, which catches a new key file left beside an old
// certificate when writing stopped between the two. On failure *out is untouched.
bool ParseIdentity(const QByteArray& keyPem, const QByteArray& certPem, TIdentity* out)
{
    BIO* kb = BIO_new_mem_buf(keyPem.constData(), keyPem.size());
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    BIO* cb = BIO_new_mem_buf(certPem.constData(), certPem.size());
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    bool ok = key && cert && X509_check_private_key(cert, key) == 1;
    if (ok) {
        unsigned char* der = nullptr;
        // With der null, i2d_X509 allocates the buffer itself, hence OPENSSL_free after the copy.
        const int len = i2d_X509(cert, &der);
        ok = len > 0;
        if (ok) {
            out->CertDer = QByteArray(reinterpret_cast<const char*>(der), len);
            OPENSSL_free(der);
        }
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    if (!ok)
        return false;
    out->KeyPem = keyPem;
    out->CertPem = certPem;
    out->Fingerprint = FingerprintOfDer(out->CertDer);
    return true;
}

bool MakeIdentity(QByteArray* keyPem, QByteArray* certPem)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        return false;
    X509* cert = X509_new();
    bool ok = cert != nullptr;
    if (ok) {
        // Version numbers count from zero, so 2 means X.509 v3.
        X509_set_version(cert, 2);
        const QByteArray serial = RandomBytes(8);
        BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.constData()), serial.size(), nullptr);
        // Setting the lowest bit keeps the serial from being zero.
        BN_set_bit(bn, 0);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
        BN_free(bn);
        // Valid from a day ago, so a peer whose clock runs a few hours behind does not see it as
        // not yet valid, until 20 x 365 = 7300 days from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -86400L);
        X509_gmtime_adj(X509_getm_notAfter(cert), 20L * 365 * 86400);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vantelo"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        // Signed last, since the signature covers the fields set above.
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        BIO* kb = BIO_new(BIO_s_mem());
        BIO* cb = BIO_new(BIO_s_mem());
        ok = PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
             PEM_write_bio_X509(cb, cert) == 1;
        *keyPem = BioBytes(kb);
        *certPem = BioBytes(cb);
        BIO_free(kb);
        BIO_free(cb);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

bool LoadOrCreateIdentity(const QString& folder, TIdentity* identity, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("Cannot make the folder %1.").arg(folder);
        return false;
    }
    const QString keyPath = QDir(folder).filePath(QStringLiteral("lan-key.pem"));
    const QString certPath = QDir(folder).filePath(QStringLiteral("lan-cert.pem"));
    QByteArray keyPem, certPem;
    if (ReadPrivate(keyPath, &keyPem) && ReadPrivate(certPath, &certPem) &&
        ParseIdentity(keyPem, certPem, identity))
        return true;
    // Missing or unusable: a new identity (peers will see a new key).
    if (!MakeIdentity(&keyPem, &certPem)) {
        *error = QStringLiteral("Cannot make the sharing key.");
        return false;
    }
    if (!WritePrivate(keyPath, keyPem, error) || !WritePrivate(certPath, certPem, error))
        return false;
    // Parses the bytes in memory, not the files, to fill in the DER form and the fingerprint.
    if (!ParseIdentity(keyPem, certPem, identity)) {
        *error = QStringLiteral("Cannot read the sharing key back.");
        return false;
    }
    return true;
}

QString FingerprintOfDer(const QByteArray& der)
{
    return QString::fromLatin1(Sha256(der).toHex());
}

// Failure ends the process through qFatal, so a caller never gets the zero-filled buffer in place
// of random bytes.
QByteArray RandomBytes(int count)
{
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        qFatal("no random bytes");
    return out;
}

// Unequal lengths return at once; only the contents are compared in constant time.
bool SameBytes(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

struct TSha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

TSha256::TSha256() : m(std::make_unique<Impl>()) { Reset(); }
TSha256::~TSha256() = default;
void TSha256::Reset() { EVP_DigestInit_ex(m->ctx, EVP_sha256(), nullptr); }
void TSha256::Add(const char* data, qint64 size) { EVP_DigestUpdate(m->ctx, data, size_t(size)); }
QByteArray TSha256::Final()
{
    QByteArray out(32, '\0');
    unsigned int len = 32;
    EVP_DigestFinal_ex(m->ctx, reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
}

// Finishing a digest ends its context, so a copy is finished and the running one can take more
// data.
QByteArray TSha256::Peek() const
{
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, m->ctx);
    QByteArray out(32, '\0');
    unsigned int len = 32;
    EVP_DigestFinal_ex(copy, reinterpret_cast<unsigned char*>(out.data()), &len);
    EVP_MD_CTX_free(copy);
    return out;
}

QByteArray Sha256(const QByteArray& data)
{
    TSha256 h;
    h.Add(data);
    return h.Final();
}

}  // namespace vantelo::lan
