// TAboutBox, the "O programu" box.
#include "about_box.h"

#include "file_info.h"
#include "main_window_ui.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace kalvo {
namespace {

// Builds the fixed-layout information box and fills in its texts once, during construction. The
// constructor places each widget by pixel coordinates relative to its parent, and Qt's parent
// ownership frees them with the box. FormCreate then replaces the version label's text, while
// ShowModeless and showEvent handle each later display.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(place);
    return label;
}

} // namespace

// Needs a live QApplication, since the last fallback asks the application's style for an icon.
QIcon ProgramIconImage() {
    if (const QIcon icon = QApplication::windowIcon(); !icon.isNull())
        return icon;
    if (const QIcon icon = ProgramPicture("Kalvo"); !icon.isNull())
        return icon;
    return QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
}

QString TAboutBox::ProductNameText() {
    return QStringLiteral("Kalvo – profesionalna kartica");
}

QString TAboutBox::CommentsText() {
    return QStringLiteral("Razvojna skupina Kalvo, orodja za kartice zdravstvenih delavcev");
}

QString TAboutBox::CopyrightText() {
    return QStringLiteral("Slovenija, 2026");
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("O programu"));
    // A dialog frame: no minimise or maximise box, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The layout is worked out for this size: the panel ends at x = 8 + 323 = 331, leaving the
    // same 8 pixel margin on the right as on the left.
    setFixedSize(339, 209);
    setWindowOpacity(250.0 / 255.0);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(8, 8, 323, 161);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 32, 32);
    ProgramIcon->setScaledContents(true);
    // Asks for up to 64 by 64 pixels although the label is 32 by 32; setScaledContents shrinks the
    // picture to fit.
    ProgramIcon->setPixmap(ProgramIconImage().pixmap(64, 64));
    ProgramIcon->setAccessibleName(QStringLiteral("Ikona programa"));

    ProductName = MakeLabel(Panel1, "ProductName", ProductNameText(), QRect(48, 8, 267, 16));
    // font() gives a copy, so the bold version must be set back on the label to show.
    QFont bold = ProductName->font();
    bold.setBold(true);
    ProductName->setFont(bold);
    LProgramName =
        MakeLabel(Panel1, "LProgramName", QStringLiteral("Upravljanje PIN na profesionalne kartice"),
                  QRect(48, 28, 267, 16));
    LVersion = MakeLabel(Panel1, "LVersion", QStringLiteral("Verzija programa : "), QRect(8, 56, 307, 16));
    LComments = MakeLabel(Panel1, "LComments", CommentsText(), QRect(8, 84, 307, 40));
    LComments->setAlignment(Qt::AlignCenter);
    LComments->setWordWrap(true);
    LCopyright = MakeLabel(Panel1, "LCopyright", CopyrightText(), QRect(8, 132, 307, 16));
    LCopyright->setAlignment(Qt::AlignCenter);

    OKButton = new QPushButton(QStringLiteral("Zapri"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    // Centred across the box: (339 - 75) / 2 = 132.
    OKButton->setGeometry(132, 177, 75, 25);
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);

    // Comes last because it writes to LVersion, which must exist by then.
    FormCreate();
}

void TAboutBox::ShowModeless() {
    // exec() would make it modal; a box once shown with it keeps that setting, so it is cleared here.
    setModal(false);
    setWindowModality(Qt::NonModal);
    show();
    // For a box that is already visible show() changes nothing, so these two calls bring it
    // forward.
    raise();
    activateWindow();
}

void TAboutBox::FormCreate() {
    LVersion->setText(ProgramVersionLine());
}

// Modal result 1: the box is hidden, and accept() tells a caller that used exec().
void TAboutBox::OKButtonClick() {
    accept();
}

// Runs on each show, so a box the user dragged away is centred again next time. With an available
// area of 1920 by 1040 at the origin, the centre (959, 519) less the box's own (169, 104) puts it
// at (790, 415).
void TAboutBox::showEvent(QShowEvent* event) {
    // Centred on the screen, not on the main window.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

} // namespace kalvo
