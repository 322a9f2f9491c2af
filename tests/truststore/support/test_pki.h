// Certificates made at test time with OpenSSL: a TLS CA and server certificate, and CAs to install.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <memory>

namespace truststore::testing {

struct TestCertificate {
    QByteArray der;
    QByteArray pem;
    QString sha1; // upper-case hexadecimal, 40 digits
    QSslCertificate qt() const { return QSslCertificate(der, QSsl::Der); }
};

// One key pair for the TLS CA, one for the server, one shared by every certificate to install (so
// that making thousands of them costs one signature each).
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // The CA that signed the server's certificate; tests trust it in code.
    const TestCertificate& TlsCa() const { return tlsCa_; }
    // For 127.0.0.1 and localhost, signed by TlsCa().
    const TestCertificate& ServerCertificate() const { return server_; }
    QSslKey ServerKey() const;

    // A self-signed CA certificate with this common name, different at every call.
    TestCertificate MakeCa(const QString& commonName) const;
    // Self-signed, but not a CA: basic constraints say CA:FALSE.
    TestCertificate MakeLeaf(const QString& commonName) const;
    // Self-signed, may sign certificates by its key usage, but has no basic constraints at all.
    TestCertificate MakeWithoutBasicConstraints(const QString& commonName) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    TestCertificate tlsCa_;
    TestCertificate server_;
};

// One per test process: generating keys is the slow part.
const TestPki& SharedPki();

} // namespace truststore::testing
