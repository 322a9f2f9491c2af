// Writing the certificate report of the tokens found on the card.
#include "certificate_report.h"

#include "escape_text.h"
#include "tlv_text.h"
#include "token_error.h"

#include <exception>

namespace kalvo {
namespace {

// Runs one report over the card's tokens and collects everything it shows in a CertificateReport,
// while an observer hears of status texts and warnings as they come. BuildCertificateReport clears
// the slots in access, reopens the module, lets SelectCardSlots choose the slots and has a
// ReportWriter write each chosen token. For each token the writer opens a session, writes the
// token's lines, then each certificate's names, holder data and validity, and ends each with its
// expiry, which may add a warning. The slots and serial numbers stay in access for later calls.
// Failures are reported in the result instead of being thrown on.
constexpr std::string_view kCannotStart = "Ne morem zagnati medprogramja! ";
constexpr std::string_view kExpired = "   Digitalno potrdilo je potekelo!";

// Holds references to the access, observer and report and a view of the arc, so all of them must
// outlive the writer; it is meant for a single run.
class ReportWriter {
public:
    ReportWriter(TokenAccess& access, WallTime now, std::string_view arc, const ReportObserver& observer,
                 CertificateReport& report)
        : access_(access), now_(now), arc_(arc), observer_(observer), report_(report) {}

    // The text is stored before the observer is called, and the observer gets the stored string.
    void Status(std::string_view text) {
        report_.StatusTexts.emplace_back(text);
        if (observer_.StatusChanged) {
            observer_.StatusChanged(report_.StatusTexts.back());
        }
    }

    // The three lists grow together, so one index finds a warning's text, certificate and expiry.
    // A warning about no certificate still adds an empty string and an empty expiry to keep the
    // positions aligned.
    void Warn(std::string text, std::string certificate = {}, std::optional<WarningExpiry> expiry = {}) {
        report_.WarningCertificates.push_back(std::move(certificate));
        report_.WarningExpiries.push_back(expiry);
        report_.Warnings.push_back(std::move(text));
        if (observer_.Warning) {
            observer_.Warning(report_.Warnings.back());
        }
    }

    void WriteTokenReport(std::vector<std::string>& memo, int slotPosition, TokenVariant variant);

private:
    void WriteCertificate(std::vector<std::string>& memo, const TokenCertificate& cert, TokenVariant variant);
    void WriteExpiry(std::vector<std::string>& memo, const TokenCertificate& cert, TokenVariant variant);

