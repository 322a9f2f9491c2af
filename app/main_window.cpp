// TForm1: Kalvo's main window. It connects the widgets (main_window_ui) to the card session's events and to
// the commands, and shows what the core libraries return.
#include "main_window.h"

#include "commands.h"
#include "file_info.h"
#include "main_window_ui.h"
#include "message_box.h"
#include "qt_runner.h"
#include "skin.h"
#include "wait_cursor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <stdexcept>

namespace kalvo {
namespace {

const QString kCardError = QStringLiteral("Napaka na kartici v čitalniku ");
const QString kCertificatesUnread = QStringLiteral("Potrdil s kartice ni mogoče prebrati: ");
const QString kUnanswered = QStringLiteral(
    "Kartica se ne odziva. Kartica ali čitalnik ni odgovoril v pričakovanem času, zato podatki s kartice "
    "niso "
    "prikazani in operacije s kartico niso mogoče. Vzemite kartico iz čitalnika in jo vstavite znova. Če se "
    "težava ponovi, preverite, ali je čitalnik dobro priključen, ali kartico vstavite v drug čitalnik.");
const QString kBusy = QStringLiteral("Čakam na kartico ...");
// A call shorter than this shows no busy text, so that the text does not flicker at every report.
constexpr int kBusyShowMs = 300;
// Nor between the calls of one report.
constexpr int kBusyHideMs = 100;
// So many warnings are listed in the box itself; the rest are in its details.
constexpr int kWarningsInBox = 10;

// "opozorilo" after a number, as Slovenian declines it: 1 opozorilo, 2 opozorili, 3 opozorila, 5 opozoril
// (and 101 as 1, 102 as 2 ...).
QString Warnings(int n) {
    switch (n % 100) {
    case 1:
        return QStringLiteral("%1 opozorilo").arg(n);
    case 2:
        return QStringLiteral("%1 opozorili").arg(n);
    case 3:
    case 4:
        return QStringLiteral("%1 opozorila").arg(n);
    default:
        return QStringLiteral("%1 opozoril").arg(n);
    }
}

// One line per warning: the certificate it concerns, then the warning's own text ("HPC-Entry, Ana Novak:
// " + "   POZOR : NAROČITE NOVO KARTICO!"); a warning about no certificate (the middleware) is its text
// alone.
QStringList WarningLines(const CertificateReport& report) {
    QStringList lines;
    for (std::size_t i = 0; i < report.Warnings.size(); ++i) {
        const std::string certificate =
            i < report.WarningCertificates.size() ? report.WarningCertificates[i] : std::string();
        lines << (certificate.empty() ? Text(report.Warnings[i])
                                      : Text(certificate) + QLatin1Char(':') + Text(report.Warnings[i]));
    }
    return lines;
}

// All of a report's warnings in one box, answered with one key: the first ones in its text, every one in its
// details (a scrolling text) when there are more.
void ShowWarnings(QWidget* parent, const QStringList& lines) {
    QString text = lines.mid(0, kWarningsInBox).join(QLatin1Char('\n'));
    if (lines.size() > kWarningsInBox)
        text += QStringLiteral("\n… in še %1 (vsa so našteta v podrobnostih).")
                    .arg(Warnings(static_cast<int>(lines.size()) - kWarningsInBox));
    QMessageBox box(QMessageBox::NoIcon, BoxTitle(), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setAccessibleName(text);
    if (lines.size() > kWarningsInBox)
        box.setDetailedText(lines.join(QLatin1Char('\n')));
    box.exec();
}

// While no card of ours is in a reader: the memos, where the eye goes, and the status line ask for one (the
// memos' hint text, so that they stay empty); the token boxes are hidden then. absent false takes it away,
// before a card's report.
void ShowCardAbsent(MainWindowUi& ui, bool absent) {
    const QString text = absent ? Text(kInsertCard) : QString();
    for (const auto& [memo, token] : ui.Memos()) {
        memo->setPlaceholderText(text);
        memo->setAccessibleDescription(text);
    }
    if (absent)
        ui.SetStatusText(text);
}

} // namespace

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QMainWindow(parent), FOptions(std::move(options)), ui_(std::make_unique<MainWindowUi>(*this)),
      session_(FOptions.MakeSession ? FOptions.MakeSession()
                                    : std::make_unique<CardSession>(FOptions.PCSCLibrary)),
      notice_(std::make_unique<IssuerNotice>(
          IssuerNotice::Widgets{ui_->pnIssuerNotice, ui_->PodrobnostiPotrdila1, ui_->SimpleText},
          FOptions.CheckIssuers)) {
    busyText_ = new QLabel(kBusy, ui_->StatusBar1);
    busyText_->setObjectName(QStringLiteral("lbBusy"));
    busyText_->setAccessibleName(kBusy);
    busyText_->hide();
    ui_->StatusBar1->addPermanentWidget(busyText_);
    busyShow_.setSingleShot(true);
    busyShow_.setInterval(kBusyShowMs);
    busyHide_.setSingleShot(true);
    busyHide_.setInterval(kBusyHideMs);
    connect(&busyShow_, &QTimer::timeout, busyText_, &QWidget::show);
    connect(&busyHide_, &QTimer::timeout, busyText_, &QWidget::hide);
    ConnectUi();
    ConnectSession();
    ShowCardAbsent(*ui_, true);
    FormCreate();
}

TForm1::~TForm1() {
    // No monitor thread may outlive the window, whichever way it ends.
    StopCardMonitor();
}

void TForm1::ConnectUi() {
    for (const auto& [button, operation] : ui_->PinButtons())
        connect(button, &QPushButton::clicked, this, [this, op = operation] { RunPinButton(op); });
    for (const auto& [memo, token] : ui_->Memos())
        connect(memo, &QWidget::customContextMenuRequested, this,
                [this, m = memo, t = token](const QPoint& position) { ShowMemoMenu(m, t, position); });
    connect(ui_->PodrobnostiPotrdila1, &QAction::triggered, this,
            [this] { ShowCertificateDetails(std::nullopt); });
    connect(ui_->NamestiORVAcertifikate1, &QAction::triggered, this, &TForm1::tbOrvaCertClick);
    connect(ui_->Izhod1, &QAction::triggered, this, &TForm1::bZakljuciClick);
    connect(ui_->Navodila1, &QAction::triggered, this, &TForm1::Navodila1Click);
    connect(ui_->Oprogramu1, &QAction::triggered, this, &TForm1::Oprogramu1Click);
    connect(ui_->btInstallCerts, &QPushButton::clicked, ui_->NamestiORVAcertifikate1, &QAction::trigger);
    // Closed until the next report; the status line stays.
    connect(ui_->btCloseNotice, &QToolButton::clicked, ui_->pnIssuerNotice, &QWidget::hide);
}

void TForm1::ConnectSession() {
    CardSession* s = session_.get();
    connect(s, &CardSession::readerFound, this,
            [this](TPCSC* p, const std::string& r) { PCSCReaderFound(*p, r); });
    connect(s, &CardSession::readerRemoved, this,
            [this](TPCSC* p, const std::string& r) { PCSCReaderRemoved(*p, r); });
    connect(s, &CardSession::cardStateChanged, this,
            [this](TPCSC* p, const std::string& r) { PCSCCardStateChanged(*p, r); });
    connect(s, &CardSession::cardInserted, this,
            [this](TPCSC* p, const std::string& r, const TBytes& atr) { PCSCCardInserted(*p, r, atr); });
    connect(s, &CardSession::cardRemoved, this,
            [this](TPCSC* p, const std::string& r) { PCSCCardRemoved(*p, r); });
    connect(s, &CardSession::cardError, this,
            [this](TPCSC* p, const std::string& r) { PCSCCardError(*p, r); });
    connect(s, &CardSession::eventFailed, this, [this](const QString& text) { ShowError(this, text); });
    connect(s, &CardSession::callBusyChanged, this, &TForm1::ShowBusy);
}

// ---- Start-up and shut-down ----

void TForm1::FormCreate() {
    try {
        if (!QDir::setCurrent(QCoreApplication::applicationDirPath()))
            throw std::runtime_error("I/O error: cannot make " +
                                     QCoreApplication::applicationDirPath().toStdString() +
                                     " the current folder");
        if (!QFileInfo::exists(QCoreApplication::applicationFilePath()))
            throw std::runtime_error("cannot read the attributes of " +
                                     QCoreApplication::applicationFilePath().toStdString());
        setWindowTitle(windowTitle() + ProgramCaptionSuffix());
        SkinStartup(ui_->cbSkin);
        ConnectSkinBox(ui_->cbSkin);
    } catch (const std::exception& e) {
        // As the toolkit would: the window still opens, without the hint time and the monitor.
        ShowError(this, Text(e.what()));
        return;
    }
    // Qt keeps the hint time per widget; the tool bar's buttons are the window's only hints.
    for (QWidget* widget : findChildren<QWidget*>())
        if (!widget->toolTip().isEmpty())
            widget->setToolTipDuration(5000);
    StartCardMonitor();
}

void TForm1::StartCardMonitor() {
    session_->Start();
}

void TForm1::StopCardMonitor() {
    session_->Stop();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // FormCloseQuery: closing is always allowed, also in the middle of a card event's handler or a command:
    // the session stops the monitor (freed once no handler of its runs any more), ends the wait of a running
    // call and closes the token storage; the boxes and dialogs open over the window are closed, so that the
    // handler that opened them returns at once, shows nothing more and unwinds. Quitting ends every event
    // loop, and the program's own ends once the handler has returned.
    CloseWindow();
    event->accept();
}

void TForm1::StopRequested() {
    hide();
    CloseWindow();
}

void TForm1::CloseWindow() {
    closing_ = true;
    session_->Close();
    CloseOpenDialogs();
    TerminateApp();
}

void TForm1::CloseOpenDialogs() {
    // A menu's own loop first, then every dialog of the program (the details view's save dialog, a box over
    // it, the PIN dialog, the About box): rejecting ends its exec().
    for (int i = 0; i < 8 && QApplication::activePopupWidget() != nullptr; ++i)
        QApplication::activePopupWidget()->close();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible())
            dialog->reject();
}

void TForm1::bZakljuciClick() {
    // The monitor is stopped here too, so that its thread does not outlive the window.
    session_->Close();
    TerminateApp();
}

void TForm1::TerminateApp() {
    QCoreApplication::processEvents();
    // exit(), not quit(): Qt's quit first closes every window, which the wait for Mirtan refuses, and does
    // nothing before the main loop runs. exit() ends every running event loop (a box's, a dialog's, the wait
    // for a card call or for Mirtan), so whatever handler runs returns, and main's loop ends after it.
    QCoreApplication::exit(0);
}

// ---- Card events ----

void TForm1::PCSCReaderFound(TPCSC&, const std::string&) {}
void TForm1::PCSCReaderRemoved(TPCSC&, const std::string&) {}
void TForm1::PCSCCardStateChanged(TPCSC&, const std::string&) {}

void TForm1::PCSCCardInserted(TPCSC&, const std::string& ReaderName, const TBytes&) {
    std::string readerName = ReaderName;
    while (!readerName.empty()) {
        ReportBoxes boxes;
        {
            const WaitCursor hourglass;
            if (!ReportCard(readerName, boxes))
                return;
        }
        // The boxes come last, over a window that shows all of the card, after the cursor is restored.
        ShowReportBoxes(boxes);
        // Card events ran while the boxes were open. When they took this card away (its removal, delivered
        // inside the box, emptied the window), an insertion that came meanwhile was dropped by the queue, as
        // insertions inside a handler are: the card in a reader now is reported afresh, so the window shows
        // the card that is there, or nothing of a card.
        if (closing_ || session_->PCSC() == nullptr || session_->Card().CurrentReaderName == readerName)
            return;
        readerName = session_->ReaderWithCard();
    }
}

bool TForm1::ReportCard(const std::string& readerName, ReportBoxes& boxes) {
    TPCSC* pcsc = session_->PCSC();
    TPCSCReader* reader = pcsc != nullptr ? pcsc->GetPCSCReader(readerName) : nullptr;
    if (reader == nullptr || !session_->Card().RecognizeCard(readerName, reader->ATRasString()))
        return false;
    ShowCardAbsent(*ui_, false);
    try {
        btPreveriClick(boxes);
    } catch (const CardCallAbandoned& e) {
        // Cancelled: the window closes, and shows nothing more.
        if (e.TimedOut()) {
            CardUnanswered();
            boxes.Unanswered = true;
        }
    } catch (const std::exception& e) {
        boxes.Error = Text(e.what());
    }
    return true;
}

void TForm1::ShowReportBoxes(const ReportBoxes& boxes) {
    if (closing_)
        return;
    if (boxes.Unanswered)
        ShowUnansweredBox();
    if (!boxes.Warnings.isEmpty())
        ShowWarnings(this, boxes.Warnings);
    if (boxes.Error && !closing_)
        ShowError(this, *boxes.Error);
}

void TForm1::CardUnanswered() {
    ui_->ClearReport();
    notice_->Forget();
    ui_->ShowAllowed(TAllowedOperations{});
    // As with no card: the card is to be put in again.
    ShowCardAbsent(*ui_, true);
}

void TForm1::ShowUnansweredBox() {
    if (!closing_)
        ShowError(this, kUnanswered);
}

void TForm1::ShowBusy(bool busy) {
    if (busy) {
        busyHide_.stop();
        if (busyText_->isHidden())
            busyShow_.start();
    } else {
        busyShow_.stop();
        busyHide_.start();
    }
}

void TForm1::PCSCCardRemoved(TPCSC& Sender, const std::string& ReaderName) {
    if (Sender.GetPCSCReader(ReaderName) == nullptr || !session_->Card().ResetCardState(ReaderName))
        return;
    ui_->ClearReport();
    notice_->Forget();
    ui_->ShowAllowed(TAllowedOperations{});
    ShowCardAbsent(*ui_, true);
}

void TForm1::PCSCCardError(TPCSC&, const std::string& ReaderName) {
    ui_->SetStatusText(kCardError + Text(ReaderName));
}

std::optional<TPinStates> TForm1::RefreshPinStatus() {
    std::optional<TPinStates> states = session_->ReadPinStates();
    if (!states)
        return states;
    for (int secret = PinIndex; secret <= TpinIndex; ++secret)
        if (const auto& lines = states->Lines[static_cast<std::size_t>(secret)])
            ui_->ShowPinLines(secret, *lines);
    ui_->ShowAllowed(session_->Card().Allowed());
    return states;
}

// ---- The certificate report ----

// The report, then the PIN states, then the certificates for the details and the issuer notice; the boxes
// of the report are left to the caller, which shows them once all of this is shown.
void TForm1::btPreveriClick(ReportBoxes& boxes) {
    ui_->ClearReport();
    notice_->Forget();
    // The report runs on the call worker; its status texts reach the status line through queued calls,
    // painted by the loop the GUI thread waits in. The relay is detached when the call ends, however it
    // ends, so an abandoned report changes nothing any more.
    const auto relay = std::make_shared<QtMainThreadRunner>(this);
    struct Detach {
        const std::shared_ptr<QtMainThreadRunner>& relay;
        ~Detach() { relay->Detach(); }
    } detach{relay};
    ReportObserver observer;
    observer.StatusChanged = [relay, line = QPointer<QLabel>(ui_->SimpleText)](const std::string& text) {
        relay->Post([line, text = Text(text)] {
            if (line)
                SetStatusText(line, text);
        });
    };
    const CertificateReport report =
        session_->Call([module = FOptions.ModulePath, arc = FOptions.IssuerOidArc,
                        observer = std::move(observer)](TCardContext&, TokenAccess& tokens) {
            tokens.EntrySlot = -1;
            tokens.QualifiedSlot = -1;
            return BuildCertificateReport(tokens, module, LocalWallClockNow(), arc, observer);
        });
    relay->Detach();
    if (!report.StatusTexts.empty())
        ui_->SetStatusText(Text(report.StatusTexts.back()));
    ui_->ShowReport(report);
    boxes.Warnings = WarningLines(report);
    if (report.Error) {
        boxes.Error = Text(*report.Error);
        return;
    }
    if (report.RefreshPinStatus)
        RefreshPinStatus();
    ReadReportedCertificates();
}

// Read once more after the report, which keeps only texts: the details view and the issuer check need the
// certificates themselves. The tokens are the ones the report found, through its own storage.
void TForm1::ReadReportedCertificates() {
    notice_->Forget();
    const TokenAccess& tokens = session_->Tokens();
    if (tokens.EntrySlot < 0 && tokens.QualifiedSlot < 0)
        return;
    std::vector<TokenCertificates> certificates;
    try {
        certificates =
            session_->Call([](TCardContext&, TokenAccess& access) { return ReadTokenCertificates(access); });
    } catch (const CardCallAbandoned&) {
        throw;
    } catch (const std::exception& e) {
        // The report is shown already; only the details and the check are missing, so no box.
        ui_->SetStatusText(kCertificatesUnread + Text(e.what()));
        return;
    }
    notice_->Show(std::move(certificates));
}

// ---- Commands ----

void TForm1::RunPinButton(PinOperation operation) {
    try {
        RunPinCommand(this, *session_, operation, [this] { return RefreshPinStatus(); });
    } catch (const CardCallAbandoned& e) {
        if (e.TimedOut()) {
            CardUnanswered();
            ShowUnansweredBox();
        }
    }
}

void TForm1::ShowCertificateDetails(std::optional<TokenVariant> token) {
    kalvo::ShowCertificateDetails(this, notice_->Viewed(), token);
}

void TForm1::ShowMemoMenu(QPlainTextEdit* memo, TokenVariant token, const QPoint& position) {
    if (MemoMenuAsksForDetails(memo, position, notice_->HasCertificates(token)))
        ShowCertificateDetails(token);
}

void TForm1::tbOrvaCertClick() {
    // Whatever Mirtan did, the store is asked again, so the notice goes once the CA is there.
    InstallCertificates(this, *session_, FOptions.MirtanProgram, [this] { notice_->CheckAgain(); });
}

void TForm1::Navodila1Click() {
    ShowManual(this);
}

void TForm1::Oprogramu1Click() {
    ShowAbout(this, FAboutBox);
}

} // namespace kalvo
