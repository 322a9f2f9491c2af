// TfrPIN: layout, configuration by action, the minimum-length and repeat checks and the hold-to-reveal
// buttons.
#include "pin_dialog.h"

#include "main_window_ui.h"
#include "pin_operations.h"
#include "secure_wipe.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QToolButton>
#include <array>

namespace kalvo {

namespace {

// The length QLineEdit reports when none is set; here it stands for a field without a maximum.
constexpr int kNoMaxLength = 32767;

// The design's client area holds two rows of fields over the button panel; the repeat of a new secret adds
// a third row at the same spacing.
constexpr int kDialogWidth = 238;
constexpr int kDesignHeight = 113;
constexpr int kPanelHeight = 41;
constexpr int kRowTops[] = {12, 40, 68};
constexpr int kRowStep = kRowTops[1] - kRowTops[0];

const char* const kRepeatLabel = "Ponovitev";

// What a field takes, whole: ASCII digits only (the PIN goes to the card as bytes, so digits of other scripts
// are refused too), at most maxLength of them. The maximum is the validator's and not the edit's own
// maxLength, which would cut a paste to the field's length before the validator saw it: a letter past the
// eighth character would go unseen and the digits before it spend a try. Checked whole, a paste that is
// longer than the field or holds anything but digits is refused as it is, by every way text comes in
// (keys, the menu, the mouse's selection, a drop, an input method).
void LimitToDigits(QLineEdit* edit, int maxLength) {
    const QString pattern =
        maxLength >= kNoMaxLength ? QStringLiteral("[0-9]*") : QStringLiteral("[0-9]{0,%1}").arg(maxLength);
    auto* validator = edit->findChild<QRegularExpressionValidator*>(QString(), Qt::FindDirectChildrenOnly);
    if (validator == nullptr) {
        validator = new QRegularExpressionValidator(edit);
        edit->setValidator(validator);
    }
    validator->setRegularExpression(QRegularExpression(pattern));
}

QLineEdit* MakePinEdit(QWidget* parent, const char* name, int top) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(79, top, 124, 21);
    edit->setEchoMode(QLineEdit::Password);
    // The design's masking character; styles differ ("●" in Fusion), so it is set explicitly.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    LimitToDigits(edit, kNoMaxLength);
    // PINs are never completed, corrected or remembered by an input method.
    edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhHiddenText);
    return edit;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int top) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    // The design gives the label's text top (16, 43); the row of the edit centres it the same way.
    label->setGeometry(12, top, 64, 21);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QToolButton* MakeRevealButton(QWidget* parent, const char* name, int top, const QIcon& icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(204, top, 23, 22);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleDescription(QStringLiteral("Pridržite za prikaz vpisanih številk"));
    return button;
}

QPushButton* MakePanelButton(QWidget* panel, const char* name, const char* caption, int left, int width) {
    auto* button = new QPushButton(QString::fromUtf8(caption), panel);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 9, width, 25);
    return button;
}

// Qt frees a line edit's text without clearing it. text() shares the edit's own buffer, so the
// digits are overwritten in that buffer first; setText (unlike clear) also drops the undo history,
// which keeps every typed character.
void WipeLineEdit(QLineEdit* edit) {
    QString shared = edit->text();
    if (!shared.isEmpty() && shared.data_ptr().isMutable()) {
        SecureWipe(const_cast<QChar*>(shared.constData()),
                   static_cast<std::size_t>(shared.size()) * sizeof(QChar));
    }
    edit->setText(QString());
    edit->setEchoMode(QLineEdit::Password);
}

// The edit's digits straight into a wiping buffer, with no intermediate QByteArray or std::string.
SecretText DigitsOf(const QLineEdit* edit) {
    const QString text = edit->text();
    SecretText digits;
    for (const QChar c : text) {
        digits.Append(static_cast<char>(c.unicode()));
    }
    return digits;
}

} // namespace

