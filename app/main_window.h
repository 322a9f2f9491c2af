// TForm1, Kalvo's main window: a thin shell that shows the card session's events, the certificate report and
// the PIN states, and starts the window's commands.
#pragma once

#include "card_session.h"
#include "issuer_notice.h"
#include "pcsc.h"
#include "pin_operations.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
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

// Makes the window's card session; tests make theirs over the fakes and keep a hand on it.
using CardSessionFactory = std::function<std::unique_ptr<CardSession>()>;

// What the program supplies from its build settings; tests pass their own.
struct TForm1Options {
    std::string PCSCLibrary = kDefaultPCSCLibrary;
    std::string ModulePath; // the middleware's PKCS#11 module: a file name for the library search, or a path
    std::string IssuerOidArc; // e.g. "1.3.6.1.4.1.32473"
    // The program passes truststore::CheckIssuersInUserStores; tests pass their own answers, so that none
    // reads the user's stores. Empty: no check, and so no notice.
    IssuerCheck CheckIssuers;
    QString MirtanProgram; // the installer to start; empty: Mirtan beside the program (MirtanPath())
    // Empty: a CardSession over PCSCLibrary.
    CardSessionFactory MakeSession;
};

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(TForm1Options options, QWidget* parent = nullptr);
    ~TForm1() override;

    // The About box made at start-up after the window; the window does not own it.
    void SetAboutBox(TAboutBox* aboutBox) { FAboutBox = aboutBox; }

    bool Initialized() const { return session_->Started(); }
    const TPCSC* PCSC() const { return session_->PCSC(); }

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
    // What a card insertion shows in boxes, once everything else of the card is shown.
    struct ReportBoxes {
        QStringList Warnings;         // the report's warnings, one line each
        std::optional<QString> Error; // the error that ended the report
        bool Unanswered = false;      // the card did not answer
    };

    void ConnectUi();
    void ConnectSession();
    void FormCreate();

    void PCSCReaderFound(TPCSC& Sender, const std::string& ReaderName);
    void PCSCReaderRemoved(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardStateChanged(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardInserted(TPCSC& Sender, const std::string& ReaderName, const TBytes& ATR);
    void PCSCCardRemoved(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardError(TPCSC& Sender, const std::string& ReaderName);

    // The report, the PIN states and the certificates of the card in readerName, when it is one of ours;
    // false for any other card. The boxes it would show are left in boxes.
    bool ReportCard(const std::string& readerName, ReportBoxes& boxes);
    void btPreveriClick(ReportBoxes& boxes);
    void ShowReportBoxes(const ReportBoxes& boxes);
    // The card did not answer a call: nothing of it is shown, and no PIN operation offered, until it is
    // inserted again.
    void CardUnanswered();
    void ShowUnansweredBox();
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
    void Oprogramu1Click();
    void TerminateApp();

    // The certificates of the report just shown, read through its token access, for the issuer notice.
    void ReadReportedCertificates();

    TForm1Options FOptions;
    TAboutBox* FAboutBox = nullptr;
    std::unique_ptr<MainWindowUi> ui_;
    std::unique_ptr<CardSession> session_;
    std::unique_ptr<IssuerNotice> notice_;
    QLabel* busyText_ = nullptr; // in the status bar while a card call takes long
    QTimer busyShow_;
    QTimer busyHide_;
    bool closing_ = false;
};

} // namespace kalvo
