// The PKCS#11 calls of the token layer: module start-up with its fallbacks, slots, sessions, certificate
// search and the PIN functions.
#include "token_storage.h"

#include "secure_wipe.h"
#include "token_error.h"

#include <array>
#include <mutex>
#include <new>

namespace kalvo {
namespace {

// Mutex callbacks for C_Initialize. The module may call them from its own threads, so they must not throw.
CK_RV MakeMutex(void** mutex) {
    if (mutex == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *mutex = new (std::nothrow) std::mutex;
    // The nothrow form of new turns lack of memory into a return value, since an exception must
    // not pass through the module's C code.
    return *mutex != nullptr ? CKR_OK : CKR_HOST_MEMORY;
}

// The handle must come from MakeMutex, or the cast back to std::mutex is wrong. As with any
// std::mutex, no thread may hold it when it is deleted.
CK_RV FreeMutex(void* mutex) {
    if (mutex == nullptr) {
        return CKR_MUTEX_BAD;
    }
    delete static_cast<std::mutex*>(mutex);
    return CKR_OK;
}

// Blocks until the mutex is free. std::mutex is not recursive, so a thread must not acquire the
// same one twice.
CK_RV AcquireMutex(void* mutex) {
    if (mutex == nullptr) {
        return CKR_MUTEX_BAD;
    }
    static_cast<std::mutex*>(mutex)->lock();
    return CKR_OK;
}

// Must run on the thread that acquired the mutex. std::mutex cannot tell that it is not held, so
// CKR_MUTEX_NOT_LOCKED is never answered.
CK_RV ReleaseMutex(void* mutex) {
    if (mutex == nullptr) {
        return CKR_MUTEX_BAD;
    }
    static_cast<std::mutex*>(mutex)->unlock();
    return CKR_OK;
}

// Lists the answers that ReadSlots takes as a slot without a usable token. General failures are
// among them, so one faulty reader does not spoil the whole list; other answers, such as
// CKR_CRYPTOKI_NOT_INITIALIZED, still end the reading.
bool IsNoTokenAnswer(CK_RV rv) {
    switch (rv) {
    case CKR_SLOT_ID_INVALID:
    case CKR_GENERAL_ERROR:
    case CKR_FUNCTION_FAILED:
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
        return true;
    default:
        return false;
    }
}

// A PIN copied into a buffer the module may write through (the API takes non-const pointers), wiped after.
class PinBytes {
public:
    // The vector is built at its final size in one allocation, so no smaller buffer with part of
    // the PIN is left behind.
    explicit PinBytes(std::string_view pin) : bytes_(pin.begin(), pin.end()) {}
    PinBytes(const PinBytes&) = delete;
    PinBytes& operator=(const PinBytes&) = delete;
    // Also runs when the module call fails and a TokenError leaves the calling method, because the
    // object is a local there.
    ~PinBytes() {
        if (!bytes_.empty()) {
            SecureWipe(bytes_.data(), bytes_.size());
        }
    }
    // An empty PIN goes to the module as a null pointer with length 0.
    CK_UTF8CHAR_PTR Data() noexcept { return bytes_.empty() ? nullptr : bytes_.data(); }
    CK_ULONG Size() const noexcept { return static_cast<CK_ULONG>(bytes_.size()); }

private:
    std::vector<CK_UTF8CHAR> bytes_;
};

// Number of handles asked for at once. ListCertificates takes a full batch as a sign that more may
// follow.
constexpr CK_ULONG kFindBatch = 16;

} // namespace

// PKCS#11 text fields have a fixed width and no terminating zero, so the length must come from the
// caller. Padding is cut from the end only: "Card A" followed by blanks gives "Card A", and a
// field of blanks gives an empty string.
std::string FixedFieldText(const unsigned char* field, std::size_t size) {
    while (size > 0 && (field[size - 1] == ' ' || field[size - 1] == '\0')) {
        --size;
    }
    return std::string(reinterpret_cast<const char*>(field), size);
}

// The position is an index into slots_, not the module's slot id. The reference holds until the
// list changes, as it does in Release.
const TokenSlot& Pkcs11Storage::Slot(int position) const {
    if (position < 0 || position >= SlotCount()) {
        throw StorageError(std::string(kIndexOutOfBounds));
    }
    return slots_[static_cast<std::size_t>(position)];
}

// Asks the module again and fills a copy, so the stored list stays as ReadSlots left it. Any
// failure of the call gives nullopt, whatever the reason.
std::optional<TokenSlot> Pkcs11Storage::ReadTokenNow(int position) const {
    RequireOpened();
    TokenSlot slot = Slot(position);
    CK_TOKEN_INFO tokenInfo{};
    if (Functions().C_GetTokenInfo(slot.SlotID, &tokenInfo) != CKR_OK) {
        return std::nullopt;
    }
    slot.Label = FixedFieldText(tokenInfo.label, sizeof tokenInfo.label);
    slot.Model = FixedFieldText(tokenInfo.model, sizeof tokenInfo.model);
    slot.SerialNumber = FixedFieldText(tokenInfo.serialNumber, sizeof tokenInfo.serialNumber);
    slot.Flags = tokenInfo.flags;
    return slot;
}

void Pkcs11Storage::RequireOpened() const {
    if (!opened_) {
        throw StorageError(std::string(kStorageNotOpened));
    }
}

// The order matters: the old module is let go first, and opened_ is set last. If a step throws,
// RequireOpened keeps refusing calls, and the next Release clears what was reached.
void Pkcs11Storage::Open(const std::string& modulePath) {
    Release();
    module_ = Pkcs11Module(modulePath);
    Initialize();
    ReadSlots();
    opened_ = true;
}

void Pkcs11Storage::Initialize() {
    // Callbacks together with CKF_OS_LOCKING_OK leave the choice to the module: it may use these
    // functions or the system's own locks.
    CK_C_INITIALIZE_ARGS withCallbacks{};
    withCallbacks.CreateMutex = MakeMutex;
    withCallbacks.DestroyMutex = FreeMutex;
    withCallbacks.LockMutex = AcquireMutex;
    withCallbacks.UnlockMutex = ReleaseMutex;
    withCallbacks.flags = CKF_OS_LOCKING_OK;
    CK_C_INITIALIZE_ARGS osLocking{};
    osLocking.flags = CKF_OS_LOCKING_OK;
    CK_C_INITIALIZE_ARGS noLocking{};
    // Less and less locking support until the module accepts: the last attempt is a null argument.
    const std::array<CK_C_INITIALIZE_ARGS*, 4> attempts{&withCallbacks, &osLocking, &noLocking, nullptr};

    // Initialised once, the module stays loaded until the process ends (KeepLoaded).
    module_.KeepLoaded();
    CK_RV rv = CKR_OK;
    for (CK_C_INITIALIZE_ARGS* args : attempts) {
        rv = Functions().C_Initialize(args);
        // Only these two answers can mean that the locking arguments were refused. A module that
        // answers CKR_CANT_LOCK to the callbacks and CKR_OK to the second attempt stops there; any
        // other failure also ends the loop, as a retry would not help.
        if (rv != CKR_CANT_LOCK && rv != CKR_ARGUMENTS_BAD) {
            break;
        }
    }
    if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        CK_INFO info{};
        // Must be noted before C_GetInfo overwrites rv, since it decides whether a failure below
        // may finalise the module.
        const bool weInitialized = rv == CKR_OK;
        rv = Functions().C_GetInfo(&info);
        // A module older than version 2 is turned into an ordinary failure, so it takes the same
        // way out as a failed C_GetInfo.
        if (rv == CKR_OK && info.cryptokiVersion.major < 2) {
            rv = CKR_FUNCTION_NOT_SUPPORTED;
        }
        if (rv == CKR_OK) {
            initialized_ = true;
            return;
        }
        // A module that another user of this process had initialised is left as it was.
        if (weInitialized) {
            Functions().C_Finalize(nullptr);
        }
    }
    module_.Unload();
    throw ModuleError(ModuleError::Kind::FatalError, rv);
}

void Pkcs11Storage::ReadSlots() {
    CK_ULONG count = 0;
    // A null list asks for the count alone. CK_FALSE includes slots without a token, so an empty
    // reader is listed too.
    CK_RV rv = Functions().C_GetSlotList(CK_FALSE, nullptr, &count);
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_GetSlotList");
    }
    // Checked before the vector is allocated, so a senseless count cannot ask for a huge block of
    // memory.
    if (count > kMaxSlots) {
        throw TokenLimitError("more than " + std::to_string(kMaxSlots) + " slots", "C_GetSlotList");
    }
    std::vector<CK_SLOT_ID> ids(count);
    // With no slots the second call is left out: the data pointer of an empty vector may be null,
    // which would only ask for the count again.
    if (count > 0) {
        rv = Functions().C_GetSlotList(CK_FALSE, ids.data(), &count);
        if (rv != CKR_OK) {
            throw TokenError(rv, "C_GetSlotList");
        }
        // The number of slots can change between the two calls. More than the list holds is
        // refused; fewer is accepted, and the resize below drops the unused ids: 3 announced and 2
        // delivered leaves 2.
        if (count > ids.size()) {
            throw TokenLimitError(std::to_string(count) + " slots for a list of " +
                                      std::to_string(ids.size()),
                                  "C_GetSlotList");
        }
        ids.resize(count);
    }
    for (CK_SLOT_ID id : ids) {
        TokenSlot slot;
        slot.SlotID = id;
        CK_SLOT_INFO slotInfo{};
        CK_TOKEN_INFO tokenInfo{};
        // rv carries the result of whichever call ran last, so one test below covers both. The
        // token is not asked for when the slot itself gave no answer.
        rv = Functions().C_GetSlotInfo(id, &slotInfo);
        if (rv == CKR_OK) {
            slot.Description = FixedFieldText(slotInfo.slotDescription, sizeof slotInfo.slotDescription);
            rv = Functions().C_GetTokenInfo(id, &tokenInfo);
        }
        if (rv == CKR_OK) {
            slot.TokenPresent = true;
            slot.Label = FixedFieldText(tokenInfo.label, sizeof tokenInfo.label);
            slot.Model = FixedFieldText(tokenInfo.model, sizeof tokenInfo.model);
            slot.SerialNumber = FixedFieldText(tokenInfo.serialNumber, sizeof tokenInfo.serialNumber);
            slot.Flags = tokenInfo.flags;
        } else if (!IsNoTokenAnswer(rv)) {
            throw TokenError(rv, "C_GetSlotInfo");
        }
        // Slots without a token are added as well, so positions follow the order of the module's
        // own list.
        slots_.push_back(std::move(slot));
    }
}

