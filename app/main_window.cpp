// TForm1: Kalvo's main window, a thin shell over the reader monitor, the card state, the certificate report
// and the PIN operations of the core libraries.
#include "main_window.h"

#include "about_box.h"
#include "certificate_report.h"
#include "certificate_view.h"
#include "file_info.h"
#include "launch.h"
#include "pin_dialog.h"
#include "qt_runner.h"
#include "skin.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <stdexcept>

namespace kalvo {
namespace {

const QString kCaption = QStringLiteral("Upravljanje PIN-ov  profesionalne kartice");
const QString kCardError = QStringLiteral("Napaka na kartici v čitalniku ");
// The title of every message box, as the program's name.
const QString kBoxTitle = QStringLiteral("Kalvo");
const QString kCertificateDetails = QStringLiteral("Podrobnosti potrdila");
const QString kInstallCertificates = QStringLiteral("Namesti ORVA certifikate");
const QString kIssuerMissingStatus =
    QStringLiteral("Potrdilo izdajatelja kartice ni nameščeno – namestite ORVA certifikate.");
const QString kIssuerMissingNotice =
    QStringLiteral("Potrdilo izdajatelja vaše kartice ni nameščeno v tem računalniku, zato programi vašim "
                   "podpisom in prijavam s kartico ne bodo zaupali.");
const QString kCertificatesUnread = QStringLiteral("Potrdil s kartice ni mogoče prebrati: ");

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The hourglass for the length of a scope, restored on every path.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

template <class W> W* Named(W* widget, const char* name, const QString& accessibleName) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessibleName);
    return widget;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QString& accessibleName) {
    auto* memo = Named(new QPlainTextEdit(parent), name, accessibleName);
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setTabChangesFocus(true);
    // Read-only text is still walked with the arrow keys, so a screen reader follows it line by line.
    memo->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    return memo;
}

QLabel* MakeStateLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = Named(new QLabel(text, parent), name, text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = Named(new QPushButton(text, parent), name, text);
    button->setMinimumHeight(25);
    return button;
}

// The PINs of a closed dialog as the operation takes them; none when it was cancelled.
std::optional<PinEntry> AskPins(QWidget* parent, int akcija) {
    // A fresh dialog for every operation, freed when it ends, so that nothing typed outlives the operation.
    TfrPIN frPIN(parent);
    frPIN.SetAkcijaPIN(akcija);
    if (frPIN.exec() != QDialog::Accepted)
        return std::nullopt;
    return frPIN.TakePins();
}

} // namespace

TForm1::TForm1(TForm1Options options, QWidget* parent) : QMainWindow(parent), FOptions(std::move(options)) {
    BuildForm();
    FormCreate();
}

TForm1::~TForm1() {
    // No monitor thread may outlive the window, whichever way it ends.
    StopCardMonitor();
}

// ---- The form ----

