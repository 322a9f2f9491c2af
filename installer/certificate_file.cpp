// Certificate files in DER or PEM form, accepted only for the fingerprint the list names.
#include "certificate_file.h"

#include "ca_use.h"
#include "fingerprint.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QVariantMap>
#include <algorithm>

namespace mirtan {
namespace {

// What the certificate says of itself, for the decision that the stores share (truststore::JudgeCa).
truststore::CaFacts Facts(const QSslCertificate& certificate) {
    // Fields that no extension below sets keep the defaults of CaFacts.
    truststore::CaFacts facts;
    for (const QSslCertificateExtension& e : certificate.extensions()) {
        // Only an extension that Qt supports has its value parsed into a map. A map without the
        // "ca" entry reads as false, so the certificate does not pass for a CA by omission.
        if (e.oid() == u"2.5.29.19" && e.isSupported()) {
            facts.basicConstraintsCa = e.value().toMap().value(QStringLiteral("ca")).toBool();
        } else if (e.oid() == u"2.5.29.15" && e.value().typeId() == QMetaType::QVariantList) {
            // Qt gives the key usage as OpenSSL's names of its bits; in another form it is left to the store,
            // which reads the bits itself.
            facts.hasKeyUsage = true;
            facts.keyCertSign = e.value().toList().contains(QStringLiteral("Certificate Sign"));
        }
    }
    // Seconds since the epoch, the same unit as the current time given to JudgeCa, so time zones
    // play no part in the comparison.
    facts.notBefore = certificate.effectiveDate().toSecsSinceEpoch();
    facts.notAfter = certificate.expiryDate().toSecsSinceEpoch();
    facts.selfIssued = certificate.isSelfSigned();
    return facts;
}

QString DateText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

// The checks run from the file to the certificate: readable, holds a certificate, holds the listed
// one, and that one can serve as a CA. Each refusal has its own Problem, which the job puts in its
// summary. The order matters for the messages, since the CA checks speak of the certificate that
// the fingerprint has already picked.
QByteArray ReadListedCertificate(const QString& path, const QByteArray& sha1) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw JobError(QStringLiteral("cannot read %1: %2").arg(name, file.errorString()));
    }
    const QByteArray data = file.readAll();
    // The content decides the form, not the file's extension. The marker may stand anywhere, so
    // text in front of the first PEM block does not turn the file into DER.
    const bool pem = data.contains("-----BEGIN CERTIFICATE-----");
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, pem ? QSsl::Pem : QSsl::Der);
    // With null entries gone, an empty list means that nothing could be parsed, and front() in the
    // message below is a real certificate.
    certificates.removeIf([](const QSslCertificate& c) { return c.isNull(); });
    if (certificates.isEmpty()) {
        throw RefusedError(QStringLiteral("%1 holds no certificate").arg(name), Problem::NoCertificate);
    }
    // A PEM file may hold a whole chain. Only the certificate whose SHA-1 matches goes on; its
    // position does not matter, and its neighbours are neither judged nor returned.
    const auto listed =
        std::find_if(certificates.cbegin(), certificates.cend(),
                     [&](const QSslCertificate& c) { return c.digest(QCryptographicHash::Sha1) == sha1; });
    if (listed == certificates.cend()) {
        // When the file holds several certificates, the message shows the fingerprint of the first
        // one only.
        throw RefusedError(QStringLiteral("the certificate in %1 has the SHA-1 fingerprint %2, not %3")
                               .arg(name,
                                    FingerprintText(certificates.front().digest(QCryptographicHash::Sha1)),
                                    FingerprintText(sha1)),
                           Problem::OtherFingerprint);
    }
    // A CA that can anchor nothing would only be counted as installed.
    const QString certificate = FingerprintText(sha1);
    // Both usable kinds leave the switch and reach the return; every other case listed throws, so
    // a new CaUse value needs a case of its own here or its certificate would be returned.
    switch (truststore::JudgeCa(Facts(*listed), QDateTime::currentSecsSinceEpoch())) {
    case truststore::CaUse::Root:
    case truststore::CaUse::Intermediate:
        break;
    case truststore::CaUse::NotCa:
        throw RefusedError(
            QStringLiteral("the certificate %1 in %2 is not a CA certificate (no basic constraints CA:TRUE)")
                .arg(certificate, name),
            Problem::NotCa);
    case truststore::CaUse::Expired:
        throw RefusedError(QStringLiteral("the certificate %1 in %2 expired on %3 and can anchor nothing")
                               .arg(certificate, name, DateText(listed->expiryDate())),
                           Problem::Expired);
    case truststore::CaUse::NotYetValid:
        throw RefusedError(QStringLiteral("the certificate %1 in %2 is valid only from %3 and can anchor "
                                          "nothing before then")
                               .arg(certificate, name, DateText(listed->effectiveDate())),
                           Problem::NotYetValid);
    case truststore::CaUse::CannotSign:
        throw RefusedError(QStringLiteral("the certificate %1 in %2 may not sign certificates (its key usage "
                                          "lacks keyCertSign) and can anchor nothing")
                               .arg(certificate, name),
                           Problem::CannotSign);
    }
    // Encoded anew from the parsed certificate, so a PEM file gives DER as well and the stores
    // receive a single form.
    return listed->toDer();
}

} // namespace mirtan
