// Carrying out a PIN operation on a session of its token.
#include "pin_operations.h"

#include "certificate_report.h"
#include "token_error.h"

#include <exception>
#include <utility>

namespace kalvo {
namespace {

constexpr std::string_view kCardChanged =
    "Kartica v čitalniku ni več ista; PIN ni bil poslan. Ponovno vstavite kartico.";

// False when the operation's slot now holds another token than the report saw (label or serial number), or
// none. A slot the storage does not have is left to the session opening, which refuses it with its own error.
bool StillTheReportedToken(const TokenAccess& access, bool qualified, const std::string& serialNumber) {
    const int position = qualified ? access.QualifiedSlot : access.EntrySlot;
    if (!access.TokenStorage || !access.TokenStorage->Opened() || position < 0 ||
        position >= access.TokenStorage->SlotCount()) {
        return true;
    }
    const std::optional<TokenSlot> now = access.TokenStorage->ReadTokenNow(position);
    return now && now->Label == (qualified ? kQualifiedLabel : kEntryLabel) &&
           now->SerialNumber == serialNumber;
}

// The user's secret of the operation's token (PIN or SPIN) and its security officer's (PUK or TPIN).
PinSecret UserSecret(bool qualified) {
    return qualified ? PinSecret::Spin : PinSecret::Pin;
}

PinSecret OfficerSecret(bool qualified) {
    return qualified ? PinSecret::Tpin : PinSecret::Puk;
}

// Answers after which the token is not there to ask again: the card was pulled, or its reader or the
// middleware lost it. A device error is what a middleware answers for a card pulled in the middle of a
// command, or one that no longer answers.
bool IsTokenGone(CK_RV rv) {
    switch (rv) {
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_SLOT_ID_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
        return true;
    default:
        return false;
    }
}

PinFailure ClassifyFailure(const std::exception& error, PinSecret presented) {
    PinFailure failure;
    failure.Secret = presented;
    const auto* tokenError = dynamic_cast<const TokenError*>(&error);
    if (tokenError == nullptr) {
        failure.Code = error.what();
        return failure;
    }
    const CK_RV rv = tokenError->ReturnValue();
    failure.Code = CkrText(rv);
    if (rv == CKR_PIN_INCORRECT) {
        failure.Kind = PinFailureKind::WrongSecret;
    } else if (rv == CKR_PIN_LOCKED) {
        failure.Kind = PinFailureKind::SecretLocked;
    } else if (rv == CKR_USER_PIN_NOT_INITIALIZED && presented == PinSecret::Spin) {
        failure.Kind = PinFailureKind::SpinNotActivated;
    } else if (IsTokenGone(rv)) {
        failure.Kind = PinFailureKind::TokenGone;
    } else if (rv == CKR_FUNCTION_CANCELED) {
        failure.Kind = PinFailureKind::KeypadCancelled;
    }
    return failure;
}

} // namespace

std::string_view LockedSecretText(PinSecret secret) {
    switch (secret) {
    case PinSecret::Pin:
        return "PIN je zaklenjen. Odklenite ga z gumbom »Odkleni PIN« in kodo PUK.";
    case PinSecret::Puk:
        return "PUK je zaklenjen, zato PIN-a ni več mogoče odkleniti. Naročite novo kartico.";
    case PinSecret::Spin:
        return "SPIN je zaklenjen in ga ni mogoče odkleniti. Za kvalificirani podpis naročite novo kartico.";
    case PinSecret::Tpin:
        break;
    }
    return "TPIN je zaklenjen, zato SPIN-a ni več mogoče aktivirati. Naročite novo kartico.";
}

std::string PinFailureText(const PinFailure& failure, std::optional<int> triesLeft) {
    std::string text;
    switch (failure.Kind) {
    case PinFailureKind::WrongSecret:
        text = "Napačen " + std::string(kPinSecretNames[static_cast<std::size_t>(failure.Secret)]) + '.';
        if (triesLeft) {
            text += " Preostali poizkusi: " + std::to_string(*triesLeft) + '.';
            if (*triesLeft == 0) {
                text += ' ';
                text += LockedSecretText(failure.Secret);
            }
        }
        break;
    case PinFailureKind::SecretLocked:
        text = LockedSecretText(failure.Secret);
        break;
    case PinFailureKind::SpinNotActivated:
        text = "SPIN še ni aktiviran. Najprej ga aktivirajte z gumbom »Aktiviraj SPIN« in kodo TPIN.";
        break;
    case PinFailureKind::TokenGone:
        text = "Kartice ni več v čitalniku ali se ne odziva. Vstavite jo znova in ponovite postopek.";
        break;
    case PinFailureKind::KeypadCancelled:
        text = "Vnos na tipkovnici čitalnika je bil preklican ali pa je čas za vnos potekel.";
        break;
    case PinFailureKind::KeypadNewCode:
        text = "Novi " + std::string(kPinSecretNames[static_cast<std::size_t>(failure.Secret)]) +
               " ni bil sprejet: vnosa na tipkovnici čitalnika se ne ujemata ali pa koda nima dovoljene "
               "dolžine. "
               "Nič ni bilo spremenjeno; poskusite znova.";
        break;
    case PinFailureKind::Refused:
        text =
            "Kartica ali vmesna programska oprema je zavrnila zahtevo. Izvlecite kartico, jo vstavite znova "
            "in poskusite še enkrat; če se ponovi, pokličite podporo in navedite kodo v oklepaju.";
        break;
    }
    return text + " (" + failure.Code + ')';
}

std::string PinResultText(const PinOperationResult& result, std::optional<int> triesLeft) {
    if (result.Error) {
        return result.Failure ? PinFailureText(*result.Failure, std::nullopt) : *result.Error;
    }
    std::string text = result.Message.value_or(std::string());
    if (result.Failure) {
        if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
        text += PinFailureText(*result.Failure, triesLeft);
    }
    return text;
}

std::optional<std::string> PinFieldRefusal(const PinField& field, std::string_view text) {
    const std::string label(field.Label);
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return label + ": dovoljene so samo številke!";
        }
    }
    if (std::cmp_less(text.size(), field.MinLength)) {
        return "Najkrajša dovoljena dolžina " + label + " je " + std::to_string(field.MinLength) + " !";
    }
    if (std::cmp_greater(text.size(), field.MaxLength)) {
        return "Najdaljša dovoljena dolžina " + label + " je " + std::to_string(field.MaxLength) + " !";
    }
    return std::nullopt;
}

