// Reading a downloaded certificate file and checking it against the list's fingerprint.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <utility>

namespace mirtan {

// What went wrong with an entry, for the summary's sentence in Slovenian beside the log's "Izjema : " line.
enum class Problem : quint8 {
    Other,            // said by the message alone
    FileName,         // the address's file name is no certificate file's
    Fingerprint,      // the list's fingerprint is no SHA-1 value
    Address,          // not an HTTP or HTTPS address
    NoCertificate,    // the file holds no certificate
    OtherFingerprint, // the file's certificate is another than the list names
    NotCa,            // no basic constraints CA:TRUE
    Expired,
    NotYetValid,
    CannotSign, // a key usage without keyCertSign
    Download,   // the network or the server failed the download
    TooLarge,   // past the size limit
    TooSlow,    // past the time limit
    Disk,       // the folder's disk took no file
    Store,      // a store refused the certificate
    NoStore,    // no store could be opened
};

// A failure of a job step other than the store's; what() is the text shown after "Izjema : ".
class JobError : public std::runtime_error {
public:
    explicit JobError(const QString& message, Problem problem = Problem::Other)
        : std::runtime_error(message.toStdString()), problem_(problem) {}
    Problem Kind() const { return problem_; }

private:
    Problem problem_;
};

// A failure that retrying cannot mend: the list's entry, or the certificate it names, was refused.
class RefusedError : public JobError {
public:
    using JobError::JobError;
};

// The folder's disk took no file (full, read-only, a quota): nothing was replaced. `disk` names the disk for
// people (its mount point).
class DiskError : public JobError {
public:
    DiskError(const QString& message, QString disk)
        : JobError(message, Problem::Disk), disk_(std::move(disk)) {}
    const QString& Disk() const { return disk_; }

private:
    QString disk_;
};

// The DER of the certificate in the file (DER, or PEM with one or more certificates) whose SHA-1 is
// `sha1`; nothing else in the file is ever returned. Throws JobError when the file cannot be read, and
// RefusedError when it holds no certificate, none with that fingerprint, or when that certificate can anchor
// nothing (truststore::JudgeCa): it is not a CA (its basic constraints do not say CA:TRUE; a certificate
// without them is no CA either), it has expired or is not valid yet, or its key usage lacks keyCertSign.
// Roots and intermediates alike are returned; the store keeps each as what it is.
QByteArray ReadListedCertificate(const QString& path, const QByteArray& sha1);

} // namespace mirtan
