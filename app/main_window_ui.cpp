// MainWindowUi: the main window's form, menu, tool bar, token boxes, issuer notice, tab order and accessible
// names.
#include "main_window_ui.h"

#include "about_box.h"
#include "message_box.h"
#include "skin.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kalvo {
namespace {

const QString kCaption = QStringLiteral("Upravljanje PIN-ov  profesionalne kartice");
const QString kCertificateDetails = QStringLiteral("Podrobnosti potrdila");
const QString kInstallCertificates = QStringLiteral("Namesti ORVA certifikate");
const QString kInstallCertificatesDescription =
    QStringLiteral("Zažene Mirtan, ki namesti potrdila izdajatelja");
const QString kIssuerMissingNotice =
    QStringLiteral("Potrdilo izdajatelja vaše kartice ni nameščeno v tem računalniku, zato programi vašim "
                   "podpisom in prijavam s kartico ne bodo zaupali.");

// Gives back the widget in its own type, so that creating, naming and assigning it fit in one
// expression. The object name is what findChild() looks for; the accessible name is what a screen
// reader speaks.
template <class W> W* Named(W* widget, const char* name, const QString& accessibleName) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleName(accessibleName);
    return widget;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QString& accessibleName) {
    auto* memo = Named(new QPlainTextEdit(parent), name, accessibleName);
    // Has to come before the interaction flags below: setReadOnly() puts in a flag set of its own
    // and would overwrite them.
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setTabChangesFocus(true);
    // Read-only text is still walked with the arrow keys, so a screen reader follows it line by line.
    memo->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Qt's own menu (copy, select all) with the certificate details of the memo's token, added by the window.
    memo->setContextMenuPolicy(Qt::CustomContextMenu);
    return memo;
}

// The accessible name starts out equal to the text. ShowPinLines later replaces both, and puts the
// secret's name in front of the accessible one.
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

// The text may hold an '&' for the mnemonic and goes to the action unchanged. The window is the
// action's parent, so the action outlives any menu or button that shows it.
QAction* MakeAction(QMainWindow& window, const char* name, const QString& text) {
    auto* action = new QAction(text, &window);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// A command's picture and hint, for its tool-bar button; the menu shows the text alone, as designed.
void SetPicture(QAction* action, const char* image, const QString& hint) {
    action->setIcon(ProgramPicture(image));
    action->setIconVisibleInMenu(false);
    action->setToolTip(hint);
}

// A token's group box: its two secrets side by side over a row of three buttons, anchored to the panel's
// bottom left as designed.
QGroupBox* BuildTokenBox(QWidget* parent, const char* name, const QString& title, QGroupBox*& left,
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
    // The design's width where there is room for it, at the left; in a narrower window the box shrinks to
    // what its buttons need, and the window goes no narrower than that (MainWindowUi).
    auto* row = new QHBoxLayout;
    row->addWidget(box, 1);
    row->addStretch(0);
    panelLayout->addLayout(row);
    box->setFixedHeight(123);
    box->setMaximumWidth(474);
    return box;
}

// One secret's group box with its two state labels, "HPC" and "ATR" until the card is read.
void FillSecretBox(QGroupBox* box, const char* name, const QString& title, QLabel*& first,
                   const char* firstName, QLabel*& second, const char* secondName) {
    box->setObjectName(QString::fromLatin1(name));
    box->setTitle(title);
    box->setAccessibleName(title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    first = MakeStateLabel(box, firstName, QStringLiteral("HPC"));
    second = MakeStateLabel(box, secondName, QStringLiteral("ATR"));
    layout->addWidget(first);
    layout->addWidget(second);
}

// Fills row 1 of the grid that BuildTokenBox made, one button per column in array order. The cast
// is unchecked, so the box must come from BuildTokenBox, whose layout is a QGridLayout.
void AddButtons(QGroupBox* box, std::array<QPushButton*, 3> buttons) {
    auto* grid = static_cast<QGridLayout*>(box->layout());
    for (int i = 0; i < 3; ++i)
        grid->addWidget(buttons[static_cast<std::size_t>(i)], 1, i);
}

// Gives the issuer notice its warning and close icons when it is first shown. Both come from the desktop's
// icon theme, and the first look-up in a theme reads its index files: done while the window was built, that
// took about as long as building the rest of the window, for a notice most starts never show.
class NoticeIcons final : public QObject {
public:
    // The notice is both the parent and the watched object, so the filter lives as long as the
    // notice and nobody has to keep a pointer to it.
    NoticeIcons(QFrame* notice, QLabel* warning, QToolButton* close)
        : QObject(notice), warning_(warning), close_(close) {
        notice->installEventFilter(this);
    }

    // ShowToParent arrives when the notice itself is shown, even if the window around it is not
    // visible yet. The filter takes itself off first, so the icons are looked up once however
    // often the notice is hidden and shown again. Returning false lets the event go on to the
    // notice.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShowToParent) {
            watched->removeEventFilter(this);
            const QStyle* style = close_->style();
            warning_->setPixmap(style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
            close_->setIcon(style->standardIcon(QStyle::SP_TitleBarCloseButton));
        }
        return false;
    }

private:
    QLabel* warning_;
    QToolButton* close_;
};

} // namespace