// Closes sessions, then finalises, then unloads, since each step needs the one after it not to
// have happened yet. Answers are ignored, as nothing can be done about them here. A second call
// finds empty lists and cleared flags.
void Pkcs11Storage::Release() noexcept {
    if (module_.Loaded()) {
        for (CK_SESSION_HANDLE session : sessions_) {
            Functions().C_CloseSession(session);
        }
        if (initialized_) {
            Functions().C_Finalize(nullptr);
        }
    }
    sessions_.clear();
    certificates_.clear();
    slots_.clear();
    initialized_ = false;
    opened_ = false;
    module_.Unload();
}

TokenSessionRef Pkcs11Storage::OpenSession(int position, bool readOnly) {
    RequireOpened();
    const TokenSlot& slot = Slot(position);
    // PKCS#11 requires this flag for every session; a module refuses to open one without it.
    CK_FLAGS flags = CKF_SERIAL_SESSION;
    if (!readOnly) {
        flags |= CKF_RW_SESSION;
    }
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = Functions().C_OpenSession(slot.SlotID, flags, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_OpenSession");
    }
    // Recorded before the next call can throw, so Release still closes the session when this
    // method fails later on.
    sessions_.push_back(session);
    // Only the return value matters: the call proves that the new session answers.
    CK_SESSION_INFO info{};
    rv = Functions().C_GetSessionInfo(session, &info);
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_GetSessionInfo");
    }
    try {
        ListCertificates(session);
    } catch (const TokenLimitError&) {
        // A module past a limit is broken, not a token with one bad object: show that, not an empty list.
        throw;
    } catch (...) {
        // What was listed before the error stays; the session is usable without certificates.
    }
    return {session, position};
}

