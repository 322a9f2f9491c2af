// Matching the middleware's slots to the reader that holds the card.
#include "card_tokens.h"

#include "certificate_report.h"
#include "escape_text.h"

#include <algorithm>
#include <set>

namespace kalvo {
namespace {

// PKCS#11's slotDescription field.
constexpr std::size_t kDescriptionField = 64;

bool Labelled(const TokenSlot& slot) {
    return slot.TokenPresent && (slot.Label == kEntryLabel || slot.Label == kQualifiedLabel);
}

void Take(CardSlots& slots, const Pkcs11Storage& storage, int position) {
    int& chosen = storage.Slot(position).Label == kEntryLabel ? slots.Entry : slots.Qualified;
    if (chosen < 0)
        chosen = position;
}

} // namespace

bool SlotNamesReader(const std::string& description, const std::string& reader) {
    if (description.empty() || reader.empty())
        return false;
    if (description == reader)
        return true;
    // A cut name: the field was full before the blanks were trimmed, or the module cut it at a character
    // boundary a few bytes short of the end.
    return description.size() + 4 >= kDescriptionField && reader.size() > description.size() &&
           reader.starts_with(description);
}

CardSlots SelectCardSlots(const Pkcs11Storage& storage, const CardReaders& readers) {
    CardSlots slots;
    std::vector<int> labelled;
    for (int i = 0; i < storage.SlotCount(); ++i)
        if (Labelled(storage.Slot(i)))
            labelled.push_back(i);
    if (readers.Current.empty()) {
        for (int i : labelled)
            Take(slots, storage, i);
        return slots;
    }

    const auto namesListed = [&](const TokenSlot& slot) {
        return std::any_of(readers.Listed.begin(), readers.Listed.end(),
                           [&](const std::string& r) { return SlotNamesReader(slot.Description, r); });
    };
    std::set<std::string> serials;
    std::vector<int> unnamed;
    bool anyNamed = false;
    for (int i : labelled) {
        const TokenSlot& slot = storage.Slot(i);
        if (SlotNamesReader(slot.Description, readers.Current)) {
            anyNamed = true;
            serials.insert(slot.SerialNumber);
            Take(slots, storage, i);
        } else if (namesListed(slot)) {
            anyNamed = true; // another reader's card
        } else {
            unnamed.push_back(i);
        }
    }
    if (!serials.empty()) {
        for (int i : unnamed)
            if (serials.count(storage.Slot(i).SerialNumber) > 0)
                Take(slots, storage, i);
        return slots;
    }
    if (anyNamed) {
        // The module lists tokens of other readers only: the card in this one is not (or not yet) among
        // them.
        if (!labelled.empty())
            slots.Unmatched =
                "the middleware shows no token of the card in \"" + EscapeShownText(readers.Current) + "\"";
        return slots;
    }
    // No slot says which reader it stands for.
    const bool oneSerial = !unnamed.empty() && std::all_of(unnamed.begin(), unnamed.end(), [&](int i) {
        return storage.Slot(i).SerialNumber == storage.Slot(unnamed.front()).SerialNumber;
    });
    if (readers.WithCard <= 1 || oneSerial) {
        for (int i : unnamed)
            Take(slots, storage, i);
        return slots;
    }
    slots.Unmatched = "the middleware's slots do not say which reader they stand for, and " +
                      std::to_string(readers.WithCard) + " readers hold a card";
    return slots;
}

} // namespace kalvo
