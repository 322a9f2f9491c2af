// The certificate report of the two tokens (btPreveriClick, WriteTokenReport) as data a window or a
// command shows: memo lines, group boxes, slot positions, status texts, warning boxes.
#pragma once

#include "card_tokens.h"
#include "token_certificate.h"
#include "token_storage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {

enum class TokenVariant : std::uint8_t { Entry, Qualified };

inline constexpr std::string_view kEntryLabel = "HPC-Entry";
inline constexpr std::string_view kQualifiedLabel = "HPC-Qualified";
// The status text until a certificate is reported, and the command line's answer when no token was found.
inline constexpr std::string_view kInsertCard = "Vstavi profesionalno kartico!";

struct HolderAttribute {
    std::string_view OidTail; // appended to IssuerOidArc
    std::string_view EntryLabel;
    std::string_view QualifiedLabel;
};

// The certificate extensions that carry the holder's data, under the issuer's arc.
inline constexpr std::array<HolderAttribute, 5> HolderAttributes{{
    {".1.1.6", "   Ime  : ", "   Ime  : "},
    {".1.1.3", "   Priimek : ", "   Priimek : "},
    {".1.1.9", "   Datum rojstva  : ", "   Datum rojstva : "},
    {".1.1.1", "   ORVA številka  : ", "   ORVA številka  : "},
    {".1.1.2", "   Številka izvoda kartice : ", "   Številka izvoda kartice : "},
}};

// When a warned certificate ends: its last day, the whole days to it (or since it, once expired).
struct WarningExpiry {
    WallTime NotAfter{};
    long long Days = 0;
    bool Expired = false;
};

// Everything a report run shows, in the order it happened within each list.
struct CertificateReport {
    std::vector<std::string> EntryLines;     // meEntry
    std::vector<std::string> QualifiedLines; // meQualified
    bool ShowNDP = false;                    // gbNDP
    bool ShowKDP = false;                    // gbKDP
    int EntrySlot = -1;
    int QualifiedSlot = -1;
    std::vector<std::string> StatusTexts; // each simple text set on the status bar
    std::vector<std::string> Warnings;    // each message box, in order
    // Per warning, the certificate it concerns: the token's label and the subject's common name ("HPC-Entry,
    // Ana Novak"; "HPC-Entry, potrdilo 2" for a certificate without one); empty when it concerns none.
    std::vector<std::string> WarningCertificates;
    // Per warning, when the certificate it concerns ends; none for a warning about no certificate.
    std::vector<std::optional<WarningExpiry>> WarningExpiries;
    bool RefreshPinStatus = false;    // the PIN-state refresh follows
    std::optional<std::string> Error; // an error that ended the run (the standard error box)
    // Labelled tokens were there, but none could be told to be the card's (SelectCardSlots).
    std::optional<std::string> Unmatched;
};

// Told about each status text and warning as it happens, so that a window can show them while the
// report goes on; empty members are not called.
struct ReportObserver {
    std::function<void(const std::string&)> StatusChanged;
    std::function<void(const std::string&)> Warning;
};

// Re-opens the module, reports the card's token labelled "HPC-Entry" and its token labelled "HPC-Qualified"
// (SelectCardSlots over readers: only the tokens of the card in readers.Current) and sets access.EntrySlot
// and access.QualifiedSlot. now is the local wall clock; issuerOidArc is e.g. "1.3.6.1.4.1.32473".
CertificateReport BuildCertificateReport(TokenAccess& access, const std::string& modulePath, WallTime now,
                                         std::string_view issuerOidArc, const ReportObserver& observer = {},
                                         const CardReaders& readers = {});

} // namespace kalvo
