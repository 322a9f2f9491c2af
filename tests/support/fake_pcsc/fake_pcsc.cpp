// A scripted fake of pcsc-lite: readers with card states, APDUs answered from a script, forced results, a
// call log.
#include "fake_pcsc.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace fakepcsc {
namespace {

// Plays the PC/SC service for tests: control functions in namespace fakepcsc set up readers, cards
// and answers, and the extern "C" SCard functions answer from that setup. Both sides share one
// State behind one mutex, and each SCard function records its call before it decides on an answer.
// Most then give a forced result if one is set, next check the context or handle, and only then
// look at the reader. Calls that wait do so on one condition variable, which gives up the mutex so
// that another thread can change the state and wake them. Attach a reader with AddReader before
// configuring it, since the setters create a missing record without listing it.
struct ScriptedApdu {
    Bytes command;
    Bytes response;
    LONG result;
    bool removeAfter;
};

// One slot and what is in it. Attributes, control answers and the script belong to the slot, not
// the card, so they survive RemoveCard and go only with RemoveReader or Reset.
struct Reader {
    DWORD flags = SCARD_STATE_EMPTY;
    Bytes atr;
    DWORD protocol = SCARD_PROTOCOL_T0;
    std::map<DWORD, Bytes> attributes;
    std::map<DWORD, Bytes> control;
    std::deque<ScriptedApdu> script;
    unsigned changes =
        0; // bumped on every change of the slot, reported in the upper 16 bits of the event state
};

struct Connection {
    std::string reader;
    SCARDCONTEXT context;
    // Set once the card or reader under this connection has gone, and never cleared. The handle
    // stays known, so calls can answer SCARD_W_REMOVED_CARD instead of an invalid handle; a new
    // card needs a new connection.
    bool stale = false;
};

struct Forced {
    LONG code;
    int times;
};

// Everything the fake knows, guarded by the mutex. Code that alters what a waiting call looks at
// must also notify `changed`, or that call sleeps on until its timeout or the next notification.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = true;
    std::vector<std::string> order; // readers in the order they were attached
    std::map<std::string, Reader> readers;
    // Counts attach and detach calls; this is how a wait on the PnP pseudo-reader notices that the
    // list changed.
    unsigned listGeneration = 0;
    bool pnpOnlyWhileWaiting = false;
    std::set<SCARDCONTEXT> live;
    std::map<SCARDCONTEXT, int>
        dead; // contexts from before a restart: first answer COMM_ERROR, then NO_SERVICE
    // Cancels not yet consumed. One that arrives when no wait is running stays here and ends that
    // context's next wait at once.
    std::set<SCARDCONTEXT> cancelled;
    std::map<SCARDHANDLE, Connection> connections;
    // Keyed by export name, so there is one forced result per export and a later ForceResult
    // replaces the earlier one.
    std::map<std::string, Forced> forced;
    std::set<std::string> blocked;
    // Calls now held in WaitWhileBlocked. Reset leaves it alone because each held call takes
    // itself off the count when it wakes.
    std::size_t waiting = 0;
    std::vector<Call> calls;
    std::vector<std::string> unexpected;
    // Context and handle numbers keep rising, even across Reset, so a value left over from an
    // earlier test does not match a new one.
    SCARDCONTEXT nextContext = 0x1000;
    SCARDHANDLE nextHandle = 0x2000;
};

// The single instance is built on first use, which the language makes thread-safe. Its mutex is
// not recursive: a function that holds the lock must not call a control function that takes it.
State& S() {
    static State s;
    return s;
}

// Compares without regard to case. Only SCardGetStatusChange uses it, and that can be compiled
// out, hence maybe_unused.
[[maybe_unused]] bool IsPnp(const char* name) {
    static const char kPnp[] = "\\\\?PnP?\\Notification";
    // Equal lengths are established first, so the loop below can index both strings up to the
    // terminator of kPnp.
    if (name == nullptr || std::strlen(name) != std::strlen(kPnp))
        return false;
    for (std::size_t i = 0; kPnp[i] != 0; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) !=
            std::tolower(static_cast<unsigned char>(kPnp[i])))
            return false;
    return true;
}

