// Certificates made at test time with OpenSSL: a TLS CA and server certificate, and CAs to install.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

    // A CA certificate of a shape of its own: its validity (seconds from now), its key usage (OpenSSL's
    // configuration form), and whether the TLS CA issued it (an intermediate) rather than itself.
    struct CaShape {
        long validFrom = -3600;
        long validTo = 365L * 24 * 3600;
        const char* keyUsage = "critical,keyCertSign,cRLSign";
        bool intermediate = false;
    };
    TestCertificate MakeCa(const QString& commonName, const CaShape& shape) const;
    // A holder's certificate (CA:FALSE) that `issuer`, one of the CAs this makes (MakeCa), issued and signed.
    TestCertificate IssueHolder(const QString& commonName, const TestCertificate& issuer) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    TestCertificate tlsCa_;
    TestCertificate server_;
};

// One per test process: generating keys is the slow part.
const TestPki& SharedPki();

// Bytes as the trust store takes them, for every trust-store test.
using Bytes = std::vector<std::uint8_t>;
Bytes ToBytes(const QByteArray& data);
Bytes Sha1(const TestCertificate& cert); // the 20 bytes of its SHA-1
Bytes Der(const TestCertificate& cert);
// The DER certificate with its PEM form and fingerprint, as TestPki gives its own.
TestCertificate AsTestCertificate(const Bytes& der);

// The user's folders for as long as it lives: HOME at `home`, and the XDG configuration and data folders
// unset (their defaults under `home`), so that no store of the user who runs the tests is found.
class UserHome {
public:
    explicit UserHome(const QString& home);
    ~UserHome();
    UserHome(const UserHome&) = delete;
    UserHome& operator=(const UserHome&) = delete;

private:
    struct Saved {
        const char* name;
        bool set;
        QByteArray value;
    };
    std::vector<Saved> saved_;
};

} // namespace truststore::testing
