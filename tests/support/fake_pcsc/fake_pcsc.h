// Control interface of the scripted fake PC/SC library that the tests load through the real binding.
#pragma once

#include <PCSC/winscard.h>
#include <cstdint>
#include <string>
#include <vector>

namespace fakepcsc {

using Bytes = std::vector<std::uint8_t>;

// One recorded call: the function's export name, the reader it concerned (if any) and its main arguments.
struct Call {
    std::string fn;
    std::string reader;
    std::uint64_t a = 0; // scope, share mode, disposition, attribute id, control code, timeout, protocol
    std::uint64_t b = 0; // preferred protocols, initialization
    std::uint64_t c = 0; // the context or card handle used
    Bytes data;          // the command sent
};

void Reset();                            // no readers, no contexts, service running, empty log
void SetServiceRunning(bool running);    // stopped: new contexts fail, live ones answer SCARD_E_NO_SERVICE
void KillContexts();                     // every live context dies, as when pcscd restarts
void AddReader(const std::string& name); // an empty reader
void RemoveReader(const std::string& name);
// The slot's state flags (SCARD_STATE_PRESENT, _EMPTY, _MUTE, _EXCLUSIVE, _UNAVAILABLE ...) and ATR.
void SetCard(const std::string& reader, DWORD stateFlags, const Bytes& atr = {});
void InsertCard(const std::string& reader, const std::string& atrHex); // present and powered
void RemoveCard(const std::string& reader);                            // empty; open connections go stale
void SetProtocol(const std::string& reader, DWORD activeProtocol);     // T=0 unless set
void SetAttribute(const std::string& reader, DWORD attrId, const Bytes& value);
void SetControlAnswer(const std::string& reader, DWORD controlCode, const Bytes& answer);
// Scripts one APDU exchange: the command expected next on this reader and the answer given (or a result
// code). afterRemoveCard pulls the card once the answer has been given.
void ExpectApdu(const std::string& reader, const std::string& commandHex, const std::string& responseHex,
                LONG result = 0, bool afterRemoveCard = false);
// The next `times` calls of this export answer `code` without doing anything (-1: every call).
void ForceResult(const std::string& fn, LONG code, int times = 1);
void ClearForced(const std::string& fn);
// pcsc-lite's pseudo-reader: a change is reported only when it happens while the call waits, never for the
// unaware state, and the event state carries no count. Off: the list generation is reported, as on Windows.
void SetPnPReportsOnlyWhileWaiting(bool on);

// Calls of this export wait unanswered until ReleaseBlocked() or Reset(): a card or driver that never
// answers.
void BlockCalls(const std::string& fn);
void ReleaseBlocked();
std::size_t BlockedCalls(); // calls waiting now

std::vector<Call> Calls();
std::vector<Call> CallsOf(const std::string& fn);
void ClearCalls();
std::vector<std::string> Unexpected(); // script violations: commands not scripted or not as scripted
std::size_t PendingApdus(const std::string& reader);
std::size_t OpenConnections();
std::size_t LiveContexts();

Bytes Hex(const std::string& text);

} // namespace fakepcsc
