// Texts that come from outside (a card, a module, a downloaded list) as a window, a box or a terminal shows
// them: characters that would start a line of their own or reorder one escaped.
#pragma once

#include <string>
#include <string_view>

namespace kalvo {

// Whether the character could start a line or reorder one: the C0 controls and DEL (CR, LF and tab included),
// the C1 controls (NEL U+0085 included), the line and paragraph separators U+2028 and U+2029, and the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069). All of them lie in the Basic Multilingual Plane, so a UTF-16 unit can be asked too.
bool MovesShownText(char32_t character) noexcept;

// The UTF-8 text with every such character written as "\uXXXX" (upper-case hexadecimal); everything else, a
// backslash included, is kept. A byte that starts no valid UTF-8 sequence becomes U+FFFD, as Qt's decoder
// shows it, so that a raw C1 byte never reaches a terminal. Escaping twice is escaping once.
// EscapeShownText("A\r\u202ENameščeno") == "A\\u000D\\u202ENameščeno"
std::string EscapeShownText(std::string_view utf8);

} // namespace kalvo
