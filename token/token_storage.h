// TokenStorage: a PKCS#11 module with its slots, sessions and the certificates of the open session,
// and TokenAccess, the one object that holds the token layer's state for a window or a command.
#pragma once

#include "pkcs11.h"
#include "pkcs11_module.h"
#include "token_certificate.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {

struct TokenSlot {
    CK_SLOT_ID SlotID = 0;
    // The slot's description: with most middlewares (and pcsc-lite's readers behind them) the name of the
    // reader the slot stands for, cut to 64 bytes; "" when the module says nothing.
    std::string Description;
    bool TokenPresent = false;
    std::string Label;
    std::string Model;
    std::string SerialNumber;
    // The token's flags from C_GetTokenInfo; 0 when no token was read.
    CK_FLAGS Flags = 0;

    // The token takes its secrets on the reader's own keypad (a PIN pad), never from the program: its PIN
    // calls are made with a null PIN of length 0.
    bool ProtectedAuthenticationPath() const { return (Flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0; }
};

struct TokenSessionRef {
    CK_SESSION_HANDLE Handle = 0;
    int Slot = -1;
};

// Bounds on what a module may make us read or allocate, far above any real card (two tokens of a handful of
// objects each). Past one of them the module is broken or hostile: TokenLimitError.
inline constexpr CK_ULONG kMaxSlots = 1024;
inline constexpr std::size_t kMaxObjectsPerToken = 4096;
// Real certificates are 1 to 3 KB. This is the largest DER certificate whose outer length fits in two bytes
// (30 82 FF FF and 65,535 bytes of content), twenty times any certificate a card issuer writes.
inline constexpr CK_ULONG kMaxCertificateSize = 4 + 0xFFFF;

// Trailing blanks and zero bytes of a fixed-length token-information field removed: "HPC-Entry   " ->
// "HPC-Entry".
std::string FixedFieldText(const unsigned char* field, std::size_t size);

class Pkcs11Storage {
public:
    Pkcs11Storage() = default;
    Pkcs11Storage(const Pkcs11Storage&) = delete;
    Pkcs11Storage& operator=(const Pkcs11Storage&) = delete;
    ~Pkcs11Storage() { Release(); }

    // Loads and initialises the module and reads its slots. Throws ModuleError or TokenError; the
    // storage then stays not opened.
    void Open(const std::string& modulePath);
    // Closes every session, finalises and unloads the module; swallows every error.
    void Release() noexcept;

    bool Opened() const noexcept { return opened_; }
    int SlotCount() const noexcept { return static_cast<int>(slots_.size()); }
    const TokenSlot& Slot(int position) const;
    // The token in that slot as the module sees it now (C_GetTokenInfo), not as it was when the storage
    // opened; nullopt when the slot holds no readable token any more.
    std::optional<TokenSlot> ReadTokenNow(int position) const;

    // Opens a session on the slot at that position and lists its X.509 certificates.
    TokenSessionRef OpenSession(int position, bool readOnly);
    void CloseSession(CK_SESSION_HANDLE session) noexcept;
    int SessionCount() const noexcept { return static_cast<int>(sessions_.size()); }

    void Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, std::string_view pin);
    void InitPin(CK_SESSION_HANDLE session, std::string_view pin);
    void SetPin(CK_SESSION_HANDLE session, std::string_view oldPin, std::string_view newPin);
    // The same calls with a null PIN and length 0 (never an empty string), which a token with a protected
    // authentication path takes as "ask the reader's keypad": each returns once the reader has its code or
    // gives up (its own time-out, its cancel key).
    void LoginOnKeypad(CK_SESSION_HANDLE session, CK_USER_TYPE userType);
    void InitPinOnKeypad(CK_SESSION_HANDLE session);
    void SetPinOnKeypad(CK_SESSION_HANDLE session);

    int CertificateCount() const noexcept { return static_cast<int>(certificates_.size()); }
    // Reads and parses the certificate's value when first asked for. Throws TokenError or StorageError.
    const TokenCertificate& Certificate(int position);

private:
    struct CertificateEntry {
        CK_SESSION_HANDLE Session;
        CK_OBJECT_HANDLE Object;
        std::optional<TokenCertificate> Parsed;
    };

    void RequireOpened() const;
    // C_Login with the secret (nullptr, 0 on a keypad; already logged in counts as done), then
    // C_GetSessionInfo on the session.
    void LoginWith(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG length);
    void Initialize();
    void ReadSlots();
    void ListCertificates(CK_SESSION_HANDLE session);
    CK_ULONG ReadUlongAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type);
    CK_FUNCTION_LIST& Functions() const { return *module_.Functions(); }

    Pkcs11Module module_;
    bool initialized_ = false;
    bool opened_ = false;
    std::vector<TokenSlot> slots_;
    std::vector<CK_SESSION_HANDLE> sessions_;
    std::vector<CertificateEntry> certificates_;
};

// The token layer's state, one per window or command, so that every test starts fresh.
class TokenAccess {
public:
    std::unique_ptr<Pkcs11Storage> TokenStorage;
    std::optional<TokenSessionRef> TokenSession;
    int EntrySlot = -1;
    int QualifiedSlot = -1;
    // The serial numbers of those tokens when the report saw them, so that a PIN operation can tell that the
    // card in the reader is still the one shown.
    std::string EntrySerialNumber;
    std::string QualifiedSerialNumber;

    TokenAccess() = default;
    TokenAccess(const TokenAccess&) = delete;
    TokenAccess& operator=(const TokenAccess&) = delete;
    ~TokenAccess() { CloseTokenStorage(); }

    // Releases the previous storage (errors swallowed), then opens a new one on the module.
    void ReopenTokenStorage(const std::string& modulePath);
    void CloseTokenStorage() noexcept;
    const TokenSessionRef& OpenTokenSession(int slotPosition, bool readOnly);
    void CloseTokenSession() noexcept;
    void TokenLogin(CK_USER_TYPE userType, std::string_view pin);
    void TokenInitPin(std::string_view pin);
    void TokenSetPin(std::string_view oldPin, std::string_view newPin);
    void TokenLoginOnKeypad(CK_USER_TYPE userType);
    void TokenInitPinOnKeypad();
    void TokenSetPinOnKeypad();

private:
    Pkcs11Storage& Storage() const;
    CK_SESSION_HANDLE Session() const;
};

} // namespace kalvo
