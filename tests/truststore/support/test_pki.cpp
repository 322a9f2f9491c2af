// OpenSSL certificate making for the installer's tests and benchmark.
#include "test_pki.h"

#include <QCryptographicHash>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <vector>

namespace truststore::testing {
namespace {

// Makes X.509 certificates in memory with OpenSSL and hands them out as DER, PEM and SHA-1 text.
// MakeCert builds and signs, Export turns the result into a TestCertificate, and the TestPki
// methods choose the subject key, the issuer and the kind. Three key pairs are generated once per
// TestPki and reused; the installed key belongs to the MakeCa certificates and also signs what
// IssueHolder issues. The remaining functions convert between TestCertificate and raw bytes, and
// UserHome swaps the environment variables that locate a user's folders.
struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed OpenSSL step into an exception, so a test stops at the step that failed and not
// later on an unusable certificate.
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL: ") + what);
    }
}

Key NewKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// The context gives OpenSSL both certificates, because some values are computed from them: "hash"
// for the subject key identifier reads the public key of cert. Such a key must therefore be set
// before this is called.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, at the end because of -1, so ext is still owned here and has to
    // be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

enum class Kind { Ca, Server, Leaf, NoConstraints };

// Seconds relative to the moment of making. The default starts an hour back, so a new certificate
// is already valid, and runs for 365 days.
struct Validity {
    long from = -3600;
    long to = 365L * 24 * 3600;
};

// issuer == nullptr: self-signed. keyUsage: a CA's own key usage in place of the usual one.
Cert MakeCert(const QString& cn, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey, Kind kind,
              Validity validity = {}, const char* keyUsage = nullptr) {
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clears the top bit, so 0xff becomes 0x7f and the number fits its 16 bytes as a positive DER
    // integer. The random serial also makes two certificates with the same name and key differ,
    // and with them their SHA-1.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.to);
    // This points into the certificate, so the entries added below change its subject in place.
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cnUtf8 = cn.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Mirtan tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cnUtf8.constData()), -1, -1, 0);
    // The name is copied here, so a self-signed certificate needs its subject complete before this
    // line; otherwise issuer and subject would differ.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), subjectKey);
    X509* issuerCert = issuer != nullptr ? issuer : cert.get();
    switch (kind) {
    case Kind::Ca:
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), issuerCert, NID_key_usage,
                     keyUsage != nullptr ? keyUsage : "critical,keyCertSign,cRLSign");
        break;
    case Kind::Server:
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        break;
    case Kind::Leaf:
        AddExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature");
        break;
    case Kind::NoConstraints:
        AddExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        break;
    }
    // Computed from the public key set above.
    AddExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the fields and extensions; a change after it
    // would make the signature invalid. The return value is the signature's length, or 0 on
    // failure.
    Check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signature");
    return cert;
}

TestCertificate Export(X509* cert) {
    TestCertificate out;
    // With no output pointer, i2d_X509 only measures; the second call writes into the buffer sized
    // from it.
    const int length = i2d_X509(cert, nullptr);
    Check(length > 0, "DER encoding");
    out.der.resize(length);
    // A separate pointer is needed because i2d_X509 moves it past the bytes it wrote.
    auto* p = reinterpret_cast<unsigned char*>(out.der.data());
    i2d_X509(cert, &p);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied into out.pem before the BIO is
    // freed.
    const long size = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    out.pem = QByteArray(data, static_cast<qsizetype>(size));
    BIO_free(bio);
    out.sha1 =
        QString::fromLatin1(QCryptographicHash::hash(out.der, QCryptographicHash::Sha1).toHex()).toUpper();
    return out;
}

} // namespace

// The private side of TestPki, defined here so that the header needs no OpenSSL types. caCert
// stays as an X509 because it is the issuer for the server certificate and for intermediates.
struct TestPki::Keys {
    Key ca = NewKey();
    Key server = NewKey();
    Key installed = NewKey();
    Cert caCert;
};

TestPki::TestPki() : keys_(std::make_unique<Keys>()) {
    // The CA has to exist first: the server certificate below takes its issuer name from caCert
    // and is signed with the same ca key.
    keys_->caCert =
        MakeCert(QStringLiteral("Mirtan Test TLS CA"), keys_->ca.get(), nullptr, keys_->ca.get(), Kind::Ca);
    tlsCa_ = Export(keys_->caCert.get());
    const Cert server = MakeCert(QStringLiteral("127.0.0.1"), keys_->server.get(), keys_->caCert.get(),
                                 keys_->ca.get(), Kind::Server);
    server_ = Export(server.get());
}

