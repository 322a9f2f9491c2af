// MainWindowUi: the widgets of Kalvo's main window, built in code under the design's object names, with the
// window's commands as one QAction each that the menu and the tool bar share.
#pragma once

#include "card_controller.h"
#include "card_state.h"
#include "certificate_report.h"
#include "pin_operations.h"

#include <QIcon>
#include <QString>
#include <array>
#include <utility>

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class QWidget;

namespace kalvo {

// One of the program's pictures (":/images/" + image), read as the PNG it is: the names have no suffix, and
// without the format Qt asks the MIME database and tries every image plugin on each picture.
QIcon ProgramPicture(const char* image);

// The status bar's one simple text, named for screen readers: "Stanje: " + the text.
void SetStatusText(QLabel* simpleText, const QString& text);

// Shows the window as designed and only shows: what the controls do is connected by the window.
struct MainWindowUi {
    // Builds the form into window: caption, font and size, menu, tool bar, the two token panels with their
    // memos and PIN boxes, the issuer notice (hidden), the style box, the status bar and the tab order.
    explicit MainWindowUi(QMainWindow& window);

    // The six PIN buttons with the operation each runs.
    std::array<std::pair<QPushButton*, PinOperation>, 6> PinButtons() const;
    // The two memos with the token whose report each shows.
    std::array<std::pair<QPlainTextEdit*, TokenVariant>, 2> Memos() const;

    // Memos emptied, both token boxes hidden.
    void ClearReport();
    // The report's lines in the memos, read from the top, and the token boxes it found.
    void ShowReport(const CertificateReport& report);
    // The two lines of one secret (PinIndex .. TpinIndex) in its labels.
    void ShowPinLines(int secret, const TPinLines& lines);
    // The six buttons as the card's states allow (a verification while its secret has a try left).
    void ShowAllowed(const TAllowedOperations& allowed);
    void SetStatusText(const QString& text);
    // The card's view drawn: what differs from before (the view drawn last; nullptr draws all of it).
    void ShowView(const CardView& view, const CardView* before);

    // The commands, each one action: its text, picture, hint and object name.
    QAction* PodrobnostiPotrdila1; // certificate details
    QAction* NamestiORVAcertifikate1;
    QAction* Izhod1;
    QAction* Navodila1;
    QAction* Oprogramu1;
    QAction* PreberiZnova1; // the card in the reader read again (F5)
    QAction* Diagnostika1;  // the diagnostics report for the helpdesk

    QMenuBar* MainMenu1;
    QMenu* Datoteka1;
    QMenu* Orodja1;
    QMenu* Pomo1;
    QToolBar* ToolBar2;
    QToolButton* ToolButton2;
    QAction* ToolButton1; // the separator
    QToolButton* tbOrvaCert;
    QToolButton* tbCertDetails;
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
    QLabel* lbSkin; // the style box's label, its buddy
    QComboBox* cbSkin;
    QStatusBar* StatusBar1;
    QLabel* SimpleText; // the status bar's one text

private:
    void BuildActions(QMainWindow& window);
    void BuildMenu(QMainWindow& window);
    void BuildToolBar(QMainWindow& window);
    QWidget* BuildClientArea(QMainWindow& window);
    void BuildIssuerNotice(QWidget* parent);
    void BuildStatusBar(QMainWindow& window);
    void SetTabOrder(QMainWindow& window);
};

} // namespace kalvo
