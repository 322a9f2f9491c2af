// The installer's window: the log memo and the exit panel; every activation runs the job again.
#pragma once

#include "certificate_job.h"

#include <QThread>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace mirtan {

class TfrmORVACertificates : public QWidget {
    Q_OBJECT
public:
    TfrmORVACertificates(JobSettings settings, TrustStore& store, QWidget* parent = nullptr);
    ~TfrmORVACertificates() override;

    QPlainTextEdit* Memo1 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* btnIzhod = nullptr;

    bool Running() const { return running_; }

signals:
    // After each run, once its last line is in the memo.
    void RunFinished();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void btnIzhodClick();

    // The job waits on the network and the store; on its own thread the window keeps repainting and
    // answering "Izhod" meanwhile, and its lines still arrive in order through queued signals.
    QThread worker_;
    CertificateJob* job_ = nullptr;
    bool running_ = false;
};

} // namespace mirtan