// Must be called with the lock held. True (and *out set) when the export's next answer is forced.
bool TakeForced(State& s, const std::string& fn, LONG* out) {
    auto it = s.forced.find(fn);
    if (it == s.forced.end())
        return false;
    *out = it->second.code;
    // With times 2 the first call leaves 1 and the second reaches 0 and drops the entry. Zero or a
    // negative count is never decremented, so it stays until ClearForced or Reset.
    if (it->second.times > 0 && --it->second.times == 0)
        s.forced.erase(it);
    return true;
}

// Needs the lock, and is not a pure query: asking about a dead context uses up its one
// SCARD_F_COMM_ERROR. Call it once per decision.
LONG CheckContext(State& s, SCARDCONTEXT ctx) {
    if (s.live.count(ctx) != 0)
        return s.running ? SCARD_S_SUCCESS : SCARD_E_NO_SERVICE;
    auto d = s.dead.find(ctx);
    // The post-increment tests the old count: 0 gives SCARD_F_COMM_ERROR, 1 and above give
    // SCARD_E_NO_SERVICE.
    if (d != s.dead.end())
        return d->second++ == 0 ? SCARD_F_COMM_ERROR : SCARD_E_NO_SERVICE;
    return SCARD_E_INVALID_HANDLE;
}

// Sets *out only on success, so callers start with a null pointer and test it before logging the
// reader name. The pointer goes into the map and holds only while the lock is kept and the entry
// is not erased. Staleness is left to the caller.
LONG CheckHandle(State& s, SCARDHANDLE h, Connection** out) {
    auto it = s.connections.find(h);
    if (it == s.connections.end())
        return SCARD_E_INVALID_HANDLE;
    if (!s.running)
        return SCARD_E_NO_SERVICE;
    *out = &it->second;
    return SCARD_S_SUCCESS;
}

// Needs the lock. The meaning of a, b and c depends on the export; c carries the context or handle
// where the call has one.
void Log(State& s, const char* fn, std::string reader = {}, std::uint64_t a = 0, std::uint64_t b = 0,
         std::uint64_t c = 0, Bytes data = {}) {
    s.calls.push_back(Call{fn, std::move(reader), a, b, c, std::move(data)});
}

// Holds a call of a blocked export, without the lock, until it is released.
void WaitWhileBlocked(State& s, std::unique_lock<std::mutex>& lock, const std::string& fn) {
    if (s.blocked.count(fn) == 0)
        return;
    ++s.waiting;
    s.changed.notify_all();
    // The wait drops the lock, so anything read from the state before it may be out of date. The
    // predicate keeps the call held when the notification was about something else.
    s.changed.wait(lock, [&] { return s.blocked.count(fn) == 0; });
    --s.waiting;
}

// Needs the lock. The count makes a card pulled and put back visible even though the flags end up
// the same.
void Touch(State& s, Reader& r) {
    ++r.changes;
    s.changed.notify_all();
}

} // namespace

// Skips anything that is not a hex digit, so "00 A4:04" gives 00 A4 04. An odd last digit is
// dropped: "A4 0" gives just A4. In a "0x" prefix the 0 would count as a digit.
Bytes Hex(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Also frees held and waiting calls. They resume against the emptied state, so their old handles
// and contexts are unknown by then, and a held call logs itself into the new log.
void Reset() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.running = true;
    s.order.clear();
    s.readers.clear();
    s.listGeneration = 0;
    s.pnpOnlyWhileWaiting = false;
    s.live.clear();
    s.dead.clear();
    s.cancelled.clear();
    s.connections.clear();
    s.forced.clear();
    s.blocked.clear();
    s.calls.clear();
    s.unexpected.clear();
    s.changed.notify_all();
}

void SetServiceRunning(bool running) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.running = running;
    s.changed.notify_all();
}

// Connections vanish with their contexts, so an old card handle answers SCARD_E_INVALID_HANDLE. A
// status wait in progress wakes and takes the context's first, SCARD_F_COMM_ERROR answer.
void KillContexts() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    for (SCARDCONTEXT c : s.live)
        s.dead[c] = 0;
    s.live.clear();
    s.connections.clear();
    s.changed.notify_all();
}