// The image name is the resource's name without a suffix, so "Shutdown_96px" is read from
// ":/images/Shutdown_96px"; the format is therefore passed explicitly.
QIcon ProgramPicture(const char* image) {
    return QIcon(QPixmap(QStringLiteral(":/images/") + QString::fromLatin1(image), "PNG"));
}

// Keeps the spoken name in step with the visible text. An empty text leaves just "Stanje", so the
// label still has a name; otherwise the text follows "Stanje: ".
void SetStatusText(QLabel* simpleText, const QString& text) {
    simpleText->setText(text);
    simpleText->setAccessibleName(text.isEmpty() ? QStringLiteral("Stanje")
                                                 : QStringLiteral("Stanje: ") + text);
}

MainWindowUi::MainWindowUi(QMainWindow& window) {
    window.setObjectName(QStringLiteral("Form1"));
    window.setWindowTitle(kCaption);
    window.setWindowIcon(ProgramIconImage());
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    window.setFont(font);
    window.resize(995, 686);

    BuildActions(window);
    BuildMenu(window);
    BuildToolBar(window);
    window.setCentralWidget(BuildClientArea(window));
    BuildStatusBar(window);
    ClearReport();
    SetTabOrder(window);
    // Never smaller than what shows every control whole: the PIN boxes' buttons were cut off at 800 x 600.
    window.setMinimumSize(window.minimumSizeHint());
}

void MainWindowUi::BuildActions(QMainWindow& window) {
    PodrobnostiPotrdila1 =
        MakeAction(window, "PodrobnostiPotrdila1", QStringLiteral("&Podrobnosti potrdila ..."));
    SetPicture(PodrobnostiPotrdila1, "CertificateDetails_96px", kCertificateDetails);
    // Until a report with certificates is shown.
    PodrobnostiPotrdila1->setEnabled(false);
    NamestiORVAcertifikate1 =
        MakeAction(window, "NamestiORVAcertifikate1", QStringLiteral("&Namesti ORVA certifikate"));
    SetPicture(NamestiORVAcertifikate1, "Certificate_96px", kInstallCertificates);
    Izhod1 = MakeAction(window, "Izhod1", QStringLiteral("&Izhod"));
    SetPicture(Izhod1, "Shutdown_96px", QStringLiteral("Izhod"));
    Navodila1 = MakeAction(window, "Navodila1", QStringLiteral("&Navodila"));
    Oprogramu1 = MakeAction(window, "Oprogramu1", QStringLiteral("&O programu"));
    PreberiZnova1 = MakeAction(window, "PreberiZnova1", QStringLiteral("P&reberi znova"));
    PreberiZnova1->setShortcut(QKeySequence(Qt::Key_F5));
    PreberiZnova1->setShortcutContext(Qt::WindowShortcut);
    Diagnostika1 = MakeAction(window, "Diagnostika1", QStringLiteral("&Diagnostika ..."));
}

