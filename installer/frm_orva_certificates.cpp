// The installer's window and how it drives the job on a worker thread.
#include "frm_orva_certificates.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirtan {

TfrmORVACertificates::TfrmORVACertificates(JobSettings settings, TrustStore& store, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("frmORVACertificates"));
    setWindowTitle(QStringLiteral("ORVA certifikati - OnLine"));
    QFont font(QStringLiteral("Segoe UI"), 9);
    setFont(font);
    resize(1015, 373);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Consolas where installed, else a common fixed-width font: the log's columns must line up. The
    // platform's own choice comes last, as Qt takes Noto Sans Mono (Debian's usual pick) for
    // proportional.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                       QStringLiteral("Liberation Mono"), fixed.family()});
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    fixed.setPointSize(9);
    Memo1->setFont(fixed);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    btnIzhod = new QPushButton(QStringLiteral("Izhod"), Panel1);
    btnIzhod->setObjectName(QStringLiteral("btnIzhod"));
    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(8, 8, 8, 0);
    panelLayout->addStretch();
    panelLayout->addWidget(btnIzhod, 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Panel1);

    connect(btnIzhod, &QPushButton::clicked, this, &TfrmORVACertificates::btnIzhodClick);

    job_ = new CertificateJob(std::move(settings), store);
    job_->moveToThread(&worker_);
    connect(&worker_, &QThread::finished, job_, &QObject::deleteLater);
    connect(job_, &CertificateJob::LogCleared, Memo1, &QPlainTextEdit::clear);
    connect(job_, &CertificateJob::LineAdded, Memo1, &QPlainTextEdit::appendPlainText);
    connect(job_, &CertificateJob::Finished, this, [this] {
        running_ = false;
        emit RunFinished();
    });
    worker_.start();
}

TfrmORVACertificates::~TfrmORVACertificates() {
    job_->Cancel();
    worker_.quit();
    worker_.wait();
}

bool TfrmORVACertificates::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        FormShow();
    }
    return QWidget::event(event);
}

void TfrmORVACertificates::FormShow() {
    // Switching back to the window during a run must not start a second one beside it.
    if (running_) {
        return;
    }
    running_ = true;
    QMetaObject::invokeMethod(job_, &CertificateJob::Run, Qt::QueuedConnection);
}

void TfrmORVACertificates::closeEvent(QCloseEvent* event) {
    job_->Cancel();
    QWidget::closeEvent(event);
}

void TfrmORVACertificates::btnIzhodClick() {
    close();
}

} // namespace mirtan