void AddReader(const std::string& name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // A name that is already attached keeps its card and script, and does not get a second place
    // in the order.
    if (s.readers.count(name) == 0) {
        s.readers[name] = Reader{};
        s.order.push_back(name);
    }
    ++s.listGeneration;
    s.changed.notify_all();
}

void RemoveReader(const std::string& name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.readers.erase(name);
    s.order.erase(std::remove(s.order.begin(), s.order.end(), name), s.order.end());
    // Connections are marked, not erased: the caller still owns the handle and has to disconnect
    // it or release its context.
    for (auto& [h, c] : s.connections)
        if (c.reader == name)
            c.stale = true;
    ++s.listGeneration;
    s.changed.notify_all();
}

void SetCard(const std::string& reader, DWORD stateFlags, const Bytes& atr) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Reader& r = s.readers[reader];
    r.flags = stateFlags;
    r.atr = atr;
    // Only flags without SCARD_STATE_PRESENT make connections stale. To swap cards, remove the
    // first one before inserting the next; setting a new ATR directly leaves old connections
    // usable.
    if (!(stateFlags & SCARD_STATE_PRESENT))
        for (auto& [h, c] : s.connections)
            if (c.reader == reader)
                c.stale = true;
    Touch(s, r);
}

void InsertCard(const std::string& reader, const std::string& atrHex) {
    SetCard(reader, SCARD_STATE_PRESENT | SCARD_STATE_INUSE, Hex(atrHex));
}

void RemoveCard(const std::string& reader) {
    SetCard(reader, SCARD_STATE_EMPTY, {});
}

void SetProtocol(const std::string& reader, DWORD activeProtocol) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.readers[reader].protocol = activeProtocol;
}

void SetAttribute(const std::string& reader, DWORD attrId, const Bytes& value) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.readers[reader].attributes[attrId] = value;
}

void SetControlAnswer(const std::string& reader, DWORD controlCode, const Bytes& answer) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.readers[reader].control[controlCode] = answer;
}

// Steps queue up per reader and must be used in the order they were added.
void ExpectApdu(const std::string& reader, const std::string& commandHex, const std::string& responseHex,
                LONG result, bool afterRemoveCard) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.readers[reader].script.push_back(
        ScriptedApdu{Hex(commandHex), Hex(responseHex), result, afterRemoveCard});
}

void ForceResult(const std::string& fn, LONG code, int times) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.forced[fn] = Forced{code, times};
}

void ClearForced(const std::string& fn) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.forced.erase(fn);
}

void SetPnPReportsOnlyWhileWaiting(bool on) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.pnpOnlyWhileWaiting = on;
}

void BlockCalls(const std::string& fn) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.blocked.insert(fn);
}

// Lifts the block from all exports at once. BlockedCalls may stay above zero for a moment, until
// the woken threads have run.
void ReleaseBlocked() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.blocked.clear();
    s.changed.notify_all();
}

std::size_t BlockedCalls() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.waiting;
}

std::vector<Call> Calls() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

// Works on the copy that Calls returns and takes no lock itself, since Calls already locks the
// mutex.
std::vector<Call> CallsOf(const std::string& fn) {
    std::vector<Call> out;
    for (auto& c : Calls())
        if (c.fn == fn)
            out.push_back(c);
    return out;
}

void ClearCalls() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
}

std::vector<std::string> Unexpected() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.unexpected;
}

// Zero after a test means that the whole script was used; an unknown reader also gives zero.
std::size_t PendingApdus(const std::string& reader) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.readers.find(reader);
    return it == s.readers.end() ? 0 : it->second.script.size();
}

std::size_t OpenConnections() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.connections.size();
}

std::size_t LiveContexts() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.live.size();
}

} // namespace fakepcsc

using namespace fakepcsc;

// Returns from the export that uses it, and expects a local `s` with the lock held. Placed after
// Log so forced calls are recorded too, and before CheckContext so a forced answer does not use up
// a dead context's first error.
#define FAKE_FORCED(name)                                                                                    \
    do {                                                                                                     \
        LONG forcedCode = 0;                                                                                 \
        if (TakeForced(s, name, &forcedCode))                                                                \
            return forcedCode;                                                                               \
    } while (false)

