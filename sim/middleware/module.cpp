// libgclib.so: a PKCS#11 2.x module that shows each health-professional card as the tokens "HPC-Entry" and
// "HPC-Qualified" and turns logins and PIN changes into the card's own PIN commands.
#include "certificate_objects.h"
#include "hex.h"
#include "hpc_applet.h"
#include "pcsc_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::gclib {
namespace {

// Slot 2i shows the entry token of reader i, slot 2i+1 its qualified token; readers keep their number for the
// life of the process, so a slot ID means the same reader across C_Finalize and C_Initialize.
constexpr CK_ULONG kTokensPerReader = 2;
// Certificate files of a token: consecutive file ids from the first, up to the first that is missing.
constexpr std::uint16_t kCertificateFilesPerToken = 16;
// EF.GDO: the card's serial number (ICCSN, tag 5A).
constexpr std::uint16_t kSerialNumberFile = 0x2F02;

// One row per token of a reader. user is the secret that CKU_USER presents and so the one that
// CKU_SO presents; the certificate files are looked for from firstCertificateFile upwards.
struct TokenKind {
    const char* label;
    Secret user;
    Secret so;
    std::uint16_t firstCertificateFile;
};
// The order matters: KindOf picks the row by slot ID modulo 2. Slot 4 is row 0 of reader 2, with
// PIN, PUK and files from C000; slot 5 is row 1 of the same reader, with SPIN, TPIN and files from
// C100.
constexpr TokenKind kTokens[kTokensPerReader] = {
    {"HPC-Entry", Secret::Pin, Secret::Puk, 0xC000},
    {"HPC-Qualified", Secret::Spin, Secret::Tpin, 0xC100},
};

// A snapshot taken by CardIn. eventCount is what sessions, logins and read objects are compared
// with to tell whether they still belong to the card that is in the reader now.
struct Card {
    std::string reader;
    std::string version;
    std::uint32_t eventCount = 0;
};

struct Object {
    CK_OBJECT_HANDLE handle = 0;
    Attributes attributes;
};

// Per slot: the login, shared by all sessions of the token as PKCS#11 wants, and the objects read from the
// card.
struct SlotState {
    // CK_UNAVAILABLE_INFORMATION stands for "nobody". Zero would not do, because CKU_SO is 0.
    CK_USER_TYPE loggedIn = CK_UNAVAILABLE_INFORMATION;
    // The PUK or TPIN of a security officer's login: the card wants it again with the PIN command of
    // C_InitPIN.
    Bytes soPin;
    // The reader's event count at the time of the login; it has a meaning only while loggedIn
    // names a user.
    std::uint32_t loginEvent = 0;
    std::vector<Object> objects;
    // Empty until the certificate files have been read once, so that no event count, not even 0,
    // passes for "already read".
    std::optional<std::uint32_t> objectsEvent;

