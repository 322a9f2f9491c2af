// TForm1: Kalvo's main window. It connects the widgets (main_window_ui) to the card session's events and to
// the commands, and shows what the core libraries return.
#include "main_window.h"

#include "commands.h"
#include "diagnostics_dialog.h"
#include "file_info.h"
#include "keypad_window.h"
#include "main_window_ui.h"
#include "message_box.h"
#include "pin_dialog.h"
#include "qt_session.h"
#include "skin.h"
#include "wait_cursor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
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

const QString kUnanswered = QStringLiteral(
    "Kartica se ne odziva. Kartica ali čitalnik ni odgovoril v pričakovanem času, zato podatki s kartice "
    "niso "
    "prikazani in operacije s kartico niso mogoče. Vzemite kartico iz čitalnika in jo vstavite znova. Če se "
    "težava ponovi, preverite, ali je čitalnik dobro priključen, ali pa kartico vstavite v drug čitalnik.");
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

} // namespace

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), ui_(std::make_unique<MainWindowUi>(*this)),
      session_(options_.MakeSession ? options_.MakeSession(QtSessionHost(&sessionHost_))
                                    : MakeQtCardSession(&sessionHost_, options_.PCSCLibrary)),
      notice_(std::make_unique<IssuerNotice>(
          IssuerNotice::Widgets{ui_->pnIssuerNotice, ui_->lbIssuerNotice, ui_->PodrobnostiPotrdila1})) {
    ControllerOptions controller;
    controller.ModulePath = options_.ModulePath;
    controller.IssuerOidArc = options_.IssuerOidArc;
    controller.CheckIssuers = options_.CheckIssuers;
    controller.ReadReport = BuildCertificateReport;
    controller.ReadCertificates = ReadTokenCertificates;
    controller.CardRead = options_.CardRead;
    controller.IgnoreKeypad = options_.IgnoreKeypad ? *options_.IgnoreKeypad : IgnoreKeypadSetting();
    controller.KeypadLimit = options_.KeypadLimit;
    CardFlowUi& flowUi = *this;
    controller_ = std::make_unique<CardController>(*session_, std::move(controller), flowUi);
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
    ShowView(controller_->View());
    FormCreate();
}

TForm1::~TForm1() {
    // No monitor thread may outlive the window, whichever way it ends; the controller goes before the
    // session it listens to.
    StopCardMonitor();
    controller_.reset();
    session_.reset();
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
    connect(ui_->PreberiZnova1, &QAction::triggered, this, &TForm1::PreberiZnova1Click);
    connect(ui_->Diagnostika1, &QAction::triggered, this, &TForm1::Diagnostika1Click);
    connect(ui_->btInstallCerts, &QPushButton::clicked, ui_->NamestiORVAcertifikate1, &QAction::trigger);
    // Closed until the next report; the status line stays.
    connect(ui_->btCloseNotice, &QToolButton::clicked, ui_->pnIssuerNotice, &QWidget::hide);
}