extern "C" {

LONG SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Log(s, "SCardEstablishContext", {}, dwScope);
    FAKE_FORCED("SCardEstablishContext");
    if (!s.running)
        return SCARD_E_NO_SERVICE;
    *phContext = s.nextContext++;
    s.live.insert(*phContext);
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT hContext) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Log(s, "SCardReleaseContext", {}, 0, 0, hContext);
    FAKE_FORCED("SCardReleaseContext");
    // A dead context can be released once, with SCARD_E_NO_SERVICE; after that it is unknown. A
    // live one can be released even while the service is stopped.
    if (s.live.erase(hContext) == 0)
        return s.dead.erase(hContext) ? SCARD_E_NO_SERVICE : SCARD_E_INVALID_HANDLE;
    for (auto it = s.connections.begin(); it != s.connections.end();)
        it = it->second.context == hContext ? s.connections.erase(it) : std::next(it);
    s.cancelled.erase(hContext);
    // Wakes a status wait on this context, which then finds it unknown and returns
    // SCARD_E_INVALID_HANDLE.
    s.changed.notify_all();
    return SCARD_S_SUCCESS;
}

LONG SCardIsValidContext(SCARDCONTEXT hContext) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Log(s, "SCardIsValidContext", {}, 0, 0, hContext);
    return CheckContext(s, hContext);
}

LONG SCardCancel(SCARDCONTEXT hContext) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Log(s, "SCardCancel", {}, 0, 0, hContext);
    FAKE_FORCED("SCardCancel");
    const LONG r = CheckContext(s, hContext);
    if (r == SCARD_S_SUCCESS) {
        s.cancelled.insert(hContext);
        s.changed.notify_all();
    }
    return r;
}

LONG SCardListReaders(SCARDCONTEXT hContext, LPCSTR, LPSTR mszReaders, LPDWORD pcchReaders) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Log(s, "SCardListReaders", {}, mszReaders != nullptr, 0, hContext);
    FAKE_FORCED("SCardListReaders");
    if (const LONG r = CheckContext(s, hContext); r != SCARD_S_SUCCESS)
        return r;
    if (s.order.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    // Builds a multi-string: each name with its terminator, then one more. Readers "AB" and "C"
    // take 3 + 2 + 1 = 6 characters, and that full count is what the caller gets.
    std::string multi;
    for (auto& name : s.order)
        multi += name + '\0';
    multi += '\0';
    if (mszReaders == nullptr) {
        *pcchReaders = static_cast<DWORD>(multi.size());
        return SCARD_S_SUCCESS;
    }
    if (*pcchReaders < multi.size()) {
        *pcchReaders = static_cast<DWORD>(multi.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(mszReaders, multi.data(), multi.size());
    *pcchReaders = static_cast<DWORD>(multi.size());
    return SCARD_S_SUCCESS;
}

LONG SCardListReaderGroups(SCARDCONTEXT hContext, LPSTR, LPDWORD) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Log(s, "SCardListReaderGroups", {}, 0, 0, hContext);
    return SCARD_E_UNSUPPORTED_FEATURE;
}

LONG SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Log(s, "SCardFreeMemory", {}, 0, 0, hContext);
    return SCARD_S_SUCCESS;
}

