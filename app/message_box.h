// The program's message boxes, all under one title, and the core's UTF-8 texts as Qt shows them.
#pragma once

#include <QString>
#include <string_view>

class QWidget;

namespace kalvo {

// The title of every box the program shows: its name.
QString BoxTitle();

// A text of the core layers (UTF-8) as Qt shows it: Text("Napaka") -> u"Napaka".
QString Text(std::string_view text);

// A plain box (no icon, one OK button) over parent, named "MessageBox"; `detail`, when given, goes under the
// text (a path, the system's reason).
void ShowMessage(QWidget* parent, const QString& text, const QString& detail = QString());

// A critical box (one OK button) over parent, named "ErrorBox".
void ShowError(QWidget* parent, const QString& text, const QString& detail = QString());

// A question with two buttons, named `name`. Enter and Esc choose `no`, so the answer that changes something
// takes a deliberate choice. True when the user chose `yes`.
bool AskQuestion(QWidget* parent, const char* name, const QString& text, const QString& yes,
                 const QString& no);

} // namespace kalvo
