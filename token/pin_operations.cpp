// Carrying out a PIN operation on a session of its token.
#include "pin_operations.h"

#include "certificate_report.h"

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

} // namespace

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

PinOperationResult RunPinOperation(TokenAccess& access, PinOperation operation,
                                   const std::optional<PinEntry>& entry,
                                   const std::optional<std::string>& askedForSerial) {
    const PinOperationInfo& info = PinOperationOf(operation);
    PinOperationResult result;
    if (!entry) {
        result.Message = std::string(info.Cancelled);
        return result;
    }
    // The card may have been swapped since the report (the window's card events run while the PIN is typed):
    // a PIN meant for one card must not spend the tries of another.
    if (!StillTheReportedToken(access, info.Qualified,
                               askedForSerial.value_or(ReportedSerialNumber(access, operation)))) {
        result.Message = std::string(kCardChanged);
        result.RefreshPinStatus = true;
        return result;
    }
    try {
        access.OpenTokenSession(info.Qualified ? access.QualifiedSlot : access.EntrySlot, false);
    } catch (const std::exception& e) {
        result.Error = e.what();
        return result;
    }
    try {
        switch (info.Calls) {
        case PinCalls::LoginUser:
            access.TokenLogin(CKU_USER, entry->Pin1.View());
            break;
        case PinCalls::SetPin:
            access.TokenSetPin(entry->Pin1.View(), entry->Pin2.View());
            break;
        case PinCalls::LoginSoInitPin:
            access.TokenLogin(CKU_SO, entry->Pin1.View());
            access.TokenInitPin(entry->Pin2.View());
            break;
        }
        result.Message = std::string(info.Success);
        result.Succeeded = true;
    } catch (const std::exception& e) {
        result.Message = std::string(info.Failure);
        if (operation == PinOperation::VerifySpin) {
            *result.Message += e.what();
        }
    }
    access.CloseTokenSession();
    result.RefreshPinStatus = true;
    return result;
}

} // namespace kalvo