#ifndef FAKE_PCSC_OMIT_GETSTATUSCHANGE
// Each pass checks the context, then a cancel, then all the states, and sleeps only if nothing
// differs. Forced results are looked at only on entry, so setting one does not end a wait in
// progress.
LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATE* states, DWORD count) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    Log(s, "SCardGetStatusChange", count > 0 && states[0].szReader ? states[0].szReader : "", dwTimeout, 0,
        hContext);
    FAKE_FORCED("SCardGetStatusChange");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeout);
    // The starting point for the waiting-only PnP mode: list changes from before this call do not
    // count.
    const unsigned generationAtCall = s.listGeneration;
    for (;;) {
        if (const LONG r = CheckContext(s, hContext); r != SCARD_S_SUCCESS)
            return r;
        // Erasing consumes the cancel, so one SCardCancel ends one wait.
        if (s.cancelled.erase(hContext))
            return SCARD_E_CANCELLED;
        bool anyChange = false;
        for (DWORD i = 0; i < count; ++i) {
            SCARD_READERSTATE& st = states[i];
            DWORD ev = 0;
            // This mode writes the event state only when the list has changed, and then as the
            // bare SCARD_STATE_CHANGED flag.
            if (IsPnp(st.szReader) && s.pnpOnlyWhileWaiting) {
                if (s.listGeneration != generationAtCall) {
                    st.dwEventState = SCARD_STATE_CHANGED;
                    anyChange = true;
                }
                continue;
            }
            if (IsPnp(st.szReader)) {
                ev = (s.listGeneration & 0xFFFFU) << 16;
            } else {
                auto it = s.readers.find(st.szReader ? st.szReader : "");
                if (it == s.readers.end()) {
                    ev = SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE;
                    st.cbAtr = 0;
                } else {
                    ev = it->second.flags | ((it->second.changes & 0xFFFFU) << 16);
                    // Copies no more than the record's ATR field can hold, and reports the
                    // shortened length.
                    const std::size_t n = std::min<std::size_t>(it->second.atr.size(), sizeof(st.rgbAtr));
                    std::copy_n(it->second.atr.begin(), n, st.rgbAtr);
                    st.cbAtr = static_cast<DWORD>(n);
                }
            }
            // The caller may pass back the last event state as it came, so the changed flag is
            // masked off first. Present (0x20) and in use (0x100) with one change gives 0x10120,
            // reported as 0x10122; passed back, it matches again and the call waits.
            // SCARD_STATE_UNAWARE gets an immediate answer.
            if (st.dwCurrentState == SCARD_STATE_UNAWARE ||
                (st.dwCurrentState & ~SCARD_STATE_CHANGED) != ev) {
                ev |= SCARD_STATE_CHANGED;
                anyChange = true;
            }
            st.dwEventState = ev;
        }
        if (anyChange)
            return SCARD_S_SUCCESS;
        // Tested after the scan, so a change that arrives right at the deadline is still reported.
        // A timeout of 0 makes one pass and returns.
        if (dwTimeout != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return SCARD_E_TIMEOUT;
        // Any notification or spurious wake-up just starts another pass; the deadline is fixed at
        // entry, so it is not extended.
        if (dwTimeout == INFINITE)
            s.changed.wait(lock);
        else
            s.changed.wait_until(lock, deadline);
    }
}
#endif

LONG SCardConnect(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                  LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    WaitWhileBlocked(s, lock, "SCardConnect");
    const std::string name = szReader ? szReader : "";
    Log(s, "SCardConnect", name, dwShareMode, dwPreferredProtocols, hContext);
    FAKE_FORCED("SCardConnect");
    if (const LONG r = CheckContext(s, hContext); r != SCARD_S_SUCCESS)
        return r;
    auto it = s.readers.find(name);
    if (it == s.readers.end())
        return SCARD_E_UNKNOWN_READER;
    DWORD active = 0;
    // A direct connection needs no card and reports protocol 0. Otherwise the order of the tests
    // decides the answer: an absent card comes before a mute one, and a mute one before an
    // exclusive one.
    if (dwShareMode != SCARD_SHARE_DIRECT) {
        if (!(it->second.flags & SCARD_STATE_PRESENT))
            return SCARD_E_NO_SMARTCARD;
        if (it->second.flags & SCARD_STATE_MUTE)
            return SCARD_W_UNRESPONSIVE_CARD;
        if (it->second.flags & SCARD_STATE_EXCLUSIVE)
            return SCARD_E_SHARING_VIOLATION;
        active = it->second.protocol;
    }
    *phCard = s.nextHandle++;
    *pdwActiveProtocol = active;
    s.connections[*phCard] = Connection{name, hContext};
    return SCARD_S_SUCCESS;
}

LONG SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols, DWORD dwInitialization,
                    LPDWORD pdwActiveProtocol) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Connection* c = nullptr;
    // The handle is checked before logging to get the reader name, but the result is held back so
    // that the call is recorded and a forced answer can win.
    const LONG r = CheckHandle(s, hCard, &c);
    // Packs two values into the last field: initialization 1 on handle 0x2000 is logged as
    // 0x100002000.
    Log(s, "SCardReconnect", c ? c->reader : "", dwShareMode, dwPreferredProtocols,
        (static_cast<std::uint64_t>(dwInitialization) << 32) | hCard);
    FAKE_FORCED("SCardReconnect");
    if (r != SCARD_S_SUCCESS)
        return r;
    *pdwActiveProtocol = s.readers[c->reader].protocol;
    return SCARD_S_SUCCESS;
}