void TForm1::BuildForm() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/images/Kalvo")));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    resize(995, 686);

    BuildMenu();
    BuildToolBar();

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);

    Splitter1 = Named(new QSplitter(Qt::Horizontal, client), "Splitter1", QStringLiteral("Razdelilnik"));
    Splitter1->setChildrenCollapsible(false);

    // Left: the HPC-Entry token, with the PIN and PUK under its report.
    Panel1 = Named(new QFrame(Splitter1), "Panel1", QStringLiteral("Nekvalificirana digitalna potrdila"));
    auto* left = new QVBoxLayout(Panel1);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    meEntry = MakeMemo(Panel1, "meEntry", QStringLiteral("Poročilo nekvalificiranih digitalnih potrdil"));
    Panel4 = Named(new QFrame(Panel1), "Panel4", QStringLiteral("PIN in PUK"));
    Panel4->setFixedHeight(131);
    gbNDP = BuildTokenBox(Panel4, "gbNDP", QStringLiteral("Nekvalificirana digitalna potrdila "), grbHpc,
                          GroupBox1);
    left->addWidget(meEntry, 1);
    left->addWidget(Panel4);

    // Right: the HPC-Qualified token, with the SPIN and TPIN.
    Panel3 = Named(new QFrame(Splitter1), "Panel3", QStringLiteral("Kvalificirana digitalna potrdila"));
    auto* right = new QVBoxLayout(Panel3);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    meQualified =
        MakeMemo(Panel3, "meQualified", QStringLiteral("Poročilo kvalificiranih digitalnih potrdil"));
    Panel5 = Named(new QFrame(Panel3), "Panel5", QStringLiteral("SPIN in TPIN"));
    Panel5->setFixedHeight(131);
    gbKDP = BuildTokenBox(Panel5, "gbKDP", QStringLiteral("Kvalificirana digitalna potrdila"), GroupBox2,
                          GroupBox3);
    right->addWidget(meQualified, 1);
    right->addWidget(Panel5);

    Splitter1->addWidget(Panel1);
    Splitter1->addWidget(Panel3);
    Splitter1->setSizes({486, 995 - 486});
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);

    grbHpc->setObjectName(QStringLiteral("grbHpc"));
    grbHpc->setTitle(QStringLiteral("PIN"));
    grbHpc->setAccessibleName(QStringLiteral("PIN"));
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setTitle(QStringLiteral("PUK - odklepanje PIN"));
    GroupBox1->setAccessibleName(QStringLiteral("PUK - odklepanje PIN"));
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setTitle(QStringLiteral("SPIN - podpisni PIN"));
    GroupBox2->setAccessibleName(QStringLiteral("SPIN - podpisni PIN"));
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setTitle(QStringLiteral("TPIN - aktiviranje SPIN"));
    GroupBox3->setAccessibleName(QStringLiteral("TPIN - aktiviranje SPIN"));

    const auto fillBox = [](QGroupBox* box, QLabel*& first, const char* firstName, QLabel*& second,
                            const char* secondName) {
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->setSpacing(2);
        first = MakeStateLabel(box, firstName, QStringLiteral("HPC"));
        second = MakeStateLabel(box, secondName, QStringLiteral("ATR"));
        layout->addWidget(first);
        layout->addWidget(second);
    };
    fillBox(grbHpc, lblPin1, "lblPin1", lblPin4, "lblPin4");
    fillBox(GroupBox1, lblPUK1, "lblPUK1", lblPUK4, "lblPUK4");
    fillBox(GroupBox2, lblSPIN1, "lblSPIN1", lblSPIN4, "lblSPIN4");
    fillBox(GroupBox3, lblTPIN1, "lblTPIN1", lblTPIN4, "lblTPIN4");

    const auto addButtons = [](QGroupBox* box, std::array<QPushButton*, 3> buttons) {
        auto* grid = static_cast<QGridLayout*>(box->layout());
        for (int i = 0; i < 3; ++i)
            grid->addWidget(buttons[static_cast<std::size_t>(i)], 1, i);
    };
    btPreveriPIN = MakeButton(gbNDP, "btPreveriPIN", QStringLiteral("Preveri PIN"));
    btChangePIN = MakeButton(gbNDP, "btChangePIN", QStringLiteral("Spremeni PIN"));
    btOdkleniPIN = MakeButton(gbNDP, "btOdkleniPIN", QStringLiteral("Odkleni PIN"));
    addButtons(gbNDP, {btPreveriPIN, btChangePIN, btOdkleniPIN});
    btPreveriSPIN = MakeButton(gbKDP, "btPreveriSPIN", QStringLiteral("Preveri SPIN"));
    btChangeSPIN = MakeButton(gbKDP, "btChangeSPIN", QStringLiteral("Spremeni SPIN"));
    btAktivirajSPIN = MakeButton(gbKDP, "btAktivirajSPIN", QStringLiteral("Aktiviraj SPIN"));
    addButtons(gbKDP, {btPreveriSPIN, btChangeSPIN, btAktivirajSPIN});

    const std::array<std::pair<QPushButton*, PinOperation>, 6> operations{{
        {btPreveriPIN, PinOperation::VerifyPin},
        {btChangePIN, PinOperation::ChangePin},
        {btOdkleniPIN, PinOperation::UnblockPin},
        {btPreveriSPIN, PinOperation::VerifySpin},
        {btChangeSPIN, PinOperation::ChangeSpin},
        {btAktivirajSPIN, PinOperation::ActivateSpin},
    }};
    for (const auto& [button, operation] : operations) {
        connect(button, &QPushButton::clicked, this, [this, op = operation] { RunPinButton(op); });
    }

    Panel2 = Named(new QFrame(client), "Panel2", QStringLiteral("Slog okna"));
    Panel2->setFixedHeight(39);
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(8, 6, 8, 6);
    cbSkin = Named(new QComboBox(Panel2), "cbSkin", QStringLiteral("Slog okna"));
    // 165 pixels as designed, or wider where the font would cut the longest style name.
    int longest = 0;
    for (const QString& name : StyleNames())
        longest = std::max(longest, cbSkin->fontMetrics().horizontalAdvance(name));
    cbSkin->setFixedWidth(std::max(165, longest + 48));
    bottom->addWidget(cbSkin);
    bottom->addStretch(1);

    // Above the memos and not a box: the window stays usable, and the notice goes once the CA is there.
    pnIssuerNotice =
        Named(new QFrame(client), "pnIssuerNotice", QStringLiteral("Obvestilo o potrdilu izdajatelja"));
    pnIssuerNotice->setFrameShape(QFrame::StyledPanel);
    pnIssuerNotice->setAutoFillBackground(true);
    pnIssuerNotice->setBackgroundRole(QPalette::AlternateBase);
    auto* notice = new QHBoxLayout(pnIssuerNotice);
    notice->setContentsMargins(8, 4, 4, 4);
    notice->setSpacing(8);
    auto* noticeIcon = Named(new QLabel(pnIssuerNotice), "imIssuerNotice", QStringLiteral("Opozorilo"));
    noticeIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    lbIssuerNotice =
        Named(new QLabel(kIssuerMissingNotice, pnIssuerNotice), "lbIssuerNotice", kIssuerMissingNotice);
    lbIssuerNotice->setWordWrap(true);
    lbIssuerNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btInstallCerts = MakeButton(pnIssuerNotice, "btInstallCerts", kInstallCertificates);
    btInstallCerts->setAccessibleDescription(
        QStringLiteral("Zažene Mirtan, ki namesti potrdila izdajatelja"));
    btCloseNotice =
        Named(new QToolButton(pnIssuerNotice), "btCloseNotice", QStringLiteral("Zapri obvestilo"));
    btCloseNotice->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    btCloseNotice->setToolTip(QStringLiteral("Zapri obvestilo"));
    btCloseNotice->setAutoRaise(true);
    notice->addWidget(noticeIcon, 0, Qt::AlignVCenter);
    notice->addWidget(lbIssuerNotice, 1);
    notice->addWidget(btInstallCerts, 0, Qt::AlignVCenter);
    notice->addWidget(btCloseNotice, 0, Qt::AlignVCenter);
    pnIssuerNotice->hide();
    connect(btInstallCerts, &QPushButton::clicked, this, &TForm1::tbOrvaCertClick);
    // Closed until the next report; the status line stays.
    connect(btCloseNotice, &QToolButton::clicked, pnIssuerNotice, &QWidget::hide);

    // The memos' own menu (copy, select all) with the certificate details of their token.
    const std::array<std::pair<QPlainTextEdit*, TokenVariant>, 2> memos{{
        {meEntry, TokenVariant::Entry},
        {meQualified, TokenVariant::Qualified},
    }};
    for (const auto& [memo, token] : memos) {
        memo->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(memo, &QWidget::customContextMenuRequested, this,
                [this, m = memo, t = token](const QPoint& position) { ShowMemoMenu(m, t, position); });
    }

    clientLayout->addWidget(pnIssuerNotice);
    clientLayout->addWidget(Splitter1, 1);
    clientLayout->addWidget(Panel2);
    setCentralWidget(client);

    StatusBar1 = Named(new QStatusBar(this), "StatusBar1", QStringLiteral("Vrstica stanja"));
    // One simple text panel. A label rather than showMessage(): the status bar clears a temporary message
    // whenever a menu item is hovered, and the report's text must stay.
    auto* simpleText = Named(new QLabel(StatusBar1), "SimpleText", QStringLiteral("Stanje"));
    simpleText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusBar1->addWidget(simpleText, 1);
    StatusBar1->setSizeGripEnabled(true);
    setStatusBar(StatusBar1);

    gbNDP->hide();
    gbKDP->hide();

    setTabOrder(btInstallCerts, btCloseNotice);
    setTabOrder(btCloseNotice, meEntry);
    setTabOrder(meEntry, btPreveriPIN);
    setTabOrder(btPreveriPIN, btChangePIN);
    setTabOrder(btChangePIN, btOdkleniPIN);
    setTabOrder(btOdkleniPIN, meQualified);
    setTabOrder(meQualified, btPreveriSPIN);
    setTabOrder(btPreveriSPIN, btChangeSPIN);
    setTabOrder(btChangeSPIN, btAktivirajSPIN);
    setTabOrder(btAktivirajSPIN, cbSkin);
}

