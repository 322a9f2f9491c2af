// Certificate files in DER or PEM form, accepted only for the fingerprint the list names.
#include "certificate_file.h"

#include "trust_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>

namespace mirtan {

QByteArray ReadListedCertificate(const QString& path, const std::optional<QByteArray>& sha1,
                                 const QString& listText) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw JobError(QStringLiteral("cannot read %1: %2").arg(name, file.errorString()));
    }
    const QByteArray data = file.readAll();
    const bool pem = data.contains("-----BEGIN CERTIFICATE-----");
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, pem ? QSsl::Pem : QSsl::Der);
    certificates.removeIf([](const QSslCertificate& c) { return c.isNull(); });
    if (certificates.isEmpty()) {
        throw JobError(QStringLiteral("%1 holds no certificate").arg(name));
    }
    if (!sha1) {
        throw JobError(QStringLiteral("the list's fingerprint \"%1\" is not a SHA-1 fingerprint").arg(listText));
    }
    for (const QSslCertificate& certificate : certificates) {
        if (certificate.digest(QCryptographicHash::Sha1) == *sha1) {
            return certificate.toDer();
        }
    }
    throw JobError(QStringLiteral("the certificate in %1 has the SHA-1 fingerprint %2, not %3")
                       .arg(name, FingerprintText(certificates.front().digest(QCryptographicHash::Sha1)),
                            FingerprintText(*sha1)));
}

} // namespace mirtan
