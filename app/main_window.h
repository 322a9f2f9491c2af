// TForm1, Kalvo's main window: the reader monitor, the card events, the certificate report, the PIN states
// and the six PIN operations.
#pragma once

#include "card_state.h"
#include "certificate_details.h"
#include "issuer_check.h"
#include "pcsc.h"
#include "pin_operations.h"
#include "token_storage.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace kalvo {

class QtMainThreadRunner;
class TAboutBox;

// Whether the CA that issued each certificate is trusted here: one answer per DER certificate, in order.
using IssuerCheck = std::function<std::vector<truststore::IssuerTrust>(const std::vector<TBytes>&)>;

// What the program supplies from its build settings; tests pass their own.
struct TForm1Options {
    std::string PCSCLibrary = kDefaultPCSCLibrary;
    std::string ModulePath; // the middleware's PKCS#11 module: a file name for the library search, or a path
    std::string IssuerOidArc; // e.g. "1.3.6.1.4.1.32473"
    // The program passes truststore::CheckIssuersInUserStore; tests pass their own answers, so that none
    // reads the user's store. Empty: no check, and so no notice.
    IssuerCheck CheckIssuers;
    QString MirtanProgram; // the installer to start; empty: Mirtan beside the program (MirtanPath())
};

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(TForm1Options options, QWidget* parent = nullptr);
    ~TForm1() override;

    // The About box made at start-up after the window; the window does not own it.
    void SetAboutBox(TAboutBox* aboutBox) { FAboutBox = aboutBox; }

    bool Initialized() const { return FInitialized; }
    const TPCSC* PCSC() const { return FPCSC.get(); }

    void StartCardMonitor();
    void StopCardMonitor();
    void RefreshPinStatus();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildForm();
    void BuildMenu();
    void BuildToolBar();
    QGroupBox* BuildTokenBox(QWidget* parent, const char* name, const QString& title, QGroupBox*& left,
                             QGroupBox*& right);
    void FormCreate();

    void ScheduleIdle();
    void AppIdle();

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

    void ShowMessage(const QString& text);
    void ShowError(const QString& text);
    void SetStatusText(const QString& text);
    void SetPinLabels(int secret, const TPinLines& lines);

    // The certificates of the report just shown, read through its token access, and their issuer check.
    void ReadReportedCertificates();
    void ForgetCertificates();
    void CheckIssuers();
    void ShowIssuerState();

    TForm1Options FOptions;
    TCardContext FCard;
    TokenAccess FTokens;
    std::shared_ptr<QtMainThreadRunner> FRunner;
    std::unique_ptr<TPCSC> FPCSC;
    bool FInitialized = false;
    bool FIdleQueued = false;
    bool FEventsPaused = false; // while Mirtan runs, card events wait in the queue
    bool FClosing = false;
    TAboutBox* FAboutBox = nullptr;
    std::vector<TokenCertificates> certificates_;      // of the report shown; empty when none
    std::vector<truststore::IssuerTrust> issuerTrust_; // one per certificate, Entry's first
    QString issuerStatus_;                             // the status text this window set about the issuer

    QMenuBar* MainMenu1;
    QMenu* Datoteka1;
    QMenu* Orodja1;
    QAction* NamestiORVAcertifikate1;
    QAction* Izhod1;
    QMenu* Pomo1;
    QAction* Navodila1;
    QAction* Oprogramu1;
    QToolBar* ToolBar2;
    QToolButton* ToolButton2;
    QAction* ToolButton1;
    QToolButton* tbOrvaCert;
    QToolButton* tbCertDetails;
    QAction* PodrobnostiPotrdila1;
    QFrame* pnIssuerNotice;
    QLabel* lbIssuerNotice;
    QPushButton* btInstallCerts;
    QToolButton* btCloseNotice;
    QSplitter* Splitter1;
    QFrame* Panel1;
    QPlainTextEdit* meEntry;
    QFrame* Panel4;
    QGroupBox* gbNDP;
    QGroupBox* grbHpc;
    QLabel* lblPin1;
    QLabel* lblPin4;
    QGroupBox* GroupBox1;
    QLabel* lblPUK1;
    QLabel* lblPUK4;
    QPushButton* btPreveriPIN;
    QPushButton* btChangePIN;
    QPushButton* btOdkleniPIN;
    QFrame* Panel3;
    QPlainTextEdit* meQualified;
    QFrame* Panel5;
    QGroupBox* gbKDP;
    QGroupBox* GroupBox2;
    QLabel* lblSPIN1;
    QLabel* lblSPIN4;
    QGroupBox* GroupBox3;
    QLabel* lblTPIN1;
    QLabel* lblTPIN4;
    QPushButton* btPreveriSPIN;
    QPushButton* btChangeSPIN;
    QPushButton* btAktivirajSPIN;
    QFrame* Panel2;
    QComboBox* cbSkin;
    QStatusBar* StatusBar1;
};

} // namespace kalvo
