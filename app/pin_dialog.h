// TfrPIN, the modal dialog that asks for the PIN, PUK, SPIN or TPIN (and a second one) of a card operation.
#pragma once

#include "pin_operations.h"

#include <QDialog>
#include <QIcon>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kalvo {

// The caller sets AkcijaPIN, runs exec() and, on QDialog::Accepted, takes the digits with TakePins().
// The edits are wiped whenever the dialog closes, so the texts cannot be read from them afterwards.
// The second field of every two-field action is a secret the card will take from now on (a new PIN, SPIN
// or PUK), so it is typed twice: edPIN2Repeat under it must match before the dialog closes with OK.
class TfrPIN : public QDialog {
    Q_OBJECT

public:
    explicit TfrPIN(QWidget* parent = nullptr);
    ~TfrPIN() override;

    int AkcijaPIN() const { return FAkcijaPIN; }
    void SetAkcijaPIN(int value) { FAkcijaPIN = value; }
    // The tries the card reports for the first secret asked for (its name: "PIN", "PUK", "SPIN", "TPIN"),
    // shown under the fields; none: nothing is shown.
    void SetTriesLeft(std::optional<int> tries, const QString& secret);
    // The most digits each field takes (32767: no maximum, as for an unknown action).
    int edPIN1_MaxLength() const { return FedPIN1_MaxLength; }
    int edPIN2_MaxLength() const { return FedPIN2_MaxLength; }
    int edPIN1_MinLength() const { return FedPIN1_MinLength; }
    void SetedPIN1_MinLength(int value) { FedPIN1_MinLength = value; }
    int edPIN2_MinLength() const { return FedPIN2_MinLength; }
    void SetedPIN2_MinLength(int value) { FedPIN2_MinLength = value; }
    bool Pin1OK() const { return FPin1OK; }
    bool Pin2OK() const { return FPin2OK; }

    // The digits of the last close with OK, once, as the PIN operation takes them: Pin1 from edPIN1, Pin2
    // from edPIN2 (empty for the actions with one field). Nothing after a cancel or a second call.
    std::optional<PinEntry> TakePins();

    // Closing with OK is refused while a field is shorter than its minimum or the new secret and its repeat
    // differ; cancelling never checks.
    void done(int result) override;

    // Sizes the dialog for the action before QDialog centres it over its parent.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    bool FormCloseQuery();
    void btPINMouseDown();
    void btPINMouseUp();

    void FitToAction();
    void ShowSecondField(bool shown); // the second field with its repeat, labels and reveal buttons
    QLineEdit* EditOfButton(const QObject* button) const;
    void UpdateAccessibleTexts();
    void WipeEdits();

    QLabel* lbPIN1;
    QLineEdit* edPIN1;
    QToolButton* btPIN1;
    QLabel* lbPIN2;
    QLineEdit* edPIN2;
    QToolButton* btPIN2;
    QLabel* lbPIN2Repeat;
    QLabel* lbTries; // the tries left, while they are known
    QLineEdit* edPIN2Repeat;
    QToolButton* btPIN2Repeat;
    QFrame* Panel1;
    QPushButton* btPotrdi;
    QPushButton* btPrekini;

    QIcon FGoodPincode; // shown while a reveal button is up
    QIcon FPinCode;     // shown while it is held down

    int FAkcijaPIN = 0;
    int FedPIN1_MaxLength = 32767;
    int FedPIN2_MaxLength = 32767;
    int FedPIN1_MinLength = 0;
    int FedPIN2_MinLength = 0;
    bool FPin1OK = false;
    bool FPin2OK = false;
    std::optional<PinEntry> FEntered;
};

} // namespace kalvo
