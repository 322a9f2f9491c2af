// kalvo-cli certs: every certificate of both tokens with its details and whether its issuer's CA is trusted
// in the user's stores, and which programs' stores still lack it; with --export, each written to a file.
#include "card_record.h"
#include "card_status.h"
#include "certificate_details.h"
#include "certificate_report.h"
#include "cli_command.h"
#include "issuer_check.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

namespace kalvo::cli {
namespace {

namespace fs = std::filesystem;

// One row of the output, built in RunCerts by flattening the tokens' certificates into a single
// list, then completed with the issuer check and the export result before it is printed as text or
// JSON. Token and Details point into the card flow's view and own nothing, so the flow has to
// outlive the rows and its certificate lists must not change meanwhile. ExportedTo and ExportError
// both stay empty without --export; with it, a row gets one of them.
struct ListedCertificate {
    const TokenCertificates* Token;
    int Number; // from 1 within its token
    const CertificateDetails* Details;
    truststore::IssuerTrust Issuer = truststore::IssuerTrust::CannotTell;
    std::vector<std::string> StoresLacking;    // labels of the stores without the issuer
    std::vector<std::string> StoresUnreadable; // labels of the stores that could not be read
    std::optional<std::string> ExportedTo;
    std::optional<std::string> ExportError;
};

// "05.03.2024 12:00:00", or for JSON "2024-03-05T12:00:00": as written, no time zone.
std::string DateTimeText(WallTime time, bool iso) {
    using namespace std::chrono;
    // floor rounds towards the earlier day, also before 1970, so the rest of the day below is
    // never negative: one second before the epoch gives 31.12.1969 and 23:59:59, where a
    // truncating cast would give 1 January and -1 s.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    char text[32];
    const auto h = static_cast<int>(clock.hours().count());
    const auto m = static_cast<int>(clock.minutes().count());
    const auto s = static_cast<int>(clock.seconds().count());
    if (iso) {
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%02u.%02u.%04d %02d:%02d:%02d", static_cast<unsigned>(date.day()),
                      static_cast<unsigned>(date.month()), static_cast<int>(date.year()), h, m, s);
    }
    return text;
}

// Joins with ", ", so {"a", "b"} becomes "a, b". An empty list gives a text of its own, so that a
// certificate without key usage still has a readable line; the store lists are tested for empty
// before they get here.
std::string ListText(const std::vector<std::string>& items) {
    if (items.empty()) {
        return "ni navedena";
    }
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Fixed keys for programs that read the JSON, apart from the displayed text, which goes out beside
// them as issuerTrustText. A value not handled by the switch ends as "cannotTell", so a new one is
// never reported as trusted by accident.
std::string_view TrustKey(truststore::IssuerTrust trust) {
    switch (trust) {
    case truststore::IssuerTrust::Trusted:
        return "trusted";
    case truststore::IssuerTrust::NotInstalled:
        return "notInstalled";
    case truststore::IssuerTrust::CannotTell:
        break;
    }
    return "cannotTell";
}

void PrintCertificate(const ListedCertificate& c, std::ostream& out) {
    const CertificateDetails& d = *c.Details;
    out << "Potrdilo " << c.Token->Label << " " << c.Number << '\n'
        << "   Imetnik : " << NameText(d.Subject) << '\n'
        << "   Izdajatelj : " << NameText(d.Issuer) << '\n'
        << "   Serijska številka : " << d.SerialNumber << '\n'
        << "   Velja od : " << DateTimeText(d.NotBefore, false) << '\n'
        << "   Velja do : " << DateTimeText(d.NotAfter, false) << '\n'
        << "   Uporaba ključa : " << ListText(d.KeyUsage) << '\n'
        << "   Razširjena uporaba ključa : " << ListText(d.ExtendedKeyUsage) << '\n'
        << "   SHA-1 : " << d.Sha1 << '\n'
        << "   SHA-256 : " << d.Sha256 << '\n'
        << "   Izdajatelj v shrambi zaupanja : " << truststore::IssuerTrustText(c.Issuer) << '\n';
    // The programs that do not trust the certificate yet, and the stores that could not be asked.
    if (!c.StoresLacking.empty()) {
        out << "   Shrambe brez izdajatelja : " << ListText(c.StoresLacking) << '\n';
    }
    if (!c.StoresUnreadable.empty()) {
        out << "   Neberljive shrambe : " << ListText(c.StoresUnreadable) << '\n';
    }
    // Neither line appears when no export was asked for, so silence here does not mean that
    // writing failed.
    if (c.ExportedTo) {
        out << "   Shranjeno v : " << *c.ExportedTo << '\n';
    }
    if (c.ExportError) {
        out << "   Ni shranjeno : " << *c.ExportError << '\n';
    }
}

// An array and not an object keyed by name: it keeps the attributes in their order and keeps
// repeated ones, such as two OU entries, which an object would merge. Starting from array() makes
// an empty name [] instead of null.
nlohmann::json NameJson(const std::vector<NameAttribute>& name) {
    nlohmann::json attributes = nlohmann::json::array();
    for (const NameAttribute& a : name) {
        attributes.push_back({{"oid", a.Oid}, {"name", a.ShortName}, {"value", a.Value}});
    }
    return attributes;
}

nlohmann::json CertificateJson(const ListedCertificate& c) {
    const CertificateDetails& d = *c.Details;
    nlohmann::json j{{"number", c.Number},
                     {"subject", NameJson(d.Subject)},
                     {"subjectText", NameText(d.Subject)},
                     {"issuer", NameJson(d.Issuer)},
                     {"issuerText", NameText(d.Issuer)},
                     {"serialNumber", d.SerialNumber},
                     {"notBefore", DateTimeText(d.NotBefore, true)},
                     {"notAfter", DateTimeText(d.NotAfter, true)},
                     {"keyUsage", d.KeyUsage},
                     {"extendedKeyUsage", d.ExtendedKeyUsage},
                     {"sha1", d.Sha1},
                     {"sha256", d.Sha256},
                     {"issuerTrust", TrustKey(c.Issuer)},
                     {"issuerTrustText", truststore::IssuerTrustText(c.Issuer)},
                     {"storesLackingIssuer", c.StoresLacking},
                     {"unreadableStores", c.StoresUnreadable}};
    // The export keys are left out, not set to null, when they do not apply; a reader of the JSON
    // has to test for their presence.
    if (c.ExportedTo) {
        j["exportedTo"] = *c.ExportedTo;
    }
    if (c.ExportError) {
        j["exportError"] = *c.ExportError;
    }
    return j;
}

// The failures before any certificate is listed: one line on standard error, and with --json the same
// reason on standard output so that it stays one JSON document.
int Fail(const CommandIo& io, bool json, int status, const std::string& reason) {
    if (json) {
        // The reason may carry a path exactly as typed, which need not be valid UTF-8; DumpJson
        // replaces such bytes where a plain dump would throw.
        io.out << DumpJson({{"ok", false}, {"reason", reason}}) << '\n';
    }
    io.err << "kalvo-cli certs: " << reason << '\n';
    return status;
}

int RunCerts(Arguments& args, const CommandIo& io) {
    const bool json = args.Flag("--json");
    const std::string module = ModuleOption(args);
    const std::string exportDir = args.Option("--export", "a folder", "");
    const std::string pcscLibrary = PCSCLibraryOption(args);
    // Comes after every option has been taken out: whatever is left by now is a stray word or an
    // unknown option and ends in a UsageError.
    args.Words(0);
    std::error_code error;
    // Tested before the card is touched, so a mistyped folder fails at once. The error_code
    // overload makes a path that cannot be examined count as no folder instead of throwing.
    if (!exportDir.empty() && !fs::is_directory(exportDir, error)) {
        return Fail(io, json, 1, "Mapa ne obstaja: " + exportDir);
    }

    // The card's certificates through the controller, as the window reads them: every module call within
    // the limit, only the tokens of the card in the first reader that holds one (or the module's own when no
    // reader holds a card), and the issuer check over the user's stores.
    CardFlowOptions options;
    options.PCSCLibrary = pcscLibrary;
    options.CallLimit = io.cardLimit;
    options.Controller = ReportOptions(module);
    // The PIN records are left out of the scope because nothing in this command's output uses
    // them.
    options.Controller.Scope = {.Report = true, .PinStates = false, .Certificates = true};
    options.Controller.ReadCertificates = ReadTokenCertificates;
    options.Controller.CheckIssuers = [](const std::vector<TBytes>& ders) {
        return truststore::CheckIssuersInUserStores(ders);
    };
    // What the reminder needs of the card, beside the user's settings (docs/reminder.md).
    options.Controller.CardRead = [](const CardView& view) { reminder::KeepCardRead(view); };
    // The flow owns the view that everything below refers to, so it stays alive until the output
    // is written.
    CliCardFlow flow(std::move(options));
    try {
        flow.LookAndRead(true);
    } catch (const CardCallAbandoned& e) {
        return Fail(io, json, kExitReadFailed, NoAnswerText(e, io.cardLimit));
    }
    // An abandoned call can also be recorded by the controller without reaching the catch above.
    // It is checked before the view is used, so that a partial reading is not listed as if it were
    // complete.
    if (const auto& abandoned = flow.Controller().LastAbandoned()) {
        return Fail(io, json, kExitReadFailed, NoAnswerText(*abandoned, io.cardLimit));
    }
    const CardView& view = flow.View();
    const CertificateReport& report = view.Report;
    if (report.Error) {
        return Fail(io, json, 1, *report.Error);
    }
    if (!report.RefreshPinStatus) {
        // The module could not start; the report's one warning says why.
        return Fail(io, json, 1,
                    report.Warnings.empty() ? "the module could not start" : report.Warnings.back());
    }
    // A negative slot means that the token was not found. One of the two is enough to go on; only
    // when both are missing does the command end here.
    if (report.EntrySlot < 0 && report.QualifiedSlot < 0) {
        // As report says it; with --json the text the window shows is the reason.
        if (json) {
            io.out << DumpJson({{"ok", false}, {"reason", kInsertCard}}) << '\n';
        } else {
            io.out << kInsertCard << '\n';
        }
        // The report's own reason for not matching the card goes first; the general text about
        // slots and tokens is used only when there is none.
        io.err << "kalvo-cli certs: "
               << (report.Unmatched ? *report.Unmatched
                                    : NoCardTokenReason(*flow.Session().Tokens().TokenStorage))
               << '\n';
        return kExitNoCard;
    }
    // An empty list alone is no failure, since a token may hold no certificates; the prefix in the
    // status is what tells a failed reading. It is cut off, so that only the cause behind it
    // becomes the reason.
    if (view.Certificates.empty() && view.Status.starts_with(kCertificatesUnreadText)) {
        return Fail(io, json, 1, view.Status.substr(kCertificatesUnreadText.size()));
    }
    const std::vector<TokenCertificates>& tokens = view.Certificates;
    std::vector<ListedCertificate> listed;
    for (const TokenCertificates& token : tokens) {
        int number = 0;
        for (const CertificateDetails& details : token.Certificates) {
            // The number is raised before use and starts over for each token: two certificates on
            // the first and one on the second give 1, 2 and 1.
            listed.push_back({&token,
                              ++number,
                              &details,
                              truststore::IssuerTrust::CannotTell,
                              {},
                              {},
                              std::nullopt,
                              std::nullopt});
        }
    }
    // A copy, because the view is const and the store lists are moved out of it below. Results
    // pair with rows by index alone, so the rows must keep the order token by token, certificate
    // by certificate. The resize gives every row an entry even when the check returned fewer, or
    // none.
    std::vector<truststore::IssuerInStores> trust = view.Issuers;
    trust.resize(listed.size());
    bool refused = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        ListedCertificate& c = listed[i];
        c.Issuer = trust[i].Trust;
        c.StoresLacking = std::move(trust[i].Lacking);
        c.StoresUnreadable = std::move(trust[i].Unreadable);
        if (exportDir.empty()) {
            continue;
        }
        // The second certificate of a token labelled HPC-Entry becomes HPC-Entry-2.cer. The label
        // keeps the tokens' files apart, as the numbers repeat between them.
        const fs::path file =
            fs::path(exportDir) / (c.Token->Label + "-" + std::to_string(c.Number) + ".cer");
        try {
            ExportCertificate(c.Details->Der, file, false);
            c.ExportedTo = file.string();
        } catch (const ExportError& e) {
            // A refused file is noted on its row and on standard error, and the loop goes on with
            // the next one; the refusal shows in the exit status only at the end.
            c.ExportError = e.what();
            io.err << "kalvo-cli certs: " << e.what() << '\n';
            refused = true;
        }
    }

    if (json) {
        // "ok" turns false when a file was refused, yet the document still lists every
        // certificate, unlike the one that Fail writes.
        nlohmann::json out{{"ok", !refused}, {"tokens", nlohmann::json::array()}};
        for (const TokenCertificates& token : tokens) {
            nlohmann::json t{
                {"label", token.Label}, {"slot", token.Slot}, {"certificates", nlohmann::json::array()}};
            for (const ListedCertificate& c : listed) {
                // Compares addresses, not labels, so tokens with equal labels stay apart. It works
                // because both loops go over the same vector by reference; a copied token would
                // match no row.
                if (c.Token == &token) {
                    t["certificates"].push_back(CertificateJson(c));
                }
            }
            out["tokens"].push_back(std::move(t));
        }
        io.out << DumpJson(out) << '\n';
    } else {
        bool first = true;
        for (const TokenCertificates& token : tokens) {
            // The blank line goes between tokens and not before the first. A token without
            // certificates still gets its heading, with the count 0.
            io.out << (first ? "" : "\n") << token.Label << ": število potrdil " << token.Certificates.size()
                   << '\n';
            first = false;
            for (const ListedCertificate& c : listed) {
                if (c.Token == &token) {
                    io.out << '\n';
                    PrintCertificate(c, io.out);
                }
            }
        }
    }
    return refused ? kExitExportRefused : 0;
}

} // namespace

const CliCommand kCertsCommand{
    "certs", "[--module PATH] [--pcsc-library PATH] [--export DIR] [--json]",
    "every certificate of both tokens in detail, and whether its issuer's CA is in the user's trust stores",
    "Prints each certificate of the HPC-Entry and HPC-Qualified tokens: subject, issuer, serial number,\n"
    "validity, key usage, extended key usage, SHA-1 and SHA-256 fingerprints, and whether the CA that\n"
    "issued it is trusted in every store of the current user that a program reads (\"zaupanja vreden\",\n"
    "\"ni nameščen\", \"ni mogoče ugotoviti\"), naming the stores that lack it (\"Shrambe brez\n"
    "izdajatelja\", e.g. \"Firefox (profil default-esr)\") and those that could not be read (\"Neberljive\n"
    "shrambe\"). --export DIR writes each as DIR/<token>-<n>.cer (DER), never over an\n"
    "existing file. --json prints the same as one JSON document.\n"
    "\nexit status: 0 listed (and written), 1 failed, 2 usage, 5 no token of the card, 7 a file was not\n"
    "written (it exists, or the folder refused it); the others are still written\n",
    RunCerts};

} // namespace kalvo::cli
