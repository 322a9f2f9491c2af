// Certificate files in DER or PEM form, accepted only for the fingerprint the list names.
#include "certificate_file.h"

#include "fingerprint.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QVariantMap>
#include <algorithm>

namespace mirtan {
namespace {

// The trust this program gives is a root's: a certificate that may not issue others has no place in it.
bool IsCa(const QSslCertificate& certificate) {
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    return std::any_of(extensions.cbegin(), extensions.cend(), [](const QSslCertificateExtension& e) {
        // Qt parses the value into a map with a "ca" entry only for extensions it supports; a
        // missing key reads as false, so the certificate is refused.
        return e.oid() == u"2.5.29.19" && e.isSupported() &&
               e.value().toMap().value(QStringLiteral("ca")).toBool();
    });
}

} // namespace

// `sha1` is the raw 20-byte digest, not hex text, since it is compared directly with what digest()
// returns.
QByteArray ReadListedCertificate(const QString& path, const QByteArray& sha1) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw JobError(QStringLiteral("cannot read %1: %2").arg(name, file.errorString()));
    }
    const QByteArray data = file.readAll();
    // The content picks the parser, not the file's extension: a .cer may hold either form.
    const bool pem = data.contains("-----BEGIN CERTIFICATE-----");
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, pem ? QSsl::Pem : QSsl::Der);
    certificates.removeIf([](const QSslCertificate& c) { return c.isNull(); });
    if (certificates.isEmpty()) {
        throw RefusedError(QStringLiteral("%1 holds no certificate").arg(name));
    }
    // The whole file is searched, so the order in a PEM bundle does not matter: if the second of
    // three certificates matches, that one goes on to the CA check.
    const auto listed =
        std::find_if(certificates.cbegin(), certificates.cend(),
                     [&](const QSslCertificate& c) { return c.digest(QCryptographicHash::Sha1) == sha1; });
    if (listed == certificates.cend()) {
        // The message names only the first certificate's fingerprint, even when the file holds
        // several; front() exists because an empty list has already thrown.
        throw RefusedError(QStringLiteral("the certificate in %1 has the SHA-1 fingerprint %2, not %3")
                               .arg(name,
                                    FingerprintText(certificates.front().digest(QCryptographicHash::Sha1)),
                                    FingerprintText(sha1)));
    }
    if (!IsCa(*listed)) {
        throw RefusedError(
            QStringLiteral("the certificate %1 in %2 is not a CA certificate (no basic constraints CA:TRUE)")
                .arg(FingerprintText(sha1), name));
    }
    // Encoded anew from the matched certificate, so a PEM file's text and its other certificates
    // do not reach the stores' Import.
    return listed->toDer();
}

} // namespace mirtan
