// Escaping of the list's texts before they reach the log, the window and standard output.
#include "shown_text.h"

#include "escape_text.h"

#include <algorithm>

namespace mirtan {

// A list could otherwise plant what looks like a line of its own ("\rNameščeno", U+2028, NEL) or turn
// the rest of a line around (U+202E), in the window and on a terminal alike. The rules are common/'s, which
// Kalvo's card texts go through too.
QString EscapeListText(const QString& text) {
    // Every character that moves text is in the Basic Multilingual Plane, so a UTF-16 unit tells.
    if (std::none_of(text.cbegin(), text.cend(),
                     [](QChar c) { return kalvo::MovesShownText(c.unicode()); })) {
        return text;
    }
    return QString::fromStdString(kalvo::EscapeShownText(text.toStdString()));
}

} // namespace mirtan
