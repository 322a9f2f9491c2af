// Card recognition by ATR, the card-state record and the PIN states, texts and allowed operations of the
// current card.
#pragma once

#include "pcsc_reader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kalvo {

inline constexpr int PinIndex = 0;
inline constexpr int PukIndex = 1;
inline constexpr int SpinIndex = 2;
inline constexpr int TpinIndex = 3;

// The PIN application of a health-professional card: what its SELECT names and the key references of its
// four secrets (PinIndex .. TpinIndex), as the card's version decides them.
struct THpcApplication {
    std::string_view AID; // 12 bytes, as the SELECT command writes them; empty for a card without one
    std::array<std::string_view, 4> KeyRefs;

    constexpr bool operator==(const THpcApplication&) const = default;
};

inline constexpr THpcApplication kHpcApplicationV6{"A0 00 00 00 18 40 00 00 01 63 42 00",
                                                   {"11", "81", "82", "83"}};
// Versions 2 and 3; also what a query selects while no card has been recognised.
inline constexpr THpcApplication kHpcApplicationOlder{"A0 00 00 00 18 0E 00 00 01 63 42 00",
                                                      {"11", "82", "83", "84"}};

// One row of the table of known cards: ATR as BytesToHex writes it, card kind, card version, and for the
// health-professional rows the PIN application the card carries. The application is held by value, not by
// address: with -fsanitize=null GCC 12 no longer takes the comparison of a global's address with null for a
// constant, and the table's check below is a static_assert.
struct tATR {
    std::string_view ATR;
    std::string_view tip;
    std::string_view verzija;
    THpcApplication Application{};

    // Only these rows make a card acceptable.
    constexpr bool IsHpc() const { return !Application.AID.empty(); }
};

// Rows are numbered 1 to 15 as FindATR returns them.
inline constexpr std::array<tATR, 15> KnownATRs{{
    {"3B2B000064053E020F31800E9000", "HIC", "1"},
    {"3B2B000064053E030F31800E9000", "HIC", "2"},
    {"3B3B940000640E3E030F31800E9000", "HIC", "4"},
    {"3B2B0000640E3E02F031800E9000", "HPC", "2", kHpcApplicationOlder},
    {"3B3B940000640E3E02F031800E9000", "HPC", "3", kHpcApplicationOlder},
    {"3B7F96000080318065B085040120F20001829000", "HIC", "6"},
    {"3B7F96000080318065B085040120F20002829000", "HPC", "6", kHpcApplicationV6},
    {"3B7F96000080318065B085040120120001829000", "HIC", "6"},
    {"3B7F96000080318065B085040120120002829000", "HPC", "6", kHpcApplicationV6},
    {"3B88800100000211778191007D", "HPC", "6", kHpcApplicationV6},
    {"3B88800100000111778191007E", "HIC", "6"},
    {"3B3B94000064053E030F31800E9000", "HIC", "3"},
    {"3BD518FF8191FE1FC38073C821100A", "eOI", "1"},
    {"3B7F96000080318065B0855956FB120FFE829000", "IDGO800-USBKey", "1"},
    {"3B1696417374726964", "IDGO800-USBKey", "1"},
}};

namespace detail {
// Every "HPC" row, and only those, carries an application, and one version always means the same application,
// so that a query that knows only the version selects what the card carries.
constexpr bool KnownATRsAgree() {
    for (const tATR& row : KnownATRs) {
        if (row.IsHpc() != (row.tip == "HPC"))
            return false;
        for (const tATR& other : KnownATRs)
            if (row.IsHpc() && other.IsHpc() && row.verzija == other.verzija &&
                row.Application != other.Application)
                return false;
    }
    return true;
}
} // namespace detail
static_assert(detail::KnownATRsAgree(), "a KnownATRs row's kind, version and application disagree");

// The row whose ATR equals atr exactly, case included; nullptr for none. The one lookup from an ATR to a row.
const tATR* FindKnownCard(std::string_view atr);
// The row number (1..15) of FindKnownCard; 0 for none.
int FindATR(std::string_view atr);
// True only for the ATRs of the health-professional rows.
bool IsHpcATR(std::string_view atr);
// The PIN application of a card version as the HPC rows give it ("6" -> kHpcApplicationV6); for a version no
// HPC row has, the empty one included, kHpcApplicationOlder.
const THpcApplication& HpcApplicationOf(std::string_view version);