// A token's group box: its two secrets side by side over a row of three buttons, anchored to the panel's
// bottom left as designed.
QGroupBox* TForm1::BuildTokenBox(QWidget* parent, const char* name, const QString& title, QGroupBox*& left,
                                 QGroupBox*& right) {
    auto* box = Named(new QGroupBox(title, parent), name, title.trimmed());
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 4, 8, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    left = new QGroupBox(box);
    right = new QGroupBox(box);
    grid->addWidget(left, 0, 0, 1, 2);
    grid->addWidget(right, 0, 2);
    for (int column = 0; column < 3; ++column)
        grid->setColumnStretch(column, 1);
    auto* panelLayout = new QVBoxLayout(parent);
    panelLayout->setContentsMargins(4, 0, 4, 4);
    panelLayout->addStretch(1);
    panelLayout->addWidget(box, 0, Qt::AlignLeft | Qt::AlignBottom);
    box->setFixedSize(474, 123);
    return box;
}

void TForm1::BuildMenu() {
    MainMenu1 = Named(new QMenuBar(this), "MainMenu1", QStringLiteral("Glavni meni"));
    Datoteka1 =
        Named(MainMenu1->addMenu(QStringLiteral("&Datoteka")), "Datoteka1", QStringLiteral("Datoteka"));
    PodrobnostiPotrdila1 = Datoteka1->addAction(QStringLiteral("&Podrobnosti potrdila ..."));
    PodrobnostiPotrdila1->setObjectName(QStringLiteral("PodrobnostiPotrdila1"));
    PodrobnostiPotrdila1->setEnabled(false);
    Orodja1 = Named(Datoteka1->addMenu(QStringLiteral("&Orodja")), "Orodja1", QStringLiteral("Orodja"));
    NamestiORVAcertifikate1 = Orodja1->addAction(QStringLiteral("&Namesti ORVA certifikate"));
    NamestiORVAcertifikate1->setObjectName(QStringLiteral("NamestiORVAcertifikate1"));
    Izhod1 = Datoteka1->addAction(QStringLiteral("&Izhod"));
    Izhod1->setObjectName(QStringLiteral("Izhod1"));
    Pomo1 = Named(MainMenu1->addMenu(QStringLiteral("&Pomoč")), "Pomo1", QStringLiteral("Pomoč"));
    Navodila1 = Pomo1->addAction(QStringLiteral("&Navodila"));
    Navodila1->setObjectName(QStringLiteral("Navodila1"));
    Oprogramu1 = Pomo1->addAction(QStringLiteral("&O programu"));
    Oprogramu1->setObjectName(QStringLiteral("Oprogramu1"));
    Datoteka1->menuAction()->setObjectName(QStringLiteral("Datoteka1Action"));
    Pomo1->menuAction()->setObjectName(QStringLiteral("Pomo1Action"));
    setMenuBar(MainMenu1);

    connect(PodrobnostiPotrdila1, &QAction::triggered, this,
            [this] { ShowCertificateDetails(std::nullopt); });
    connect(NamestiORVAcertifikate1, &QAction::triggered, this, &TForm1::tbOrvaCertClick);
    connect(Izhod1, &QAction::triggered, this, &TForm1::bZakljuciClick);
    connect(Navodila1, &QAction::triggered, this, &TForm1::Navodila1Click);
    connect(Oprogramu1, &QAction::triggered, this, &TForm1::Oprogramu1Click);
}