const PinOperationInfo& PinOperationOf(PinOperation operation) {
    return kPinOperations[static_cast<std::size_t>(operation)];
}

const PinOperationInfo* FindPinOperation(std::string_view name) {
    for (const PinOperationInfo& info : kPinOperations) {
        if (info.Name == name) {
            return &info;
        }
    }
    return nullptr;
}

std::string ReportedSerialNumber(const TokenAccess& access, PinOperation operation) {
    return PinOperationOf(operation).Qualified ? access.QualifiedSerialNumber : access.EntrySerialNumber;
}

namespace {

// Both ways of an operation: entry holds the typed secrets, or is null when the reader's keypad takes them.
PinOperationResult RunOperation(TokenAccess& access, PinOperation operation, const PinEntry* entry,
                                const std::optional<std::string>& askedForSerial) {
    const PinOperationInfo& info = PinOperationOf(operation);
    PinOperationResult result;
    // The card may have been swapped since the report (the window's card events run while the PIN is typed):
    // a PIN meant for one card must not spend the tries of another.
    if (!StillTheReportedToken(access, info.Qualified,
                               askedForSerial.value_or(ReportedSerialNumber(access, operation)))) {
        result.Message = std::string(kCardChanged);
        result.RefreshPinStatus = true;
        return result;
    }
    // The secret the call under way presents, so that a failure names the one the card refused.
    PinSecret presented = UserSecret(info.Qualified);
    // The call under way takes a new code (C_SetPIN, C_InitPIN), which a keypad asks for twice.
    bool newCode = false;
    try {
        access.OpenTokenSession(info.Qualified ? access.QualifiedSlot : access.EntrySlot, false);
    } catch (const std::exception& e) {
        result.Error = e.what();
        result.Failure = ClassifyFailure(e, presented);
        return result;
    }
    try {
        switch (info.Calls) {
        case PinCalls::LoginUser:
            if (entry != nullptr) {
                access.TokenLogin(CKU_USER, entry->Pin1.View());
            } else {
                access.TokenLoginOnKeypad(CKU_USER);
            }
            break;
        case PinCalls::SetPin:
            newCode = true;
            if (entry != nullptr) {
                access.TokenSetPin(entry->Pin1.View(), entry->Pin2.View());
            } else {
                access.TokenSetPinOnKeypad();
            }
            break;
        case PinCalls::LoginSoInitPin:
            presented = OfficerSecret(info.Qualified);
            if (entry != nullptr) {
                access.TokenLogin(CKU_SO, entry->Pin1.View());
            } else {
                access.TokenLoginOnKeypad(CKU_SO);
            }
            presented = UserSecret(info.Qualified);
            newCode = true;
            if (entry != nullptr) {
                access.TokenInitPin(entry->Pin2.View());
            } else {
                access.TokenInitPinOnKeypad();
            }
            break;
        }
        result.Message = std::string(info.Success);
        result.Succeeded = true;
    } catch (const std::exception& e) {
        // The fixed text; the error follows it in words (PinResultText), with its code for the helpdesk.
        result.Failure = ClassifyFailure(e, presented);
        // A reader answers a new code typed twice differently as the middleware's refusal of the PIN.
        if (entry == nullptr && newCode && result.Failure->Kind == PinFailureKind::Refused) {
            const auto* tokenError = dynamic_cast<const TokenError*>(&e);
            if (tokenError != nullptr && (tokenError->ReturnValue() == CKR_PIN_INVALID ||
                                          tokenError->ReturnValue() == CKR_PIN_LEN_RANGE)) {
                result.Failure->Kind = PinFailureKind::KeypadNewCode;
            }
        }
        // A keypad that was cancelled or ran out of time checked nothing: the operation was cancelled.
        result.Message = std::string(result.Failure->Kind == PinFailureKind::KeypadCancelled ? info.Cancelled
                                                                                             : info.Failure);
    }
    access.CloseTokenSession();
    result.RefreshPinStatus = true;
    return result;
}

} // namespace

PinOperationResult RunPinOperation(TokenAccess& access, PinOperation operation,
                                   const std::optional<PinEntry>& entry,
                                   const std::optional<std::string>& askedForSerial) {
    if (!entry) {
        PinOperationResult result;
        result.Message = std::string(PinOperationOf(operation).Cancelled);
        return result;
    }
    return RunOperation(access, operation, &*entry, askedForSerial);
}

PinOperationResult RunKeypadPinOperation(TokenAccess& access, PinOperation operation,
                                         const std::optional<std::string>& askedForSerial) {
    return RunOperation(access, operation, nullptr, askedForSerial);
}

bool TakesPinsOnKeypad(const TokenAccess& access, PinOperation operation) {
    const int position = PinOperationOf(operation).Qualified ? access.QualifiedSlot : access.EntrySlot;
    if (!access.TokenStorage || !access.TokenStorage->Opened() || position < 0 ||
        position >= access.TokenStorage->SlotCount()) {
        return false;
    }
    return access.TokenStorage->Slot(position).ProtectedAuthenticationPath();
}

} // namespace kalvo