void TForm1::ConnectSession() {
    SessionEvents events;
    events.ReaderFound = [this](TPCSC& s, const std::string& r) { PCSCReaderFound(s, r); };
    events.ReaderRemoved = [this](TPCSC& s, const std::string& r) { PCSCReaderRemoved(s, r); };
    events.CardStateChanged = [this](TPCSC& s, const std::string& r) { PCSCCardStateChanged(s, r); };
    events.CardInserted = [this](TPCSC& s, const std::string& r, const TBytes& atr) {
        PCSCCardInserted(s, r, atr);
    };
    events.CardRemoved = [this](TPCSC& s, const std::string& r) { PCSCCardRemoved(s, r); };
    events.CardError = [this](TPCSC& s, const std::string& r) { PCSCCardError(s, r); };
    events.EventFailed = [this](const std::string& text) { ShowError(this, Text(text)); };
    events.BusyChanged = [this](bool busy) { controller_->BusyChanged(busy); };
    events.ServiceChanged = [this](PcscService service) { controller_->ServiceChanged(service); };
    session_->AddListener(std::move(events));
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
    controller_->Closing();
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
    controller_->Closing();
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

// ---- Card events: the controller decides ----

void TForm1::PCSCReaderFound(TPCSC&, const std::string&) {}
void TForm1::PCSCCardStateChanged(TPCSC&, const std::string&) {}

void TForm1::PCSCReaderRemoved(TPCSC&, const std::string& ReaderName) {
    controller_->ReaderRemoved(ReaderName);
}

void TForm1::PCSCCardInserted(TPCSC&, const std::string& ReaderName, const TBytes&) {
    const WaitCursor hourglass;
    controller_->CardInserted(ReaderName);
}

void TForm1::PCSCCardRemoved(TPCSC& Sender, const std::string& ReaderName) {
    controller_->CardRemoved(Sender, ReaderName);
}

void TForm1::PCSCCardError(TPCSC&, const std::string& ReaderName) {
    controller_->CardError(ReaderName);
}

std::optional<TPinStates> TForm1::RefreshPinStatus() {
    return controller_->RefreshPinStatus();
}

// ---- What the controller shows and asks ----

void TForm1::ShowView(const CardView& view) {
    if (closing_)
        return;
    const CardView* before = drawn_ ? &*drawn_ : nullptr;
    ui_->ShowView(view, before);
    if (before == nullptr || before->Certificates.size() != view.Certificates.size() ||
        before->Issuers.size() != view.Issuers.size() || before->StoresLacking != view.StoresLacking ||
        before->IssuerMissing != view.IssuerMissing || before->Reader != view.Reader ||
        before->Absent != view.Absent)
        notice_->Show(view);
    if (before == nullptr || before->Busy != view.Busy)
        ShowBusy(view.Busy);
    drawn_ = view;
}

void TForm1::ShowBoxes(const ReportBoxes& boxes) {
    if (closing_)
        return;
    if (boxes.Unanswered)
        ShowError(this, kUnanswered);
    if (!boxes.Warnings.empty() && !closing_) {
        QStringList lines;
        for (const std::string& line : boxes.Warnings)
            lines << Text(line);
        ShowWarnings(this, lines);
    }
    if (boxes.Error && !closing_)
        ShowError(this, Text(*boxes.Error));
}

PinAnswer TForm1::AskPins(const PinOperationInfo& operation, std::optional<int> triesLeft) {
    PinAnswer answer;
    // A fresh dialog for every operation, freed when it ends, so that nothing typed outlives the operation.
    TfrPIN frPIN(this);
    frPIN.SetAkcijaPIN(operation.Action->AkcijaPIN);
    frPIN.SetTriesLeft(triesLeft, Text(kPinSecretNames[static_cast<std::size_t>(FirstSecretOf(operation))]));
    if (frPIN.exec() == QDialog::Accepted)
        answer.Entry = frPIN.TakePins();
    return answer;
}

void TForm1::GuideKeypad(const KeypadGuidance& guidance) {
    if (closing_)
        return;
    // Not modal: the call's wait runs the loop and lets only this window's input through.
    auto* window = new TKeypadWindow(
        guidance, [this] { controller_->CancelKeypad(); }, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    keypad_ = window;
    window->show();
}

void TForm1::EndKeypad() {
    // Hidden now, before the result's box; freed once the handler that showed it has returned.
    if (QDialog* window = keypad_.data()) {
        window->hide();
        window->deleteLater();
    }
    keypad_ = nullptr;
}

bool TForm1::ConfirmLastTry(const PinOperationInfo&, const std::string& question) {
    // Enter and Esc give the safe answer: a deliberate choice is needed to spend the last try.
    return !closing_ && AskQuestion(this, "LastTryBox", Text(question), QStringLiteral("Nadaljuj"),
                                    QStringLiteral("Prekliči"));
}

void TForm1::ShowPinMessage(const std::string& text, bool error) {
    if (closing_)
        return;
    if (error)
        ShowError(this, Text(text));
    else
        ShowMessage(this, Text(text));
}

void TForm1::SlowWork(bool busy) {
    // The issuer check reads the user's stores: the hourglass while it does.
    if (busy && slowWork_++ == 0)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else if (!busy && slowWork_ > 0 && --slowWork_ == 0)
        QGuiApplication::restoreOverrideCursor();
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

// ---- Commands ----

void TForm1::RunPinButton(PinOperation operation) {
    controller_->RunPinOperation(operation);
}

void TForm1::ShowCertificateDetails(std::optional<TokenVariant> token) {
    const CardView& view = controller_->View();
    kalvo::ShowCertificateDetails(this, ListCertificates(view.Certificates, view.Issuers), token);
}

void TForm1::ShowMemoMenu(QPlainTextEdit* memo, TokenVariant token, const QPoint& position) {
    if (MemoMenuAsksForDetails(memo, position, controller_->View().HasCertificates(token)))
        ShowCertificateDetails(token);
}

void TForm1::tbOrvaCertClick() {
    // Whatever Mirtan did, the store is asked again, so the notice goes once the CA is there.
    InstallCertificates(this, *session_, options_.MirtanProgram,
                        [this] { controller_->CheckIssuersAgain(); });
}

void TForm1::Navodila1Click() {
    ShowManual(this);
}

void TForm1::PreberiZnova1Click() {
    // The card in the current reader read again without taking it out: its report, records and certificates.
    const WaitCursor hourglass;
    controller_->ReadAgain();
}

void TForm1::Diagnostika1Click() {
    WindowDiagnosticsOptions options;
    options.ProgramVersion =
        options_.ProgramVersion.empty() ? ProgramVersionLine().toStdString() : options_.ProgramVersion;
    options.PCSCLibrary = options_.PCSCLibrary;
    options.ModulePath = options_.ModulePath;
    options.IssuerOidArc = options_.IssuerOidArc;
    options.Style = ui_->cbSkin->currentText();
    diagnostics::DiagnosticsReport report;
    {
        const WaitCursor hourglass;
        report = CollectWindowDiagnostics(*session_, controller_->View(), options);
    }
    if (closing_)
        return;
    DiagnosticsDialog dialog(std::move(report), this);
    dialog.exec();
}

void TForm1::Oprogramu1Click() {
    ShowAbout(this, aboutBox_);
}

} // namespace kalvo