CK_ULONG Pkcs11Storage::ReadUlongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                           CK_ATTRIBUTE_TYPE type) {
    // Modules built with a 4-byte CK_ULONG (Windows) and with 8 bytes both occur; ask the length first.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    // With a null pValue the module only writes the length into ulValueLen, which then serves as
    // the buffer size of the second call.
    CK_RV rv = Functions().C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_GetAttributeValue");
    }
    if (attribute.ulValueLen != 4 && attribute.ulValueLen != 8) {
        throw StorageError(std::string(kInvalidAttributeValue));
    }
    std::array<std::uint8_t, 8> bytes{};
    attribute.pValue = bytes.data();
    rv = Functions().C_GetAttributeValue(session, object, &attribute, 1);
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_GetAttributeValue");
    }
    // The second call writes the length anew, so it is tested again before the bytes are used.
    if (attribute.ulValueLen != 4 && attribute.ulValueLen != 8) {
        throw StorageError(std::string(kInvalidAttributeValue));
    }
    // Reads the value as little-endian from its low four bytes: 01 00 00 00 gives 1, which is
    // CKO_CERTIFICATE. The upper half of an 8-byte value is not used; the constants compared here
    // fit in 32 bits.
    return CK_ULONG{bytes[0]} | CK_ULONG{bytes[1]} << 8 | CK_ULONG{bytes[2]} << 16 | CK_ULONG{bytes[3]} << 24;
}

