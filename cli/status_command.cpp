// kalvo-cli status: the HPC card's reader, version and PIN states as the main window shows them, then what is
// allowed.
#include "card_status.h"
#include "cli_command.h"
#include "pcsc.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>

namespace kalvo::cli {

// Meant for a TPCSC whose Valid() is false. PCSCRaw().Valid() then tells the two causes apart: the
// library loaded but no daemon runs, or the library itself could not be loaded, in which case its
// name is given.
std::string NoServiceText(const TPCSC& pcsc) {
    return pcsc.PCSCRaw().Valid() ? "no PC/SC service: the PC/SC daemon is not running"
                                  : "no PC/SC service: cannot load " + pcsc.PCSCRaw().LibraryName();
}

// Indents by two spaces and leaves non-ASCII characters as UTF-8 instead of escaping them. With
// the default error handler dump throws on an invalid byte; here U+FFFD takes its place.
std::string DumpJson(const nlohmann::json& j) {
    // Reader names, vendor names and serials come from drivers: not always valid UTF-8.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// These words are output for scripts too: the readers and status-change listings print them and
// the JSON "state" field holds them, so rewording one changes what callers parse.
std::string CardStateName(TCardState state) {
    switch (state) {
    case TCardState::csUnknown:
        return "unknown";
    case TCardState::csExclusive:
        return "exclusive";
    case TCardState::csShared:
        return "shared";
    case TCardState::csAvailable:
        return "available";
    case TCardState::csBadCard:
        return "bad card";
    case TCardState::csNoCard:
        return "no card";
    }
    // Reached only by a value outside the listed enumerators. The switch has no default, which
    // lets the compiler warn when a new state is not handled.
    return "unknown";
}

CardStatus ReadCardStatus(const std::string& pcscLibrary, std::chrono::milliseconds limit) {
    CardStatus s;
    // The PIN records only: no module, no certificates.
    CardFlowOptions options;
    options.PCSCLibrary = pcscLibrary;
    options.CallLimit = limit;
    options.Controller.Scope = {.Report = false, .PinStates = true, .Certificates = false};
    CliCardFlow flow(std::move(options));
    try {
        flow.LookAndRead(false);
    } catch (const CardCallAbandoned& e) {
        s.Exit = kExitReadFailed;
        s.Abandoned = e;
        s.Reason = NoAnswerText(e, limit);
        return s;
    }
    if (const auto& abandoned = flow.Controller().LastAbandoned()) {
        s.Exit = kExitReadFailed;
        s.Abandoned = *abandoned;
        s.Reason = NoAnswerText(*abandoned, limit);
        return s;
    }
    const TPCSC* pcsc = flow.Session().PCSC();
    if (const std::string reason = NoCardReason(flow); !reason.empty()) {
        s.Exit = pcsc == nullptr || !pcsc->Valid() ? kExitNoService
                 : pcsc->Readers().empty()         ? kExitNoReader
                                                   : kExitNoCard;
        s.Reason = reason;
        return s;
    }
    const CardView& view = flow.View();
    s.ReaderName = view.Reader;
    s.ATR = pcsc->GetPCSCReader(s.ReaderName)->ATRasString();
    s.Card = flow.Session().Card();
    s.States.Lines = view.PinLines;
    s.States.Allowed = s.Card.Allowed();
    if (const std::string missing = MissingSecrets(s); !missing.empty()) {
        s.Exit = kExitReadFailed;
        s.Reason = "read failed: " + missing + " could not be read from the card in " + s.ReaderName;
    }
    return s;
}

std::string NoCardReason(CliCardFlow& flow) {
    const TPCSC* pcsc = flow.Session().PCSC();
    if (pcsc == nullptr || !pcsc->Valid())
        return pcsc != nullptr ? NoServiceText(*pcsc) : "no PC/SC service";
    if (pcsc->Readers().empty())
        return "no reader";
    if (flow.View().Absent || flow.View().Reader.empty())
        return "no recognised card: no reader holds a health-professional card";
    return {};
}

std::string MissingSecrets(const CardStatus& status) {
    std::string missing;
    for (std::size_t i = 0; i < status.States.Lines.size(); ++i)
        if (!status.States.Lines[i])
            missing += (missing.empty() ? "" : ", ") + std::string(kSecretNames[i]);
    return missing;
}

// Every secret gets its heading even when its record is missing, so the order and number of blocks
// stay the same: three lines for a read secret, two for an unread one.
void PrintPinLines(const CardStatus& status, std::ostream& out) {
    for (std::size_t i = 0; i < status.States.Lines.size(); ++i) {
        out << kSecretNames[i] << '\n';
        if (const auto& l = status.States.Lines[i]) {
            out << "  " << l->Tries << '\n' << "  " << l->Status << '\n';
        } else {
            out << "  (not read)\n";
        }
    }
}

namespace {

std::vector<std::string> AllowedNames(const TAllowedOperations& a) {
    std::vector<std::string> names;
    if (a.UnblockPin)
        names.emplace_back("unblock PIN");
    if (a.ChangePin)
        names.emplace_back("change PIN");
    if (a.ActivateSpin)
        names.emplace_back("activate SPIN");
    if (a.ChangeSpin)
        names.emplace_back("change SPIN");
    if (a.VerifyPin)
        names.emplace_back("verify PIN");
    if (a.VerifySpin)
        names.emplace_back("verify SPIN");
    return names;
}

} // namespace

// Expects a status with a reader; RunStatus checks ReaderName first. With nothing allowed the last
// line is a bare "Allowed:"; with UnblockPin and VerifyPin set it is "Allowed: unblock PIN, verify
// PIN".
void PrintCardStatus(const CardStatus& status, std::ostream& out) {
    out << "Reader: " << status.ReaderName << '\n'
        << "Card: HPC, version " << status.Card.CardVersion << '\n'
        << "ATR: " << status.ATR << '\n';
    PrintPinLines(status, out);
    out << "Allowed:";
    const auto names = AllowedNames(status.States.Allowed);
    for (std::size_t i = 0; i < names.size(); ++i)
        out << (i == 0 ? " " : ", ") << names[i];
    out << '\n';
}

// Without a reader the object holds only "ok" and, if there is one, "reason". After a partial read
// "ok" is false but the reader, secrets and allowed operations are all there.
nlohmann::json CardStatusJson(const CardStatus& status) {
    nlohmann::json j;
    j["ok"] = status.Exit == kExitRead;
    if (!status.Reason.empty())
        j["reason"] = status.Reason;
    if (status.ReaderName.empty())
        return j;
    j["reader"] = status.ReaderName;
    j["atr"] = status.ATR;
    j["version"] = status.Card.CardVersion;
    const tSCKDP& k = status.Card.SCKDP;
    // The order must match States.Lines, kSecretNames and PinKeyRefs, since one index i joins all
    // four below. A fifth secret would need an entry here as well, or codes[i] would run past the
    // end.
    const std::int32_t codes[] = {k.StatusPIN, k.StatusPUK, k.StatusSPIN, k.StatusTPIN};
    nlohmann::json secrets = nlohmann::json::array();
    for (std::size_t i = 0; i < status.States.Lines.size(); ++i) {
        nlohmann::json s{{"name", kSecretNames[i]},
                         {"keyReference", status.Card.PinKeyRefs[i]},
                         {"read", status.States.Lines[i].has_value()},
                         {"code", codes[i]}};
        // "tries" and "status" are missing for an unread secret, while "code" is written
        // regardless, so "read" is the field that tells whether the record was obtained.
        if (const auto& l = status.States.Lines[i]) {
            s["tries"] = l->Tries;
            s["status"] = l->Status;
        }
        secrets.push_back(std::move(s));
    }
    j["secrets"] = std::move(secrets);
    const TAllowedOperations& a = status.States.Allowed;
    j["allowed"] = {{"unblockPin", a.UnblockPin},     {"changePin", a.ChangePin},
                    {"activateSpin", a.ActivateSpin}, {"changeSpin", a.ChangeSpin},
                    {"verifyPin", a.VerifyPin},       {"verifySpin", a.VerifySpin}};
    return j;
}

namespace {

int RunStatus(Arguments& args, const CommandIo& io) {
    const bool json = args.Flag("--json");
    const std::string library = PCSCLibraryOption(args);
    args.Words(0);
    const CardStatus status = ReadCardStatus(library, io.cardLimit);
    if (json)
        io.out << DumpJson(CardStatusJson(status)) << '\n';
    else if (!status.ReaderName.empty())
        PrintCardStatus(status, io.out);
    if (status.Abandoned)
        return AbandonedExit(*status.Abandoned, "status", io.err, io.cardLimit);
    if (status.Exit != kExitRead)
        io.err << "kalvo-cli status: " << status.Reason << '\n';
    return status.Exit;
}

} // namespace

const CliCommand kStatusCommand{
    "status", "[--json] [--pcsc-library PATH]",
    "the HPC card's PIN, PUK, SPIN and TPIN states read from the card, and the allowed operations",
    "Finds the reader holding a health-professional card, reads the card's four PIN records and\n"
    "prints each secret's tries and status lines as Kalvo shows them, then the allowed operations.\n"
    "A card or reader driver that does not answer within 10 s ends the command as a failed read.\n"
    "\nexit status: 0 card read, 2 usage, 3 no PC/SC service, 4 no reader, 5 no recognised card,\n"
    "6 read failed\n",
    RunStatus};

} // namespace kalvo::cli