void TForm1::BuildToolBar() {
    ToolBar2 = Named(new QToolBar(this), "ToolBar2", QStringLiteral("Orodna vrstica"));
    ToolBar2->setMovable(false);
    ToolBar2->setFloatable(false);
    ToolBar2->setIconSize(QSize(32, 32));
    ToolBar2->setFixedHeight(40);
    ToolBar2->setContextMenuPolicy(Qt::PreventContextMenu);
    const auto makeToolButton = [this](const char* name, const char* image, const QString& accessibleName) {
        auto* button = Named(new QToolButton(ToolBar2), name, accessibleName);
        button->setIcon(QIcon(QStringLiteral(":/images/") + QString::fromLatin1(image)));
        button->setIconSize(QSize(32, 32));
        button->setFixedSize(43, 38);
        button->setAutoRaise(true);
        return button;
    };
    ToolButton2 = makeToolButton("ToolButton2", "Shutdown_96px", QStringLiteral("Izhod"));
    ToolButton2->setToolTip(QStringLiteral("Izhod"));
    tbOrvaCert = makeToolButton("tbOrvaCert", "Certificate_96px", QStringLiteral("Namesti ORVA certifikate"));
    tbOrvaCert->setToolTip(QStringLiteral("Namesti ORVA certifikate"));
    ToolBar2->addWidget(ToolButton2);
    ToolButton1 = ToolBar2->addSeparator();
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolBar2->addWidget(tbOrvaCert);
    tbCertDetails = makeToolButton("tbCertDetails", "CertificateDetails_96px", kCertificateDetails);
    tbCertDetails->setToolTip(kCertificateDetails);
    // Until a report with certificates is shown.
    tbCertDetails->setEnabled(false);
    ToolBar2->addWidget(tbCertDetails);
    addToolBar(Qt::TopToolBarArea, ToolBar2);

    connect(ToolButton2, &QToolButton::clicked, this, &TForm1::bZakljuciClick);
    connect(tbOrvaCert, &QToolButton::clicked, this, &TForm1::tbOrvaCertClick);
    connect(tbCertDetails, &QToolButton::clicked, this, [this] { ShowCertificateDetails(std::nullopt); });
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
        SkinStartup(cbSkin);
        ConnectSkinBox(cbSkin);
    } catch (const std::exception& e) {
        // As the toolkit would: the window still opens, without the hint time and the monitor.
        ShowError(Text(e.what()));
        return;
    }
    // Qt keeps the hint time per widget; the tool bar's buttons are the window's only hints.
    for (QWidget* widget : findChildren<QWidget*>())
        if (!widget->toolTip().isEmpty())
            widget->setToolTipDuration(5000);
    StartCardMonitor();
}

