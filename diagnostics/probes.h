// What the diagnostics looks at itself, each a blocking step that a front end runs under its bound: the PC/SC
// service and its readers (with their PC/SC part 10 features), and the middleware's module (C_GetInfo and
// each slot). No Qt.
#pragma once

#include "pcsc_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalvo::diagnostics {

// PC/SC part 10: a reader's features, one TLV each (tag, length 4, the control code big-endian).
inline constexpr std::uint32_t kGetFeatureRequest = 3400; // CM_IOCTL_GET_FEATURE_REQUEST
struct ReaderFeature {
    std::uint8_t Tag = 0;
    std::uint32_t ControlCode = 0;
};
// The features of a GET_FEATURE_REQUEST answer; what does not fit the answer's length is left out.
std::vector<ReaderFeature> ParseFeatures(const TBytes& answer);
// "VERIFY_PIN_DIRECT"; "0x2A" for a tag of no known name.
std::string FeatureName(std::uint8_t tag);
// The display's layout (lines, characters a line) of a GET_TLV_PROPERTIES answer (wLcdLayout, tag 0x01) or
// an IFD_PIN_PROPERTIES one (its first two bytes); {0, 0}: no display; nullopt: not said.
std::optional<std::pair<int, int>> DisplayLayoutFromTlv(const TBytes& properties);
std::optional<std::pair<int, int>> DisplayLayoutFromPinProperties(const TBytes& properties);

struct ReaderFacts {
    std::string Name;
    std::optional<DWORD> EventState; // none when its state could not be read
    TBytes Atr;
    std::optional<TPCSCResult> ConnectResult; // of the direct connection for the features
    std::optional<TPCSCResult> FeatureResult;
    std::vector<ReaderFeature> Features;
    std::optional<std::pair<int, int>> Display;
};

struct PcscFacts {
    std::string Library;
    bool Loaded = false;
    std::optional<TPCSCResult> EstablishResult;
    std::optional<TPCSCResult> ListResult;
    std::vector<ReaderFacts> Readers;
};

// At most this many readers are looked at.
inline constexpr std::size_t kMaxReaders = 16;

// Loads the PC/SC library, asks for a context and lists the readers; of each its state and ATR, and its
// features through a direct connection (no card needed). Blocking: run it under a bound.
PcscFacts ProbePcsc(const std::string& library);

struct SlotFacts {
    unsigned long SlotId = 0;
    std::string Description;
    unsigned long SlotFlags = 0;
    bool TokenPresent = false;
    std::optional<unsigned long> TokenInfoResult; // set when C_GetTokenInfo failed
    std::string Label, Manufacturer, Model, SerialNumber;
    unsigned long TokenFlags = 0;
};

struct ModuleFacts {
    std::string Path;
    bool Loaded = false;
    std::string LoadError; // why it did not load
    std::optional<unsigned long> InitializeResult;
    bool AlreadyInitialized = false;         // another user of the module in this process initialised it
    std::optional<unsigned long> InfoResult; // C_GetInfo's
    std::string LibraryDescription, Manufacturer;
    int CryptokiMajor = 0, CryptokiMinor = 0, LibraryMajor = 0, LibraryMinor = 0;
    std::optional<unsigned long> SlotListResult;
    std::vector<SlotFacts> Slots;
};

// Loads the module (the platform's library search for a plain name), initialises it unless it is already,
// and reads C_GetInfo, the slot list and each slot's and token's information; finalises only what it
// initialised. Blocking: run it under a bound.
ModuleFacts ProbeModule(const std::string& path);

// The names of the flags set, "CKF_TOKEN_PRESENT, CKF_HW_SLOT"; "ni" when none.
std::string SlotFlagNames(unsigned long flags);
std::string TokenFlagNames(unsigned long flags);
// "0x8010001D (SCARD_E_NO_SERVICE)".
std::string PcscResultText(TPCSCResult result);

} // namespace kalvo::diagnostics