// Does not ask whether the service is running, so a handle can be closed while it is stopped. A
// forced result leaves the connection open, and OpenConnections still counts it.
LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.connections.find(hCard);
    Log(s, "SCardDisconnect", it != s.connections.end() ? it->second.reader : "", dwDisposition, 0, hCard);
    FAKE_FORCED("SCardDisconnect");
    if (it == s.connections.end())
        return SCARD_E_INVALID_HANDLE;
    s.connections.erase(it);
    return SCARD_S_SUCCESS;
}

LONG SCardBeginTransaction(SCARDHANDLE hCard) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Connection* c = nullptr;
    const LONG r = CheckHandle(s, hCard, &c);
    Log(s, "SCardBeginTransaction", c ? c->reader : "", 0, 0, hCard);
    FAKE_FORCED("SCardBeginTransaction");
    // c is null when the handle check failed, so r has to be tested before c->stale is read.
    return r != SCARD_S_SUCCESS ? r : (c->stale ? SCARD_W_REMOVED_CARD : SCARD_S_SUCCESS);
}

LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Connection* c = nullptr;
    const LONG r = CheckHandle(s, hCard, &c);
    Log(s, "SCardEndTransaction", c ? c->reader : "", dwDisposition, 0, hCard);
    FAKE_FORCED("SCardEndTransaction");
    return r != SCARD_S_SUCCESS ? r : (c->stale ? SCARD_W_REMOVED_CARD : SCARD_S_SUCCESS);
}

#ifndef FAKE_PCSC_OMIT_SCARDSTATUS
LONG SCardStatus(SCARDHANDLE hCard, LPSTR szReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                 LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Connection* c = nullptr;
    const LONG r = CheckHandle(s, hCard, &c);
    Log(s, "SCardStatus", c ? c->reader : "", 0, 0, hCard);
    FAKE_FORCED("SCardStatus");
    if (r != SCARD_S_SUCCESS)
        return r;
    if (c->stale)
        return SCARD_W_REMOVED_CARD;
    // Removing a reader marks its connections stale, so past the check above the record is known
    // to exist.
    const Reader& rd = s.readers[c->reader];
    if (pcchReaderLen) {
        // Strictly greater, to leave room for the terminator: "AB" needs a length of at least 3.
        if (szReaderName && *pcchReaderLen > c->reader.size())
            std::memcpy(szReaderName, c->reader.c_str(), c->reader.size() + 1);
        *pcchReaderLen = static_cast<DWORD>(c->reader.size() + 1);
    }
    if (pdwState)
        *pdwState = rd.flags;
    if (pdwProtocol)
        *pdwProtocol = rd.protocol;
    if (pcbAtrLen) {
        if (pbAtr && *pcbAtrLen >= rd.atr.size())
            std::copy(rd.atr.begin(), rd.atr.end(), pbAtr);
        *pcbAtrLen = static_cast<DWORD>(rd.atr.size());
    }
    return SCARD_S_SUCCESS;
}
#endif

LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, LPCBYTE pbSendBuffer,
                   DWORD cbSendLength, SCARD_IO_REQUEST*, LPBYTE pbRecvBuffer, LPDWORD pcbRecvLength) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    WaitWhileBlocked(s, lock, "SCardTransmit");
    Connection* c = nullptr;
    // Looked up only after the possible hold, since the connection may have been closed or gone
    // stale meanwhile.
    const LONG r = CheckHandle(s, hCard, &c);
    Bytes command(pbSendBuffer, pbSendBuffer + cbSendLength);
    Log(s, "SCardTransmit", c ? c->reader : "", pioSendPci ? pioSendPci->dwProtocol : 0, 0, hCard, command);
    FAKE_FORCED("SCardTransmit");
    if (r != SCARD_S_SUCCESS)
        return r;
    if (c->stale)
        return SCARD_W_REMOVED_CARD;
    Reader& rd = s.readers[c->reader];
    // Only the front step is compared, byte for byte. A mismatch leaves it queued, so the expected
    // command can still follow, and the stray one is kept for Unexpected.
    if (rd.script.empty() || rd.script.front().command != command) {
        std::string text = "unexpected APDU on " + c->reader + ":";
        for (auto b : command) {
            static const char* d = "0123456789ABCDEF";
            text += ' ';
            // High half first, then low: 0xA4 gives index 10, 'A', then index 4, '4'.
            text += d[b >> 4];
            text += d[b & 15];
        }
        s.unexpected.push_back(text);
        return SCARD_F_INTERNAL_ERROR;
    }
    // Copied, because pop_front destroys the queued step while its response is still needed.
    ScriptedApdu step = rd.script.front();
    rd.script.pop_front();
    // The card goes before this answer is returned, but the stale test is already past, so this
    // exchange still completes and the next one sees SCARD_W_REMOVED_CARD. It also happens when
    // the step carries an error result.
    if (step.removeAfter) {
        rd.flags = SCARD_STATE_EMPTY;
        rd.atr.clear();
        for (auto& [h, conn] : s.connections)
            if (conn.reader == c->reader)
                conn.stale = true;
        Touch(s, rd);
    }
    if (step.result != SCARD_S_SUCCESS)
        return step.result;
    // The step is already off the queue here, so repeating the command with a larger buffer meets
    // the next step.
    if (*pcbRecvLength < step.response.size())
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::copy(step.response.begin(), step.response.end(), pbRecvBuffer);
    *pcbRecvLength = static_cast<DWORD>(step.response.size());
    return SCARD_S_SUCCESS;
}

LONG SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID, DWORD, LPVOID pbRecvBuffer,
                  DWORD cbRecvLength, LPDWORD lpBytesReturned) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Connection* c = nullptr;
    const LONG r = CheckHandle(s, hCard, &c);
    Log(s, "SCardControl", c ? c->reader : "", dwControlCode, cbRecvLength, hCard);
    FAKE_FORCED("SCardControl");
    if (r != SCARD_S_SUCCESS)
        return r;
    // Answers are fixed per control code: the input buffer is ignored, and the same answer is
    // given each time.
    auto& answers = s.readers[c->reader].control;
    auto it = answers.find(dwControlCode);
    if (it == answers.end())
        return SCARD_E_UNSUPPORTED_FEATURE;
    if (cbRecvLength < it->second.size())
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::copy(it->second.begin(), it->second.end(), static_cast<std::uint8_t*>(pbRecvBuffer));
    *lpBytesReturned = static_cast<DWORD>(it->second.size());
    return SCARD_S_SUCCESS;
}

LONG SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    WaitWhileBlocked(s, lock, "SCardGetAttrib");
    Connection* c = nullptr;
    const LONG r = CheckHandle(s, hCard, &c);
    // The incoming length is logged on every call, so pcbAttrLen must not be null, even for a size
    // query.
    Log(s, "SCardGetAttrib", c ? c->reader : "", dwAttrId, *pcbAttrLen, hCard);
    FAKE_FORCED("SCardGetAttrib");
    if (r != SCARD_S_SUCCESS)
        return r;
    auto& attrs = s.readers[c->reader].attributes;
    auto it = attrs.find(dwAttrId);
    if (it == attrs.end())
        return SCARD_E_UNSUPPORTED_FEATURE;
    // A null buffer asks for the size only; the caller can then come back with enough room.
    if (pbAttr == nullptr) {
        *pcbAttrLen = static_cast<DWORD>(it->second.size());
        return SCARD_S_SUCCESS;
    }
    if (*pcbAttrLen < it->second.size())
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::copy(it->second.begin(), it->second.end(), pbAttr);
    *pcbAttrLen = static_cast<DWORD>(it->second.size());
    return SCARD_S_SUCCESS;
}

// Logged and refused without checking the handle; attribute values come only from SetAttribute.
LONG SCardSetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPCBYTE, DWORD) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Log(s, "SCardSetAttrib", {}, dwAttrId, 0, hCard);
    return SCARD_E_UNSUPPORTED_FEATURE;
}

} // extern "C"