    TokenAccess& access_;
    WallTime now_;
    std::string_view arc_;
    const ReportObserver& observer_;
    CertificateReport& report_;
    // Set by WriteTokenReport before each WriteCertificate and read by WriteExpiry for its
    // warnings.
    std::string certificate_; // the token label and subject of the certificate being written
};

void ReportWriter::WriteTokenReport(std::vector<std::string>& memo, int slotPosition, TokenVariant variant) {
    Pkcs11Storage& storage = *access_.TokenStorage;
    const TokenSlot& slot = storage.Slot(slotPosition);
    // The token's texts are the module's and the card's: each escaped, so that none writes a line of its own.
    const std::string label = EscapeShownText(slot.Label);
    memo.push_back("Vrsta potrdila : " + label);
    memo.push_back("Verzija kartice : " + EscapeShownText(slot.Model));
    memo.push_back("Serijska številka : " + EscapeShownText(slot.SerialNumber));
    // The lines above need only the slot's data; the certificates are counted and read within this
    // session.
    access_.OpenTokenSession(slotPosition, true);
    memo.push_back("Število potrdil : " + std::to_string(storage.CertificateCount()));
    for (int i = 0; i < storage.CertificateCount(); ++i) {
        // Takes the request to insert a card off the status bar once a certificate is there to
        // report; a token without certificates leaves it standing.
        Status("");
        const TokenCertificate& cert = storage.Certificate(i);
        // The number counts from 1 within the token: the second certificate, if it has no common
        // name, becomes "HPC-Entry, potrdilo 2".
        certificate_ = label + ", " +
                       (cert.SubjectCommonName.empty() ? "potrdilo " + std::to_string(i + 1)
                                                       : EscapeShownText(cert.SubjectCommonName));
        WriteCertificate(memo, cert, variant);
    }
    access_.CloseTokenSession();
}

void ReportWriter::WriteCertificate(std::vector<std::string>& memo, const TokenCertificate& cert,
                                    TokenVariant variant) {
    memo.emplace_back();
    // Names and the holder's data are the certificate's, escaped like the token's texts.
    memo.push_back("Digitalno potrdilo : " + EscapeShownText(cert.SubjectCommonName));
    // Holder lines follow the certificate's extension order, not the table's.
    for (const CertificateExtension& ext : cert.Extensions) {
        for (const HolderAttribute& attribute : HolderAttributes) {
            // Tests whether the OID is exactly arc plus tail without building that string. With
            // the arc "1.3.6.1.4.1.32473" (17 characters) and the tail ".1.1.6" (6), only a
            // 23-character OID can match; the length test keeps out "1.3.6.1.4.1.32473.5.1.1.6",
            // which begins and ends the same way.
            if (ext.Oid.size() == arc_.size() + attribute.OidTail.size() && ext.Oid.starts_with(arc_) &&
                ext.Oid.ends_with(attribute.OidTail)) {
                const std::string_view label =
                    variant == TokenVariant::Entry ? attribute.EntryLabel : attribute.QualifiedLabel;
                memo.push_back(std::string(label) + EscapeShownText(TlvValueToStr(ext.Value)));
            }
        }
    }
    // An issuer without a common name is shown by its organization and country instead.
    if (!cert.IssuerCommonName.empty()) {
        memo.push_back("   Izdajatelj : " + EscapeShownText(cert.IssuerCommonName));
    } else {
        memo.push_back("   Izdajatelj : " + EscapeShownText(cert.IssuerOrganization) + ", " +
                       EscapeShownText(cert.IssuerCountry));
    }
    memo.push_back("   Velja od : " + DayMonthYear(cert.NotBefore));
    memo.push_back("   Velja do : " + DayMonthYear(cert.NotAfter));
    memo.emplace_back();
    WriteExpiry(memo, cert, variant);
}

void ReportWriter::WriteExpiry(std::vector<std::string>& memo, const TokenCertificate& cert,
                               TokenVariant variant) {
    using namespace std::chrono;
    // Always the distance from now, never negative, so the same day count serves both the time
    // left and the time since expiry.
    const seconds difference = cert.NotAfter > now_ ? cert.NotAfter - now_ : now_ - cert.NotAfter;
    // Part days are dropped: 30 days and 23 hours count as 30, and less than a day as 0.
    const auto wholeDays = duration_cast<days>(difference).count();
    if (cert.NotAfter > now_) {
        memo.push_back("   Digitalno potrdilo poteče v " + std::to_string(wholeDays) + " dneh.");
        // Warns at 30 whole days or fewer; with exactly 31 days left there is no warning yet.
        if (wholeDays < 31) {
            Warn(variant == TokenVariant::Entry ? "   POZOR : NAROČITE NOVO KARTICO!"
                                                : " POZOR : NAROČITE NOVO KARTICO!",
                 certificate_, WarningExpiry{cert.NotAfter, wholeDays, false});
        }
    } else {
        // A certificate ending at this very second is already in this branch, with 0 days.
        memo.push_back("   Digitalno potrdilo je poteklo pred " + std::to_string(wholeDays) + " dnevi!");
        Warn(std::string(kExpired), certificate_, WarningExpiry{cert.NotAfter, wholeDays, true});
    }
}

} // namespace

CertificateReport BuildCertificateReport(TokenAccess& access, const std::string& modulePath, WallTime now,
                                         std::string_view issuerOidArc, const ReportObserver& observer,
                                         const CardReaders& readers) {
    CertificateReport report;
    ReportWriter writer(access, now, issuerOidArc, observer, report);
    // Cleared before the module is reopened, so that a run that fails or finds no token does not
    // leave the previous card's slots and serial numbers behind.
    access.EntrySlot = -1;
    access.QualifiedSlot = -1;
    access.EntrySerialNumber.clear();
    access.QualifiedSerialNumber.clear();
    writer.Status(kInsertCard);
    try {
        access.ReopenTokenStorage(modulePath);
    } catch (const std::exception& e) {
        // Said in words, with the library's name on this platform: a card is in the reader, so the status
        // tells what is missing instead of asking for a card.
        writer.Status(ModuleOpeningStatus(e, modulePath));
        writer.Warn(std::string(kCannotStart) + ModuleOpeningText(e, modulePath));
        // Error stays empty here, since the warning already tells of the failure, and
        // RefreshPinStatus stays false.
        return report;
    }
    try {
        Pkcs11Storage& storage = *access.TokenStorage;
        const CardSlots card = SelectCardSlots(storage, readers);
        report.Unmatched = card.Unmatched;
        // In slot order, as the module lists them.
        for (int i = 0; i < storage.SlotCount(); ++i) {
            const TokenSlot& slot = storage.Slot(i);
            if (i == card.Entry) {
                // Set before the token is written, so the slot stays known even if reading its
                // certificates throws. The serial number is kept as the token gives it, not in the
                // escaped form of the memo.
                access.EntrySlot = report.EntrySlot = i;
                access.EntrySerialNumber = slot.SerialNumber;
                report.ShowNDP = true;
                writer.WriteTokenReport(report.EntryLines, i, TokenVariant::Entry);
            }
            if (i == card.Qualified) {
                access.QualifiedSlot = report.QualifiedSlot = i;
                access.QualifiedSerialNumber = slot.SerialNumber;
                report.ShowKDP = true;
                writer.WriteTokenReport(report.QualifiedLines, i, TokenVariant::Qualified);
            }
        }
    } catch (const std::exception& e) {
        // The lines, slots and warnings collected before the error stay in the report, next to the
        // error text.
        report.Error = e.what();
        return report;
    }
    // Reached also when no token was chosen; only an exception prevents the refresh.
    report.RefreshPinStatus = true;
    return report;
}

} // namespace kalvo
