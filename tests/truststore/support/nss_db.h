// An NSS database seen from outside the code under test, through NSS's own certutil.
#pragma once

#include "test_pki.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace truststore::testing {

class NssDb {
public:
    explicit NssDb(QString directory) : directory_(std::move(directory)) {}

    const QString& Directory() const { return directory_; }
    // A new database with an empty password, as certutil -N makes it.
    void Create() const;
    // Adds the certificate with these trust attributes ("C,,": a trusted CA).
    void Add(const QString& nickname, const TestCertificate& certificate,
             const QString& trust = QStringLiteral("C,,")) const;
    // Changes the trust attributes of the certificate held under this nickname.
    void SetTrust(const QString& nickname, const QString& trust) const;
    // Nickname -> trust attributes ("C,,").
    QMap<QString, QString> Trusts() const;
    // SHA-1 (upper-case hexadecimal) -> trust attributes, for every certificate in the database.
    QMap<QString, QString> TrustBySha1() const;

private:
    QByteArray Certutil(const QStringList& arguments) const;

    QString directory_;
};

} // namespace truststore::testing
