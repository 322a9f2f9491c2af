// A PKCS#11 module whose answers a test scripts and which records every call with its arguments.
#include "fake_pkcs11.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#ifdef KALVO_FAKE_PKCS11_LINGERING
#include <atomic>
#include <chrono>
#include <thread>
#endif

namespace {

// The test and the module work on this one script: the test reaches it through fake_pkcs11_script,
// sets slots, objects and answers, and later reads back Calls. C_GetFunctionList comes first and
// hands out a table whose entries lead to the functions below. Each of those passes through
// Record, which may hold the call and then logs it, before it picks its answer. C_OpenSession ties
// a handle to a slot, and object search and attribute reads find their objects through that tie.
// C_Finalize drops the sessions but leaves the script and its log in place.
fakep11::Script script;
CK_FUNCTION_LIST functions{};
constexpr CK_SESSION_HANDLE kFirstSession = 100;
// Counts on across C_CloseSession and C_Finalize, so a handle from before is not handed out again
// and a stale one is noticed: the first session is 100, the next 101, even if 100 was closed in
// between.
CK_SESSION_HANDLE nextSession = kFirstSession;

struct Search {
    CK_SESSION_HANDLE Session = 0;
    CK_ULONG Position = 0;
};
Search search;

// Holds the slot's ID and not a pointer, so the test may change script.Slots while a session is
// open; the slot is looked up afresh on each use.
struct OpenSession {
    CK_SESSION_HANDLE Handle;
    CK_SLOT_ID Slot;
};
std::vector<OpenSession> sessions;

// A middleware that never returns: calls of the function named by fake_pkcs11_hang wait here until
// fake_pkcs11_release, on whatever thread made them.
struct Hang {
    std::mutex mutex;
    std::condition_variable released;
    std::string function; // guarded by mutex; empty: none
    // Raised by each release. A waiter leaves when this differs from the value it saw on arrival,
    // so it gets out even if a new hang for the same function is set before it wakes.
    std::uint64_t generation = 0;
    int waiting = 0;
};
Hang hang;

void HangIfAsked(const char* function) {
    std::unique_lock lock(hang.mutex);
    if (hang.function.empty() || hang.function != function) {
        return;
    }
    const std::uint64_t generation = hang.generation;
    ++hang.waiting;
    // The wait gives up the mutex, which lets the release and the count query run meanwhile, and
    // holds it again on return, so the decrement below is guarded too. The predicate sends a
    // spurious wake-up back to waiting.
    hang.released.wait(lock, [generation] { return hang.generation != generation; });
    --hang.waiting;
}

// Waits before it logs, so a hanging call shows up in fake_pkcs11_hanging but not in Calls until
// it is released. The caller fills in the arguments through the returned reference, which must be
// done before another call is recorded, as adding an entry may move the earlier ones.
fakep11::Call& Record(const char* function) {
    HangIfAsked(function);
    script.Calls.push_back({});
    script.Calls.back().Function = function;
    return script.Calls.back();
}

// Uses up the answers from the front and falls back to CKR_OK when none are left. With
// LoginAnswers holding just CKR_PIN_INCORRECT, the first login fails and the second succeeds.
CK_RV Next(std::vector<CK_RV>& answers) {
    if (answers.empty()) {
        return CKR_OK;
    }
    CK_RV rv = answers.front();
    answers.erase(answers.begin());
    return rv;
}

// PKCS#11 text fields are filled with blanks and carry no terminating null. A one-letter label in
// a 32-byte field becomes that letter and 31 blanks; longer text is cut at the field's size.
void Pad(unsigned char* field, std::size_t size, const std::string& text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

fakep11::Slot* FindSlot(CK_SLOT_ID id) {
    for (fakep11::Slot& slot : script.Slots) {
        if (slot.Id == id) {
            return &slot;
        }
    }
    return nullptr;
}

// Null both for a handle that is not open and for an open one whose slot the test has since taken
// out of the script.
fakep11::Slot* SlotOfSession(CK_SESSION_HANDLE handle) {
    for (const OpenSession& s : sessions) {
        if (s.Handle == handle) {
            return FindSlot(s.Slot);
        }
    }
    return nullptr;
}

// Keeps a null PIN apart from an empty one: for null, the text stays as it was and only the flag
// and the given length are recorded. The text is copied by length, since a PKCS#11 PIN is not
// null-terminated.
void TakePin(CK_UTF8CHAR_PTR pin, CK_ULONG length, bool& isNull, CK_ULONG& outLength, std::string& text) {
    isNull = pin == nullptr;
    outLength = length;
    if (pin != nullptr) {
        text.assign(reinterpret_cast<const char*>(pin), length);
    }
}

#ifdef KALVO_FAKE_PKCS11_LINGERING
// A middleware that starts a thread of its own and keeps it after C_Finalize, as some keep a reader monitor:
// the thread runs this library's code for as long as the process lives.
std::atomic<unsigned long> lingeringTicks{0};

// The once-flag keeps repeated C_Initialize calls from starting more threads. The thread is
// detached, so nothing waits for its endless loop.
void StartLingeringThread() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lingeringTicks.fetch_add(1, std::memory_order_relaxed);
            }
        }).detach();
    });
}
#endif

