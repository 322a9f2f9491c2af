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

enum class PinOperation : std::uint8_t {
    VerifyPin,
    ChangePin,
    UnblockPin,
    VerifySpin,
    ChangeSpin,
    ActivateSpin
};

enum class PinCalls : std::uint8_t {
    LoginUser,      // C_Login(CKU_USER, first)
    SetPin,         // C_SetPIN(first, second), no login
    LoginSoInitPin, // C_Login(CKU_SO, first), then C_InitPIN(second)
};

// One field of the PIN entry dialog: its label and the number of digits it takes.
struct PinField {
    std::string_view Label; // empty: the field is not shown
    int MaxLength = 0;      // what can be typed or pasted
    int MinLength = 0;      // what "Potrdi" insists on
};

// What the PIN entry dialog asks for under one AkcijaPIN value. The window uses six of these rows through
// the operations below; the others are kept so that the dialog answers every number it was designed for.
struct PinAction {
    int AkcijaPIN;
    std::string_view Caption; // the dialog's title
    PinField First;           // lbPIN1 / edPIN1
    PinField Second;          // lbPIN2 / edPIN2

    constexpr bool TwoFields() const { return !Second.Label.empty(); }
};

inline constexpr std::array<PinAction, 10> kPinActions{{
    {0, "Preveri PIN", {"PIN", 8, 4}, {}},
    {1, "Preveri PUK", {"PUK", 8, 8}, {}},
    {2, "Preveri podpisni PIN", {"SPIN", 6, 6}, {}},
    {3, "Preveri transportni PIN", {"TPIN", 8, 8}, {}},
    {4, "Spremeni PIN", {"PIN", 8, 4}, {"Novi PIN", 8, 4}},
    {5, "Spremeni podpisni PIN", {"SPIN", 6, 6}, {"Novi SPIN", 6, 6}},
    {6, "Odkleni PIN", {"PUK", 8, 8}, {"Novi PIN", 8, 4}},
    {7, "Aktiviraj SPIN", {"TPIN", 8, 8}, {"SPIN", 6, 6}},
    {8, "Vpiši podpisni PIN", {"SPIN", 6, 6}, {}},
    {13, "Spremeni PUK", {"PUK", 8, 8}, {"Novi PUK", 8, 8}},
}};

// The row of an AkcijaPIN value, or none: the dialog then configures nothing.
constexpr const PinAction* FindPinAction(int akcija) {
    for (const PinAction& action : kPinActions) {
        if (action.AkcijaPIN == akcija) {
            return &action;
        }
    }
    return nullptr;
}

// Why a typed secret would not leave its dialog field, or nothing when it would: ASCII digits only (the
// field's validator) and between its minimum and maximum length. The too-short text is the dialog's own
// message; the texts never hold the secret. For callers without the dialog, such as kalvo-cli.
std::optional<std::string> PinFieldRefusal(const PinField& field, std::string_view text);

namespace detail {
// For the operation table only: an operation naming an action that has no row does not compile. The row is
// found by its place rather than by comparing FindPinAction's pointer with null, which GCC 12 no longer takes
// for a constant under -fsanitize=null (scripts/sanitize.sh).
consteval const PinAction* ActionRow(int akcija) {
    for (std::size_t i = 0; i < kPinActions.size(); ++i) {
        if (kPinActions[i].AkcijaPIN == akcija) {
            return kPinActions.data() + i;
        }
    }
    throw "no such AkcijaPIN";
}
} // namespace detail

struct PinOperationInfo {
    PinOperation Operation;
    std::string_view Name;    // the kalvo-cli word
    std::string_view Caption; // the window's button
    bool Qualified;           // "HPC-Qualified" (QualifiedSlot) or "HPC-Entry" (EntrySlot)
    const PinAction* Action;  // what the PIN entry dialog asks for
    PinCalls Calls;
    std::string_view Success; // never holds the new PIN
    std::string_view Failure;
    std::string_view Cancelled;
};

inline constexpr std::array<PinOperationInfo, 6> kPinOperations{{
    {PinOperation::VerifyPin, "verify", "Preveri PIN", false, detail::ActionRow(0), PinCalls::LoginUser,
     "Preverjanje PIN uspelo!", "Preverjanje PIN ni uspelo!", "Preverjanje PIN prekinjeno!"},
    {PinOperation::ChangePin, "change", "Spremeni PIN", false, detail::ActionRow(4), PinCalls::SetPin,
     "Spreminjanje PIN uspelo!", "Spreminjanje PIN ni uspelo!", "Spreminjanje PIN prekinjeno!"},
    {PinOperation::UnblockPin, "unblock", "Odkleni PIN", false, detail::ActionRow(6),
     PinCalls::LoginSoInitPin, "Odklepanje PIN uspelo!", "Odklepanje PIN ni uspelo!",
     "Odklepanje PIN prekinjeno!"},
    {PinOperation::VerifySpin, "spin-verify", "Preveri SPIN", true, detail::ActionRow(2), PinCalls::LoginUser,
     "Preverjanje SPIN uspelo!", "Preverjanje SPIN ni uspelo! ", "Preverjanje SPIN prekinjeno!"},
    {PinOperation::ChangeSpin, "spin-change", "Spremeni SPIN", true, detail::ActionRow(5), PinCalls::SetPin,
     "Spreminjanje SPIN uspelo!", "Spreminjanje SPIN ni uspelo!", "Spreminjanje SPIN prekinjeno!"},
    {PinOperation::ActivateSpin, "spin-activate", "Aktiviraj SPIN", true, detail::ActionRow(7),
     PinCalls::LoginSoInitPin, "Aktiviranje KDP uspelo!", "Aktiviranje KDP ni uspelo!",
     "Aktivacija SPIN prekinjena!"},
}};