void TForm1::StartCardMonitor() {
    FInitialized = false;
    FRunner = std::make_shared<QtMainThreadRunner>(this, [this] { ScheduleIdle(); });
    FPCSC = std::make_unique<TPCSC>(FRunner, FOptions.PCSCLibrary);
    FInitialized = true;
    if (FPCSC->Valid()) {
        FPCSC->SetOnReaderFound([this](TPCSC& s, const std::string& r) { PCSCReaderFound(s, r); });
        FPCSC->SetOnReaderRemoved([this](TPCSC& s, const std::string& r) { PCSCReaderRemoved(s, r); });
        FPCSC->SetOnCardStateChanged([this](TPCSC& s, const std::string& r) { PCSCCardStateChanged(s, r); });
        FPCSC->SetOnCardInserted(
            [this](TPCSC& s, const std::string& r, const TBytes& atr) { PCSCCardInserted(s, r, atr); });
        FPCSC->SetOnCardRemoved([this](TPCSC& s, const std::string& r) { PCSCCardRemoved(s, r); });
        FPCSC->SetOnCardError([this](TPCSC& s, const std::string& r) { PCSCCardError(s, r); });
        FPCSC->Start();
    }
}

void TForm1::StopCardMonitor() {
    // Detached first: a poll the worker handed over but the loop has not run yet must not touch the readers
    // while they are freed. The manager's destructor then stops and waits for the worker.
    if (FRunner)
        FRunner->Detach();
    FPCSC.reset();
    FRunner.reset();
    FInitialized = false;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // FormCloseQuery: closing is always allowed.
    StopCardMonitor();
    FTokens.CloseTokenStorage();
    event->accept();
    TerminateApp();
}