CK_RV Initialize(CK_VOID_PTR args) {
#ifdef KALVO_FAKE_PKCS11_LINGERING
    StartLingeringThread();
#endif
    fakep11::Call& call = Record("C_Initialize");
    call.ArgsNull = args == nullptr;
    if (args != nullptr) {
        auto* init = static_cast<CK_C_INITIALIZE_ARGS*>(args);
        call.Flags = init->flags;
        // Counts as given only when all four are there; a partial set is recorded as no callbacks
        // and is not called.
        call.Callbacks = init->CreateMutex != nullptr && init->DestroyMutex != nullptr &&
                         init->LockMutex != nullptr && init->UnlockMutex != nullptr;
        if (call.Callbacks) {
            // Exercise the callbacks the caller gave, as a threaded module would.
            void* mutex = nullptr;
            if (init->CreateMutex(&mutex) != CKR_OK || init->LockMutex(mutex) != CKR_OK ||
                init->UnlockMutex(mutex) != CKR_OK || init->DestroyMutex(mutex) != CKR_OK) {
                // Returns before Next, so a failing callback uses up no scripted answer and leaves
                // InitializedCount alone.
                return CKR_GENERAL_ERROR;
            }
        }
    }
    CK_RV rv = Next(script.InitializeAnswers);
    if (rv == CKR_OK) {
        ++script.InitializedCount;
    }
    return rv;
}

CK_RV Finalize(CK_VOID_PTR) {
    Record("C_Finalize");
    --script.InitializedCount;
    sessions.clear();
    return CKR_OK;
}

CK_RV GetInfo(CK_INFO_PTR info) {
    Record("C_GetInfo");
    *info = CK_INFO{};
    info->cryptokiVersion.major = script.CryptokiMajor;
    info->cryptokiVersion.minor = 40;
    return CKR_OK;
}

// Serves the usual two-step query: a null list asks for the count, a second call fills the list.
// The token-present argument is ignored, so slots without a token are listed too. The two claims
// let a script misstate the count: with two slots and SlotFillClaim 5, two IDs are written and
// five are reported.
CK_RV GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    fakep11::Call& call = Record("C_GetSlotList");
    call.ArgsNull = list == nullptr;
    if (script.GetSlotListRv != CKR_OK) {
        return script.GetSlotListRv;
    }
    if (list != nullptr) {
        // On entry the count is the room in the caller's list. When that is too small, neither the
        // list nor the count is changed.
        if (*count < script.Slots.size()) {
            return CKR_BUFFER_TOO_SMALL;
        }
        for (std::size_t i = 0; i < script.Slots.size(); ++i) {
            list[i] = script.Slots[i].Id;
        }
        *count =
            script.SlotFillClaim != 0 ? script.SlotFillClaim : static_cast<CK_ULONG>(script.Slots.size());
        return CKR_OK;
    }
    *count = script.SlotCountClaim != 0 ? script.SlotCountClaim : static_cast<CK_ULONG>(script.Slots.size());
    return CKR_OK;
}

CK_RV GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
    Record("C_GetSlotInfo").Slot = id;
    fakep11::Slot* slot = FindSlot(id);
    if (slot == nullptr) {
        return CKR_SLOT_ID_INVALID;
    }
    *info = CK_SLOT_INFO{};
    Pad(info->slotDescription, sizeof info->slotDescription, slot->Description);
    // The scripted result comes after the record is filled, so a failing answer still leaves the
    // description in it, unlike C_GetTokenInfo, which fails before touching the record.
    return slot->SlotInfoRv;
}

