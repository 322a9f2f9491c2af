// certutil driven through QProcess, to prepare and inspect the databases the tests hand to the job.
#include "nss_db.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <stdexcept>

namespace truststore::testing {

// Runs certutil once per call on one database folder and turns its output into maps that tests can
// compare. All commands pass through Certutil, which adds the "sql:" directory, waits, and throws
// with certutil's error text on any failure, so callers need no checks of their own. Create has to
// come before Add and SetTrust unless the code under test has already made the database. No state
// is kept besides the path, so each listing reads the files afresh.
QByteArray NssDb::Certutil(const QStringList& arguments) const {
    QProcess process;
    process.start(QStringLiteral("certutil"),
                  QStringList{QStringLiteral("-d"), QStringLiteral("sql:") + directory_} + arguments);
    // The wait is 60 seconds; it also returns false when certutil could not be started. The exit
    // code means something only after a normal exit, so that is tested first.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("certutil " + arguments.join(u' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    }
    return process.readAllStandardOutput();
}

void NssDb::Create() const {
    // The folder is made first, because certutil -N puts the database into an existing folder.
    // mkpath also succeeds when the folder is already there.
    QDir().mkpath(directory_);
    Certutil({QStringLiteral("-N"), QStringLiteral("--empty-password")});
}

void NssDb::Add(const QString& nickname, const TestCertificate& certificate, const QString& trust) const {
    QTemporaryFile file;
    if (!file.open()) {
        throw std::runtime_error("cannot write a temporary file");
    }
    file.write(certificate.pem);
    // Another process reads this file by name, so buffered bytes must reach it before certutil
    // starts. The file is removed when this function returns, after Certutil has waited.
    file.flush();
    Certutil({QStringLiteral("-A"), QStringLiteral("-n"), nickname, QStringLiteral("-t"), trust,
              QStringLiteral("-i"), file.fileName()});
}

void NssDb::SetTrust(const QString& nickname, const QString& trust) const {
    Certutil({QStringLiteral("-M"), QStringLiteral("-n"), nickname, QStringLiteral("-t"), trust});
}

QMap<QString, QString> NssDb::Trusts() const {
    QMap<QString, QString> trusts;
    // The greedy first group ends at the last text before the trust column, so nicknames may
    // contain spaces: "under test   C,," gives "under test" and "C,,". Each field may be empty, so
    // ",," matches as well.
    static const QRegularExpression row(QStringLiteral("^(.*\\S)\\s+(\\w*,\\w*,\\w*)\\s*$"));
    const QList<QByteArray> lines = Certutil({QStringLiteral("-L")}).split('\n');
    for (const QByteArray& line : lines) {
        const QRegularExpressionMatch match = row.match(QString::fromUtf8(line));
        // Lines that begin with a space belong to the heading, not to a certificate.
        if (match.hasMatch() && !line.startsWith(' ')) {
            trusts.insert(match.captured(1), match.captured(2));
        }
    }
    return trusts;
}

QMap<QString, QString> NssDb::TrustBySha1() const {
    QMap<QString, QString> result;
    const QMap<QString, QString> trusts = Trusts();
    for (auto it = trusts.begin(); it != trusts.end(); ++it) {
        // Asks for each certificate's raw DER by nickname and hashes it, which gives the key that
        // TestCertificate::sha1 uses. Nicknames chosen by the code under test thus need not be
        // known to the tests.
        const QByteArray der =
            Certutil({QStringLiteral("-L"), QStringLiteral("-n"), it.key(), QStringLiteral("-r")});
        const QString sha1 =
            QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex()).toUpper();
        result.insert(sha1, it.value());
    }
    return result;
}

} // namespace truststore::testing
