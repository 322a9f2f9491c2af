// The installer's job: fetch the issuer's certificate list, look each entry up, install what is missing.
#pragma once

#include "certificate_file.h"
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
#include <chrono>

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
// A real list has a few hundred entries. Within kMaxListBytes a list could hold 1.3 million empty ones, each
// of which gives log lines and work: a list with more than this is refused whole, before any entry is looked
// at.
inline constexpr qsizetype kMaxListEntries = 5000;

// Whole-transfer limits: Qt's transfer time-out only notices a transfer that stops, never one that trickles.
// A list of 4 MiB takes half a minute at 1 Mbit/s, a certificate under a second.
inline constexpr std::chrono::milliseconds kListTimeLimit{std::chrono::minutes(2)};
inline constexpr std::chrono::milliseconds kCertificateTimeLimit{std::chrono::minutes(1)};

struct JobSettings {
    QUrl listUrl;                               // the program's run-time setting, else MIRTAN_LIST_URL
    QString folder;                             // where the list and the certificate files are written
    QList<QSslCertificate> extraCaCertificates; // trusted beside the system's roots (tests' own CA)
    std::chrono::milliseconds listTimeLimit = kListTimeLimit;               // the list's whole download
    std::chrono::milliseconds certificateTimeLimit = kCertificateTimeLimit; // each certificate's
};

// One store the job looks up and writes, under the name that its lines and the summary give it.
struct JobStore {
    QString name;
    TrustStore* store = nullptr;
};

enum class ListState {
    NotFetched, // the download failed (network, TLS, HTTP status, limits) or the run was cancelled first
    NotSaved,   // downloaded, but its folder's disk took no file (full, read-only); the earlier list is kept
    Invalid,    // downloaded, but no JSON array
    TooLong,    // a JSON array of more than kMaxListEntries entries; none was looked at
    Loaded,
};

struct StoreOutcome {
    QString name;
    bool opened = false;
    QString error;     // why it could not be opened, when it was not
    int installed = 0; // certificates this run added to it
};

// An entry that was refused or failed, for the summary to name.
struct EntryProblem {
    qsizetype number = 0; // from 1
    QString cn;
    bool refused = false; // else failed
    Problem problem = Problem::Other;
};

// What one run did, for the window's summary and the exit status of a run without a window.
struct RunSummary {
    ListState list = ListState::NotFetched;
    QString listError;
    QString disk; // NotSaved: the disk (its mount point) that refused the list
    qsizetype entries = 0;
    int installed = 0; // missing somewhere and now added wherever it was missing
    int present = 0;   // already in every store that could be opened
    int refused = 0;   // the entry or its certificate failed a check (name, fingerprint, not a CA)
    int failed = 0;    // a download or a store failed
    int declined = 0;  // a root the user did not confirm when the system asked (Windows), nothing else failed
    QList<StoreOutcome> stores;
    QList<EntryProblem> problems; // every refused or failed entry, in the list's order
    bool cancelled = false;
};

// The entry line: "%3S. CN:%-25S URL:%-50S Fingerprint:%-40S", padded but never shortened; the texts are
// escaped (EscapeListText) before they are padded.
// FormatEntryLine(1, "A", "u", "f") == "  1. CN:A" + 24 blanks + " URL:u" + ...
QString FormatEntryLine(qsizetype number, const QString& cn, const QString& url, const QString& fingerprint);

// The local file name of a certificate address: the last segment of its path, without query and
// fragment, as written in the address (never percent-decoded). Throws RefusedError unless that looks like
// a certificate file: at most 100 characters, an ASCII letter or digit first, then ASCII letters,
// digits, '.', '_' or '-', ending in ".cer", ".crt", ".der" or ".pem" in any case, and no Windows
// device name ("NUL.cer") before the first dot.
// LocalFileName("https://h/ca/root.cer?x=1") == "root.cer"; LocalFileName("https://h/.bashrc") throws
QString LocalFileName(const QString& url);

// To be called first in main, before any regular expression is matched: turns off Qt's compiler of regular
// expressions in builds with MinGW's runtime. Each thread that matches with it makes a thread_local for its
// stack, and the winpthreads of MinGW-w64 10 (Debian 12's) destroys a thread's thread_local objects only
// after it has freed their memory: the window's worker thread then reads freed memory as it ends, and where
// that faults, the fault is swallowed at the thread's exit with a lock of winpthreads held, and the process
// never ends after its window. Qt's interpreter gives the same matches. Does nothing with other runtimes.
void UseNoThreadLocalRegexStack();

// Runs in the thread that calls Run; downloads wait in a local event loop of that thread, so a
// window keeps it off its own thread and a test may run it in place beside its server.
class CertificateJob : public QObject {
    Q_OBJECT
public:
    // One store: its lines carry no store name, as there is no other.
    CertificateJob(JobSettings settings, TrustStore& store, QObject* parent = nullptr);
    // Each store in its own right: an entry is installed wherever it is missing, a store that cannot
    // be opened is skipped with a line of its own.
    CertificateJob(JobSettings settings, QList<JobStore> stores, QObject* parent = nullptr);
    ~CertificateJob() override;

    // One whole run, its steps one after another; the log is cleared first. Never throws.
    void Run();
    // Safe from any thread: aborts a download under way and skips what is left of the run.
    void Cancel();

    // The lines of the current (or last) run; texts of the list in them escaped (EscapeListText).
    QStringList Log() const { return log_; }
    // What the last finished run did.
    RunSummary Summary() const { return summary_; }

signals:
    void LogCleared();
    void LineAdded(const QString& line);
    // Before entry `number` (from 1) of `total` is worked on.
    void EntryStarted(qsizetype number, qsizetype total);
    void Finished();

private:
    void AddLine(const QString& line);
    // Downloads url into path; throws JobError, leaving path as it was, when it fails, passes maxBytes
    // or takes longer than timeLimit.
    void Fetch(const QUrl& url, const QString& path, qint64 maxBytes, std::chrono::milliseconds timeLimit);
    void LoadList(const QString& path);
    void OpenStores();
    void RunEntry(qsizetype index, const QString& cn, const QString& url, const QString& fingerprint);
    // "Izjema : " and the message, after the store's name when the job has more than one store.
    void AddStoreError(const JobStore& store, const std::exception& error);

    JobSettings settings_;
    QList<JobStore> stores_;
    QList<qsizetype> open_; // indexes into stores_ of those this run opened
    QString openError_;
    RunSummary summary_;
    QStringList log_;
    QJsonArray entries_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    std::atomic<bool> cancelled_{false};
};

} // namespace mirtan
