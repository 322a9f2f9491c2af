// Message boxes with the program's title, named for screen readers by their text.
#include "message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace kalvo {
namespace {

// Builds modal message boxes on the stack and blocks in exec() until the user closes them, so a
// box is gone when its function returns. ShowMessage and ShowError share one builder and differ in
// icon and object name; AskQuestion builds its own box because it needs two custom buttons and an
// answer.
void ShowBox(QWidget* parent, QMessageBox::Icon icon, const char* name, const QString& text,
             const QString& detail) {
    QMessageBox box(icon, BoxTitle(), text, QMessageBox::Ok, parent);
    box.setObjectName(QString::fromLatin1(name));
    box.setAccessibleName(text);
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
        box.setAccessibleDescription(detail);
    }
    box.exec();
}

} // namespace

QString BoxTitle() {
    return QStringLiteral("Kalvo");
}

QString Text(std::string_view text) {
    // The size is passed because a string_view need not end in a null. It counts bytes: "š" goes
    // in as 2 and comes out as one QChar.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ShowMessage(QWidget* parent, const QString& text, const QString& detail) {
    ShowBox(parent, QMessageBox::NoIcon, "MessageBox", text, detail);
}

void ShowError(QWidget* parent, const QString& text, const QString& detail) {
    ShowBox(parent, QMessageBox::Critical, "ErrorBox", text, detail);
}

bool AskQuestion(QWidget* parent, const char* name, const QString& text, const QString& yes,
                 const QString& no) {
    QMessageBox ask(QMessageBox::Question, BoxTitle(), text, QMessageBox::NoButton, parent);
    ask.setObjectName(QString::fromLatin1(name));
    ask.setAccessibleName(text);
    QPushButton* yesButton = ask.addButton(yes, QMessageBox::AcceptRole);
    QPushButton* noButton = ask.addButton(no, QMessageBox::RejectRole);
    ask.setDefaultButton(noButton);
    ask.setEscapeButton(noButton);
    ask.exec();
    // For buttons added with custom text exec() returns an opaque value, so the clicked button's
    // pointer gives the answer.
    return ask.clickedButton() == yesButton;
}

} // namespace kalvo
