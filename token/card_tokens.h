// Which tokens of the middleware are the card in one reader: a slot is matched to the reader it names, and a
// token to the serial number of the card's other tokens, never by its label alone.
#pragma once

#include "token_storage.h"

#include <optional>
#include <string>
#include <vector>

namespace kalvo {

// What the caller knows of the card it wants the tokens of.
struct CardReaders {
    // The reader holding the card; "" when no reader is known (kalvo-cli with no PC/SC service, or no card
    // in any reader): the module's own tokens are then the card.
    std::string Current;
    // Every reader the PC/SC service lists now, the current one included.
    std::vector<std::string> Listed;
    // How many of them hold a card that is recognised as a health-professional card.
    int WithCard = 0;
};

// True when a slot's description names that reader. pcsc-lite's reader names are often longer than the
// 64-byte field, which the module then fills with the name's beginning.
bool SlotNamesReader(const std::string& description, const std::string& reader);

struct CardSlots {
    int Entry = -1;     // slot position of the card's "HPC-Entry" token; -1 for none
    int Qualified = -1; // of its "HPC-Qualified" token
    // Why no token was taken although labelled ones are present, for a status line or standard error.
    std::optional<std::string> Unmatched;
};

// The card's two tokens among the storage's slots:
//   - a token whose slot names the current reader is the card's; one whose slot names another listed reader
//     never is;
//   - a token whose slot names no listed reader is the card's when its serial number is that of a token
//     already matched to the reader, or, where no slot names any reader, when the card is the only one in a
//     reader or every labelled token has the same serial number;
//   - without a current reader, the module's first token of each label.
// Of several candidates with one label the first slot wins.
CardSlots SelectCardSlots(const Pkcs11Storage& storage, const CardReaders& readers);

} // namespace kalvo
