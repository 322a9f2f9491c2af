// The six PIN operations of the card's two tokens, run without a dialog: the entered PINs in, the message
// to show and whether the PIN-state refresh follows out.
#pragma once

#include "secret_text.h"
#include "token_storage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvo {

enum class PinOperation : std::uint8_t { VerifyPin, ChangePin, UnblockPin, VerifySpin, ChangeSpin, ActivateSpin };

enum class PinCalls : std::uint8_t {
    LoginUser, // C_Login(CKU_USER, first)
    SetPin,    // C_SetPIN(first, second), no login
    LoginSoInitPin, // C_Login(CKU_SO, first), then C_InitPIN(second)
};

struct PinOperationInfo {
    PinOperation Operation;
    std::string_view Name;    // the kalvo-cli word
    std::string_view Caption; // the window's button
    bool Qualified;           // "HPC-Qualified" (QualifiedSlot) or "HPC-Entry" (EntrySlot)
    int AkcijaPIN;            // what the PIN entry dialog asks for
    PinCalls Calls;
    std::string_view FirstLabel;  // lbPIN1 of the dialog
    std::string_view SecondLabel; // lbPIN2, empty when one PIN is asked
    std::string_view Success;     // never holds the new PIN
    std::string_view Failure;
    std::string_view Cancelled;
};

inline constexpr std::array<PinOperationInfo, 6> kPinOperations{{
    {PinOperation::VerifyPin, "verify", "Preveri PIN", false, 0, PinCalls::LoginUser, "PIN", "",
     "Preverjanje PIN uspelo!", "Preverjanje PIN ni uspelo!", "Preverjanje PIN prekinjeno!"},
    {PinOperation::ChangePin, "change", "Spremeni PIN", false, 4, PinCalls::SetPin, "PIN", "Novi PIN",
     "Spreminjanje PIN uspelo!", "Spreminjanje PIN ni uspelo!", "Spreminjanje PIN prekinjeno!"},
    {PinOperation::UnblockPin, "unblock", "Odkleni PIN", false, 6, PinCalls::LoginSoInitPin, "PUK", "PIN",
     "Odklepanje PIN uspelo!", "Odklepanje PIN ni uspelo!", "Odklepanje PIN prekinjeno!"},
    {PinOperation::VerifySpin, "spin-verify", "Preveri SPIN", true, 2, PinCalls::LoginUser, "SPIN", "",
     "Preverjanje SPIN uspelo!", "Preverjanje SPIN ni uspelo! ", "Preverjanje SPIN prekinjeno!"},
    {PinOperation::ChangeSpin, "spin-change", "Spremeni SPIN", true, 5, PinCalls::SetPin, "SPIN", "Novi SPIN",
     "Spreminjanje SPIN uspelo!", "Spreminjanje SPIN ni uspelo!", "Spreminjanje SPIN prekinjeno!"},
    {PinOperation::ActivateSpin, "spin-activate", "Aktiviraj SPIN", true, 7, PinCalls::LoginSoInitPin, "TPIN",
     "SPIN", "Aktiviranje KDP uspelo!", "Aktiviranje KDP ni uspelo!", "Aktivacija SPIN prekinjena!"},
}};

const PinOperationInfo& PinOperationOf(PinOperation operation);
// The operation with that kalvo-cli word, or none: "spin-verify" -> VerifySpin.
const PinOperationInfo* FindPinOperation(std::string_view name);

// The texts of edPIN1 and edPIN2 after the dialog closed with OK.
struct PinEntry {
    SecretText Pin1;
    SecretText Pin2;
};

struct PinOperationResult {
    std::optional<std::string> Message; // the operation's message box
    std::optional<std::string> Error;   // the standard error box when the session could not be opened
    bool RefreshPinStatus = false;
    bool Succeeded = false;
};

// Runs one operation on the slot the last report found; entry is empty when the dialog was cancelled.
// The session is read-write for every operation and closed on every path.
PinOperationResult RunPinOperation(TokenAccess& access, PinOperation operation,
                                   const std::optional<PinEntry>& entry);

} // namespace kalvo