void MainWindowUi::BuildMenu(QMainWindow& window) {
    MainMenu1 = Named(new QMenuBar(&window), "MainMenu1", QStringLiteral("Glavni meni"));
    Datoteka1 =
        Named(MainMenu1->addMenu(QStringLiteral("&Datoteka")), "Datoteka1", QStringLiteral("Datoteka"));
    Datoteka1->addAction(PreberiZnova1);
    Datoteka1->addAction(PodrobnostiPotrdila1);
    Orodja1 = Named(Datoteka1->addMenu(QStringLiteral("&Orodja")), "Orodja1", QStringLiteral("Orodja"));
    Orodja1->addAction(NamestiORVAcertifikate1);
    Datoteka1->addAction(Izhod1);
    Pomo1 = Named(MainMenu1->addMenu(QStringLiteral("&Pomoč")), "Pomo1", QStringLiteral("Pomoč"));
    Pomo1->addAction(Navodila1);
    Pomo1->addAction(Diagnostika1);
    Pomo1->addAction(Oprogramu1);
    Datoteka1->menuAction()->setObjectName(QStringLiteral("Datoteka1Action"));
    Pomo1->menuAction()->setObjectName(QStringLiteral("Pomo1Action"));
    window.setMenuBar(MainMenu1);
}

void MainWindowUi::BuildToolBar(QMainWindow& window) {
    ToolBar2 = Named(new QToolBar(&window), "ToolBar2", QStringLiteral("Orodna vrstica"));
    ToolBar2->setMovable(false);
    ToolBar2->setFloatable(false);
    ToolBar2->setIconSize(QSize(32, 32));
    ToolBar2->setFixedHeight(40);
    ToolBar2->setContextMenuPolicy(Qt::PreventContextMenu);
    // A button per command: the command's own action, so that button and menu item are enabled together.
    // The description says what the button does: without one, Qt gives a screen reader the tool tip, which
    // only repeats the name.
    const auto makeToolButton = [this](const char* name, QAction* command, const QString& accessibleName,
                                       const QString& description) {
        auto* button = new QToolButton(ToolBar2);
        button->setDefaultAction(command);
        Named(button, name, accessibleName);
        button->setAccessibleDescription(description);
        button->setIconSize(QSize(32, 32));
        button->setFixedSize(43, 38);
        button->setAutoRaise(true);
        // The tool bar's commands are the menu's too; a keyboard reaches them there. Taking no focus, the
        // first of them ("Izhod") is never where the window starts, nor what Space presses.
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    ToolButton2 = makeToolButton("ToolButton2", Izhod1, QStringLiteral("Izhod"),
                                 QStringLiteral("Zapre okno in konča program"));
    tbOrvaCert = makeToolButton("tbOrvaCert", NamestiORVAcertifikate1, kInstallCertificates,
                                kInstallCertificatesDescription);
    tbCertDetails = makeToolButton("tbCertDetails", PodrobnostiPotrdila1, kCertificateDetails,
                                   QStringLiteral("Odpre podrobnosti potrdil s kartice"));
    ToolBar2->addWidget(ToolButton2);
    ToolButton1 = ToolBar2->addSeparator();
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolBar2->addWidget(tbOrvaCert);
    ToolBar2->addWidget(tbCertDetails);
    window.addToolBar(Qt::TopToolBarArea, ToolBar2);
}

QWidget* MainWindowUi::BuildClientArea(QMainWindow& window) {
    auto* client = new QWidget(&window);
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

    FillSecretBox(grbHpc, "grbHpc", QStringLiteral("PIN"), lblPin1, "lblPin1", lblPin4, "lblPin4");
    FillSecretBox(GroupBox1, "GroupBox1", QStringLiteral("PUK - odklepanje PIN"), lblPUK1, "lblPUK1", lblPUK4,
                  "lblPUK4");
    FillSecretBox(GroupBox2, "GroupBox2", QStringLiteral("SPIN - podpisni PIN"), lblSPIN1, "lblSPIN1",
                  lblSPIN4, "lblSPIN4");
    FillSecretBox(GroupBox3, "GroupBox3", QStringLiteral("TPIN - aktiviranje SPIN"), lblTPIN1, "lblTPIN1",
                  lblTPIN4, "lblTPIN4");

    btPreveriPIN = MakeButton(gbNDP, "btPreveriPIN", QStringLiteral("Preveri PIN"));
    btChangePIN = MakeButton(gbNDP, "btChangePIN", QStringLiteral("Spremeni PIN"));
    btOdkleniPIN = MakeButton(gbNDP, "btOdkleniPIN", QStringLiteral("Odkleni PIN"));
    AddButtons(gbNDP, {btPreveriPIN, btChangePIN, btOdkleniPIN});
    btPreveriSPIN = MakeButton(gbKDP, "btPreveriSPIN", QStringLiteral("Preveri SPIN"));
    btChangeSPIN = MakeButton(gbKDP, "btChangeSPIN", QStringLiteral("Spremeni SPIN"));
    btAktivirajSPIN = MakeButton(gbKDP, "btAktivirajSPIN", QStringLiteral("Aktiviraj SPIN"));
    AddButtons(gbKDP, {btPreveriSPIN, btChangeSPIN, btAktivirajSPIN});

    Panel2 = Named(new QFrame(client), "Panel2", QStringLiteral("Slog okna"));
    Panel2->setFixedHeight(39);
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(8, 6, 8, 6);
    cbSkin = Named(new QComboBox(Panel2), "cbSkin", QStringLiteral("Slog okna"));
    // On Linux Qt names a combo box by its current text and leaves what it chooses to its label: without one
    // a screen reader said only "Windows". The accessible name above is what Windows' readers say.
    lbSkin = Named(new QLabel(QStringLiteral("Slog okna:"), Panel2), "lbSkin", QStringLiteral("Slog okna"));
    lbSkin->setBuddy(cbSkin);
    // 165 pixels as designed, or wider where the font would cut the longest style name.
    int longest = 0;
    for (const QString& name : StyleNames())
        longest = std::max(longest, cbSkin->fontMetrics().horizontalAdvance(name));
    cbSkin->setFixedWidth(std::max(165, longest + 48));
    bottom->addWidget(lbSkin);
    bottom->addWidget(cbSkin);
    bottom->addStretch(1);

    BuildIssuerNotice(client);

    clientLayout->addWidget(pnIssuerNotice);
    clientLayout->addWidget(Splitter1, 1);
    clientLayout->addWidget(Panel2);
    return client;
}

// Above the memos and not a box: the window stays usable, and the notice goes once the CA is there.
void MainWindowUi::BuildIssuerNotice(QWidget* parent) {
    pnIssuerNotice =
        Named(new QFrame(parent), "pnIssuerNotice", QStringLiteral("Obvestilo o potrdilu izdajatelja"));
    pnIssuerNotice->setFrameShape(QFrame::StyledPanel);
    pnIssuerNotice->setAutoFillBackground(true);
    pnIssuerNotice->setBackgroundRole(QPalette::AlternateBase);
    auto* notice = new QHBoxLayout(pnIssuerNotice);
    notice->setContentsMargins(8, 4, 4, 4);
    notice->setSpacing(8);
    auto* noticeIcon = Named(new QLabel(pnIssuerNotice), "imIssuerNotice", QStringLiteral("Opozorilo"));
    lbIssuerNotice =
        Named(new QLabel(kIssuerMissingNotice, pnIssuerNotice), "lbIssuerNotice", kIssuerMissingNotice);
    lbIssuerNotice->setWordWrap(true);
    // Its width is the window's to give: a long profile name never widens the window.
    lbIssuerNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbIssuerNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btInstallCerts = MakeButton(pnIssuerNotice, "btInstallCerts", kInstallCertificates);
    btInstallCerts->setAccessibleDescription(kInstallCertificatesDescription);
    btCloseNotice =
        Named(new QToolButton(pnIssuerNotice), "btCloseNotice", QStringLiteral("Zapri obvestilo"));
    btCloseNotice->setToolTip(QStringLiteral("Zapri obvestilo"));
    btCloseNotice->setAccessibleDescription(QStringLiteral("Skrije obvestilo do naslednjega branja kartice"));
    btCloseNotice->setAutoRaise(true);
    notice->addWidget(noticeIcon, 0, Qt::AlignVCenter);
    notice->addWidget(lbIssuerNotice, 1);
    notice->addWidget(btInstallCerts, 0, Qt::AlignVCenter);
    notice->addWidget(btCloseNotice, 0, Qt::AlignVCenter);
    pnIssuerNotice->hide();
    new NoticeIcons(pnIssuerNotice, noticeIcon, btCloseNotice);
}

void MainWindowUi::BuildStatusBar(QMainWindow& window) {
    StatusBar1 = Named(new QStatusBar(&window), "StatusBar1", QStringLiteral("Vrstica stanja"));
    // One simple text panel. A label rather than showMessage(): the status bar clears a temporary message
    // whenever a menu item is hovered, and the report's text must stay.
    SimpleText = Named(new QLabel(StatusBar1), "SimpleText", QStringLiteral("Stanje"));
    SimpleText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The stretch gives the label the full width of the status bar.
    StatusBar1->addWidget(SimpleText, 1);
    StatusBar1->setSizeGripEnabled(true);
    window.setStatusBar(StatusBar1);
}

void MainWindowUi::SetTabOrder(QMainWindow& window) {
    const std::array<QWidget*, 11> order{btInstallCerts, btCloseNotice,   meEntry,     btPreveriPIN,
                                         btChangePIN,    btOdkleniPIN,    meQualified, btPreveriSPIN,
                                         btChangeSPIN,   btAktivirajSPIN, cbSkin};
    for (std::size_t i = 1; i < order.size(); ++i)
        window.setTabOrder(order[i - 1], order[i]);
    // The window starts in the first memo, where the card's report is read.
    meEntry->setFocus(Qt::OtherFocusReason);
    // Shift+F10 opens a memo's menu, as the menu key does.
    for (QPlainTextEdit* memo : {meEntry, meQualified}) {
        auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), memo);
        menuKey->setContext(Qt::WidgetShortcut);
        QObject::connect(menuKey, &QShortcut::activated, memo,
                         [memo] { emit memo->customContextMenuRequested(memo->cursorRect().center()); });
    }
}