void Pkcs11Storage::ListCertificates(CK_SESSION_HANDLE session) {
    // An empty template matches every object the session can see, so certificates are picked out
    // afterwards by their attributes.
    CK_RV rv = Functions().C_FindObjectsInit(session, nullptr, 0);
    if (rv == CKR_ARGUMENTS_BAD) {
        // Some modules refuse a null template even with count 0.
        CK_ATTRIBUTE empty{};
        rv = Functions().C_FindObjectsInit(session, &empty, 0);
    }
    if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_VALUE_INVALID) {
        return;
    }
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_FindObjectsInit");
    }
    std::vector<CK_OBJECT_HANDLE> found;
    std::array<CK_OBJECT_HANDLE, kFindBatch> batch{};
    // Kept instead of thrown at once, so that C_FindObjectsFinal runs first. A search left open
    // would make the next C_FindObjectsInit on this session fail with CKR_OPERATION_ACTIVE.
    std::optional<TokenLimitError> overrun;
    CK_ULONG count = 0;
    // 35 objects arrive as 16, 16 and 3, and the short batch ends the loop; 32 objects need a
    // third call that answers 0.
    do {
        count = 0;
        // An error ends the search, but the handles found so far are still examined.
        if (Functions().C_FindObjects(session, batch.data(), kFindBatch, &count) != CKR_OK) {
            break;
        }
        // Must come before the insert, which would otherwise read past the end of the batch.
        if (count > kFindBatch) {
            overrun.emplace(std::to_string(count) + " handles for a batch of " + std::to_string(kFindBatch),
                            "C_FindObjects");
            break;
        }
        found.insert(found.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
        // A module that keeps answering full batches would otherwise keep this loop and the list growing.
        if (found.size() > kMaxObjectsPerToken) {
            overrun.emplace("more than " + std::to_string(kMaxObjectsPerToken) + " objects", "C_FindObjects");
            break;
        }
    } while (count == kFindBatch);
    Functions().C_FindObjectsFinal(session);
    if (overrun) {
        throw *overrun;
    }

    for (CK_OBJECT_HANDLE object : found) {
        // The class is read first because other objects, such as keys, have no certificate type,
        // and asking for it would fail.
        if (ReadUlongAttribute(session, object, CKA_CLASS) != CKO_CERTIFICATE) {
            continue;
        }
        if (ReadUlongAttribute(session, object, CKA_CERTIFICATE_TYPE) == CKC_X_509) {
            certificates_.push_back({session, object, std::nullopt});
        }
    }
}

// The records go whatever the module answers: Release must not close the handle again, and the
// certificate entries are useless without their session.
void Pkcs11Storage::CloseSession(CK_SESSION_HANDLE session) noexcept {
    if (module_.Loaded()) {
        Functions().C_CloseSession(session);
    }
    std::erase(sessions_, session);
    std::erase_if(certificates_, [session](const CertificateEntry& e) { return e.Session == session; });
}

void Pkcs11Storage::Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, std::string_view pin) {
    RequireOpened();
    PinBytes bytes(pin);
    LoginWith(session, userType, bytes.Data(), bytes.Size());
}

void Pkcs11Storage::LoginWith(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
                              CK_ULONG length) {
    CK_RV rv = Functions().C_Login(session, userType, pin, length);
    // Login state belongs to the token and is shared by the application's sessions, so an earlier
    // login through another session counts as success.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        throw TokenError(rv, "C_Login");
    }
    CK_SESSION_INFO info{};
    rv = Functions().C_GetSessionInfo(session, &info);
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_GetSessionInfo");
    }
}

// Sets the user's PIN. PKCS#11 wants a read-write session with the security officer logged in;
// otherwise the module's refusal arrives as a TokenError.
void Pkcs11Storage::InitPin(CK_SESSION_HANDLE session, std::string_view pin) {
    RequireOpened();
    PinBytes bytes(pin);
    CK_RV rv = Functions().C_InitPIN(session, bytes.Data(), bytes.Size());
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_InitPIN");
    }
}

