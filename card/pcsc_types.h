// Types shared by the card layer: byte arrays, the PC/SC declarations of the platform, the small
// enumerations.
#pragma once

#include "bytes.h"

#include <cstdint>

// The platform's own PC/SC declarations and record layouts: Windows' (4-byte DWORD, 36-byte ATR) or
// pcsc-lite's (8-byte DWORD on 64-bit Linux, 33-byte ATR). The binding's entry points take the text type of
// the exports it binds: Windows' wide ...W functions with their wide reader-state record, pcsc-lite's UTF-8
// functions.
#ifdef _WIN32
#include <windows.h>
#include <winscard.h>
#define KALVO_PCSC_API WINAPI
namespace kalvo {
using TPCSCChar = wchar_t;
using TPCSCWireReaderState = SCARD_READERSTATEW;
} // namespace kalvo
#else
#include <PCSC/winscard.h>
#define KALVO_PCSC_API
namespace kalvo {
using TPCSCChar = char;
using TPCSCWireReaderState = SCARD_READERSTATE;
} // namespace kalvo
#endif

namespace kalvo {

// A PC/SC result code; pcsc-lite returns them as 8-byte LONG on 64-bit Linux, but every code fits in 32 bits.
using TPCSCResult = std::uint32_t;

enum class TPcscProtocol : std::uint8_t { prNC, prT0, prT1, prRaw, prDirect };

enum class TCardState : std::uint8_t { csUnknown, csExclusive, csShared, csAvailable, csBadCard, csNoCard };

enum class TEventType : std::uint8_t {
    evNone,
    evCardInsert,
    evCardRemove,
    evCardError,
    evReaderFound,
    evReaderRemoved
};

// Result codes named by their PC/SC constants, as 32-bit values (pcsc-lite's macros are LONG).
namespace pcsc {
inline constexpr TPCSCResult kSuccess = 0x00000000;
inline constexpr TPCSCResult kInternalError = 0x80100001;      // SCARD_F_INTERNAL_ERROR
inline constexpr TPCSCResult kCancelled = 0x80100002;          // SCARD_E_CANCELLED
inline constexpr TPCSCResult kInvalidHandle = 0x80100003;      // SCARD_E_INVALID_HANDLE
inline constexpr TPCSCResult kInvalidParameter = 0x80100004;   // SCARD_E_INVALID_PARAMETER
inline constexpr TPCSCResult kInsufficientBuffer = 0x80100008; // SCARD_E_INSUFFICIENT_BUFFER
inline constexpr TPCSCResult kTimeout = 0x8010000A;            // SCARD_E_TIMEOUT
inline constexpr TPCSCResult kNoSmartcard = 0x8010000C;        // SCARD_E_NO_SMARTCARD
inline constexpr TPCSCResult kNotTransacted = 0x80100016;      // SCARD_E_NOT_TRANSACTED
inline constexpr TPCSCResult kNoService = 0x8010001D;          // SCARD_E_NO_SERVICE
inline constexpr TPCSCResult kServiceStopped = 0x8010001E;     // SCARD_E_SERVICE_STOPPED
inline constexpr TPCSCResult kUnsupportedFeature = 0x80100022; // SCARD_E_UNSUPPORTED_FEATURE
inline constexpr TPCSCResult kNoReadersAvailable = 0x8010002E; // SCARD_E_NO_READERS_AVAILABLE
inline constexpr TPCSCResult kCommError = 0x80100013;          // SCARD_F_COMM_ERROR
inline constexpr TPCSCResult kRemovedCard = 0x80100069;        // SCARD_W_REMOVED_CARD
} // namespace pcsc

} // namespace kalvo
