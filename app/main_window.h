// TForm1, Kalvo's main window: a thin shell that hands the card session's events to the card controller,
// draws the view it publishes, asks the questions it asks, and starts the window's commands.
#pragma once

#include "card_controller.h"
#include "card_session.h"
#include "issuer_notice.h"
#include "pcsc.h"
#include "pin_operations.h"

#include <QDialog>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPoint;

namespace kalvo {

class TAboutBox;
struct MainWindowUi;

// Makes the window's card session over the host the window gives; tests make theirs over the fakes and keep
// a hand on it.
using CardSessionFactory = std::function<std::unique_ptr<CardSession>(SessionHost)>;

// What the program supplies from its build settings; tests pass their own.
struct TForm1Options {
    std::string PCSCLibrary = kDefaultPCSCLibrary;
    std::string ModulePath; // the middleware's PKCS#11 module: a file name for the library search, or a path
    std::string IssuerOidArc; // e.g. "1.3.6.1.4.1.32473"
    // The program passes truststore::CheckIssuersInUserStores; tests pass their own answers, so that none
    // reads the user's stores. Empty: no check, and so no notice.
    IssuerCheck CheckIssuers;
    QString MirtanProgram;      // the installer to start; empty: Mirtan beside the program (MirtanPath())
    std::string ProgramVersion; // for the diagnostics report
    // Empty: a session over PCSCLibrary.
    CardSessionFactory MakeSession;
    // Told each time a card's certificates have been read (ControllerOptions::CardRead): the program keeps
    // what the reminder needs (reminder::KeepCardRead); tests leave it empty, so that none writes the user's
    // file.
    std::function<void(const CardView&)> CardRead;
    // PINs asked for in the window's dialog even on a reader with a keypad; none: the user's setting
    // "IgnoreKeypad".
    std::optional<bool> IgnoreKeypad;
    // How long a keypad's call may wait (tests give theirs).
    std::chrono::milliseconds KeypadLimit = kKeypadCallLimit;
};

class TForm1 : public QMainWindow, private CardFlowUi {
    Q_OBJECT

public:
    explicit TForm1(TForm1Options options, QWidget* parent = nullptr);
    ~TForm1() override;

    // The About box made at start-up after the window; the window does not own it.
    void SetAboutBox(TAboutBox* aboutBox) { aboutBox_ = aboutBox; }

    bool Initialized() const { return session_->Started(); }
    const TPCSC* PCSC() const { return session_->PCSC(); }
    CardSession& Session() { return *session_; }
    const CardView& View() const { return controller_->View(); }

    void StartCardMonitor();
    void StopCardMonitor();
    // A stop request from outside (SIGTERM, SIGINT, SIGHUP; the console's events): closes as the frame
    // would, in any state. Not close(): Qt delivers that through the platform window as a spontaneous close,
    // which the wait for Mirtan drops as it drops the user's.
    void StopRequested();
    // Reads the PIN records and shows them, and gives what it read; throws CardCallAbandoned when the card
    // does not answer.
    std::optional<TPinStates> RefreshPinStatus();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // CardFlowUi: what the controller shows and asks.
    void ShowView(const CardView& view) override;
    void ShowBoxes(const ReportBoxes& boxes) override;
    PinAnswer AskPins(const PinOperationInfo& operation, std::optional<int> triesLeft) override;
    bool ConfirmLastTry(const PinOperationInfo& operation, const std::string& question) override;
    void GuideKeypad(const KeypadGuidance& guidance) override;
    void EndKeypad() override;
    void ShowPinMessage(const std::string& text, bool error) override;
    void SlowWork(bool busy) override;

    void ConnectUi();
    void ConnectSession();
    void FormCreate();

    void PCSCReaderFound(TPCSC& Sender, const std::string& ReaderName);
    void PCSCReaderRemoved(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardStateChanged(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardInserted(TPCSC& Sender, const std::string& ReaderName, const TBytes& ATR);
    void PCSCCardRemoved(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardError(TPCSC& Sender, const std::string& ReaderName);

    void ShowBusy(bool busy);
    // What closing does, whether from the frame or on a stop request.
    void CloseWindow();
    // The boxes, dialogs and menus open over the window closed, so that the handlers that opened them return.
    void CloseOpenDialogs();
    void RunPinButton(PinOperation operation);
    void bZakljuciClick();
    void tbOrvaCertClick();
    void ShowCertificateDetails(std::optional<TokenVariant> token);
    void ShowMemoMenu(QPlainTextEdit* memo, TokenVariant token, const QPoint& position);
    void Navodila1Click();
    void PreberiZnova1Click();
    void Diagnostika1Click();
    void Oprogramu1Click();
    void TerminateApp();

    TForm1Options options_;
    TAboutBox* aboutBox_ = nullptr;
    std::unique_ptr<MainWindowUi> ui_;
    QObject sessionHost_; // receives the session's posted calls; outlives the session
    std::unique_ptr<CardSession> session_;
    std::unique_ptr<CardController> controller_;
    std::unique_ptr<IssuerNotice> notice_;
    QPointer<QDialog> keypad_;      // the keypad's guidance while its call runs
    std::optional<CardView> drawn_; // the view as last drawn
    QLabel* busyText_ = nullptr;    // in the status bar while a card call takes long
    QTimer busyShow_;
    QTimer busyHide_;
    int slowWork_ = 0;
    bool closing_ = false;
};

} // namespace kalvo