void TForm1::bZakljuciClick() {
    FTokens.CloseTokenStorage();
    // The monitor is stopped here too, so that its thread does not outlive the window.
    StopCardMonitor();
    TerminateApp();
}

void TForm1::TerminateApp() {
    QCoreApplication::processEvents();
    QCoreApplication::quit();
}

// ---- The idle hook ----

// One queued call per event to deliver, posted only while the queue holds one: at rest nothing is posted and
// the program sleeps until the monitor's next hand-over. The call also runs inside modal dialogs and message
// boxes, whose loops process queued calls too.
void TForm1::ScheduleIdle() {
    if (FIdleQueued || FEventsPaused || !FPCSC || !FPCSC->HasPendingEvents())
        return;
    FIdleQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { AppIdle(); }, Qt::QueuedConnection);
}

void TForm1::AppIdle() {
    FIdleQueued = false;
    if (FEventsPaused || !FPCSC || !FPCSC->Valid())
        return;
    try {
        FPCSC->ProcessEvent();
    } catch (const std::exception& e) {
        ShowError(Text(e.what()));
    }
    ScheduleIdle();
}

// ---- Card events ----

void TForm1::PCSCReaderFound(TPCSC&, const std::string&) {}
void TForm1::PCSCReaderRemoved(TPCSC&, const std::string&) {}
void TForm1::PCSCCardStateChanged(TPCSC&, const std::string&) {}

void TForm1::PCSCCardInserted(TPCSC& Sender, const std::string& ReaderName, const TBytes&) {
    std::optional<QString> error;
    {
        WaitCursor hourglass;
        TPCSCReader* reader = Sender.GetPCSCReader(ReaderName);
        if (reader == nullptr || !FCard.RecognizeCard(ReaderName, reader->ATRasString()))
            return;
        try {
            btPreveriClick();
        } catch (const std::exception& e) {
            error = Text(e.what());
        }
    }
    // Shown after the cursor is restored.
    if (error)
        ShowError(*error);
}

void TForm1::PCSCCardRemoved(TPCSC& Sender, const std::string& ReaderName) {
    if (Sender.GetPCSCReader(ReaderName) == nullptr || !FCard.ResetCardState(ReaderName))
        return;
    meEntry->clear();
    meQualified->clear();
    gbNDP->hide();
    gbKDP->hide();
    ForgetCertificates();
    btOdkleniPIN->setEnabled(false);
    btChangePIN->setEnabled(false);
    btAktivirajSPIN->setEnabled(false);
    btChangeSPIN->setEnabled(false);
}

void TForm1::PCSCCardError(TPCSC&, const std::string& ReaderName) {
    SetStatusText(kCardError + Text(ReaderName));
}

void TForm1::RefreshPinStatus() {
    if (!FPCSC)
        return;
    const std::vector<TPCSCReader*> readers = FPCSC->Readers();
    const TPinStates states = FCard.ReadPinStates(readers);
    for (int secret = PinIndex; secret <= TpinIndex; ++secret) {
        if (const auto& lines = states.Lines[static_cast<std::size_t>(secret)])
            SetPinLabels(secret, *lines);
    }
    const TAllowedOperations allowed = FCard.Allowed();
    btOdkleniPIN->setEnabled(allowed.UnblockPin);
    btChangePIN->setEnabled(allowed.ChangePin);
    btAktivirajSPIN->setEnabled(allowed.ActivateSpin);
    btChangeSPIN->setEnabled(allowed.ChangeSpin);
}

