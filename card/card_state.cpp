// Card recognition, card-state reset and the derivation of PIN states, texts and allowed operations.
#include "card_state.h"

#include "hex.h"
#include "pin_status.h"

#include <algorithm>
#include <charconv>

namespace kalvo {

// Matches ATR strings against the fixed card table, keeps the state of the current card and turns
// its PIN records into display lines, status codes and permitted operations. FindKnownCard is the
// common lookup behind recognition and reader search. RecognizeCard has to succeed before
// ReadPinStates, because it stores the version and key references that the reads pass on.
// ReadPinStates writes its codes into SCKDP, and AllowedOperations then derives its flags from
// that record alone.
const tATR* FindKnownCard(std::string_view atr) {
    // From the last row down, as the table was always searched; the ATRs are distinct, so only 0 vs. a row
    // matters.
    for (auto row = KnownATRs.rbegin(); row != KnownATRs.rend(); ++row)
        if (row->ATR == atr)
            return &*row;
    return nullptr;
}

int FindATR(std::string_view atr) {
    const tATR* row = FindKnownCard(atr);
    // The distance from the table start plus one keeps 0 free for no match: the first HPC row has
    // index 3 and returns 4.
    return row == nullptr ? 0 : static_cast<int>(row - KnownATRs.data()) + 1;
}

bool IsHpcATR(std::string_view atr) {
    const tATR* row = FindKnownCard(atr);
    return row != nullptr && row->IsHpc();
}

const THpcApplication& HpcApplicationOf(std::string_view version) {
    for (const tATR& row : KnownATRs)
        if (row.IsHpc() && row.verzija == version)
            return row.Application;
    return kHpcApplicationOlder;
}

tSCKDP tSCKDP::AfterReset() {
    tSCKDP s;
    s.PINTryLimit = 99;
    s.PINUnblockingCounter = "99";
    s.PINUnblockingPinReference = "99";
    s.PINLength = "99";
    s.PINStatus = 9;
    // Left at the default 0, these codes would read as OK and enable ChangePin and ChangeSpin.
    s.StatusPIN = kStatusCodeNotRead;
    s.StatusPUK = kStatusCodeNotRead;
    s.StatusSPIN = kStatusCodeNotRead;
    s.StatusTPIN = kStatusCodeNotRead;
    return s;
}

TAllowedOperations AllowedOperations(const tSCKDP& state) {
    TAllowedOperations a;
    // An operation is offered only while the secret it presents has a try left: unblocking presents the PUK,
    // activating the TPIN (locked at 0, code 1), verifying the PIN or the SPIN itself. A secret that was not
    // read is not known to be locked.
    a.UnblockPin = state.StatusPIN == 1 && state.StatusPUK != 1;
    a.ChangePin = state.StatusPIN == 0;
    a.ActivateSpin = state.StatusTPIN == 2;
    a.ChangeSpin = state.StatusSPIN == 0;
    a.VerifyPin = state.StatusPIN != 1;
    a.VerifySpin = state.StatusSPIN != 1;
    return a;
}

bool TCardContext::RecognizeCard(const std::string& readerName, const std::string& atr) {
    const tATR* row = FindKnownCard(atr);
    if (row == nullptr || !row->IsHpc())
        return false;
    CardVersion = std::string(row->verzija);
    for (std::size_t i = 0; i < PinKeyRefs.size(); ++i)
        PinKeyRefs[i] = std::string(row->Application.KeyRefs[i]);
    CurrentReaderName = readerName;
    return true;
}

bool TCardContext::ResetCardState(const std::string& readerName) {
    if (readerName != CurrentReaderName)
        return false;
    // CardVersion and PinKeyRefs are not part of this record and keep their values until the next
    // RecognizeCard.
    SCKDP = tSCKDP::AfterReset();
    CurrentReaderName.clear();
    return true;
}

std::string TCardContext::FindCardReader(std::span<TPCSCReader* const> readers) {
    std::string found;
    for (TPCSCReader* r : readers)
        if (r != nullptr && IsHpcATR(r->ATRasString()))
            found = r->ReaderName();
    return found;
}

namespace {
std::string TriesLine(const std::string& tries) {
    return std::string(kTriesPrefix) + HexToDecStr(tries);
}
} // namespace

std::optional<int> TriesLeft(const TPinLines& lines) {
    const std::string_view line = lines.Tries;
    if (!line.starts_with(kTriesPrefix))
        return std::nullopt;
    const std::string_view digits = line.substr(kTriesPrefix.size());
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Requires the number to fill the rest of the line: "3x" stops early, and a value too large
    // for int sets error.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return value;
}

TPinStates TCardContext::ReadPinStates(std::span<TPCSCReader* const> readers) {
    TPinStates out;
    SCKDP.StatusPIN = kStatusCodeNotRead;
    SCKDP.StatusPUK = kStatusCodeNotRead;
    SCKDP.StatusSPIN = kStatusCodeNotRead;
    SCKDP.StatusTPIN = kStatusCodeNotRead;

    const std::string name = FindCardReader(readers);
    TPCSCReader* reader = nullptr;
    if (!name.empty()) {
        auto it = std::find_if(readers.begin(), readers.end(),
                               [&](TPCSCReader* r) { return r != nullptr && r->ReaderName() == name; });
        if (it != readers.end())
            reader = *it;
    }

    if (reader != nullptr) {
        std::string tries;
        std::string state;
        // PIN and PUK: blocked exactly when no tries are left.
        const auto plain = [&](int index, std::int32_t& code) {
            state.clear();
            if (!ReadPinStatus(*reader, CardVersion, PinKeyRefs[static_cast<std::size_t>(index)], tries,
                               state))
                return;
            const bool blocked = tries == "00";
            code = blocked ? 1 : 0;
            out.Lines[static_cast<std::size_t>(index)] =
                TPinLines{TriesLine(tries), std::string(blocked ? kStatusBlocked : kStatusOK)};
        };
        plain(PinIndex, SCKDP.StatusPIN);
        plain(PukIndex, SCKDP.StatusPUK);

        // The SPIN's state byte 00 means activated; a SPIN that is not activated is never shown as blocked.
        bool activated = false;
        state.clear();
        if (ReadPinStatus(*reader, CardVersion, PinKeyRefs[SpinIndex], tries, state)) {
            activated = state == "00";
            std::string_view status = kStatusNotActivated;
            SCKDP.StatusSPIN = 2;
            if (activated) {
                const bool blocked = tries == "00";
                status = blocked ? kStatusBlocked : kStatusActivated;
                SCKDP.StatusSPIN = blocked ? 1 : 0;
            }
            out.Lines[SpinIndex] = TPinLines{TriesLine(tries), std::string(status)};
        }

        // The TPIN's state follows the SPIN's; its own state byte says nothing useful. A TPIN with no try
        // left is locked either way: it can no longer activate the SPIN, and "not used" offered an activation
        // that could only fail.
        state.clear();
        if (ReadPinStatus(*reader, CardVersion, PinKeyRefs[TpinIndex], tries, state)) {
            const bool blocked = tries == "00";
            SCKDP.StatusTPIN = blocked ? 1 : activated ? 0 : 2;
            const std::string_view status = blocked     ? kStatusBlocked
                                            : activated ? kStatusUsed
                                                        : kStatusNotUsed;
            out.Lines[TpinIndex] = TPinLines{TriesLine(tries), std::string(status)};
        }
    }
    out.Allowed = AllowedOperations(SCKDP);
    return out;
}

} // namespace kalvo