CK_RV GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
    Record("C_GetTokenInfo").Slot = id;
    fakep11::Slot* slot = FindSlot(id);
    if (slot == nullptr) {
        return CKR_SLOT_ID_INVALID;
    }
    if (slot->TokenInfoRv != CKR_OK) {
        return slot->TokenInfoRv;
    }
    *info = CK_TOKEN_INFO{};
    Pad(info->label, sizeof info->label, slot->Label);
    Pad(info->manufacturerID, sizeof info->manufacturerID, "Kalvo tests");
    Pad(info->model, sizeof info->model, slot->Model);
    Pad(info->serialNumber, sizeof info->serialNumber, slot->SerialNumber);
    info->flags = slot->TokenFlags;
    return CKR_OK;
}

CK_RV OpenSessionFn(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    fakep11::Call& call = Record("C_OpenSession");
    call.Slot = id;
    call.Flags = flags;
    // A scripted failure wins over the slot check. On either failure no handle is used up and the
    // logged call keeps its default session.
    if (script.OpenSessionRv != CKR_OK) {
        return script.OpenSessionRv;
    }
    if (FindSlot(id) == nullptr) {
        return CKR_SLOT_ID_INVALID;
    }
    *session = nextSession++;
    sessions.push_back({*session, id});
    call.Session = *session;
    return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
    Record("C_CloseSession").Session = session;
    auto before = sessions.size();
    std::erase_if(sessions, [session](const OpenSession& s) { return s.Handle == session; });
    // The list shrinks only if the handle was open, so closing the same session twice gives
    // CKR_SESSION_HANDLE_INVALID the second time.
    return sessions.size() < before ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    Record("C_GetSessionInfo").Session = session;
    *info = CK_SESSION_INFO{};
    return script.GetSessionInfoRv;
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    fakep11::Call& call = Record("C_Login");
    call.Session = session;
    call.UserType = userType;
    // Recorded before any verdict, so refused PINs appear in Calls as well. A refusal through the
    // environment variable returns ahead of Next and leaves LoginAnswers untouched.
    TakePin(pin, length, call.PinNull, call.PinLength, call.Pin);
    // A program run as a child process: KALVO_FAKE_PKCS11_PIN makes every other PIN a wrong one.
    if (const char* right = std::getenv("KALVO_FAKE_PKCS11_PIN"); right != nullptr && call.Pin != right) {
        return CKR_PIN_INCORRECT;
    }
    return Next(script.LoginAnswers);
}

CK_RV InitPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    fakep11::Call& call = Record("C_InitPIN");
    call.Session = session;
    TakePin(pin, length, call.PinNull, call.PinLength, call.Pin);
    return script.InitPinRv;
}

CK_RV SetPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
             CK_ULONG newLength) {
    fakep11::Call& call = Record("C_SetPIN");
    call.Session = session;
    // The old PIN goes into the same fields that C_Login and C_InitPIN use; the new one has fields
    // of its own.
    TakePin(oldPin, oldLength, call.PinNull, call.PinLength, call.Pin);
    TakePin(newPin, newLength, call.NewPinNull, call.NewPinLength, call.NewPin);
    return script.SetPinRv;
}

// The template is only checked for null and does not filter: a search returns all objects of the
// session's slot. There is one search position for the whole module, so a successful start, from
// whichever session, begins again at the first object; a failed one leaves the position as it was.
CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG) {
    fakep11::Call& call = Record("C_FindObjectsInit");
    call.Session = session;
    call.ArgsNull = templ == nullptr;
    CK_RV rv = Next(script.FindObjectsInitAnswers);
    if (rv == CKR_OK) {
        search = {session, 0};
    }
    return rv;
}