// Needs a read-write session. Both PIN copies are wiped on return, whether or not the module
// accepted the change.
void Pkcs11Storage::SetPin(CK_SESSION_HANDLE session, std::string_view oldPin, std::string_view newPin) {
    RequireOpened();
    PinBytes oldBytes(oldPin);
    PinBytes newBytes(newPin);
    CK_RV rv =
        Functions().C_SetPIN(session, oldBytes.Data(), oldBytes.Size(), newBytes.Data(), newBytes.Size());
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_SetPIN");
    }
}

// A null PIN of length 0 tells the module to have the PIN entered on the reader. Login with an
// empty PIN ends in the same call.
void Pkcs11Storage::LoginOnKeypad(CK_SESSION_HANDLE session, CK_USER_TYPE userType) {
    RequireOpened();
    LoginWith(session, userType, nullptr, 0);
}

void Pkcs11Storage::InitPinOnKeypad(CK_SESSION_HANDLE session) {
    RequireOpened();
    const CK_RV rv = Functions().C_InitPIN(session, nullptr, 0);
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_InitPIN");
    }
}

void Pkcs11Storage::SetPinOnKeypad(CK_SESSION_HANDLE session) {
    RequireOpened();
    const CK_RV rv = Functions().C_SetPIN(session, nullptr, 0, nullptr, 0);
    if (rv != CKR_OK) {
        throw TokenError(rv, "C_SetPIN");
    }
}

// The session goes first, since its handle belongs to the old storage. If Open throws, the new
// object stays in place unopened, and Storage refuses it.
void TokenAccess::ReopenTokenStorage(const std::string& modulePath) {
    TokenSession.reset();
    TokenStorage.reset();
    TokenStorage = std::make_unique<Pkcs11Storage>();
    TokenStorage->Open(modulePath);
}

// Release has already closed the sessions, so the reference is just dropped. The storage object
// itself is kept.
void TokenAccess::CloseTokenStorage() noexcept {
    if (TokenStorage && TokenStorage->Opened()) {
        TokenStorage->Release();
    }
    TokenSession.reset();
}

Pkcs11Storage& TokenAccess::Storage() const {
    if (!TokenStorage || !TokenStorage->Opened()) {
        throw StorageError(std::string(kStorageNotOpened));
    }
    return *TokenStorage;
}

CK_SESSION_HANDLE TokenAccess::Session() const {
    if (!TokenSession) {
        throw StorageError(std::string(kIndexOutOfBounds));
    }
    return TokenSession->Handle;
}

// The old reference is replaced only once OpenSession has succeeded. The returned reference holds
// until the session is reset or replaced.
const TokenSessionRef& TokenAccess::OpenTokenSession(int slotPosition, bool readOnly) {
    TokenSession = Storage().OpenSession(slotPosition, readOnly);
    return *TokenSession;
}

void TokenAccess::CloseTokenSession() noexcept {
    if (TokenSession && TokenStorage) {
        TokenStorage->CloseSession(TokenSession->Handle);
    }
    TokenSession.reset();
}

void TokenAccess::TokenLogin(CK_USER_TYPE userType, std::string_view pin) {
    // Fetched before Session, so a closed storage is reported as such and not as a missing
    // session. The other PIN methods keep this order.
    Pkcs11Storage& storage = Storage();
    storage.Login(Session(), userType, pin);
}

void TokenAccess::TokenInitPin(std::string_view pin) {
    Pkcs11Storage& storage = Storage();
    storage.InitPin(Session(), pin);
}

void TokenAccess::TokenSetPin(std::string_view oldPin, std::string_view newPin) {
    Pkcs11Storage& storage = Storage();
    storage.SetPin(Session(), oldPin, newPin);
}

void TokenAccess::TokenLoginOnKeypad(CK_USER_TYPE userType) {
    Pkcs11Storage& storage = Storage();
    storage.LoginOnKeypad(Session(), userType);
}

void TokenAccess::TokenInitPinOnKeypad() {
    Pkcs11Storage& storage = Storage();
    storage.InitPinOnKeypad(Session());
}

void TokenAccess::TokenSetPinOnKeypad() {
    Pkcs11Storage& storage = Storage();
    storage.SetPinOnKeypad(Session());
}

} // namespace kalvo
