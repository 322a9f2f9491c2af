// Texts of the token layer's errors and the table of PKCS#11 2.x return-value names.
#include "token_error.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kalvo {
namespace {

// Turns failures of the PKCS#11 layer into text: the what() strings of the exception classes, and
// Slovenian messages for someone whose middleware will not open. Names of return values come from
// a constant table that CkrName searches by value; CkrText adds a decimal form for values without
// a name, and both TokenError's text and ModuleErrorCode build on it. The two opening functions
// accept any std::exception and look at its dynamic type to tell a missing library from one that
// loads but fails. Nothing here keeps changeable state, so the functions may be called in any
// order.
struct CkrEntry {
    CK_RV rv;
    std::string_view name;
};

// Every return value that PKCS#11 v2.40 defines, sorted by value. Values added by v3 are left out on
// purpose: a 2.x middleware cannot answer them, and the "#" form still identifies them.
constexpr std::array kCkrNames{
    CkrEntry{0x000, "CKR_OK"},
    CkrEntry{0x001, "CKR_CANCEL"},
    CkrEntry{0x002, "CKR_HOST_MEMORY"},
    CkrEntry{0x003, "CKR_SLOT_ID_INVALID"},
    CkrEntry{0x005, "CKR_GENERAL_ERROR"},
    CkrEntry{0x006, "CKR_FUNCTION_FAILED"},
    CkrEntry{0x007, "CKR_ARGUMENTS_BAD"},
    CkrEntry{0x008, "CKR_NO_EVENT"},
    CkrEntry{0x009, "CKR_NEED_TO_CREATE_THREADS"},
    CkrEntry{0x00A, "CKR_CANT_LOCK"},
    CkrEntry{0x010, "CKR_ATTRIBUTE_READ_ONLY"},
    CkrEntry{0x011, "CKR_ATTRIBUTE_SENSITIVE"},
    CkrEntry{0x012, "CKR_ATTRIBUTE_TYPE_INVALID"},
    CkrEntry{0x013, "CKR_ATTRIBUTE_VALUE_INVALID"},
    CkrEntry{0x01B, "CKR_ACTION_PROHIBITED"},
    CkrEntry{0x020, "CKR_DATA_INVALID"},
    CkrEntry{0x021, "CKR_DATA_LEN_RANGE"},
    CkrEntry{0x030, "CKR_DEVICE_ERROR"},
    CkrEntry{0x031, "CKR_DEVICE_MEMORY"},
    CkrEntry{0x032, "CKR_DEVICE_REMOVED"},
    CkrEntry{0x040, "CKR_ENCRYPTED_DATA_INVALID"},
    CkrEntry{0x041, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
    CkrEntry{0x050, "CKR_FUNCTION_CANCELED"},
    CkrEntry{0x051, "CKR_FUNCTION_NOT_PARALLEL"},
    CkrEntry{0x054, "CKR_FUNCTION_NOT_SUPPORTED"},
    CkrEntry{0x060, "CKR_KEY_HANDLE_INVALID"},
    CkrEntry{0x062, "CKR_KEY_SIZE_RANGE"},
    CkrEntry{0x063, "CKR_KEY_TYPE_INCONSISTENT"},
    CkrEntry{0x064, "CKR_KEY_NOT_NEEDED"},
    CkrEntry{0x065, "CKR_KEY_CHANGED"},
    CkrEntry{0x066, "CKR_KEY_NEEDED"},
    CkrEntry{0x067, "CKR_KEY_INDIGESTIBLE"},
    CkrEntry{0x068, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    CkrEntry{0x069, "CKR_KEY_NOT_WRAPPABLE"},
    CkrEntry{0x06A, "CKR_KEY_UNEXTRACTABLE"},
    CkrEntry{0x070, "CKR_MECHANISM_INVALID"},
    CkrEntry{0x071, "CKR_MECHANISM_PARAM_INVALID"},
    CkrEntry{0x082, "CKR_OBJECT_HANDLE_INVALID"},
    CkrEntry{0x090, "CKR_OPERATION_ACTIVE"},
    CkrEntry{0x091, "CKR_OPERATION_NOT_INITIALIZED"},
    CkrEntry{0x0A0, "CKR_PIN_INCORRECT"},
    CkrEntry{0x0A1, "CKR_PIN_INVALID"},
    CkrEntry{0x0A2, "CKR_PIN_LEN_RANGE"},
    CkrEntry{0x0A3, "CKR_PIN_EXPIRED"},
    CkrEntry{0x0A4, "CKR_PIN_LOCKED"},
    CkrEntry{0x0B0, "CKR_SESSION_CLOSED"},
    CkrEntry{0x0B1, "CKR_SESSION_COUNT"},
    CkrEntry{0x0B3, "CKR_SESSION_HANDLE_INVALID"},
    CkrEntry{0x0B4, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
    CkrEntry{0x0B5, "CKR_SESSION_READ_ONLY"},
    CkrEntry{0x0B6, "CKR_SESSION_EXISTS"},
    CkrEntry{0x0B7, "CKR_SESSION_READ_ONLY_EXISTS"},
    CkrEntry{0x0B8, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    CkrEntry{0x0C0, "CKR_SIGNATURE_INVALID"},
    CkrEntry{0x0C1, "CKR_SIGNATURE_LEN_RANGE"},
    CkrEntry{0x0D0, "CKR_TEMPLATE_INCOMPLETE"},
    CkrEntry{0x0D1, "CKR_TEMPLATE_INCONSISTENT"},
    CkrEntry{0x0E0, "CKR_TOKEN_NOT_PRESENT"},
    CkrEntry{0x0E1, "CKR_TOKEN_NOT_RECOGNIZED"},
    CkrEntry{0x0E2, "CKR_TOKEN_WRITE_PROTECTED"},
    CkrEntry{0x0F0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
    CkrEntry{0x0F1, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
    CkrEntry{0x0F2, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    CkrEntry{0x100, "CKR_USER_ALREADY_LOGGED_IN"},
    CkrEntry{0x101, "CKR_USER_NOT_LOGGED_IN"},
    CkrEntry{0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
    CkrEntry{0x103, "CKR_USER_TYPE_INVALID"},
    CkrEntry{0x104, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    CkrEntry{0x105, "CKR_USER_TOO_MANY_TYPES"},
    CkrEntry{0x110, "CKR_WRAPPED_KEY_INVALID"},
    CkrEntry{0x112, "CKR_WRAPPED_KEY_LEN_RANGE"},
    CkrEntry{0x113, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
    CkrEntry{0x114, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    CkrEntry{0x115, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
    CkrEntry{0x120, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    CkrEntry{0x121, "CKR_RANDOM_NO_RNG"},
    CkrEntry{0x130, "CKR_DOMAIN_PARAMS_INVALID"},
    CkrEntry{0x140, "CKR_CURVE_NOT_SUPPORTED"},
    CkrEntry{0x150, "CKR_BUFFER_TOO_SMALL"},
    CkrEntry{0x160, "CKR_SAVED_STATE_INVALID"},
    CkrEntry{0x170, "CKR_INFORMATION_SENSITIVE"},
    CkrEntry{0x180, "CKR_STATE_UNSAVEABLE"},
    CkrEntry{0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    CkrEntry{0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    CkrEntry{0x1A0, "CKR_MUTEX_BAD"},
    CkrEntry{0x1A1, "CKR_MUTEX_NOT_LOCKED"},
    CkrEntry{0x1B0, "CKR_NEW_PIN_MODE"},
    CkrEntry{0x1B1, "CKR_NEXT_OTP"},
    // p11-kit's header gives these five 0x1C0 to 0x1C4; the PKCS#11 v2.40 header numbers them so.
    CkrEntry{0x1B5, "CKR_EXCEEDED_MAX_ITERATIONS"},
    CkrEntry{0x1B6, "CKR_FIPS_SELF_TEST_FAILED"},
    CkrEntry{0x1B7, "CKR_LIBRARY_LOAD_FAILED"},
    CkrEntry{0x1B8, "CKR_PIN_TOO_WEAK"},
    CkrEntry{0x1B9, "CKR_PUBLIC_KEY_INVALID"},
    CkrEntry{0x200, "CKR_FUNCTION_REJECTED"},
    CkrEntry{0x80000000, "CKR_VENDOR_DEFINED"},
};

// CkrName's binary search needs ascending values, so an entry put in the wrong place stops the
// build. Equal neighbours would still pass this check, and the search would then find the first of
// them.
static_assert(std::is_sorted(kCkrNames.begin(), kCkrNames.end(),
                             [](const CkrEntry& a, const CkrEntry& b) { return a.rv < b.rv; }));

// Gives the fixed what() text of each kind. The code and the detail are not part of it; callers
// read them through the accessors.
std::string ModuleText(ModuleError::Kind kind) {
    switch (kind) {
    case ModuleError::Kind::NotLoaded:
        return "PKCS#11 provider DLL could not be found or loaded";
    case ModuleError::Kind::NoFunctionList:
        return "PKCS#11 provider DLL doesn't export all required functions";
    // Leaves the switch for the shared return below, so the function returns a text on every path.
    // With no default label, a compiler can warn when a new Kind is not handled here.
    case ModuleError::Kind::FatalError:
        break;
    }
    return "PKCS#11 provider DLL function returned fatal error";
}

// True for NotLoaded alone. A library that was found but lacks functions or fails to start gives
// false, as does an exception of another type, so those cases get the text with an error code.
bool IsMissingModule(const std::exception& error) {
    const auto* moduleError = dynamic_cast<const ModuleError*>(&error);
    return moduleError != nullptr && moduleError->What() == ModuleError::Kind::NotLoaded;
}

// The code for the helpdesk of an error of a module that loaded: the return value's name where there is one.
std::string ModuleErrorCode(const std::exception& error) {
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so the types
    // can be tried one after another.
    if (const auto* moduleError = dynamic_cast<const ModuleError*>(&error)) {
        // Tested before the code is used, because this kind is described by function name and not
        // by return value: the detail "C_Login" gives "C_GetFunctionList: C_Login".
        if (moduleError->What() == ModuleError::Kind::NoFunctionList) {
            // The entry the list lacks, when it was given but not whole.
            return moduleError->Detail().empty() ? "C_GetFunctionList"
                                                 : "C_GetFunctionList: " + moduleError->Detail();
        }
        // For a FatalError the code is the return value that ended the start-up: 0x30 gives
        // "CKR_DEVICE_ERROR".
        return CkrText(moduleError->Code());
    }
    // Covers a module that started but failed a later call: 0x05 from C_GetSlotList gives
    // "CKR_GENERAL_ERROR, C_GetSlotList".
    if (const auto* tokenError = dynamic_cast<const TokenError*>(&error)) {
        return CkrText(tokenError->ReturnValue()) + ", " + tokenError->Function();
    }
    // Other exceptions have no return value to name. A TokenLimitError, for instance, already
    // carries its reason and function in what().
    return error.what();
}

} // namespace

std::string ModuleFileName(std::string_view modulePath) {
    // Both separators count on every platform. In "/usr/lib/libgclib.so" the last one is at index
    // 8, so the name starts at index 9; a path that ends in a separator gives an empty name.
    const std::size_t separator = modulePath.find_last_of("/\\");
    return std::string(separator == std::string_view::npos ? modulePath : modulePath.substr(separator + 1));
}

std::string ModuleOpeningText(const std::exception& error, std::string_view modulePath) {
    const std::string name = ModuleFileName(modulePath);
    if (IsMissingModule(error)) {
        return "Knjižnice " + name +
               " ni mogoče najti ali naložiti. Namestite vmesno programsko opremo izdajatelja kartice, nato "
               "kartico izvlecite in jo vstavite znova.";
    }
    // The code goes last, in brackets, as in "(CKR_DEVICE_ERROR)". The branch above leaves it out,
    // since the file name says all there is to say about a missing library.
    return "Knjižnica " + name +
           " se ni pravilno zagnala. Vmesno programsko opremo izdajatelja kartice namestite znova, nato "
           "kartico "
           "izvlecite in jo vstavite znova. (" +
           ModuleErrorCode(error) + ')';
}

// Splits the cases with the same test as ModuleOpeningText, so the status and the longer message
// agree about the same error. The status never shows the code.
std::string ModuleOpeningStatus(const std::exception& error, std::string_view modulePath) {
    const std::string name = ModuleFileName(modulePath);
    if (IsMissingModule(error)) {
        return "Vmesna programska oprema ni nameščena (manjka " + name + ").";
    }
    return "Vmesne programske opreme ni mogoče zagnati (" + name + ").";
}

// The view points into a string literal of the table, so it stays valid for the whole run of the
// program.
std::string_view CkrName(CK_RV rv) {
    // Finds the first entry that is not below rv, which need not be a match: 0x0B has no entry and
    // lands on 0x010. The equality test below turns that into an empty result.
    auto it = std::lower_bound(kCkrNames.begin(), kCkrNames.end(), rv,
                               [](const CkrEntry& e, CK_RV value) { return e.rv < value; });
    // The end test must come first: a value above 0x80000000 is past the last entry, and there is
    // nothing to dereference.
    if (it != kCkrNames.end() && it->rv == rv) {
        return it->name;
    }
    return {};
}

std::string CkrText(CK_RV rv) {
    std::string_view name = CkrName(rv);
    // Values in a vendor's own range usually end up here: 0x80000001 gives "#2147483649".
    return name.empty() ? "#" + std::to_string(rv) : std::string(name);
}

// The base class is initialised before the members, so the message is built while function still
// holds its text; only then is it moved away. Example: "PKCS#11 error CKR_PIN_INCORRECT in
// function C_Login".
TokenError::TokenError(CK_RV rv, std::string function)
    : std::runtime_error("PKCS#11 error " + CkrText(rv) + " in function " + function), returnValue_(rv),
      function_(std::move(function)) {}

// Carries no return value, because the call itself may have answered CKR_OK. It does not derive
// from TokenError, so a handler for that type does not catch it.
TokenLimitError::TokenLimitError(const std::string& reason, std::string function)
    : std::runtime_error("PKCS#11 error " + reason + " in function " + function),
      function_(std::move(function)) {}

// Stores the code as given, without reading a meaning into it; what that number is depends on the
// kind.
ModuleError::ModuleError(Kind kind, unsigned long code, std::string detail)
    : std::runtime_error(ModuleText(kind)), kind_(kind), code_(code), detail_(std::move(detail)) {}

} // namespace kalvo
