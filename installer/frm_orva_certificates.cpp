// The installer's window and how it drives the job on a worker thread.
#include "frm_orva_certificates.h"

#include "run_summary.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirtan {
namespace {

// A top-level QWidget is a plain "client" to Qt's accessibility, which AT-SPI calls a filler: Orca then
// announces no window when Mirtan opens. The program's one window is a window (AT-SPI "frame"), named by
// its title as every window is.
QAccessibleInterface* WindowInterface(const QString& className, QObject* object) {
    if (className == QLatin1String(TfrmORVACertificates::staticMetaObject.className()) &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TfrmORVACertificates::TfrmORVACertificates(JobSettings settings, TrustStore& store, QWidget* parent)
    : TfrmORVACertificates(std::move(settings),
                           QList<JobStore>{JobStore{QStringLiteral("Shramba certifikatov"), &store}},
                           parent) {}

TfrmORVACertificates::TfrmORVACertificates(JobSettings settings, QList<JobStore> stores, QWidget* parent)
    : QWidget(parent), listUrl_(settings.listUrl) {
    static const bool windowInterface = (QAccessible::installFactory(WindowInterface), true);
    (void)windowInterface;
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
    Memo1->setAccessibleName(QStringLiteral("Dnevnik namestitve"));
    // Read-only text keeps the caret for arrow keys, so the log can be read line by line from the keyboard.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    Memo1->setTabChangesFocus(true);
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

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("lblSummary"));
    summary_->setAccessibleName(QStringLiteral("Povzetek"));
    summary_->setWordWrap(true);
    summary_->setTextFormat(Qt::PlainText);
    // Reachable with Tab, so that a screen reader reads it and its text can be copied.
    summary_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    summary_->setFocusPolicy(Qt::StrongFocus);
    summary_->setContentsMargins(8, 6, 8, 0);
    summary_->hide();

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    status_ = new QLabel(Panel1);
    status_->setObjectName(QStringLiteral("lblStatus"));
    status_->setAccessibleName(QStringLiteral("Stanje"));
    progress_ = new QProgressBar(Panel1);
    progress_->setObjectName(QStringLiteral("pbProgress"));
    progress_->setAccessibleName(QStringLiteral("Napredek namestitve"));
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v / %m"));
    // Counts only once there are entries to count.
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(260);
    btnIzhod = new QPushButton(QStringLiteral("Izhod"), Panel1);
    btnIzhod->setObjectName(QStringLiteral("btnIzhod"));
    btnIzhod->setAccessibleDescription(QStringLiteral("Zapre okno in konča program"));
    // The label and the bar as high as "Izhod", so that the three line up along the panel's top.
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->setFixedHeight(btnIzhod->sizeHint().height());
    progress_->setFixedHeight(btnIzhod->sizeHint().height());
    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(8, 8, 8, 0);
    panelLayout->addWidget(status_, 0, Qt::AlignTop);
    panelLayout->addWidget(progress_, 1, Qt::AlignTop);
    panelLayout->addStretch();
    panelLayout->addWidget(btnIzhod, 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo1, 1);
    layout->addWidget(summary_);
    layout->addWidget(Panel1);
    setTabOrder(Memo1, summary_);
    setTabOrder(summary_, btnIzhod);

    connect(btnIzhod, &QPushButton::clicked, this, &TfrmORVACertificates::btnIzhodClick);

    job_ = new CertificateJob(std::move(settings), std::move(stores));
    job_->moveToThread(&worker_);
    connect(&worker_, &QThread::finished, job_, &QObject::deleteLater);
    // Lines wait here and go into the memo together a few times a second: the memo lays out and scrolls once
    // per edit, which one edit per line of a long list turned into minutes of work on the GUI thread.
    pendingFlush_.setSingleShot(true);
    pendingFlush_.setInterval(kLogFlushInterval);
    connect(&pendingFlush_, &QTimer::timeout, this, &TfrmORVACertificates::FlushLines);
    connect(job_, &CertificateJob::LogCleared, this, [this] {
        pending_.clear();
        pendingEntry_.reset();
        pendingFlush_.stop();
        Memo1->clear();
    });
    connect(job_, &CertificateJob::LogCleared, this, &TfrmORVACertificates::ShowStarted);
    connect(job_, &CertificateJob::LineAdded, this, [this](const QString& line) {
        pending_.append(line);
        if (!pendingFlush_.isActive()) {
            pendingFlush_.start();
        }
    });
    // The entry under way likewise: shown with the lines, so that a long list does not send a screen reader a
    // change of the bar's description for every entry.
    connect(job_, &CertificateJob::EntryStarted, this, [this](qsizetype number, qsizetype total) {
        pendingEntry_ = {number, total};
        if (!pendingFlush_.isActive()) {
            pendingFlush_.start();
        }
    });
    connect(job_, &CertificateJob::Finished, this, [this] {
        ShowFinished();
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

void TfrmORVACertificates::ShowStarted() {
    summary_->hide();
    summary_->clear();
    summary_->setAccessibleName(QStringLiteral("Povzetek"));
    ShowStatus(QStringLiteral("Prenašam seznam certifikatov..."));
    // No count is known before the list is in: the bar only says that something is under way.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setAccessibleDescription(status_->text());
}

// The label's own name would hide its text from a screen reader, which reads a label by its name alone.
void TfrmORVACertificates::ShowStatus(const QString& text) {
    status_->setText(text);
    status_->setAccessibleName(QStringLiteral("Stanje: ") + text);
}

void TfrmORVACertificates::ShowEntry(qsizetype number, qsizetype total) {
    const QString text = QStringLiteral("Vnos %1 od %2").arg(number).arg(total);
    ShowStatus(text);
    progress_->setRange(0, static_cast<int>(total));
    progress_->setValue(static_cast<int>(number - 1));
    progress_->setTextVisible(true);
    progress_->setAccessibleDescription(text);
}

void TfrmORVACertificates::FlushLines() {
    pendingFlush_.stop();
    if (!pending_.isEmpty()) {
        Memo1->appendPlainText(pending_.join(u'\n'));
        pending_.clear();
    }
    if (pendingEntry_) {
        ShowEntry(pendingEntry_->first, pendingEntry_->second);
        pendingEntry_.reset();
    }
}

void TfrmORVACertificates::ShowFinished() {
    FlushLines();
    // The job is idle now: it only runs again after this window asks, so its summary is read safely here.
    const RunSummary summary = job_->Summary();
    const int total = static_cast<int>(std::max<qsizetype>(summary.entries, 1));
    progress_->setRange(0, total);
    progress_->setValue(summary.list == ListState::Loaded && !summary.cancelled ? total : 0);
    progress_->setTextVisible(summary.entries > 0);
    ShowStatus(summary.cancelled                   ? QStringLiteral("Prekinjeno")
               : summary.list == ListState::Loaded ? QStringLiteral("Končano")
                                                   : QStringLiteral("Ni seznama"));
    progress_->setAccessibleDescription(status_->text());
    summary_->setText(SummaryLines(summary, listUrl_).join(u'\n'));
    // A screen reader reads a label by its accessible name alone (Orca reads no description of one): the name
    // is the summary's text.
    summary_->setAccessibleName(summary_->text());
    summary_->show();
    // The summary takes the focus, so that a screen reader reads it with its lines when it appears. An alert
    // alone is not enough: Qt's AT-SPI bridge drops it and UI Automation only plays the system sound for it,
    // which it still does.
    summary_->setFocus(Qt::OtherFocusReason);
    QAccessibleEvent alert(summary_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TfrmORVACertificates::closeEvent(QCloseEvent* event) {
    job_->Cancel();
    QWidget::closeEvent(event);
}

void TfrmORVACertificates::btnIzhodClick() {
    close();
}

} // namespace mirtan