// Continues where the last call stopped. With three objects and max 2, the calls give handles 1
// and 2, then 3, then a count of 0, which ends the caller's loop. FindObjectsEndless removes that
// end and gives handles beyond the real objects.
CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR handles, CK_ULONG max, CK_ULONG_PTR count) {
    fakep11::Call& call = Record("C_FindObjects");
    call.Session = session;
    if (script.FindObjectsRv != CKR_OK) {
        return script.FindObjectsRv;
    }
    fakep11::Slot* slot = SlotOfSession(session);
    *count = 0;
    while (slot != nullptr && *count < max &&
           (script.FindObjectsEndless || search.Position < slot->Objects.size())) {
        // Handles are positions + 1, so that 0 (CK_INVALID_HANDLE) is never handed out.
        handles[(*count)++] = ++search.Position;
    }
    // Overrides the reported count only; no further handles are written. The log gets the claimed
    // number.
    if (script.FindObjectsClaim != 0) {
        *count = script.FindObjectsClaim;
    }
    call.Count = *count;
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
    Record("C_FindObjectsFinal").Session = session;
    return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
    fakep11::Call& call = Record("C_GetAttributeValue");
    call.Session = session;
    // Only the first attribute's type is logged, however many are asked for.
    call.Attribute = count > 0 ? attributes[0].type : 0;
    fakep11::Slot* slot = SlotOfSession(session);
    // Handles start at 1, so handle 1 is Objects[0] and the largest valid one equals the number of
    // objects.
    if (slot == nullptr || object == 0 || object > slot->Objects.size()) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    const fakep11::Object& o = slot->Objects[object - 1];
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = attributes[i];
        std::vector<std::uint8_t> bytes;
        // Writes the number lowest byte first in a size the script may choose: 0x0102 in four
        // bytes becomes 02 01 00 00. Bytes past the width of CK_ULONG are zero, as shifting that
        // far would be undefined.
        auto ulong = [&bytes](CK_ULONG v, CK_ULONG size) {
            for (CK_ULONG b = 0; b < size; ++b) {
                bytes.push_back(static_cast<std::uint8_t>(b < sizeof v ? (v >> (8 * b)) & 0xFF : 0));
            }
        };
        switch (a.type) {
        case CKA_CLASS:
            ulong(o.Class, o.ClassSize);
            break;
        case CKA_CERTIFICATE_TYPE:
            ulong(o.CertificateType, sizeof(CK_ULONG));
            break;
        case CKA_VALUE:
            if (o.ValueRv != CKR_OK) {
                return o.ValueRv;
            }
            bytes = o.Value;
            break;
        default:
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            // Ends the whole call, so attributes after an unsupported one are not answered, while
            // those before it already are.
            return CKR_ATTRIBUTE_TYPE_INVALID;
        }
        // Answers a size query with a false length, so a caller can be led to allocate more or
        // less than the value needs.
        if (a.type == CKA_VALUE && a.pValue == nullptr && o.ClaimedValueLength != 0) {
            a.ulValueLen = o.ClaimedValueLength;
            continue;
        }
        if (a.type == CKA_VALUE && a.pValue != nullptr && o.ClaimedFilledLength != 0) {
            // Copies no more than the caller's buffer or the value holds, whatever length is
            // claimed next: a 10-byte value with a claim of 20 writes 10 bytes at most and reports
            // 20.
            std::memcpy(a.pValue, bytes.data(), std::min<std::size_t>(a.ulValueLen, bytes.size()));
            a.ulValueLen = o.ClaimedFilledLength;
            continue;
        }
        if (a.pValue != nullptr) {
            if (a.ulValueLen < bytes.size()) {
                return CKR_BUFFER_TOO_SMALL;
            }
            std::memcpy(a.pValue, bytes.data(), bytes.size());
        }
        // Reached by size queries and by fills alike, so both report the true length.
        a.ulValueLen = static_cast<CK_ULONG>(bytes.size());
    }
    return CKR_OK;
}

// Every entry the fake fills, by name, so that a script can leave any of them null.
void LeaveOut(const std::string& name) {
    struct Entry {
        const char* Name;
        void (*Clear)();
    };
    // The lambdas capture nothing, which lets them be stored as plain function pointers; they
    // reach the table because it is a global.
    static constexpr Entry kEntries[] = {
        {"C_Initialize", [] { functions.C_Initialize = nullptr; }},
        {"C_Finalize", [] { functions.C_Finalize = nullptr; }},
        {"C_GetInfo", [] { functions.C_GetInfo = nullptr; }},
        {"C_GetSlotList", [] { functions.C_GetSlotList = nullptr; }},
        {"C_GetSlotInfo", [] { functions.C_GetSlotInfo = nullptr; }},
        {"C_GetTokenInfo", [] { functions.C_GetTokenInfo = nullptr; }},
        {"C_OpenSession", [] { functions.C_OpenSession = nullptr; }},
        {"C_CloseSession", [] { functions.C_CloseSession = nullptr; }},
        {"C_GetSessionInfo", [] { functions.C_GetSessionInfo = nullptr; }},
        {"C_Login", [] { functions.C_Login = nullptr; }},
        {"C_InitPIN", [] { functions.C_InitPIN = nullptr; }},
        {"C_SetPIN", [] { functions.C_SetPIN = nullptr; }},
        {"C_FindObjectsInit", [] { functions.C_FindObjectsInit = nullptr; }},
        {"C_FindObjects", [] { functions.C_FindObjects = nullptr; }},
        {"C_FindObjectsFinal", [] { functions.C_FindObjectsFinal = nullptr; }},
        {"C_GetAttributeValue", [] { functions.C_GetAttributeValue = nullptr; }},
    };
    for (const Entry& entry : kEntries) {
        if (name == entry.Name) {
            entry.Clear();
            return;
        }
    }
    std::abort(); // a test naming an entry the fake does not fill is wrong
}

} // namespace