const PinOperationInfo& PinOperationOf(PinOperation operation);
// The operation with that kalvo-cli word, or none: "spin-verify" -> VerifySpin.
const PinOperationInfo* FindPinOperation(std::string_view name);

// The texts of edPIN1 and edPIN2 after the dialog closed with OK.
struct PinEntry {
    SecretText Pin1;
    SecretText Pin2;
};

// The card's four secrets, in the order of its PIN records (PinIndex .. TpinIndex of the card layer).
enum class PinSecret : std::uint8_t { Pin, Puk, Spin, Tpin };

inline constexpr std::array<std::string_view, 4> kPinSecretNames{"PIN", "PUK", "SPIN", "TPIN"};

// What the token's answer says about a failed operation; the explanation below puts it into words.
enum class PinFailureKind : std::uint8_t {
    WrongSecret,      // CKR_PIN_INCORRECT: one try spent
    SecretLocked,     // CKR_PIN_LOCKED: no try left
    SpinNotActivated, // CKR_USER_PIN_NOT_INITIALIZED from the SPIN's token: activate it first
    TokenGone,        // the card was taken out or does not answer
    KeypadCancelled,  // CKR_FUNCTION_CANCELED: the reader's keypad was cancelled or its time ran out
    KeypadNewCode,    // on a keypad, the new code refused: typed twice differently, or of a wrong length
    Refused,          // any other answer
};

struct PinFailure {
    PinFailureKind Kind = PinFailureKind::Refused;
    PinSecret Secret = PinSecret::Pin; // the secret the failing call presented
    // For the helpdesk: the return value's name ("CKR_PIN_INCORRECT"), or an error's own text when it
    // carries no return value.
    std::string Code;
};

struct PinOperationResult {
    std::optional<std::string> Message; // the operation's own text: success, failure, cancellation
    std::optional<std::string> Error;   // the standard error box when the session could not be opened
    std::optional<PinFailure> Failure;  // why a call failed or the session could not be opened
    bool RefreshPinStatus = false;
    bool Succeeded = false;
};

// The secret's sentence for no tries left: "PIN je zaklenjen. Odklenite ga z gumbom »Odkleni PIN« in kodo
// PUK."
std::string_view LockedSecretText(PinSecret secret);

// The failure in words with its code last: "Napačen PIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)".
// triesLeft is what the card reports for the secret after the try; at 0 the secret's locked sentence
// follows, and without it (the records could not be read) the count is left out.
std::string PinFailureText(const PinFailure& failure, std::optional<int> triesLeft);

// What the window's box and kalvo-cli show for a result: the operation's text, followed by the failure in
// words when a call failed; for a session that could not be opened, the failure in words alone.
std::string PinResultText(const PinOperationResult& result, std::optional<int> triesLeft);

// The serial number of the operation's token as the last report saw it.
std::string ReportedSerialNumber(const TokenAccess& access, PinOperation operation);

// Runs one operation on the slot the last report found; entry is empty when the dialog was cancelled.
// The session is read-write for every operation and closed on every path. Nothing is sent when the slot no
// longer holds the token the PIN was asked for: askedForSerial is the serial number from before the PIN was
// asked (a window runs card events, and so a new report, while its dialog is open); without it, the last
// report's.
PinOperationResult RunPinOperation(TokenAccess& access, PinOperation operation,
                                   const std::optional<PinEntry>& entry,
                                   const std::optional<std::string>& askedForSerial = std::nullopt);

// Whether the operation's token, as the last report saw it, takes its secrets on the reader's keypad
// (CKF_PROTECTED_AUTHENTICATION_PATH); false when the report found no such token.
bool TakesPinsOnKeypad(const TokenAccess& access, PinOperation operation);

// The same operation with every secret typed on the reader's keypad: C_Login, C_SetPIN and C_InitPIN get a
// null PIN of length 0, so no secret passes through this program. Each call blocks until the reader has its
// code or gives up; a keypad that was cancelled or timed out ends the operation with its cancellation
// message.
PinOperationResult RunKeypadPinOperation(TokenAccess& access, PinOperation operation,
                                         const std::optional<std::string>& askedForSerial = std::nullopt);

} // namespace kalvo
