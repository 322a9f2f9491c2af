// The middleware's PKCS#11 module as the diagnostics sees it: loaded, C_GetInfo, each slot and its token.
#include "pkcs11_module.h"
#include "probes.h"
#include "token_storage.h"

#include <array>

namespace kalvo::diagnostics {
namespace {

// Gathers what a PKCS#11 module says of itself into one ModuleFacts, and turns slot and token flag
// words into text. ProbeModule goes from loading to C_Initialize, C_GetInfo, the slot list, and
// then each slot and its token. A failure to load, to initialise or to list slots ends the probe
// there, while a failed C_GetInfo or slot query is passed over and the rest still read. Return
// codes of failed steps are kept in the facts, so a caller can tell how far the probe came. The
// flag tables serve only the text functions; the facts carry the raw flag words.
struct FlagName {
    unsigned long Flag;
    const char* Name;
};

// Slot and token flags use the same bit values for different things: bit 0x1 is CKF_TOKEN_PRESENT
// here and CKF_RNG in the token table. A flag word must therefore be read with the table of the
// structure it came from.
constexpr std::array kSlotFlags{FlagName{CKF_TOKEN_PRESENT, "CKF_TOKEN_PRESENT"},
                                FlagName{CKF_REMOVABLE_DEVICE, "CKF_REMOVABLE_DEVICE"},
                                FlagName{CKF_HW_SLOT, "CKF_HW_SLOT"}};

constexpr std::array kTokenFlags{
    FlagName{CKF_RNG, "CKF_RNG"},
    FlagName{CKF_WRITE_PROTECTED, "CKF_WRITE_PROTECTED"},
    FlagName{CKF_LOGIN_REQUIRED, "CKF_LOGIN_REQUIRED"},
    FlagName{CKF_USER_PIN_INITIALIZED, "CKF_USER_PIN_INITIALIZED"},
    FlagName{CKF_RESTORE_KEY_NOT_NEEDED, "CKF_RESTORE_KEY_NOT_NEEDED"},
    FlagName{CKF_CLOCK_ON_TOKEN, "CKF_CLOCK_ON_TOKEN"},
    FlagName{CKF_PROTECTED_AUTHENTICATION_PATH, "CKF_PROTECTED_AUTHENTICATION_PATH"},
    FlagName{CKF_DUAL_CRYPTO_OPERATIONS, "CKF_DUAL_CRYPTO_OPERATIONS"},
    FlagName{CKF_TOKEN_INITIALIZED, "CKF_TOKEN_INITIALIZED"},
    FlagName{CKF_SECONDARY_AUTHENTICATION, "CKF_SECONDARY_AUTHENTICATION"},
    FlagName{CKF_USER_PIN_COUNT_LOW, "CKF_USER_PIN_COUNT_LOW"},
    FlagName{CKF_USER_PIN_FINAL_TRY, "CKF_USER_PIN_FINAL_TRY"},
    FlagName{CKF_USER_PIN_LOCKED, "CKF_USER_PIN_LOCKED"},
    FlagName{CKF_USER_PIN_TO_BE_CHANGED, "CKF_USER_PIN_TO_BE_CHANGED"},
    FlagName{CKF_SO_PIN_COUNT_LOW, "CKF_SO_PIN_COUNT_LOW"},
    FlagName{CKF_SO_PIN_FINAL_TRY, "CKF_SO_PIN_FINAL_TRY"},
    FlagName{CKF_SO_PIN_LOCKED, "CKF_SO_PIN_LOCKED"},
    FlagName{CKF_SO_PIN_TO_BE_CHANGED, "CKF_SO_PIN_TO_BE_CHANGED"},
};

// Names come in table order, not in the order of bits, and a bit that the table lacks adds
// nothing. With the slot table, 0x6 gives "CKF_REMOVABLE_DEVICE, CKF_HW_SLOT"; a word with only
// unlisted bits gives "ni", just as 0 does.
template <typename Table> std::string Names(const Table& table, unsigned long flags) {
    std::string text;
    for (const FlagName& f : table)
        if ((flags & f.Flag) != 0)
            text += (text.empty() ? "" : ", ") + std::string(f.Name);
    return text.empty() ? "ni" : text;
}

// PKCS#11 text fields are padded with blanks and have no terminating zero, so the length must come
// from the array's type. Taking the array by reference keeps N; a plain pointer would lose it.
template <std::size_t N> std::string Field(const CK_UTF8CHAR (&field)[N]) {
    return FixedFieldText(field, N);
}

} // namespace

std::string SlotFlagNames(unsigned long flags) {
    return Names(kSlotFlags, flags);
}
std::string TokenFlagNames(unsigned long flags) {
    return Names(kTokenFlags, flags);
}

ModuleFacts ProbeModule(const std::string& path) {
    ModuleFacts facts;
    facts.Path = path;
    // Declared outside the try block because the function table used below belongs to it and must
    // last until the function returns.
    Pkcs11Module module;
    try {
        module = Pkcs11Module(path);
    } catch (const std::exception& e) {
        facts.LoadError = e.what();
        return facts;
    }
    facts.Loaded = true;
    // A module may start threads in C_Initialize and keep them after C_Finalize.
    module.KeepLoaded();
    CK_FUNCTION_LIST& f = *module.Functions();
    // The zeroed arguments pass no mutex callbacks; with CKF_OS_LOCKING_OK the module may use the
    // system's own locks if it is called from several threads.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV initialized = f.C_Initialize(&args);
    facts.AlreadyInitialized = initialized == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // InitializeResult is set only for a real failure. This return comes before the finalize guard
    // exists, so C_Finalize is not called for a module that did not initialise.
    if (initialized != CKR_OK && !facts.AlreadyInitialized) {
        facts.InitializeResult = initialized;
        return facts;
    }
    // Runs C_Finalize on every way out from here on. When another user of the process had
    // initialised the module first, ours is false and that user's sessions stay alive. It is
    // declared after module, so it is destroyed before it, while the function table can still be
    // called.
    struct Finalize {
        CK_FUNCTION_LIST& f;
        bool ours;
        ~Finalize() {
            if (ours)
                f.C_Finalize(nullptr);
        }
    } finalize{f, !facts.AlreadyInitialized};

    CK_INFO info{};
    if (const CK_RV rv = f.C_GetInfo(&info); rv != CKR_OK) {
        facts.InfoResult = rv;
    } else {
        facts.LibraryDescription = Field(info.libraryDescription);
        facts.Manufacturer = Field(info.manufacturerID);
        facts.CryptokiMajor = info.cryptokiVersion.major;
        facts.CryptokiMinor = info.cryptokiVersion.minor;
        facts.LibraryMajor = info.libraryVersion.major;
        facts.LibraryMinor = info.libraryVersion.minor;
    }
    CK_ULONG count = 0;
    CK_RV rv = f.C_GetSlotList(CK_FALSE, nullptr, &count);
    std::vector<CK_SLOT_ID> ids;
    if (rv == CKR_OK) {
        ids.resize(std::min<CK_ULONG>(count, kMaxSlots));
        CK_ULONG got = static_cast<CK_ULONG>(ids.size());
        rv = f.C_GetSlotList(CK_FALSE, ids.data(), &got);
        // With no slots the vector is empty and its data() may be null, which makes the second
        // call just another count query. Taking the smaller number keeps such an answer from
        // adding slot IDs that were never filled in.
        ids.resize(std::min<CK_ULONG>(got, static_cast<CK_ULONG>(ids.size())));
    }
    if (rv != CKR_OK) {
        facts.SlotListResult = rv;
        return facts;
    }
    for (const CK_SLOT_ID id : ids) {
        SlotFacts slot;
        slot.SlotId = id;
        CK_SLOT_INFO slotInfo{};
        // A slot whose information cannot be read is still listed, with its ID alone. TokenPresent
        // then stays false, so its token is not asked for either.
        if (f.C_GetSlotInfo(id, &slotInfo) == CKR_OK) {
            slot.Description = Field(slotInfo.slotDescription);
            slot.SlotFlags = slotInfo.flags;
            slot.TokenPresent = (slotInfo.flags & CKF_TOKEN_PRESENT) != 0;
        }
        if (slot.TokenPresent) {
            CK_TOKEN_INFO token{};
            if (const CK_RV t = f.C_GetTokenInfo(id, &token); t != CKR_OK) {
                slot.TokenInfoResult = t;
            } else {
                slot.Label = Field(token.label);
                slot.Manufacturer = Field(token.manufacturerID);
                slot.Model = Field(token.model);
                slot.SerialNumber = Field(token.serialNumber);
                slot.TokenFlags = token.flags;
            }
        }
        facts.Slots.push_back(std::move(slot));
    }
    return facts;
}

} // namespace kalvo::diagnostics