    // Ends the login in the module's own state and wipes the kept code. The objects stay: they are
    // certificates found without a login and depend on the card, not on the user.
    void Logout() {
        loggedIn = CK_UNAVAILABLE_INFORMATION;
        Wipe(soPin);
    }
};

// eventCount ties the session to the card it was opened on. found is the list of handles fixed by
// C_FindObjectsInit and next the index of the first one not handed out yet; both count only while
// finding is true.
struct Session {
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    std::uint32_t eventCount = 0;
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    std::size_t next = 0;
};

// The readers ever seen, in the order first seen; kept across C_Finalize so that slot IDs stay put.
std::vector<std::string> g_readers;

// What lives from C_Initialize to C_Finalize. Entries of slots come into being through operator[]
// and stay until then, so a reference to a SlotState holds through a whole call, even when
// CloseSessionsOf runs in between.
struct ModuleState {
    PcscContext pcsc;
    std::map<CK_SLOT_ID, SlotState> slots;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    // Handles start at 1 because 0 is CK_INVALID_HANDLE. Both counters only go up, so a closed
    // session's handle is not soon given to another one.
    CK_SESSION_HANDLE nextSession = 1;
    CK_OBJECT_HANDLE nextObject = 1;
};
// Used under the call's lock. g_initialized is atomic because entry points also test it before
// they hold any lock.
ModuleState* g_state = nullptr;
std::atomic<bool> g_initialized{false};

// The lock around every call: the application's mutex when it gave its callbacks without CKF_OS_LOCKING_OK,
// ours otherwise.
std::mutex g_osLock;
// A copy, so the application's own structure need not outlive its call to C_Initialize. Finalize
// still needs it to destroy the mutex after the module's state is gone.
CK_C_INITIALIZE_ARGS g_callbacks{};
void* g_appMutex = nullptr;

// Neither kind of lock may be counted on to be recursive, so a body run by Guarded must not call
// another entry point that is guarded too.
class CallLock {
public:
    // The choice is made once and kept in app_, so that the destructor releases the same kind of
    // lock that was taken here.
    CallLock() : app_(g_appMutex != nullptr) {
        if (app_)
            g_callbacks.LockMutex(g_appMutex);
        else
            g_osLock.lock();
    }
    ~CallLock() {
        if (app_)
            g_callbacks.UnlockMutex(g_appMutex);
        else
            g_osLock.unlock();
    }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

private:
    bool app_;
};

// The frame of the entry points that work on the module's state: it checks for initialization,
// takes the lock, runs the body and turns exceptions into return values, since none may cross the
// C interface into the application.
template <typename F> CK_RV Guarded(F&& body) {
    if (!g_initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    try {
        CallLock lock;
        // Tested again under the lock: C_Finalize may have run while this call waited, and g_state
        // would then be null.
        if (!g_initialized || g_state == nullptr)
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        return body(*g_state);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// PKCS#11 text fields are filled with blanks and have no terminating zero. "HPC-Entry" in the 32
// bytes of a label gives 9 characters and 23 blanks; a text longer than the field is cut at its
// end.
void Pad(unsigned char* field, std::size_t size, const std::string& text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// A PIN argument as bytes; false for a null pointer with a length.
bool PinBytes(const CK_UTF8CHAR* pin, CK_ULONG length, Bytes& out) {
    if (pin == nullptr && length != 0)
        return false;
    // A null pointer with length 0 gives an empty code and counts as valid here; it is left to
    // CheckLength and the card to judge it.
    out.assign(pin, pin + length);
    return true;
}

// Wipes the PIN copies of one call on every path.
struct PinCopies {
    Bytes first, second;
    ~PinCopies() {
        Wipe(first);
        Wipe(second);
    }
};

// New names go to the end and nothing is removed, so a reader that is unplugged and comes back
// under the same name finds its old slots again.
void RefreshReaders(ModuleState& m) {
    for (const std::string& name : m.pcsc.Readers()) {
        if (std::find(g_readers.begin(), g_readers.end(), name) == g_readers.end())
            g_readers.push_back(name);
    }
}

// g_readers grows only in C_GetSlotList, so in a fresh process no slot ID is valid before that
// call. With three readers the IDs 0 to 5 are valid: 5 / 2 is 2, while 6 / 2 is 3 and fails.
bool ValidSlot(CK_SLOT_ID slot) {
    return slot / kTokensPerReader < g_readers.size();
}

const TokenKind& KindOf(CK_SLOT_ID slot) {
    return kTokens[slot % kTokensPerReader];
}

// The health-professional card in the slot's reader now; nullopt for an empty reader or any other card.
std::optional<Card> CardIn(ModuleState& m, CK_SLOT_ID slot) {
    if (!ValidSlot(slot))
        return std::nullopt;
    const std::string& reader = g_readers[slot / kTokensPerReader];
    // Asked anew each time, not remembered: the answer decides whether a session still has its
    // card.
    const auto status = m.pcsc.Status(reader);
    if (!status || !status->cardPresent)
        return std::nullopt;
    const auto version = HpcVersionOfAtr(status->atr);
    if (!version)
        return std::nullopt;
    return Card{reader, *version, status->eventCount};
}

// Pointers and iterators to sessions of this slot are dead afterwards. The other token of the same
// reader is not touched; its sessions end when their own check in SessionCard fails.
void CloseSessionsOf(ModuleState& m, CK_SLOT_ID slot) {
    for (auto it = m.sessions.begin(); it != m.sessions.end();) {
        // erase returns the next iterator; going on from the erased one would be undefined.
        it = it->second.slot == slot ? m.sessions.erase(it) : std::next(it);
    }
    m.slots[slot].Logout();
}

bool HasSessions(const ModuleState& m, CK_SLOT_ID slot) {
    return std::any_of(m.sessions.begin(), m.sessions.end(),
                       [slot](const auto& s) { return s.second.slot == slot; });
}

// The session and the card it was opened on. A card taken out or swapped since ends every session of its
// slot, so that a login (and a PUK held for C_InitPIN) never reaches another card.
CK_RV SessionCard(ModuleState& m, CK_SESSION_HANDLE handle, Session*& session, Card& card) {
    const auto it = m.sessions.find(handle);
    if (it == m.sessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    const auto now = CardIn(m, it->second.slot);
    // The presence of a card is not enough. One taken out and put back, or swapped, between two
    // calls shows only in the event count, and the PIN entered before must not count for it.
    if (!now || now->eventCount != it->second.eventCount) {
        CloseSessionsOf(m, it->second.slot);
        return CKR_DEVICE_REMOVED;
    }
    // The pointer goes into the session map and holds until the session is erased, which is why
    // callers use it only within their own call.
    session = &it->second;
    card = *now;
    return CKR_OK;
}

// A connection with the PIN application selected.
struct AppletOnCard {
    CardConnection connection;
    HpcApplet applet;
    CK_RV rv;
    // The members are initialized in the order they are declared: applet keeps a reference to
    // connection, and rv needs both. SELECT is sent only when the connection stands. Callers must
    // look at rv before they use applet, and the object must stay where it is, because a copied
    // applet would still refer to the old connection.
    AppletOnCard(ModuleState& m, const Card& card)
        : connection(m.pcsc, card.reader), applet(connection, card.version),
          rv(connection.Error() != SCARD_S_SUCCESS ? TransportResult(connection.Error())
                                                   : applet.SelectApplication()) {}
};

// CKR_PIN_LEN_RANGE when the card's record of the secret gives limits the PIN is outside of. A record that
// cannot be read leaves the judgement to the card.
CK_RV CheckLength(HpcApplet& applet, Secret secret, std::size_t length) {
    SecretInfo info;
    // A maximum of 0 is what ReadSecret leaves when the card gives no usable length, so it means
    // "no limit known", not "nothing fits".
    if (applet.ReadSecret(secret, info) != CKR_OK || info.maxLength == 0)
        return CKR_OK;
    const auto n = static_cast<int>(length);
    // With limits of 6 and 8, a code of 5 or 9 bytes is refused here and the PIN command is not
    // sent, so the slip costs none of the card's tries.
    return n < info.minLength || n > info.maxLength ? CKR_PIN_LEN_RANGE : CKR_OK;
}

// Turns the try counter into the three flags of one role; the caller passes the user's or the
// officer's. With a limit of 3: 3 left gives none, 2 gives countLow, 1 gives countLow and
// finalTry, 0 gives locked alone.
CK_FLAGS PinFlags(const SecretInfo& info, CK_FLAGS countLow, CK_FLAGS finalTry, CK_FLAGS locked) {
    CK_FLAGS flags = 0;
    if (info.triesLeft == 0)
        flags |= locked;
    else if (info.triesLeft == 1)
        flags |= finalTry | countLow;
    else if (info.triesLeft < info.tryLimit)
        flags |= countLow;
    return flags;
}

// The file is one object: the tag 5A, one length byte, then the number. The size is tested before
// the bytes are looked at, and the stated length before the copy. A file that is missing or has
// another form gives an empty text, which Pad turns into blanks.
std::string SerialNumber(HpcApplet& applet) {
    Bytes gdo;
    if (applet.ReadFile(kSerialNumberFile, gdo) != CKR_OK || gdo.size() < 2 || gdo[0] != 0x5A ||
        gdo.size() < 2u + gdo[1])
        return {};
    // The serialNumber field of CK_TOKEN_INFO has 16 characters, so the hex text of a longer
    // number keeps its beginning.
    return kalvo::BytesToHex(Bytes(gdo.begin() + 2, gdo.begin() + 2 + gdo[1])).substr(0, 16);
}

// Reads a token's certificates once per inserted card. Later searches with the same event count
// take the stored objects, whose handles therefore stay the same between searches.
CK_RV ReadObjects(ModuleState& m, CK_SLOT_ID slot, const Card& card) {
    SlotState& state = m.slots[slot];
    if (state.objectsEvent == card.eventCount)
        return CKR_OK;
    AppletOnCard on(m, card);
    if (on.rv != CKR_OK)
        return on.rv;
    std::vector<Object> objects;
    const std::uint16_t first = KindOf(slot).firstCertificateFile;
    // The entry token's files run from C000 to C00F at most, the qualified token's from C100 to
    // C10F. If C002 is missing, the objects are C000 and C001 and nothing after the gap is looked
    // at.
    for (std::uint16_t fid = first; fid < first + kCertificateFilesPerToken; ++fid) {
        Bytes der;
        const CK_RV rv = on.applet.ReadFile(fid, der);
        if (rv == CKR_OBJECT_HANDLE_INVALID)
            break;
        if (rv != CKR_OK)
            return rv;
        objects.push_back({m.nextObject++, CertificateAttributes(der, fid)});
    }
    // Stored only when all files have been read. After a failure half way the old objects and
    // their event count stay, and the next search starts again from the first file.
    state.objects = std::move(objects);
    state.objectsEvent = card.eventCount;
    return CKR_OK;
}

// ---- The reader's keypad ----
// With KALVO_SIM_KEYPAD naming a file, the reader has a PIN keypad: every token shows a protected
// authentication path, and a PIN call with a null PIN of length 0 takes its codes from that file as a reader
// takes them from its keys. One line per code, in the order the reader asks for them, taken as the test
// appends them; "cancel" is the reader's cancel key. A code that has not come within
// KALVO_SIM_KEYPAD_TIMEOUT_MS (30000 by default) is the reader's time-out. The codes are taken before the
// card is spoken to, as a reader collects them before its command; the lines taken are counted for the life
// of the process.
constexpr long kKeypadTimeoutMs = 30000;
std::size_t g_keypadTaken = 0;

const char* KeypadFile() {
    const char* file = std::getenv("KALVO_SIM_KEYPAD");
    return file != nullptr && *file != '\0' ? file : nullptr;
}

// A text that is not a number gives 0 from strtol. The wait is then over after one look at the
// file, though a code that is already there is still taken.
std::chrono::milliseconds KeypadTimeout() {
    const char* text = std::getenv("KALVO_SIM_KEYPAD_TIMEOUT_MS");
    if (text == nullptr || *text == '\0')
        return std::chrono::milliseconds(kKeypadTimeoutMs);
    return std::chrono::milliseconds(std::strtol(text, nullptr, 10));
}

// The next whole line of the file after the ones taken, if it has come.
std::optional<std::string> NextKeypadLine(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    for (std::size_t i = 0; std::getline(in, line); ++i) {
        if (in.eof()) // a line still being written
            return std::nullopt;
        if (i == g_keypadTaken) {
            // Counted before the caller sees the line, so "cancel" and a code that is refused
            // later are used up as well.
            ++g_keypadTaken;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
    }
    return std::nullopt;
}

// One code from the keypad of the session's reader. The wait ends with the card: taken out or swapped, the
// reader gives up.
CK_RV KeypadCode(ModuleState& m, const Session& session, Bytes& code) {
    const auto end = std::chrono::steady_clock::now() + KeypadTimeout();
    for (;;) {
        // The file is looked at before the card and the clock, so a code that has come in time for
        // this round is taken even when the time has just run out.
        if (std::optional<std::string> line = NextKeypadLine(KeypadFile())) {
            if (*line == "cancel")
                return CKR_FUNCTION_CANCELED;
            code.assign(line->begin(), line->end());
            std::fill(line->begin(), line->end(), '\0');
            return CKR_OK;
        }
        const auto now = CardIn(m, session.slot);
        if (!now || now->eventCount != session.eventCount)
            return CKR_DEVICE_REMOVED;
        if (std::chrono::steady_clock::now() >= end)
            return CKR_FUNCTION_CANCELED;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Without a keypad file a null PIN of length 0 is an ordinary empty code and goes to PinBytes
// instead.
bool FromKeypad(const CK_UTF8CHAR* pin, CK_ULONG length) {
    return pin == nullptr && length == 0 && KeypadFile() != nullptr;
}

// A new code typed twice, as a reader asks for it: the two must match (CKR_PIN_INVALID, a reader's mismatch).
CK_RV NewKeypadCode(ModuleState& m, const Session& session, Bytes& code) {
    if (const CK_RV rv = KeypadCode(m, session, code); rv != CKR_OK)
        return rv;
    Bytes again;
    const CK_RV rv = KeypadCode(m, session, again);
    const bool same = again == code;
    Wipe(again);
    if (rv != CKR_OK)
        return rv;
    return same ? CKR_OK : CKR_PIN_INVALID;
}

template <typename T> struct Stub;
// Matches the function pointer type of a list entry and yields a function with exactly the same
// parameters, so one template serves entries of all signatures without a cast.
template <typename... A> struct Stub<CK_RV (*)(A...)> {
    static CK_RV NotSupported(A...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

} // namespace

// ---- General purpose ----

extern "C" {

static CK_RV Initialize(void* initArgs) {
    // The module's own mutex, whatever the application gave: its mutex does not exist yet, and two
    // threads may arrive here together.
    const std::lock_guard<std::mutex> once(g_osLock);
    if (g_initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    CK_C_INITIALIZE_ARGS args{};
    if (initArgs != nullptr)
        args = *static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
    if (args.pReserved != nullptr)
        return CKR_ARGUMENTS_BAD;
    const int given = (args.CreateMutex != nullptr) + (args.DestroyMutex != nullptr) +
                      (args.LockMutex != nullptr) + (args.UnlockMutex != nullptr);
    // The four callbacks come together or not at all; one without the others could not be used.
    if (given != 0 && given != 4)
        return CKR_ARGUMENTS_BAD;
    void* appMutex = nullptr;
    // An application that gives callbacks and also sets CKF_OS_LOCKING_OK leaves the choice to the
    // module, which then keeps to its own mutex.
    if (given == 4 && (args.flags & CKF_OS_LOCKING_OK) == 0) {
        const CK_RV rv = args.CreateMutex(&appMutex);
        if (rv != CKR_OK)
            return rv;
    }
    try {
        g_state = new ModuleState;
    } catch (const std::bad_alloc&) {
        if (appMutex != nullptr)
            args.DestroyMutex(appMutex);
        return CKR_HOST_MEMORY;
    }
    g_callbacks = args;
    g_appMutex = appMutex;
    // Set last. Other threads test this flag without a lock and go on to read g_appMutex,
    // g_callbacks and g_state, which must be complete by then.
    g_initialized = true;
    return CKR_OK;
}

static CK_RV Finalize(void* reserved) {
    if (reserved != nullptr)
        return CKR_ARGUMENTS_BAD;
    void* appMutex = nullptr;
    {
        const std::lock_guard<std::mutex> once(g_osLock);
        if (!g_initialized)
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        appMutex = g_appMutex;
        // Taken in addition to g_osLock, because calls in progress hold the application's mutex
        // when there is one. Deleting the state has to wait for them.
        if (appMutex != nullptr)
            g_callbacks.LockMutex(appMutex);
        // Done before the delete, because the vector's destructor would free a kept PUK or TPIN
        // without overwriting it.
        for (auto& [slot, state] : g_state->slots)
            state.Logout();
        delete g_state;
        g_state = nullptr;
        g_initialized = false;
        g_appMutex = nullptr;
        if (appMutex != nullptr)
            g_callbacks.UnlockMutex(appMutex);
    }
    // Only after the unlock: a mutex must not be destroyed while it is held.
    if (appMutex != nullptr)
        g_callbacks.DestroyMutex(appMutex);
    return CKR_OK;
}

// Answers from constants alone, so it needs the initialization check but no lock.
static CK_RV GetInfo(CK_INFO* info) {
    if (!g_initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    *info = {};
    info->cryptokiVersion = {2, 20};
    Pad(info->manufacturerID, sizeof info->manufacturerID, "Kalvo");
    Pad(info->libraryDescription, sizeof info->libraryDescription, "Simulated HPC card middleware");
    info->libraryVersion = {1, 0};
    return CKR_OK;
}

// ---- Slots and tokens ----

static CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
    if (count == nullptr)
        return CKR_ARGUMENTS_BAD;
    return Guarded([&](ModuleState& m) {
        RefreshReaders(m);
        std::vector<CK_SLOT_ID> ids;
        for (CK_SLOT_ID id = 0; id < g_readers.size() * kTokensPerReader; ++id) {
            if (tokenPresent == CK_FALSE || CardIn(m, id))
                ids.push_back(id);
        }
        if (list == nullptr) {
            *count = ids.size();
            return CKR_OK;
        }
        // The needed size is reported along with the error, so the caller can repeat the call with
        // enough room; nothing is written to the list.
        if (*count < ids.size()) {
            *count = ids.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(ids.begin(), ids.end(), list);
        *count = ids.size();
        return CKR_OK;
    });
}

static CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    return Guarded([&](ModuleState& m) {
        if (!ValidSlot(slot))
            return CKR_SLOT_ID_INVALID;
        *info = {};
        Pad(info->slotDescription, sizeof info->slotDescription, g_readers[slot / kTokensPerReader]);
        Pad(info->manufacturerID, sizeof info->manufacturerID, "Kalvo");
        // "Token present" means a health-professional card: with any other card in the reader the
        // slot shows as empty.
        info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (CardIn(m, slot) ? CKF_TOKEN_PRESENT : 0);
        info->hardwareVersion = {1, 0};
        info->firmwareVersion = {1, 0};
        return CKR_OK;
    });
}

static CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    return Guarded([&](ModuleState& m) {
        if (!ValidSlot(slot))
            return CKR_SLOT_ID_INVALID;
        const auto card = CardIn(m, slot);
        if (!card)
            return CKR_TOKEN_NOT_PRESENT;
        AppletOnCard on(m, *card);
        if (on.rv != CKR_OK)
            return on.rv;
        const TokenKind& kind = KindOf(slot);
        *info = {};
        Pad(info->label, sizeof info->label, kind.label);
        Pad(info->manufacturerID, sizeof info->manufacturerID, "Kalvo");
        Pad(info->model, sizeof info->model, "HPC v" + card->version);
        Pad(info->serialNumber, sizeof info->serialNumber, SerialNumber(on.applet));
        info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED;
        if (KeypadFile() != nullptr)
            info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
        SecretInfo user;
        // A record that cannot be read does not fail the call: its flags stay off and the length
        // limits stay 0.
        if (on.applet.ReadSecret(kind.user, user) == CKR_OK) {
            if (user.Activated())
                info->flags |= CKF_USER_PIN_INITIALIZED;
            info->flags |=
                PinFlags(user, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED);
            info->ulMinPinLen = static_cast<CK_ULONG>(user.minLength);
            info->ulMaxPinLen = static_cast<CK_ULONG>(user.maxLength);
        }
        SecretInfo so;
        if (on.applet.ReadSecret(kind.so, so) == CKR_OK)
            info->flags |= PinFlags(so, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
        CK_ULONG sessions = 0, rwSessions = 0;
        // The counts cover the sessions the module holds for this slot, the other token of the
        // reader not included.
        for (const auto& [handle, s] : m.sessions) {
            if (s.slot == slot) {
                ++sessions;
                if ((s.flags & CKF_RW_SESSION) != 0)
                    ++rwSessions;
            }
        }
        info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulSessionCount = sessions;
        info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        info->ulRwSessionCount = rwSessions;
        info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        // The digit of the version becomes the major number: "3" gives 3.0.
        info->hardwareVersion = {static_cast<CK_BYTE>(card->version.empty() ? 0 : card->version[0] - '0'), 0};
        info->firmwareVersion = {1, 0};
        Pad(info->utcTime, sizeof info->utcTime, "");
        return CKR_OK;
    });
}

static CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
    static_cast<void>(list);
    if (count == nullptr)
        return CKR_ARGUMENTS_BAD;
    return Guarded([&](ModuleState&) {
        if (!ValidSlot(slot))
            return CKR_SLOT_ID_INVALID;
        // The simulated card signs nothing.
        *count = 0;
        return CKR_OK;
    });
}

// The mechanism list is empty, so on a valid slot any mechanism asked for is invalid.
static CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE, CK_MECHANISM_INFO*) {
    return Guarded(
        [&](ModuleState&) { return ValidSlot(slot) ? CKR_MECHANISM_INVALID : CKR_SLOT_ID_INVALID; });
}

// ---- Sessions ----

static CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* handle) {
    if (handle == nullptr)
        return CKR_ARGUMENTS_BAD;
    return Guarded([&](ModuleState& m) {
        if (!ValidSlot(slot))
            return CKR_SLOT_ID_INVALID;
        // PKCS#11 wants this flag set on every session; without it the call has to fail with this
        // code.
        if ((flags & CKF_SERIAL_SESSION) == 0)
            return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        const auto card = CardIn(m, slot);
        if (!card)
            return CKR_TOKEN_NOT_PRESENT;
        SlotState& state = m.slots[slot];
        // The login was made on an earlier card. It ends here together with the slot's old
        // sessions, since the new session would otherwise start out logged in on a card that has
        // seen no PIN. state sees the change, so the next test finds nobody logged in.
        if (state.loggedIn != CK_UNAVAILABLE_INFORMATION && state.loginEvent != card->eventCount)
            CloseSessionsOf(m, slot);
        // A security officer's login allows no read-only sessions. Login refuses the same pair
        // from the other side, with CKR_SESSION_READ_ONLY_EXISTS.
        if (state.loggedIn == CKU_SO && (flags & CKF_RW_SESSION) == 0)
            return CKR_SESSION_READ_WRITE_SO_EXISTS;
        Session s;
        s.slot = slot;
        s.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
        s.eventCount = card->eventCount;
        *handle = m.nextSession++;
        m.sessions.emplace(*handle, std::move(s));
        return CKR_OK;
    });
}

// Does not ask for the card, so a session can be closed after the card has gone.
static CK_RV CloseSession(CK_SESSION_HANDLE handle) {
    return Guarded([&](ModuleState& m) {
        const auto it = m.sessions.find(handle);
        if (it == m.sessions.end())
            return CKR_SESSION_HANDLE_INVALID;
        // Copied before the erase, which ends the life of the iterator's target.
        const CK_SLOT_ID slot = it->second.slot;
        m.sessions.erase(it);
        // The login belongs to the token and ends with its last session.
        if (!HasSessions(m, slot))
            m.slots[slot].Logout();
        return CKR_OK;
    });
}

static CK_RV CloseAllSessions(CK_SLOT_ID slot) {
    return Guarded([&](ModuleState& m) {
        if (!ValidSlot(slot))
            return CKR_SLOT_ID_INVALID;
        CloseSessionsOf(m, slot);
        return CKR_OK;
    });
}

static CK_RV GetSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info) {
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    return Guarded([&](ModuleState& m) {
        Session* s = nullptr;
        Card card;
        if (const CK_RV rv = SessionCard(m, handle, s, card); rv != CKR_OK)
            return rv;
        const bool rw = (s->flags & CKF_RW_SESSION) != 0;
        const CK_USER_TYPE who = m.slots[s->slot].loggedIn;
        *info = {};
        info->slotID = s->slot;
        info->flags = s->flags;
        // Needs no test of rw: OpenSession and Login between them keep read-only sessions away
        // from an officer's login.
        if (who == CKU_SO)
            info->state = CKS_RW_SO_FUNCTIONS;
        else if (who == CKU_USER)
            info->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        else
            info->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        return CKR_OK;
    });
}

// ---- PINs ----

static CK_RV Login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType, CK_UTF8CHAR* pin, CK_ULONG pinLength) {
    // The checks that need no PIN come first, so that a call that cannot succeed neither takes a
    // code from the keypad nor uses up a try on the card.
    return Guarded([&](ModuleState& m) {
        Session* s = nullptr;
        Card card;
        if (const CK_RV rv = SessionCard(m, handle, s, card); rv != CKR_OK)
            return rv;
        if (userType != CKU_USER && userType != CKU_SO)
            return CKR_USER_TYPE_INVALID;
        SlotState& state = m.slots[s->slot];
        if (state.loggedIn == userType)
            return CKR_USER_ALREADY_LOGGED_IN;
        if (state.loggedIn != CK_UNAVAILABLE_INFORMATION)
            return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (userType == CKU_SO) {
            for (const auto& [h, other] : m.sessions) {
                if (other.slot == s->slot && (other.flags & CKF_RW_SESSION) == 0)
                    return CKR_SESSION_READ_ONLY_EXISTS;
            }
        }
        PinCopies pins;
        if (FromKeypad(pin, pinLength)) {
            if (const CK_RV rv = KeypadCode(m, *s, pins.first); rv != CKR_OK)
                return rv;
        } else if (!PinBytes(pin, pinLength, pins.first)) {
            return CKR_ARGUMENTS_BAD;
        }
        const TokenKind& kind = KindOf(s->slot);
        // On the entry token a user presents the PIN and an officer the PUK; on the qualified
        // token it is the SPIN and the TPIN.
        const Secret secret = userType == CKU_USER ? kind.user : kind.so;
        AppletOnCard on(m, card);
        if (on.rv != CKR_OK)
            return on.rv;
        if (const CK_RV rv = CheckLength(on.applet, secret, pins.first.size()); rv != CKR_OK)
            return rv;
        if (const CK_RV rv = on.applet.Verify(secret, pins.first); rv != CKR_OK)
            return rv;
        // Set only after the card has accepted the code; a refused one leaves the slot as it was,
        // with nobody logged in.
        state.loggedIn = userType;
        state.loginEvent = card.eventCount;
        if (userType == CKU_SO)
            state.soPin = pins.first;
        return CKR_OK;
    });
}

// Works on the module's state alone and does not need the card, so a login can also be ended after
// the card was taken out. It ends for all sessions of the token.
static CK_RV Logout(CK_SESSION_HANDLE handle) {
    return Guarded([&](ModuleState& m) {
        const auto it = m.sessions.find(handle);
        if (it == m.sessions.end())
            return CKR_SESSION_HANDLE_INVALID;
        SlotState& state = m.slots[it->second.slot];
        if (state.loggedIn == CK_UNAVAILABLE_INFORMATION)
            return CKR_USER_NOT_LOGGED_IN;
        state.Logout();
        return CKR_OK;
    });
}

static CK_RV InitPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR* pin, CK_ULONG pinLength) {
    return Guarded([&](ModuleState& m) {
        Session* s = nullptr;
        Card card;
        if (const CK_RV rv = SessionCard(m, handle, s, card); rv != CKR_OK)
            return rv;
        if ((s->flags & CKF_RW_SESSION) == 0)
            return CKR_SESSION_READ_ONLY;
        SlotState& state = m.slots[s->slot];
        // Also guarantees that soPin holds the code the officer logged in with, which the card
        // command below presents.
        if (state.loggedIn != CKU_SO)
            return CKR_USER_NOT_LOGGED_IN;
        PinCopies pins;
        if (FromKeypad(pin, pinLength)) {
            if (const CK_RV rv = NewKeypadCode(m, *s, pins.first); rv != CKR_OK)
                return rv;
        } else if (!PinBytes(pin, pinLength, pins.first)) {
            return CKR_ARGUMENTS_BAD;
        }
        const TokenKind& kind = KindOf(s->slot);
        AppletOnCard on(m, card);
        if (on.rv != CKR_OK)
            return on.rv;
        // The limits are those of the user's secret, as that is what gets the new value, not those
        // of the PUK or TPIN.
        if (const CK_RV rv = CheckLength(on.applet, kind.user, pins.first.size()); rv != CKR_OK)
            return rv;
        // On the entry token the PUK resets the PIN and its retry counter. On the qualified token
        // the TPIN gives the SPIN its first value.
        return kind.user == Secret::Pin ? on.applet.Unblock(state.soPin, pins.first)
                                        : on.applet.ActivateSpin(state.soPin, pins.first);
    });
}

static CK_RV SetPIN(CK_SESSION_HANDLE handle, CK_UTF8CHAR* oldPin, CK_ULONG oldLength, CK_UTF8CHAR* newPin,
                    CK_ULONG newLength) {
    return Guarded([&](ModuleState& m) {
        Session* s = nullptr;
        Card card;
        if (const CK_RV rv = SessionCard(m, handle, s, card); rv != CKR_OK)
            return rv;
        if ((s->flags & CKF_RW_SESSION) == 0)
            return CKR_SESSION_READ_ONLY;
        PinCopies pins;
        // The keypad is used only when both codes are left out. It then asks three times: the old
        // code, the new one, and the new one again. With just one left out, that one counts as an
        // empty code.
        if (FromKeypad(oldPin, oldLength) && FromKeypad(newPin, newLength)) {
            if (const CK_RV rv = KeypadCode(m, *s, pins.first); rv != CKR_OK)
                return rv;
            if (const CK_RV rv = NewKeypadCode(m, *s, pins.second); rv != CKR_OK)
                return rv;
        } else if (!PinBytes(oldPin, oldLength, pins.first) || !PinBytes(newPin, newLength, pins.second)) {
            return CKR_ARGUMENTS_BAD;
        }
        SlotState& state = m.slots[s->slot];
        const TokenKind& kind = KindOf(s->slot);
        // In a security officer's session it is the officer's PIN (PUK, TPIN) that changes.
        const Secret secret = state.loggedIn == CKU_SO ? kind.so : kind.user;
        AppletOnCard on(m, card);
        if (on.rv != CKR_OK)
            return on.rv;
        // Both codes are measured against the same record, since they are the old and the new
        // value of one secret. A wrong length is found before the old code is presented.
        for (const Bytes* p : {&pins.first, &pins.second}) {
            if (const CK_RV rv = CheckLength(on.applet, secret, p->size()); rv != CKR_OK)
                return rv;
        }
        const CK_RV rv = on.applet.Change(secret, pins.first, pins.second);
        // A later C_InitPIN presents soPin to the card, so it has to follow the change. When the
        // change fails, the old value is still the right one and stays.
        if (rv == CKR_OK && state.loggedIn == CKU_SO) {
            Wipe(state.soPin); // the held copy may be reallocated: wipe the old value first
            state.soPin = pins.second;
        }
        return rv;
    });
}

// ---- Objects ----

static CK_RV FindObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* templ, CK_ULONG count) {
    return Guarded([&](ModuleState& m) {
        Session* s = nullptr;
        Card card;
        if (const CK_RV rv = SessionCard(m, handle, s, card); rv != CKR_OK)
            return rv;
        if (templ == nullptr && count != 0)
            return CKR_ARGUMENTS_BAD;
        if (s->finding)
            return CKR_OPERATION_ACTIVE;
        // This may talk to the card. It runs before the search is marked active, so a failure
        // leaves no search that the caller would have to end.
        if (const CK_RV rv = ReadObjects(m, s->slot, card); rv != CKR_OK)
            return rv;
        s->found.clear();
        // An empty template asks for nothing and so matches all objects. The handles are collected
        // now, and FindObjects only hands them out.
        for (const Object& o : m.slots[s->slot].objects) {
            if (Matches(o.attributes, templ, count))
                s->found.push_back(o.handle);
        }
        s->next = 0;
        s->finding = true;
        return CKR_OK;
    });
}

static CK_RV FindObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount,
                         CK_ULONG* count) {
    if (objects == nullptr || count == nullptr)
        return CKR_ARGUMENTS_BAD;
    return Guarded([&](ModuleState& m) {
        Session* s = nullptr;
        Card card;
        if (const CK_RV rv = SessionCard(m, handle, s, card); rv != CKR_OK)
            return rv;
        if (!s->finding)
            return CKR_OPERATION_NOT_INITIALIZED;
        *count = 0;
        // Goes on where the last call stopped. With five handles and a maxCount of 2, the calls
        // give 2, 2, 1 and then 0, which tells the caller that the search is at its end.
        while (*count < maxCount && s->next < s->found.size())
            objects[(*count)++] = s->found[s->next++];
        return CKR_OK;
    });
}

static CK_RV FindObjectsFinal(CK_SESSION_HANDLE handle) {
    return Guarded([&](ModuleState& m) {
        Session* s = nullptr;
        Card card;
        if (const CK_RV rv = SessionCard(m, handle, s, card); rv != CKR_OK)
            return rv;
        if (!s->finding)
            return CKR_OPERATION_NOT_INITIALIZED;
        // Needed before the session can start another search, also when all handles have been
        // handed out.
        s->finding = false;
        s->found.clear();
        return CKR_OK;
    });
}

static CK_RV GetAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                               CK_ULONG count) {
    if (templ == nullptr && count != 0)
        return CKR_ARGUMENTS_BAD;
    return Guarded([&](ModuleState& m) {
        Session* s = nullptr;
        Card card;
        if (const CK_RV rv = SessionCard(m, handle, s, card); rv != CKR_OK)
            return rv;
        // Looks among the objects that a search has stored for the slot and reads no files itself,
        // so a handle has to come from C_FindObjects first.
        for (const Object& o : m.slots[s->slot].objects) {
            if (o.handle == object)
                return CopyAttributes(o.attributes, templ, count);
        }
        return CKR_OBJECT_HANDLE_INVALID;
    });
}

// Left over from the parallel sessions of early PKCS#11, as is C_CancelFunction; the standard's
// fixed answer needs neither state nor lock.
static CK_RV GetFunctionStatus(CK_SESSION_HANDLE) {
    return CKR_FUNCTION_NOT_PARALLEL;
}

static CK_RV CancelFunction(CK_SESSION_HANDLE) {
    return CKR_FUNCTION_NOT_PARALLEL;
}

} // extern "C"

namespace {

// Every entry starts as "not supported"; the ones the module offers are set over it.
template <typename... Member> void StubAll(CK_FUNCTION_LIST& list, Member... members) {
    ((list.*members = &Stub<std::remove_reference_t<decltype(list.*members)>>::NotSupported), ...);
}

// Declared ahead because the two need each other: C_GetFunctionList calls this function, and the
// list holds the address of C_GetFunctionList.
CK_FUNCTION_LIST MakeFunctionList();

} // namespace

// The application finds this function by name and reaches the others, which are static, through
// the list. It has to work before C_Initialize, so it does not go through Guarded.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    if (list == nullptr)
        return CKR_ARGUMENTS_BAD;
    // Built on the first call, once even when threads race, and kept for the life of the process,
    // so the pointer handed out stays valid and is the same each time.
    static CK_FUNCTION_LIST functions = MakeFunctionList();
    *list = &functions;
    return CKR_OK;
}

namespace {

CK_FUNCTION_LIST MakeFunctionList() {
    using L = CK_FUNCTION_LIST;
    // Starts with null pointers. A function that is neither named in StubAll nor set below would
    // stay null and crash a caller that uses it, so a new entry has to go into one of the two.
    L l{};
    l.version = {2, 20};
    StubAll(l, &L::C_InitToken, &L::C_GetOperationState, &L::C_SetOperationState, &L::C_CreateObject,
            &L::C_CopyObject, &L::C_DestroyObject, &L::C_GetObjectSize, &L::C_SetAttributeValue,
            &L::C_EncryptInit, &L::C_Encrypt, &L::C_EncryptUpdate, &L::C_EncryptFinal, &L::C_DecryptInit,
            &L::C_Decrypt, &L::C_DecryptUpdate, &L::C_DecryptFinal, &L::C_DigestInit, &L::C_Digest,
            &L::C_DigestUpdate, &L::C_DigestKey, &L::C_DigestFinal, &L::C_SignInit, &L::C_Sign,
            &L::C_SignUpdate, &L::C_SignFinal, &L::C_SignRecoverInit, &L::C_SignRecover, &L::C_VerifyInit,
            &L::C_Verify, &L::C_VerifyUpdate, &L::C_VerifyFinal, &L::C_VerifyRecoverInit, &L::C_VerifyRecover,
            &L::C_DigestEncryptUpdate, &L::C_DecryptDigestUpdate, &L::C_SignEncryptUpdate,
            &L::C_DecryptVerifyUpdate, &L::C_GenerateKey, &L::C_GenerateKeyPair, &L::C_WrapKey,
            &L::C_UnwrapKey, &L::C_DeriveKey, &L::C_SeedRandom, &L::C_GenerateRandom, &L::C_WaitForSlotEvent);
    // The types are checked here by the compiler: a static function whose parameters differ from
    // the PKCS#11 prototype does not fit its entry.
    l.C_Initialize = Initialize;
    l.C_Finalize = Finalize;
    l.C_GetInfo = GetInfo;
    l.C_GetFunctionList = C_GetFunctionList;
    l.C_GetSlotList = GetSlotList;
    l.C_GetSlotInfo = GetSlotInfo;
    l.C_GetTokenInfo = GetTokenInfo;
    l.C_GetMechanismList = GetMechanismList;
    l.C_GetMechanismInfo = GetMechanismInfo;
    l.C_InitPIN = InitPIN;
    l.C_SetPIN = SetPIN;
    l.C_OpenSession = OpenSession;
    l.C_CloseSession = CloseSession;
    l.C_CloseAllSessions = CloseAllSessions;
    l.C_GetSessionInfo = GetSessionInfo;
    l.C_Login = Login;
    l.C_Logout = Logout;
    l.C_GetAttributeValue = GetAttributeValue;
    l.C_FindObjectsInit = FindObjectsInit;
    l.C_FindObjects = FindObjects;
    l.C_FindObjectsFinal = FindObjectsFinal;
    l.C_GetFunctionStatus = GetFunctionStatus;
    l.C_CancelFunction = CancelFunction;
    return l;
}

} // namespace
} // namespace kalvo::gclib
