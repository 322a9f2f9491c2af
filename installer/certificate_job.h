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

inline constexpr char16_t kListFileName[] = u"ORVACertificates.JSON";

struct JobSettings {
    QUrl listUrl;           // the program passes MIRTAN_LIST_URL
    QString folder;         // where the list and the certificate files are written
    QList<QSslCertificate> extraCaCertificates; // trusted beside the system's roots (tests' own CA)
};

// The entry line: "%3S. CN:%-25S URL:%-50S Fingerprint:%-40S", padded but never shortened.
// FormatEntryLine(1, "A", "u", "f") == "  1. CN:A" + 24 blanks + " URL:u" + ...
QString FormatEntryLine(qsizetype number, const QString& cn, const QString& url, const QString& fingerprint);

// The local file name of a certificate address: the last segment of its path, without query and
// fragment, as written in the address (never percent-decoded). Throws JobError unless that is a plain file name (not empty,
// not "." or "..", no "/", "\", ":" or control character).
// LocalFileName("https://h/ca/root.cer?x=1") == "root.cer"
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
    void Fetch(const QUrl& url, const QString& path);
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