// Pairs each button with the operation it stands for, so that a caller can loop over the pairs
// instead of naming the buttons. The constructor must have finished, as the pointers are copied
// out of the members.
std::array<std::pair<QPushButton*, PinOperation>, 6> MainWindowUi::PinButtons() const {
    return {{
        {btPreveriPIN, PinOperation::VerifyPin},
        {btChangePIN, PinOperation::ChangePin},
        {btOdkleniPIN, PinOperation::UnblockPin},
        {btPreveriSPIN, PinOperation::VerifySpin},
        {btChangeSPIN, PinOperation::ChangeSpin},
        {btAktivirajSPIN, PinOperation::ActivateSpin},
    }};
}

// Tells which token a memo reports on, for code that is handed only the memo.
std::array<std::pair<QPlainTextEdit*, TokenVariant>, 2> MainWindowUi::Memos() const {
    return {{
        {meEntry, TokenVariant::Entry},
        {meQualified, TokenVariant::Qualified},
    }};
}

// Empties the memos and hides the token boxes, nothing more. The state labels, the status text and
// the enabled state of buttons and actions stay as they were, so the caller has to update those
// itself.
void MainWindowUi::ClearReport() {
    meEntry->clear();
    meQualified->clear();
    gbNDP->hide();
    gbKDP->hide();
}

