// The installer's job: fetch the issuer's certificate list, look each entry up, install what is missing.
#pragma once

#include "trust_store.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>

class QNetworkAccessManager;
class QNetworkReply;

namespace mirtan {

using truststore::StoreError;
using truststore::TrustStore;

inline constexpr char16_t kListFileName[] = u"ORVACertificates.JSON";
// Downloads stop past these sizes. A list of a few hundred entries is some tens of kilobytes and a CA
// certificate one or two; the limits only keep a hostile or broken server from filling disk and memory.
inline constexpr qint64 kMaxListBytes = qint64{4} * 1024 * 1024;
inline constexpr qint64 kMaxCertificateBytes = qint64{256} * 1024;

struct JobSettings {
    QUrl listUrl;                               // the program passes MIRTAN_LIST_URL
    QString folder;                             // where the list and the certificate files are written
    QList<QSslCertificate> extraCaCertificates; // trusted beside the system's roots (tests' own CA)
};

// The entry line: "%3S. CN:%-25S URL:%-50S Fingerprint:%-40S", padded but never shortened.
// FormatEntryLine(1, "A", "u", "f") == "  1. CN:A" + 24 blanks + " URL:u" + ...
QString FormatEntryLine(qsizetype number, const QString& cn, const QString& url, const QString& fingerprint);

// The local file name of a certificate address: the last segment of its path, without query and
// fragment, as written in the address (never percent-decoded). Throws JobError unless that looks like
// a certificate file: at most 100 characters, an ASCII letter or digit first, then ASCII letters,
// digits, '.', '_' or '-', ending in ".cer", ".crt", ".der" or ".pem" in any case, and no Windows
// device name ("NUL.cer") before the first dot.
// LocalFileName("https://h/ca/root.cer?x=1") == "root.cer"; LocalFileName("https://h/.bashrc") throws
QString LocalFileName(const QString& url);

// Runs in the thread that calls Run; downloads wait in a local event loop of that thread, so a
// window keeps it off its own thread and a test may run it in place beside its server.
class CertificateJob : public QObject {
    Q_OBJECT
public:
    CertificateJob(JobSettings settings, TrustStore& store, QObject* parent = nullptr);
    ~CertificateJob() override;

    // One whole run, its steps one after another; the log is cleared first. Never throws.
    void Run();
    // Safe from any thread: aborts a download under way and skips what is left of the run.
    void Cancel();

    // The lines of the current (or last) run.
    QStringList Log() const { return log_; }

signals:
    void LogCleared();
    void LineAdded(const QString& line);
    void Finished();

private:
    void AddLine(const QString& line);
    // Downloads url into path; throws JobError, leaving path as it was, when it fails or passes maxBytes.
    void Fetch(const QUrl& url, const QString& path, qint64 maxBytes);
    void LoadList(const QString& path);

    JobSettings settings_;
    TrustStore& store_;
    QStringList log_;
    QJsonArray entries_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    std::atomic<bool> cancelled_{false};
};

} // namespace mirtan