inline constexpr std::array<std::string_view, 4> kSecretNames{"PIN", "PUK", "SPIN", "TPIN"};

inline constexpr std::string_view kTriesPrefix = "Preostali poizkusi: ";
inline constexpr std::string_view kStatusOK = "Status: OK";
inline constexpr std::string_view kStatusBlocked = "Status: Zaklenjen";
inline constexpr std::string_view kStatusActivated = "Status: Aktiviran";
inline constexpr std::string_view kStatusNotActivated = "Status: Neaktiviran";
inline constexpr std::string_view kStatusUsed = "Status: Uporabljen";
inline constexpr std::string_view kStatusNotUsed = "Status: Neuporabljen";

// Status codes of the four secrets in tSCKDP: 0 OK/activated/used, 1 blocked, 2 not activated/not used, 9 not
// read.
inline constexpr std::int32_t kStatusCodeNotRead = 9;

// The card-state record. Members start zero or empty; ResetCardState gives them the values after a reset.
struct tSCKDP {
    std::string ORVASt;
    std::string StIzvoda;
    std::string Ime1;
    std::string ImeVezaj;
    std::string Ime2;
    std::string Priimek1;
    std::string PriimekVezaj;
    std::string Priimek2;
    double VOd = 0; // days since 30 December 1899
    double VDo = 0;
    std::int32_t VeljavnostDni = 0;
    std::string strVOd;
    std::string strVDo;
    std::int32_t Status = 0;
    std::int32_t PINTryLimit = 0;
    std::string PINUnblockingCounter;
    std::string PINUnblockingPinReference;
    std::string PINLength;
    std::int32_t PINStatus = 0;
    std::int32_t StatusPIN = 0;
    std::int32_t StatusPUK = 0;
    std::int32_t StatusSPIN = 0;
    std::int32_t StatusTPIN = 0;

    // The record as a reset leaves it: holder data empty, the PIN details 99/"99", the four codes 9 (not
    // read).
    static tSCKDP AfterReset();
    bool operator==(const tSCKDP&) const = default;
};

// Which PIN operations the four status codes allow; verifying is never governed by them.
struct TAllowedOperations {
    bool UnblockPin = false;   // StatusPIN = 1
    bool ChangePin = false;    // StatusPIN = 0
    bool ActivateSpin = false; // StatusTPIN = 2
    bool ChangeSpin = false;   // StatusSPIN = 0
    bool VerifyPin = true;
    bool VerifySpin = true;
    bool operator==(const TAllowedOperations&) const = default;
};

TAllowedOperations AllowedOperations(const tSCKDP& state);

// The two lines the window shows for one secret: "Preostali poizkusi: 3" and "Status: OK".
struct TPinLines {
    std::string Tries;
    std::string Status;
    bool operator==(const TPinLines&) const = default;
};

// The number in a tries line: "Preostali poizkusi: 3" -> 3; none for a line of another form.
std::optional<int> TriesLeft(const TPinLines& lines);

// Per secret (PinIndex .. TpinIndex) either nothing (not read: the caller keeps what it showed) or its two
// lines.
struct TPinStates {
    std::array<std::optional<TPinLines>, 4> Lines;
    TAllowedOperations Allowed;
};

// The values of the current card, one set per owner (the main window holds one), so that tests start fresh.
class TCardContext {
public:
    tSCKDP SCKDP;
    std::string CurrentReaderName;
    std::string CardVersion;
    std::array<std::string, 4> PinKeyRefs;

    // Accepts an HPC card and makes it the current one; any other card changes nothing.
    bool RecognizeCard(const std::string& readerName, const std::string& atr);
    // Forgets the current card when it leaves readerName; true when it did.
    bool ResetCardState(const std::string& readerName);
    // The name of the last reader in list order whose card has an HPC ATR; "" for none.
    static std::string FindCardReader(std::span<TPCSCReader* const> readers);
    // Reads the four PIN records from the card in FindCardReader's reader and sets the four status codes.
    TPinStates ReadPinStates(std::span<TPCSCReader* const> readers);
    TAllowedOperations Allowed() const { return AllowedOperations(SCKDP); }
};

} // namespace kalvo
