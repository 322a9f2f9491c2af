// TForm1, Kalvo's main window: a thin shell that shows the card session's events, the certificate report and
// the PIN states, and starts the window's commands.
#pragma once

#include "card_session.h"
#include "issuer_notice.h"
#include "pcsc.h"
#include "pin_operations.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
    // Reads the PIN records and shows them, and gives what it read.
    std::optional<TPinStates> RefreshPinStatus();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectUi();
    void ConnectSession();
    void FormCreate();

    void PCSCReaderFound(TPCSC& Sender, const std::string& ReaderName);
    void PCSCReaderRemoved(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardStateChanged(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardInserted(TPCSC& Sender, const std::string& ReaderName, const TBytes& ATR);
    void PCSCCardRemoved(TPCSC& Sender, const std::string& ReaderName);
    void PCSCCardError(TPCSC& Sender, const std::string& ReaderName);

    void btPreveriClick();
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
};

} // namespace kalvo
