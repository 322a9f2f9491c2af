// Escaping of the list's texts before they reach the log, the window and standard output.
#include "shown_text.h"

#include <algorithm>

namespace mirtan {
namespace {

// A list could otherwise plant what looks like a line of its own ("\rNameščeno", U+2028, NEL) or turn
// the rest of a line around (U+202E), in the window and on a terminal alike.
bool MovesText(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString EscapeListText(const QString& text) {
    const auto first =
        std::find_if(text.cbegin(), text.cend(), [](QChar c) { return MovesText(c.unicode()); });
    if (first == text.cend()) {
        return text;
    }
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (MovesText(c.unicode())) {
            shown +=
                QStringLiteral("\\u") + QString::number(c.unicode(), 16).rightJustified(4, u'0').toUpper();
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace mirtan
