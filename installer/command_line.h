// Mirtan's options and run-time settings: the command line first, then the environment, then the build.
#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <stdexcept>

namespace mirtan {

// A wrong option or setting; what() says which and why, in UTF-8.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct Options {
    bool batch = false; // no window: the log to standard output, the outcome as the exit status
    bool help = false;
    QUrl listUrl;
    QList<QSslCertificate> extraCaCertificates; // trusted for the downloads beside the system's roots
};

// Reads `arguments` (without the program name): --batch, --list-url URL, --extra-ca FILE (also written
// --list-url=URL, --extra-ca=FILE), --help or -h. A setting missing from the command line is taken from
// MIRTAN_LIST_URL or MIRTAN_EXTRA_CA in `environment` (empty counts as unset), else the list address is
// `builtInListUrl`. Throws UsageError for an unknown option, a missing value, an address that is not an
// absolute https address with a host, or a file without certificates.
// ParseCommandLine({"--batch"}, {}, url) == Options{.batch = true, .listUrl = url}
Options ParseCommandLine(const QStringList& arguments, const QProcessEnvironment& environment,
                         const QUrl& builtInListUrl);

// The --help text.
QString UsageText();

// The certificates of a PEM (one or more) or DER file. Throws UsageError when it cannot be read or holds
// none.
QList<QSslCertificate> ReadCertificateFile(const QString& path);

} // namespace mirtan
