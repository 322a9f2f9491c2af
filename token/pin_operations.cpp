// Carrying out a PIN operation on a session of its token.
#include "pin_operations.h"

#include <exception>

namespace kalvo {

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

PinOperationResult RunPinOperation(TokenAccess& access, PinOperation operation,
                                   const std::optional<PinEntry>& entry) {
    const PinOperationInfo& info = PinOperationOf(operation);
    PinOperationResult result;
    if (!entry) {
        result.Message = std::string(info.Cancelled);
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
