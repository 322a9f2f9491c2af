// Texts from the certificate list as the log shows them: characters that would move or reorder the log
// escaped.
#pragma once

#include <QString>

namespace mirtan {

// The text with every character that could start a line or reorder one written as "\uXXXX" (upper-case
// hexadecimal): C0 controls and DEL (CR, LF, tab included), C1 controls (NEL U+0085 included), the line and
// paragraph separators U+2028 and U+2029, and the bidirectional marks, embeddings, overrides and isolates
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069). Everything else, a backslash included, is kept.
// EscapeListText("A\r\u202ENameščeno") == "A\\u000D\\u202ENameščeno"
QString EscapeListText(const QString& text);

} // namespace mirtan