TfrPIN::TfrPIN(QWidget* parent)
    : QDialog(parent), FGoodPincode(ProgramPicture("Good Pincode_96px")),
      FPinCode(ProgramPicture("Pin Code_96px")) {
    setObjectName(QStringLiteral("frPIN"));
    setWindowTitle(QStringLiteral("Vnos PIN"));
    // A caption only: no close, help, minimise or maximise buttons. Alt+F4 still cancels.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    lbPIN1 = MakeLabel(this, "lbPIN1", "PIN", kRowTops[0]);
    edPIN1 = MakePinEdit(this, "edPIN1", kRowTops[0]);
    btPIN1 = MakeRevealButton(this, "btPIN1", kRowTops[0], FGoodPincode);
    lbPIN2 = MakeLabel(this, "lbPIN2", "PUK", kRowTops[1]);
    edPIN2 = MakePinEdit(this, "edPIN2", kRowTops[1]);
    btPIN2 = MakeRevealButton(this, "btPIN2", kRowTops[1], FGoodPincode);
    lbPIN2Repeat = MakeLabel(this, "lbPIN2Repeat", kRepeatLabel, kRowTops[2]);
    edPIN2Repeat = MakePinEdit(this, "edPIN2Repeat", kRowTops[2]);
    btPIN2Repeat = MakeRevealButton(this, "btPIN2Repeat", kRowTops[2], FGoodPincode);
    lbTries = MakeLabel(this, "lbTries", "", kRowTops[1]);
    lbTries->setGeometry(12, kRowTops[1], kDialogWidth - 24, 21);
    lbTries->hide();
    lbPIN1->setBuddy(edPIN1);
    lbPIN2->setBuddy(edPIN2);
    lbPIN2Repeat->setBuddy(edPIN2Repeat);
    ShowSecondField(false);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    btPrekini = MakePanelButton(Panel1, "btPrekini", "Prekini", 9, 71);
    btPotrdi = MakePanelButton(Panel1, "btPotrdi", "Potrdi", 155, 72);
    btPotrdi->setDefault(true);
    connect(btPotrdi, &QPushButton::clicked, this, &QDialog::accept);
    connect(btPrekini, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(edPIN1, edPIN2);
    setTabOrder(edPIN2, edPIN2Repeat);
    setTabOrder(edPIN2Repeat, btPrekini);
    setTabOrder(btPrekini, btPotrdi);

    for (QToolButton* button : {btPIN1, btPIN2, btPIN2Repeat}) {
        connect(button, &QToolButton::pressed, this, &TfrPIN::btPINMouseDown);
        connect(button, &QToolButton::released, this, &TfrPIN::btPINMouseUp);
    }
    FitToAction();
    UpdateAccessibleTexts();
}

TfrPIN::~TfrPIN() {
    WipeEdits();
}

std::optional<PinEntry> TfrPIN::TakePins() {
    std::optional<PinEntry> taken = std::move(FEntered);
    FEntered.reset();
    return taken;
}

void TfrPIN::setVisible(bool visible) {
    // QDialog centres the dialog over its parent before the show event, so the size for the action must be
    // set by then; resizing later would leave it off centre.
    if (visible && !isVisible()) {
        FitToAction();
    }
    QDialog::setVisible(visible);
}

void TfrPIN::SetTriesLeft(std::optional<int> tries, const QString& secret) {
    const QString text =
        tries ? QStringLiteral("Preostali poizkusi za %1: %2").arg(secret).arg(*tries) : QString();
    lbTries->setText(text);
    lbTries->setAccessibleName(text);
    lbTries->setVisible(tries.has_value());
    FitToAction();
    UpdateAccessibleTexts();
}

void TfrPIN::FitToAction() {
    const PinAction* action = FindPinAction(FAkcijaPIN);
    const bool two = action != nullptr && action->TwoFields();
    // The tries' line: in the room under a single field, or in a row of its own under the repeated one.
    const bool triesRow = two && !lbTries->isHidden();
    lbTries->move(12, two ? kRowTops[2] + kRowStep : kRowTops[1]);
    const int height = kDesignHeight + (two ? kRowStep : 0) + (triesRow ? kRowStep : 0);
    setFixedSize(kDialogWidth, height);
    Panel1->setGeometry(0, height - kPanelHeight, kDialogWidth, kPanelHeight);
}

void TfrPIN::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TfrPIN::FormShow() {
    raise();
    activateWindow();
    QApplication::beep();
    FPin1OK = false;
    FPin2OK = false;
    FEntered.reset();

    ShowSecondField(false);
    WipeEdits();

    FedPIN1_MaxLength = kNoMaxLength;
    FedPIN2_MaxLength = kNoMaxLength;
    if (const PinAction* action = FindPinAction(FAkcijaPIN)) {
        const auto text = [](std::string_view utf8) {
            return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        };
        setWindowTitle(text(action->Caption));
        lbPIN1->setText(text(action->First.Label));
        FedPIN1_MaxLength = action->First.MaxLength;
        FedPIN1_MinLength = action->First.MinLength;
        if (action->TwoFields()) {
            // The second field takes a new secret; its repeat follows the same limits.
            lbPIN2->setText(text(action->Second.Label));
            FedPIN2_MaxLength = action->Second.MaxLength;
            FedPIN2_MinLength = action->Second.MinLength;
            ShowSecondField(true);
        }
        btPIN1->show();
    }
    LimitToDigits(edPIN1, FedPIN1_MaxLength);
    LimitToDigits(edPIN2, FedPIN2_MaxLength);
    LimitToDigits(edPIN2Repeat, FedPIN2_MaxLength);
    UpdateAccessibleTexts();
    edPIN1->setFocus(Qt::OtherFocusReason);
}

bool TfrPIN::FormCloseQuery() {
    // Checked one field at a time, first field first, so one attempt shows at most one message.
    struct Field {
        QLabel* label;
        QLineEdit* edit;
        int minLength;
    };
    const std::array<Field, 2> fields{
        {{lbPIN1, edPIN1, FedPIN1_MinLength}, {lbPIN2, edPIN2, FedPIN2_MinLength}}};
    for (const Field& field : fields) {
        if (field.edit->isHidden() || field.edit->text().size() >= field.minLength) {
            continue;
        }
        QMessageBox::critical(this, QStringLiteral("Napaka"),
                              QStringLiteral("Najkrajša dovoljena dolžina ") + field.label->text() +
                                  QStringLiteral(" je ") + QString::number(field.minLength) +
                                  QStringLiteral(" !"),
                              QMessageBox::Ok);
        field.edit->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // A typo in a new secret would lock the user out (a SPIN has no PUK), so the repeat must match before
    // anything reaches the card. Both stay as typed: the reveal buttons show which one is wrong, and the
    // repeat is selected so that typing it again replaces it.
    if (!edPIN2Repeat->isHidden() && edPIN2Repeat->text() != edPIN2->text()) {
        QMessageBox::critical(this, QStringLiteral("Napaka"),
                              lbPIN2->text() + QStringLiteral(" in ponovitev se ne ujemata."),
                              QMessageBox::Ok);
        edPIN2Repeat->setFocus(Qt::OtherFocusReason);
        edPIN2Repeat->selectAll();
        return false;
    }
    return true;
}

void TfrPIN::done(int result) {
    if (result == QDialog::Accepted) {
        if (!FormCloseQuery()) {
            return;
        }
        PinEntry entered;
        entered.Pin1 = DigitsOf(edPIN1);
        if (!edPIN2->isHidden()) {
            entered.Pin2 = DigitsOf(edPIN2);
        }
        FEntered = std::move(entered);
    }
    for (QToolButton* button : {btPIN1, btPIN2, btPIN2Repeat}) {
        button->setIcon(FGoodPincode);
    }
    WipeEdits();
    QDialog::done(result);
}

void TfrPIN::ShowSecondField(bool shown) {
    for (QWidget* widget : {static_cast<QWidget*>(lbPIN2), static_cast<QWidget*>(edPIN2),
                            static_cast<QWidget*>(btPIN2), static_cast<QWidget*>(lbPIN2Repeat),
                            static_cast<QWidget*>(edPIN2Repeat), static_cast<QWidget*>(btPIN2Repeat)}) {
        widget->setVisible(shown);
    }
}

QLineEdit* TfrPIN::EditOfButton(const QObject* button) const {
    if (button == btPIN1) {
        return edPIN1;
    }
    return button == btPIN2Repeat ? edPIN2Repeat : edPIN2;
}

void TfrPIN::btPINMouseDown() {
    auto* button = qobject_cast<QToolButton*>(sender());
    if (button != nullptr) {
        button->setIcon(FPinCode);
    }
    EditOfButton(button)->setEchoMode(QLineEdit::Normal);
}

void TfrPIN::btPINMouseUp() {
    auto* button = qobject_cast<QToolButton*>(sender());
    if (button != nullptr) {
        button->setIcon(FGoodPincode);
    }
    EditOfButton(button)->setEchoMode(QLineEdit::Password);
}

void TfrPIN::UpdateAccessibleTexts() {
    // Screen readers name each edit after its label and say what it accepts; the labels of the
    // fields change with the action, so this follows every configuration.
    const auto describe = [](QLineEdit* edit, const QString& name, int minLength, int maxLength) {
        edit->setAccessibleName(name);
        QString description = QStringLiteral("Samo številke");
        if (minLength > 0) {
            description += QStringLiteral(", najmanj ") + QString::number(minLength);
        }
        if (maxLength < kNoMaxLength) {
            description += QStringLiteral(", največ ") + QString::number(maxLength);
        }
        edit->setAccessibleDescription(description);
    };
    // The repeat's label alone ("Ponovitev") does not say what is repeated when read on its own.
    const QString repeatName = lbPIN2->text() + QStringLiteral(" (ponovitev)");
    describe(edPIN1, lbPIN1->text(), FedPIN1_MinLength, FedPIN1_MaxLength);
    // The tries left are said with the first field too, which a screen reader reads first.
    if (!lbTries->isHidden())
        edPIN1->setAccessibleDescription(edPIN1->accessibleDescription() + QStringLiteral(". ") +
                                         lbTries->text());
    describe(edPIN2, lbPIN2->text(), FedPIN2_MinLength, FedPIN2_MaxLength);
    describe(edPIN2Repeat, repeatName, FedPIN2_MinLength, FedPIN2_MaxLength);
    btPIN1->setAccessibleName(QStringLiteral("Pokaži ") + lbPIN1->text());
    btPIN2->setAccessibleName(QStringLiteral("Pokaži ") + lbPIN2->text());
    btPIN2Repeat->setAccessibleName(QStringLiteral("Pokaži ") + repeatName);
    btPotrdi->setAccessibleDescription(QStringLiteral("Potrdi vnos (Enter)"));
    btPrekini->setAccessibleDescription(QStringLiteral("Prekini vnos (Esc)"));
}

void TfrPIN::WipeEdits() {
    WipeLineEdit(edPIN1);
    WipeLineEdit(edPIN2);
    WipeLineEdit(edPIN2Repeat);
}

} // namespace kalvo
