// The installer's window: the log memo, the run's progress and summary, and the exit panel; every activation
// runs the job again.
#pragma once

#include "certificate_job.h"

#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace mirtan {

class TfrmORVACertificates : public QWidget {
    Q_OBJECT
public:
    // How long the log's lines, and the entry under way, wait before they are shown together.
    static constexpr std::chrono::milliseconds kLogFlushInterval{100};

    TfrmORVACertificates(JobSettings settings, TrustStore& store, QWidget* parent = nullptr);
    TfrmORVACertificates(JobSettings settings, QList<JobStore> stores, QWidget* parent = nullptr);
    ~TfrmORVACertificates() override;

    QPlainTextEdit* Memo1 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* btnIzhod = nullptr;

    // In Panel1, left of "Izhod": where the run is ("Vnos 3 od 12") and its bar.
    QLabel* StatusLabel() const { return status_; }
    QProgressBar* ProgressBar() const { return progress_; }
    // Between the memo and Panel1, shown once a run has ended: what it did, or what to check.
    QLabel* SummaryLabel() const { return summary_; }

    bool Running() const { return running_; }

signals:
    // After each run, once its last line is in the memo and its summary is shown.
    void RunFinished();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void btnIzhodClick();
    void ShowStarted();
    void ShowStatus(const QString& text);
    void ShowEntry(qsizetype number, qsizetype total);
    void ShowFinished();
    void FlushLines();

    // The job waits on the network and the store; on its own thread the window keeps repainting and
    // answering "Izhod" meanwhile, and its lines still arrive in order through queued signals.
    QThread worker_;
    CertificateJob* job_ = nullptr;
    QUrl listUrl_;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* summary_ = nullptr;
    bool running_ = false;
    QStringList pending_;                                         // lines of the job not in the memo yet
    std::optional<std::pair<qsizetype, qsizetype>> pendingEntry_; // the latest entry started, not shown yet
    QTimer pendingFlush_;
};

} // namespace mirtan