extern "C" {

// Exported under its plain C name, so a test that loads the module at run time can look it up and
// share the module's own script.
__attribute__((visibility("default"))) fakep11::Script* fake_pkcs11_script() {
    return &script;
}

__attribute__((visibility("default"))) void fake_pkcs11_hang(const char* function) {
    std::lock_guard lock(hang.mutex);
    // Null or an empty name stops further calls from being held. Those already waiting stay until
    // fake_pkcs11_release.
    hang.function = function != nullptr ? function : "";
}

__attribute__((visibility("default"))) void fake_pkcs11_release() {
    {
        std::lock_guard lock(hang.mutex);
        // The name is cleared under the same lock that raises the generation; otherwise a call
        // arriving in between would take the new generation and wait for another release.
        hang.function.clear();
        ++hang.generation;
    }
    hang.released.notify_all();
}

__attribute__((visibility("default"))) int fake_pkcs11_hanging() {
    std::lock_guard lock(hang.mutex);
    // Lets a test wait until its call is really held before it goes on.
    return hang.waiting;
}

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    Record("C_GetFunctionList");
    // A program run as a child process cannot be scripted in memory: KALVO_FAKE_PKCS11_LABELS="A,,B" gives it
    // slots with those token labels, an empty label being a slot without a token.
    if (const char* labels = std::getenv("KALVO_FAKE_PKCS11_LABELS");
        labels != nullptr && script.Slots.empty()) {
        // Done only while there are no slots, so a second C_GetFunctionList does not add them
        // again. "A,,B" gives slot 1 with label A, slot 2 without a token and slot 3 with label B.
        // The last label has no comma after it, which ends the loop.
        std::string rest = labels;
        for (CK_SLOT_ID id = 1;; ++id) {
            const std::size_t comma = rest.find(',');
            fakep11::Slot slot;
            slot.Id = id;
            slot.Label = rest.substr(0, comma);
            slot.TokenInfoRv = slot.Label.empty() ? CKR_TOKEN_NOT_PRESENT : CKR_OK;
            script.Slots.push_back(slot);
            if (comma == std::string::npos) {
                break;
            }
            rest.erase(0, comma + 1);
        }
    }
    if (script.GetFunctionListRv != CKR_OK) {
        return script.GetFunctionListRv;
    }
    // The table is filled anew on each call, so an entry left out earlier is back once the script
    // no longer names it. The removals therefore have to come after this.
    functions.version = {2, 40};
    functions.C_Initialize = Initialize;
    functions.C_Finalize = Finalize;
    functions.C_GetInfo = GetInfo;
    functions.C_GetFunctionList = C_GetFunctionList;
    functions.C_GetSlotList = GetSlotList;
    functions.C_GetSlotInfo = GetSlotInfo;
    functions.C_GetTokenInfo = GetTokenInfo;
    functions.C_OpenSession = OpenSessionFn;
    functions.C_CloseSession = CloseSession;
    functions.C_GetSessionInfo = GetSessionInfo;
    functions.C_Login = Login;
    functions.C_InitPIN = InitPin;
    functions.C_SetPIN = SetPin;
    functions.C_FindObjectsInit = FindObjectsInit;
    functions.C_FindObjects = FindObjects;
    functions.C_FindObjectsFinal = FindObjectsFinal;
    functions.C_GetAttributeValue = GetAttributeValue;
    // KALVO_FAKE_PKCS11_MISSING="C_Login,C_Finalize" does the same for a program run as a child process.
    std::vector<std::string> missing = script.MissingFunctions;
    if (const char* names = std::getenv("KALVO_FAKE_PKCS11_MISSING"); names != nullptr) {
        for (std::string rest = names; !rest.empty();) {
            const std::size_t comma = rest.find(',');
            missing.push_back(rest.substr(0, comma));
            // Takes the name and its comma off together; after the last name the rest is empty and
            // the loop ends. A trailing comma thus adds no empty name, which LeaveOut would abort
            // on.
            rest.erase(0, comma == std::string::npos ? rest.size() : comma + 1);
        }
    }
    for (const std::string& name : missing) {
        LeaveOut(name);
    }
    *list = &functions;
    return CKR_OK;
}

} // extern "C"