void TForm1::SetPinLabels(int secret, const TPinLines& lines) {
    static const std::array<std::pair<QLabel * TForm1::*, QLabel * TForm1::*>, 4> labels{{
        {&TForm1::lblPin1, &TForm1::lblPin4},
        {&TForm1::lblPUK1, &TForm1::lblPUK4},
        {&TForm1::lblSPIN1, &TForm1::lblSPIN4},
        {&TForm1::lblTPIN1, &TForm1::lblTPIN4},
    }};
    const auto& [tries, status] = labels[static_cast<std::size_t>(secret)];
    const QString name = Text(std::string(kSecretNames[static_cast<std::size_t>(secret)]));
    // The name says whose line it is, since a screen reader reads a label without its group box.
    (this->*tries)->setText(Text(lines.Tries));
    (this->*tries)->setAccessibleName(name + QStringLiteral(" ") + Text(lines.Tries));
    (this->*status)->setText(Text(lines.Status));
    (this->*status)->setAccessibleName(name + QStringLiteral(" ") + Text(lines.Status));
}

// ---- The certificate report ----

void TForm1::btPreveriClick() {
    meEntry->clear();
    meQualified->clear();
    gbNDP->hide();
    gbKDP->hide();
    ForgetCertificates();
    FTokens.EntrySlot = -1;
    FTokens.QualifiedSlot = -1;

    std::vector<QString> warnings;
    ReportObserver observer;
    observer.StatusChanged = [this](const std::string& text) {
        SetStatusText(Text(text));
        // The text and the emptied memos appear before the module is opened, which takes a while.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    observer.Warning = [&warnings](const std::string& text) { warnings.push_back(Text(text)); };
    const CertificateReport report = BuildCertificateReport(FTokens, FOptions.ModulePath, LocalWallClockNow(),
                                                            FOptions.IssuerOidArc, observer);

    for (const std::string& line : report.EntryLines)
        meEntry->appendPlainText(Text(line));
    for (const std::string& line : report.QualifiedLines)
        meQualified->appendPlainText(Text(line));
    meEntry->moveCursor(QTextCursor::Start);
    meQualified->moveCursor(QTextCursor::Start);
    gbNDP->setVisible(report.ShowNDP);
    gbKDP->setVisible(report.ShowKDP);
    // The boxes follow the filled memos, so the user sees which certificate a warning is about.
    for (const QString& warning : warnings)
        ShowMessage(warning);
    if (report.Error)
        throw std::runtime_error(*report.Error);
    if (report.RefreshPinStatus)
        RefreshPinStatus();
    ReadReportedCertificates();
}

// Read once more after the report, which keeps only texts: the details view and the issuer check need the
// certificates themselves. The tokens are the ones the report found, through its own storage.
void TForm1::ReadReportedCertificates() {
    ForgetCertificates();
    if (FTokens.EntrySlot < 0 && FTokens.QualifiedSlot < 0)
        return;
    try {
        certificates_ = ReadTokenCertificates(FTokens);
    } catch (const std::exception& e) {
        // The report is shown already; only the details and the check are missing, so no box.
        certificates_.clear();
        SetStatusText(kCertificatesUnread + Text(e.what()));
        return;
    }
    CheckIssuers();
}

void TForm1::ForgetCertificates() {
    certificates_.clear();
    issuerTrust_.clear();
    ShowIssuerState();
}

void TForm1::CheckIssuers() {
    std::vector<TBytes> certificates;
    for (const TokenCertificates& token : certificates_)
        for (const CertificateDetails& certificate : token.Certificates)
            certificates.push_back(certificate.Der);
    issuerTrust_.clear();
    if (FOptions.CheckIssuers && !certificates.empty()) {
        WaitCursor hourglass;
        try {
            issuerTrust_ = FOptions.CheckIssuers(certificates);
        } catch (const std::exception&) {
            // A check that fails tells nothing: the answers stay "cannot tell", which shows no notice.
            issuerTrust_.clear();
        }
    }
    issuerTrust_.resize(certificates.size(), truststore::IssuerTrust::CannotTell);
    ShowIssuerState();
}

// The notice and the status line when some certificate's issuer CA is missing from the store. An answer of
// "cannot tell" (no store) says nothing about the CA, so it alone raises no notice.
void TForm1::ShowIssuerState() {
    const bool missing = std::find(issuerTrust_.begin(), issuerTrust_.end(),
                                   truststore::IssuerTrust::NotInstalled) != issuerTrust_.end();
    const bool appears = missing && pnIssuerNotice->isHidden();
    pnIssuerNotice->setVisible(missing);
    if (appears) {
        // A screen reader announces it as it would a box, though nothing waits for it.
        QAccessibleEvent alert(pnIssuerNotice, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
    auto* simpleText = StatusBar1->findChild<QLabel*>(QStringLiteral("SimpleText"));
    if (missing) {
        issuerStatus_ = kIssuerMissingStatus;
        SetStatusText(issuerStatus_);
    } else if (!issuerStatus_.isEmpty()) {
        // Only the window's own line goes; a text the report or a card error set meanwhile stays.
        if (simpleText->text() == issuerStatus_)
            SetStatusText(QString());
        issuerStatus_.clear();
    }
    const bool anyCertificate = !issuerTrust_.empty();
    tbCertDetails->setEnabled(anyCertificate);
    PodrobnostiPotrdila1->setEnabled(anyCertificate);
}

void TForm1::ShowCertificateDetails(std::optional<TokenVariant> token) {
    std::vector<ViewedCertificate> list = ListCertificates(certificates_, issuerTrust_);
    if (list.empty())
        return;
    // The view keeps its own copy: a card removed while it is open empties the window, not the view.
    CertificateView view(std::move(list), this);
    if (token)
        view.SelectToken(*token);
    view.exec();
}

void TForm1::ShowMemoMenu(QPlainTextEdit* memo, TokenVariant token, const QPoint& position) {
    const std::unique_ptr<QMenu> menu(memo->createStandardContextMenu());
    menu->setObjectName(QStringLiteral("MemoMenu"));
    menu->addSeparator();
    QAction* details = menu->addAction(kCertificateDetails + QStringLiteral(" ..."));
    details->setObjectName(QStringLiteral("PodrobnostiPotrdilaMemo"));
    details->setEnabled(
        std::any_of(certificates_.begin(), certificates_.end(), [token](const TokenCertificates& t) {
            return t.Variant == token && !t.Certificates.empty();
        }));
    // A scroll area's menu position is in its viewport.
    if (menu->exec(memo->viewport()->mapToGlobal(position)) == details)
        ShowCertificateDetails(token);
}

// ---- PIN operations ----

void TForm1::RunPinButton(PinOperation operation) {
    const PinOperationInfo& info = PinOperationOf(operation);
    // Card events run while the dialog is open: a card swapped meanwhile gets a new report, and the PIN typed
    // for the old card must not go to it.
    const std::string askedForSerial = ReportedSerialNumber(FTokens, operation);
    const std::optional<PinEntry> entry = AskPins(this, info.Action->AkcijaPIN);
    PinOperationResult result;
    {
        WaitCursor hourglass;
        result = RunPinOperation(FTokens, operation, entry, askedForSerial);
    }
    if (result.Error) {
        ShowError(Text(*result.Error));
        return;
    }
    if (result.Message)
        ShowMessage(Text(*result.Message));
    if (result.RefreshPinStatus)
        RefreshPinStatus();
}

// ---- Commands of other windows ----

void TForm1::tbOrvaCertClick() {
    // Card events wait in the queue while the installer runs and are handled in order afterwards.
    FEventsPaused = true;
    LaunchMirtan(this, FOptions.MirtanProgram);
    // Whatever Mirtan did, the store is asked again, so the notice goes once the CA is there.
    if (!certificates_.empty())
        CheckIssuers();
    FEventsPaused = false;
    ScheduleIdle();
}

void TForm1::Navodila1Click() {
    OpenManual(this);
}

void TForm1::Oprogramu1Click() {
    if (FAboutBox != nullptr) {
        FAboutBox->exec();
    } else {
        TAboutBox about(this);
        about.exec();
    }
}

// ---- Boxes and texts ----

void TForm1::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, kBoxTitle, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setAccessibleName(text);
    box.exec();
}

void TForm1::ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, kBoxTitle, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setAccessibleName(text);
    box.exec();
}

void TForm1::SetStatusText(const QString& text) {
    auto* simpleText = StatusBar1->findChild<QLabel*>(QStringLiteral("SimpleText"));
    simpleText->setText(text);
    simpleText->setAccessibleName(text.isEmpty() ? QStringLiteral("Stanje")
                                                 : QStringLiteral("Stanje: ") + text);
}

} // namespace kalvo