void MainWindowUi::ShowReport(const CertificateReport& report) {
    // A token's lines go in with one edit: line by line, the memo laid out and scrolled after every line,
    // which took the GUI thread several milliseconds per report while the card was still being read.
    const auto append = [](QPlainTextEdit* memo, const std::vector<std::string>& lines) {
        // Leaves the memo alone, since appending an empty string could still add a blank
        // paragraph.
        if (lines.empty())
            return;
        QStringList text;
        text.reserve(static_cast<qsizetype>(lines.size()));
        for (const std::string& line : lines)
            text << Text(line);
        // appendPlainText() starts a new paragraph by itself, so newlines are needed only between
        // the lines: "A", "B" and "C" go in as "A\nB\nC" and become three paragraphs.
        memo->appendPlainText(text.join(QLatin1Char('\n')));
    };
    append(meEntry, report.EntryLines);
    append(meQualified, report.QualifiedLines);
    // Appending can leave a memo scrolled to its end; going back to the start shows the report
    // from its first line and lets keyboard reading begin there.
    meEntry->moveCursor(QTextCursor::Start);
    meQualified->moveCursor(QTextCursor::Start);
    // Visibility follows the report's flags and not the presence of lines, so a memo can hold text
    // while its token box stays hidden.
    gbNDP->setVisible(report.ShowNDP);
    gbKDP->setVisible(report.ShowKDP);
}