// Defined after Keys is complete, which the unique_ptr needs in order to delete it.
TestPki::~TestPki() = default;

QSslKey TestPki::ServerKey() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, keys_->server.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    const QByteArray pem(data, static_cast<qsizetype>(size));
    BIO_free(bio);
    return QSslKey(pem, QSsl::Ec, QSsl::Pem);
}

TestCertificate TestPki::MakeCa(const QString& commonName) const {
    const Cert cert = MakeCert(commonName, keys_->installed.get(), nullptr, keys_->installed.get(), Kind::Ca);
    return Export(cert.get());
}

TestCertificate TestPki::MakeCa(const QString& commonName, const CaShape& shape) const {
    const Validity validity{shape.validFrom, shape.validTo};
    // Both branches certify the installed key. An intermediate takes its issuer from caCert and is
    // signed with the ca key; otherwise the installed key signs its own certificate.
    const Cert cert = shape.intermediate
                          ? MakeCert(commonName, keys_->installed.get(), keys_->caCert.get(), keys_->ca.get(),
                                     Kind::Ca, validity, shape.keyUsage)
                          : MakeCert(commonName, keys_->installed.get(), nullptr, keys_->installed.get(),
                                     Kind::Ca, validity, shape.keyUsage);
    return Export(cert.get());
}

// Signs with the installed key whatever issuer is passed, so the issuer must come from MakeCa.
// With TlsCa(), whose key is the ca key, the names would match but the signature would not verify.
TestCertificate TestPki::IssueHolder(const QString& commonName, const TestCertificate& issuer) const {
    const auto* data = reinterpret_cast<const unsigned char*>(issuer.der.constData());
    const Cert issuerCert(d2i_X509(nullptr, &data, static_cast<long>(issuer.der.size())));
    Check(issuerCert != nullptr, "the issuer's DER");
    // The holder gets a key of its own, so its certificate cannot be verified with its own public
    // key.
    const Key holderKey = NewKey();
    const Cert cert =
        MakeCert(commonName, holderKey.get(), issuerCert.get(), keys_->installed.get(), Kind::Leaf);
    return Export(cert.get());
}

TestCertificate TestPki::MakeLeaf(const QString& commonName) const {
    const Cert cert =
        MakeCert(commonName, keys_->installed.get(), nullptr, keys_->installed.get(), Kind::Leaf);
    return Export(cert.get());
}

TestCertificate TestPki::MakeWithoutBasicConstraints(const QString& commonName) const {
    const Cert cert =
        MakeCert(commonName, keys_->installed.get(), nullptr, keys_->installed.get(), Kind::NoConstraints);
    return Export(cert.get());
}

const TestPki& SharedPki() {
    // Made at the first call and kept until the process ends; C++ makes this initialisation run
    // once even when threads race for it.
    static const TestPki pki;
    return pki;
}

Bytes ToBytes(const QByteArray& data) {
    return Bytes(data.begin(), data.end());
}

Bytes Sha1(const TestCertificate& cert) {
    return ToBytes(QByteArray::fromHex(cert.sha1.toLatin1()));
}

Bytes Der(const TestCertificate& cert) {
    return ToBytes(cert.der);
}

TestCertificate AsTestCertificate(const Bytes& der) {
    TestCertificate cert;
    cert.der = QByteArray(reinterpret_cast<const char*>(der.data()), static_cast<qsizetype>(der.size()));
    cert.pem = QSslCertificate(cert.der, QSsl::Der).toPem();
    cert.sha1 =
        QString::fromLatin1(QCryptographicHash::hash(cert.der, QCryptographicHash::Sha1).toHex().toUpper());
    return cert;
}

UserHome::UserHome(const QString& home) {
    // The old values are saved before the first change. set keeps an unset variable apart from an
    // empty one, so that the destructor can unset it again and not leave it empty.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    qputenv("HOME", home.toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
}

UserHome::~UserHome() {
    for (const Saved& variable : saved_) {
        if (variable.set) {
            qputenv(variable.name, variable.value);
        } else {
            qunsetenv(variable.name);
        }
    }
}

} // namespace truststore::testing
