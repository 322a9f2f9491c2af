// Script and call record of the fake PKCS#11 module, shared by the module and the tests that drive it.
#pragma once

#include <cstdint>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

namespace fakep11 {

struct Object {
    CK_ULONG Class = CKO_CERTIFICATE;
    CK_ULONG ClassSize = sizeof(CK_ULONG); // 4 answers like a module with 32-bit CK_ULONG
    CK_ULONG CertificateType = CKC_X_509;
    std::vector<std::uint8_t> Value;
    CK_RV ValueRv = CKR_OK;
    // When set: the CKA_VALUE length answered to a length query, and the length answered after filling a
    // buffer (only what fits is written), as a broken or hostile module answers them.
    CK_ULONG ClaimedValueLength = 0;
    CK_ULONG ClaimedFilledLength = 0;
};

struct Slot {
    CK_SLOT_ID Id = 0;
    CK_RV SlotInfoRv = CKR_OK;
    CK_RV TokenInfoRv = CKR_OK;
    std::string Description; // the slot's description, blank-padded: the reader's name with most modules
    std::string Label;       // blank-padded by the module like a real one
    std::string Model;
    std::string SerialNumber;
    CK_FLAGS TokenFlags = 0; // CKF_PROTECTED_AUTHENTICATION_PATH: a reader with a keypad
    std::vector<Object> Objects;
};

struct Call {
    std::string Function;
    CK_SLOT_ID Slot = 0;
    CK_SESSION_HANDLE Session = 0;
    CK_ULONG UserType = 0;
    CK_FLAGS Flags = 0;
    bool ArgsNull = false;  // C_Initialize: null argument; C_FindObjectsInit: null template
    bool Callbacks = false; // C_Initialize: mutex callbacks given
    bool PinNull = false;   // C_Login, C_InitPIN: the PIN pointer; C_SetPIN: the old PIN
    CK_ULONG PinLength = 0;
    std::string Pin;
    bool NewPinNull = false; // C_SetPIN
    CK_ULONG NewPinLength = 0;
    std::string NewPin;
    CK_ULONG Count = 0;     // C_FindObjects: handles delivered
    CK_ULONG Attribute = 0; // C_GetAttributeValue: the first attribute type asked for
};

struct Script {
    CK_RV GetFunctionListRv = CKR_OK;
    std::vector<CK_RV> InitializeAnswers; // one per call, CKR_OK once used up
    CK_BYTE CryptokiMajor = 2;
    CK_RV GetSlotListRv = CKR_OK;
    std::vector<Slot> Slots;
    CK_RV OpenSessionRv = CKR_OK;
    CK_RV GetSessionInfoRv = CKR_OK;
    std::vector<CK_RV> FindObjectsInitAnswers; // one per call, CKR_OK once used up
    CK_RV FindObjectsRv = CKR_OK;
    CK_ULONG FindObjectsClaim = 0;   // when set, the count C_FindObjects answers whatever it wrote
    bool FindObjectsEndless = false; // every C_FindObjects fills the whole batch, for ever
    CK_ULONG SlotCountClaim = 0;     // when set, C_GetSlotList's answer to the length query
    CK_ULONG SlotFillClaim = 0;      // when set, C_GetSlotList's count after filling the list
    std::vector<CK_RV> LoginAnswers; // one per call, CKR_OK once used up
    // Entries of the function list left null ("C_GetSlotList"), as a broken module leaves them.
    std::vector<std::string> MissingFunctions;
    CK_RV InitPinRv = CKR_OK;
    CK_RV SetPinRv = CKR_OK;
    std::vector<Call> Calls;
    int InitializedCount = 0; // C_Initialize successes minus C_Finalize calls

    // Back to a module with no slot that answers CKR_OK everywhere.
    void Reset() { *this = Script{}; }
    std::vector<Call> CallsOf(const std::string& function) const {
        std::vector<Call> out;
        for (const Call& c : Calls) {
            if (c.Function == function) {
                out.push_back(c);
            }
        }
        return out;
    }
};

} // namespace fakep11

// Exported by the fake module: its one script, which a test changes between calls.
extern "C" fakep11::Script* fake_pkcs11_script();
// Calls of that function ("C_OpenSession") wait unanswered from now on, as in a middleware that never
// returns, until fake_pkcs11_release() lets every waiting call go on; fake_pkcs11_hanging() counts the calls
// waiting now. Not part of the script, so that a test may use them while a call runs on another thread.
extern "C" void fake_pkcs11_hang(const char* function);
extern "C" void fake_pkcs11_release();
extern "C" int fake_pkcs11_hanging();