// The secret is an index from 0 to 3, in the order PIN, PUK, SPIN, TPIN. It picks from both the
// label table here and kSecretNames, so the two must keep the same order, and the caller must stay
// within the range.
void MainWindowUi::ShowPinLines(int secret, const TPinLines& lines) {
    const std::array<std::pair<QLabel*, QLabel*>, 4> labels{{
        {lblPin1, lblPin4},
        {lblPUK1, lblPUK4},
        {lblSPIN1, lblSPIN4},
        {lblTPIN1, lblTPIN4},
    }};
    const auto& [tries, status] = labels[static_cast<std::size_t>(secret)];
    const QString name = Text(kSecretNames[static_cast<std::size_t>(secret)]);
    // The name says whose line it is, since a screen reader reads a label without its group box.
    tries->setText(Text(lines.Tries));
    tries->setAccessibleName(name + QStringLiteral(" ") + Text(lines.Tries));
    status->setText(Text(lines.Status));
    status->setAccessibleName(name + QStringLiteral(" ") + Text(lines.Status));
}

void MainWindowUi::ShowAllowed(const TAllowedOperations& allowed) {
    btOdkleniPIN->setEnabled(allowed.UnblockPin);
    btChangePIN->setEnabled(allowed.ChangePin);
    btAktivirajSPIN->setEnabled(allowed.ActivateSpin);
    btChangeSPIN->setEnabled(allowed.ChangeSpin);
    btPreveriPIN->setEnabled(allowed.VerifyPin);
    btPreveriSPIN->setEnabled(allowed.VerifySpin);
}

void MainWindowUi::ShowView(const CardView& view, const CardView* before) {
    // The memos, where the eye goes, and the status line ask for a card while none of ours is shown (the
    // memos' hint text, so that they stay empty), or say why no reader can be seen.
    if (before == nullptr || before->Absent != view.Absent || before->ServiceProblem != view.ServiceProblem) {
        const QString text =
            !view.Absent ? QString() : Text(view.ServiceProblem.empty() ? kInsertCard : view.ServiceProblem);
        for (const auto& [memo, token] : Memos()) {
            memo->setPlaceholderText(text);
            memo->setAccessibleDescription(text);
            // Qt repaints a memo's hint only when it appears or goes, not when one hint replaces another.
            memo->viewport()->update();
        }
    }
    if (before == nullptr || before->Report.EntryLines != view.Report.EntryLines ||
        before->Report.QualifiedLines != view.Report.QualifiedLines ||
        before->Report.ShowNDP != view.Report.ShowNDP || before->Report.ShowKDP != view.Report.ShowKDP) {
        ClearReport();
        ShowReport(view.Report);
    }
    for (int secret = PinIndex; secret <= TpinIndex; ++secret) {
        const auto& lines = view.PinLines[static_cast<std::size_t>(secret)];
        if (lines && (before == nullptr || before->PinLines[static_cast<std::size_t>(secret)] != lines))
            ShowPinLines(secret, *lines);
    }
    if (before == nullptr || before->Allowed != view.Allowed)
        ShowAllowed(view.Allowed);
    if (before == nullptr || before->Status != view.Status)
        SetStatusText(Text(view.Status));
}

void MainWindowUi::SetStatusText(const QString& text) {
    // The namespace is needed: inside the class the plain name finds this one-argument member and
    // hides the free function.
    kalvo::SetStatusText(SimpleText, text);
}

} // namespace kalvo
