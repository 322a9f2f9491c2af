// Reading a downloaded certificate file and checking it against the list's fingerprint.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace mirtan {

// A failure of a job step other than the store's; what() is the text shown after "Izjema : ".
class JobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit JobError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A failure that retrying cannot mend: the list's entry, or the certificate it names, was refused.
class RefusedError : public JobError {
public:
    using JobError::JobError;
};

// The DER of the certificate in the file (DER, or PEM with one or more certificates) whose SHA-1 is
// `sha1`; nothing else in the file is ever returned. Throws JobError when the file cannot be read, and
// RefusedError when it holds no certificate, none with that fingerprint, or when that certificate is not a
// CA (its basic constraints do not say CA:TRUE; a certificate without them is no CA either).
QByteArray ReadListedCertificate(const QString& path, const QByteArray& sha1);

} // namespace mirtan
