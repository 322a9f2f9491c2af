// The card's record for the reminder, out of the controller's view.
#include "card_record.h"

#include "card_controller.h"

#include <string_view>

namespace kalvo::reminder {
namespace {

constexpr std::string_view kSerialLine = "Serijska številka : ";
constexpr std::string_view kCommonNameOid = "2.5.4.3";

// The report's memo shows the token's serial number on a line of its own.
std::string SerialOf(const std::vector<std::string>& memo) {
    for (const std::string& line : memo)
        if (line.starts_with(kSerialLine))
            return line.substr(kSerialLine.size());
    return {};
}

} // namespace

KeptCard KeptCardOf(const CardView& view) {
    KeptCard card;
    card.SerialNumber = SerialOf(view.Report.EntryLines);
    if (card.SerialNumber.empty())
        card.SerialNumber = SerialOf(view.Report.QualifiedLines);
    for (const TokenCertificates& token : view.Certificates) {
        for (const CertificateDetails& details : token.Certificates) {
            KeptCertificate kept;
            kept.Token = token.Label;
            for (const NameAttribute& attribute : details.Subject)
                if (attribute.Oid == kCommonNameOid) {
                    kept.CommonName = attribute.Value;
                    break;
                }
            kept.NotAfter = details.NotAfter;
            card.Certificates.push_back(std::move(kept));
        }
    }
    return card;
}

void KeepCardRead(const CardView& view, const std::filesystem::path& file) noexcept {
    try {
        if (view.Certificates.empty())
            return;
        KeepCard(file.empty() ? DefaultStorePath() : file, KeptCardOf(view));
    } catch (const std::exception&) {
        // A card read never fails for its reminder.
    }
}

} // namespace kalvo::reminder
