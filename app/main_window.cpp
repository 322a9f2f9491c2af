// TForm1: Kalvo's main window. It connects the widgets (main_window_ui) to the card session's events and to
// the commands, and shows what the core libraries return.
#include "main_window.h"

#include "commands.h"
#include "file_info.h"
#include "main_window_ui.h"
#include "message_box.h"
#include "skin.h"
#include "wait_cursor.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <stdexcept>

namespace kalvo {
namespace {

const QString kCardError = QStringLiteral("Napaka na kartici v čitalniku ");
const QString kCertificatesUnread = QStringLiteral("Potrdil s kartice ni mogoče prebrati: ");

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
    // FormCloseQuery: closing is always allowed. The session stops the monitor and closes the token storage
    // once no handler or call of theirs runs any more.
    session_->Close();
    event->accept();
    TerminateApp();
}

void TForm1::bZakljuciClick() {
    // The monitor is stopped here too, so that its thread does not outlive the window.
    session_->Close();
    TerminateApp();
}

void TForm1::TerminateApp() {
    QCoreApplication::processEvents();
    QCoreApplication::quit();
}

// ---- Card events ----

void TForm1::PCSCReaderFound(TPCSC&, const std::string&) {}
void TForm1::PCSCReaderRemoved(TPCSC&, const std::string&) {}
void TForm1::PCSCCardStateChanged(TPCSC&, const std::string&) {}

void TForm1::PCSCCardInserted(TPCSC& Sender, const std::string& ReaderName, const TBytes&) {
    std::optional<QString> error;
    {
        const WaitCursor hourglass;
        TPCSCReader* reader = Sender.GetPCSCReader(ReaderName);
        if (reader == nullptr || !session_->Card().RecognizeCard(ReaderName, reader->ATRasString()))
            return;
        ShowCardAbsent(*ui_, false);
        try {
            btPreveriClick();
        } catch (const std::exception& e) {
            error = Text(e.what());
        }
    }
    // Shown after the cursor is restored.
    if (error)
        ShowError(this, *error);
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

void TForm1::btPreveriClick() {
    ui_->ClearReport();
    notice_->Forget();
    std::vector<QString> warnings;
    ReportObserver observer;
    observer.StatusChanged = [this](const std::string& text) {
        ui_->SetStatusText(Text(text));
        // The text and the emptied memos appear before the module is opened, which takes a while.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    observer.Warning = [&warnings](const std::string& text) { warnings.push_back(Text(text)); };
    const CertificateReport report = session_->Call([&](TCardContext&, TokenAccess& tokens) {
        tokens.EntrySlot = -1;
        tokens.QualifiedSlot = -1;
        return BuildCertificateReport(tokens, FOptions.ModulePath, LocalWallClockNow(), FOptions.IssuerOidArc,
                                      observer);
    });
    ui_->ShowReport(report);
    // The boxes follow the filled memos, so the user sees which certificate a warning is about.
    for (const QString& warning : warnings)
        ShowMessage(this, warning);
    if (report.Error)
        throw std::runtime_error(*report.Error);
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
    } catch (const std::exception& e) {
        // The report is shown already; only the details and the check are missing, so no box.
        ui_->SetStatusText(kCertificatesUnread + Text(e.what()));
        return;
    }
    notice_->Show(std::move(certificates));
}

// ---- Commands ----

void TForm1::RunPinButton(PinOperation operation) {
    RunPinCommand(this, *session_, operation, [this] { return RefreshPinStatus(); });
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
