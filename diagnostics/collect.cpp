// Putting the diagnostics report together.
#include "collect.h"

#include "card_controller.h"
#include "hex.h"
#include "kept_card.h"
#include "schedule.h"
#include "token_error.h"
#include "user_stores.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kalvo::diagnostics {
namespace {

// Turns gathered facts about the PC/SC service, the middleware module, the card, the settings and
// the reminder into sections of a DiagnosticsReport. Facts go in as plain structures and come out
// as lines; a stage that failed leaves a failed line, and what depends on it is left out. The two
// probing functions first run the gathering through the caller's StepRunner, then hand the facts
// to the same writers. Sections live in a vector inside the report, so a section reference may be
// used only until the next section is added.
std::string YesNo(bool value) {
    return value ? "da" : "ne";
}

std::string Version(int major, int minor) {
    return std::to_string(major) + "." + std::to_string(minor);
}

// "05.03.2024 12:00:00": the certificate's date as written.
std::string DateTime(WallTime time) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so the time of day is not negative before 1970 either:
    // one second before the epoch gives 31.12.1969 23:59:59.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%04d %02d:%02d:%02d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

// The separator depends on the text so far, not on the position, so empty items at the front leave
// no stray comma. The none text also stands in when every item is empty.
std::string ListText(const std::vector<std::string>& items, const char* none) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? none : text;
}

// The state is a set of bits, so several parts can apply at once: present and in use gives
// "kartica vstavljena, v uporabi". Bits not tested here add nothing, and with no tested bit set
// the text is "neznano".
std::string ReaderStateText(DWORD state) {
    std::vector<std::string> parts;
    if ((state & SCARD_STATE_PRESENT) != 0)
        parts.emplace_back("kartica vstavljena");
    if ((state & SCARD_STATE_EMPTY) != 0)
        parts.emplace_back("brez kartice");
    if ((state & SCARD_STATE_MUTE) != 0)
        parts.emplace_back("kartica ne odgovarja");
    if ((state & SCARD_STATE_INUSE) != 0)
        parts.emplace_back("v uporabi");
    if ((state & SCARD_STATE_EXCLUSIVE) != 0)
        parts.emplace_back("izključno v uporabi");
    if ((state & SCARD_STATE_UNAVAILABLE) != 0)
        parts.emplace_back("nedosegljiv");
    return ListText(parts, "neznano");
}

// The order matters: AddCard pairs each name with the entry of PinLines at the same index.
constexpr std::array<const char*, 4> kSecretNames{"PIN", "PUK", "SPIN", "TPIN"};
constexpr std::string_view kCommonNameOid = "2.5.4.3";

// The first matching attribute wins. Without one the result is empty, and an empty personal value
// is shown empty rather than masked, so the report still tells that the name is lacking.
std::string CommonName(const CertificateDetails& details) {
    for (const NameAttribute& a : details.Subject)
        if (a.Oid == kCommonNameOid)
            return a.Value;
    return {};
}

// Runs the probe under run into a result of its own, which an abandoned step keeps alive.
template <typename Facts, typename Probe>
std::optional<Facts> Probed(const StepRunner& run, const std::string& step, Probe probe,
                            std::string& failure) {
    auto result = std::make_shared<std::optional<Facts>>();
    try {
        // Both captures are copies, so work that goes on after run has thrown touches nothing in
        // this frame. The runner must return normally only once the work is done, because the
        // result is read right after it.
        run(step, [result, probe] { *result = probe(); });
    } catch (const std::exception& e) {
        // Exceptions of the probe that the runner passes on and those of the runner itself both
        // end here; the caller tells failure from success by the empty optional.
        failure = e.what();
        return std::nullopt;
    }
    return *result;
}

} // namespace

// The step's name is not used and there is no time limit. What the work throws passes straight
// through, so Probed can still make a failed line of it.
void RunInPlace(const std::string&, std::function<void()> work) {
    work();
}

std::string HomeShortened(const std::string& path) {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    // With no usable home the path stays whole. The root is left out as well, or the path "/"
    // itself would be shown as "~".
    if (home == nullptr || *home == '\0' || std::string_view(home) == "/")
        return path;
    const std::string_view h(home);
    // The home must end where a path component ends: with home "/home/u", "/home/u/x" becomes
    // "~/x", while "/home/user2" stays as it is because an "s" follows the prefix.
    if (path.starts_with(h) && (path.size() == h.size() || path[h.size()] == '/' || path[h.size()] == '\\'))
        return "~" + path.substr(h.size());
    return path;
}

void AddProgram(DiagnosticsReport& report, const std::string& program, const std::string& version) {
    report.Add("system", "Program in sistem")
        .Add("Program", program)
        .Add("Različica", version)
        .Add("Sistem", SystemText());
}

void AddPcsc(DiagnosticsReport& report, const PcscFacts& facts) {
    ReportSection& pcsc = report.Add("pcsc", "Storitev PC/SC");
    if (!facts.Loaded) {
        pcsc.AddFailed("Knjižnica " + facts.Library, "ni naložena");
        return;
    }
    pcsc.Add("Knjižnica " + facts.Library, "naložena");
    if (facts.EstablishResult && *facts.EstablishResult != pcsc::kSuccess) {
        // A service that is not running is told apart from other errors; both keep the result's
        // text for the helpdesk, and no readers are listed after either.
        pcsc.AddFailed("Storitev", *facts.EstablishResult == pcsc::kNoService
                                       ? "ne teče (" + PcscResultText(*facts.EstablishResult) + ")"
                                       : "ni dosegljiva (" + PcscResultText(*facts.EstablishResult) + ")");
        return;
    }
    pcsc.Add("Storitev", "teče");
    // Having no readers is an ordinary answer, not a failure: it only shows as a count of 0 below.
    if (facts.ListResult && *facts.ListResult != pcsc::kSuccess &&
        *facts.ListResult != pcsc::kNoReadersAvailable)
        pcsc.AddFailed("Seznam čitalnikov", PcscResultText(*facts.ListResult));
    pcsc.Add("Čitalnikov", std::to_string(facts.Readers.size()));
    for (const ReaderFacts& r : facts.Readers) {
        // Adding a section can move the earlier ones, so pcsc must not be used from here on.
        ReportSection& reader = report.Add("reader", "Čitalnik " + r.Name);
        if (r.EventState) {
            reader.Add("Stanje", ReaderStateText(*r.EventState));
            if (!r.Atr.empty())
                reader.Add("ATR", BytesToHex(r.Atr));
        } else {
            reader.AddFailed("Stanje", "ni ga bilo mogoče prebrati");
        }
        // Without a direct connection there are no features to show, so the rest of this reader is
        // skipped and the next one follows. An absent result means that no connection was tried.
        if (!r.ConnectResult || *r.ConnectResult != pcsc::kSuccess) {
            reader.AddFailed("Neposredna povezava",
                             r.ConnectResult ? PcscResultText(*r.ConnectResult) : "ni bilo");
            continue;
        }
        // A plain line, not a failed one: a reader that does not report its features may still
        // work.
        if (r.FeatureResult && *r.FeatureResult != pcsc::kSuccess) {
            reader.Add("Lastnosti (PC/SC part 10)",
                       "jih ne sporoča (" + PcscResultText(*r.FeatureResult) + ")");
            continue;
        }
        std::vector<std::string> names;
        bool keypad = false;
        for (const ReaderFeature& f : r.Features) {
            names.push_back(FeatureName(f.Tag));
            // One of these tags is enough, and once set the flag stays set for the reader's
            // remaining features.
            keypad = keypad || f.Tag == 0x01 || f.Tag == 0x03 || f.Tag == 0x06 || f.Tag == 0x07;
        }
        reader.Add("Lastnosti (PC/SC part 10)", ListText(names, "ni"));
        reader.Add("Tipkovnica za PIN", YesNo(keypad));
        // Three answers are kept apart: no data, a reported size of 0 by 0 meaning no display, and
        // a real size, where 2 and 16 give "da (2 vrstic po 16 znakov)".
        if (!r.Display)
            reader.Add("Zaslon", "ni podatka");
        else if (r.Display->first == 0 && r.Display->second == 0)
            reader.Add("Zaslon", "ne");
        else
            reader.Add("Zaslon", "da (" + std::to_string(r.Display->first) + " vrstic po " +
                                     std::to_string(r.Display->second) + " znakov)");
    }
}

void AddModule(DiagnosticsReport& report, const ModuleFacts& facts) {
    ReportSection& module = report.Add("module", "Vmesna programska oprema (PKCS#11)");
    module.Add("Modul", HomeShortened(facts.Path));
    if (!facts.Loaded) {
        module.AddFailed("Naložen", facts.LoadError);
        return;
    }
    module.Add("Naložen", "da");
    // In these facts a result that is present is an error, unlike in PcscFacts, where it may also
    // hold success. Without initialization nothing further can be asked of the module.
    if (facts.InitializeResult) {
        module.AddFailed("C_Initialize", CkrText(*facts.InitializeResult));
        return;
    }
    // Failing here costs only the library's description; the slots are still listed.
    if (facts.InfoResult) {
        module.AddFailed("C_GetInfo", CkrText(*facts.InfoResult));
    } else {
        module.Add("Opis knjižnice", facts.LibraryDescription)
            .Add("Izdelovalec", facts.Manufacturer)
            .Add("Različica knjižnice", Version(facts.LibraryMajor, facts.LibraryMinor))
            .Add("Različica Cryptoki", Version(facts.CryptokiMajor, facts.CryptokiMinor));
    }
    if (facts.SlotListResult) {
        module.AddFailed("C_GetSlotList", CkrText(*facts.SlotListResult));
        return;
    }
    module.Add("Rež", std::to_string(facts.Slots.size()));
    for (const SlotFacts& s : facts.Slots) {
        // From the first slot on, module may refer to a moved section, so its lines must all be
        // written before this loop.
        ReportSection& slot = report.Add("slot", "Rež " + std::to_string(s.SlotId));
        slot.Add("Opis", s.Description).Add("Zastavice reže", SlotFlagNames(s.SlotFlags));
        if (!s.TokenPresent) {
            slot.Add("Žeton", "ni");
            continue;
        }
        if (s.TokenInfoResult) {
            slot.AddFailed("C_GetTokenInfo", CkrText(*s.TokenInfoResult));
            continue;
        }
        slot.Add("Oznaka žetona", s.Label)
            .Add("Izdelovalec", s.Manufacturer)
            .Add("Model", s.Model)
            .AddPersonal("Serijska številka", s.SerialNumber)
            .Add("Zastavice žetona", TokenFlagNames(s.TokenFlags));
    }
}

void AddCard(DiagnosticsReport& report, const CardFacts& facts) {
    ReportSection& card = report.Add("card", "Kartica");
    const CardView* view = facts.View;
    if (view == nullptr || view->Absent) {
        card.AddFailed("Kartica", facts.Reason.empty() ? "ni prebrana" : facts.Reason);
        return;
    }
    // An empty reader name means that the tokens came from the module alone. The recognised
    // version and the unread secrets are then left out below, since no reader was there to give
    // them.
    card.Add("Čitalnik", view->Reader.empty() ? "brez čitalnika (žetoni modula)" : view->Reader);
    if (view->Unanswered)
        card.AddFailed("Odgovor", "kartica ali gonilnik čitalnika ni odgovoril");
    if (!facts.Atr.empty())
        card.Add("ATR", facts.Atr);
    if (!view->Reader.empty())
        card.Add("Prepoznana različica", facts.Version.empty() ? "ni prepoznana" : facts.Version);
    for (std::size_t i = 0; i < kSecretNames.size(); ++i) {
        if (const auto& lines = view->PinLines[i])
            card.Add(kSecretNames[i], lines->Tries + "; " + lines->Status);
        else if (!view->Reader.empty())
            card.AddFailed(kSecretNames[i], "stanje ni prebrano");
    }
    // Leading spaces are dropped. For a warning of spaces only the search gives npos, which substr
    // would reject by throwing; the minimum turns it into the length, and so into an empty text.
    for (const std::string& warning : view->Report.Warnings)
        card.Add("Opozorilo",
                 HomeShortened(warning.substr(std::min(warning.find_first_not_of(' '), warning.size()))));
    if (view->Report.Error)
        card.AddFailed("Poročilo o potrdilih", *view->Report.Error);
    if (view->Report.RefreshPinStatus && view->Report.EntrySlot < 0 && view->Report.QualifiedSlot < 0 &&
        !view->Report.Unmatched)
        card.AddFailed("Žetoni kartice", "modul ne pozna žetonov HPC-Entry in HPC-Qualified");
    if (view->Report.Unmatched)
        card.AddFailed("Žetoni kartice", *view->Report.Unmatched);
    if (!view->Status.empty())
        card.Add("Vrstica stanja", view->Status);

    std::vector<truststore::UserStore> stores;
    try {
        stores = truststore::FindCurrentUserStores();
    } catch (const std::exception&) {
        // Then only the lacking and unreadable stores are named.
    }
    // Issuers is one flat list over all tokens, while the certificates are grouped by token. With
    // two certificates on the first token, the first one of the second token has index 2, though
    // its title's number starts again at 1.
    std::size_t index = 0;
    for (const TokenCertificates& token : view->Certificates) {
        int number = 0;
        for (const CertificateDetails& d : token.Certificates) {
            ReportSection& c =
                report.Add("certificate", "Potrdilo " + token.Label + " " + std::to_string(++number));
            c.AddPersonal("Imetnik", CommonName(d))
                .Add("Izdajatelj", NameText(d.Issuer))
                .AddPersonal("Serijska številka", d.SerialNumber)
                .Add("Velja od", DateTime(d.NotBefore))
                .Add("Velja do", DateTime(d.NotAfter))
                .Add("Uporaba ključa", ListText(d.KeyUsage, "ni navedena"))
                .Add("Razširjena uporaba ključa", ListText(d.ExtendedKeyUsage, "ni navedena"));
            if (index < view->Issuers.size()) {
                const truststore::IssuerInStores& issuer = view->Issuers[index];
                std::vector<std::string> holding;
                // The stores that hold the issuer are those found, less the lacking and the
                // unreadable ones, compared by label. The labels must therefore be written alike
                // in all three lists.
                for (const truststore::UserStore& s : stores)
                    if (std::find(issuer.Lacking.begin(), issuer.Lacking.end(), s.Label) ==
                            issuer.Lacking.end() &&
                        std::find(issuer.Unreadable.begin(), issuer.Unreadable.end(), s.Label) ==
                            issuer.Unreadable.end())
                        holding.push_back(s.Label);
                c.Add("Izdajatelj v shrambi zaupanja",
                      std::string(truststore::IssuerTrustText(issuer.Trust)));
                if (issuer.Trust != truststore::IssuerTrust::CannotTell)
                    c.Add("Shrambe z izdajateljem", ListText(holding, "nobena"));
                c.Add("Shrambe brez izdajatelja", ListText(issuer.Lacking, "nobena"));
                if (!issuer.Unreadable.empty())
                    c.AddFailed("Neberljive shrambe", ListText(issuer.Unreadable, ""));
            } else {
                c.AddFailed("Izdajatelj v shrambi zaupanja", "ni preverjeno");
            }
            // Advances for unchecked certificates too, which keeps the index in step with the flat
            // list.
            ++index;
        }
    }
    // Using card again is allowed only because Certificates is empty here: the loop above then
    // added no section that could have moved it.
    if (view->Certificates.empty() && (view->Report.EntrySlot >= 0 || view->Report.QualifiedSlot >= 0))
        card.AddFailed("Potrdila", view->Status.empty() ? "niso prebrana" : view->Status);
}

void AddSettings(DiagnosticsReport& report,
                 const std::vector<std::pair<std::string, std::string>>& settings) {
    ReportSection& section = report.Add("settings", "Nastavitve");
    for (const auto& [key, value] : settings)
        section.Add(key, HomeShortened(value));
}

void AddReminder(DiagnosticsReport& report, const std::filesystem::path& keptFile) {
    ReportSection& section = report.Add("reminder", "Opomnik");
    section.Add("Datoteka", HomeShortened(keptFile.string()));
    std::error_code error;
    // The error_code form does not throw; a path that cannot be examined counts as no kept card.
    if (keptFile.empty() || !std::filesystem::exists(keptFile, error)) {
        section.Add("Zapomnjena kartica", "ne");
        return;
    }
    const reminder::ReminderState state = reminder::LoadState(keptFile);
    // The file exists at this point, so a state without a card is reported as a file that cannot
    // be read.
    section.Add("Zapomnjena kartica", state.Card ? "da" : "ne (datoteke ni mogoče prebrati)");
    if (state.Card) {
        const reminder::WallTime now = LocalWallClockNow();
        section.Add("Potrdil", std::to_string(state.Card->Certificates.size()))
            .Add("Potrdil, ki kmalu potečejo",
                 std::to_string(reminder::ExpiringCertificates(state, now, {}).size()));
    }
    section.Add("Zadnje obvestilo",
                state.LastNotified ? DayMonthYear(*state.LastNotified) : std::string("še ga ni bilo"));
}

void AddProbedPcsc(DiagnosticsReport& report, const std::string& library, const StepRunner& run) {
    std::string failure;
    // The library name is captured by value, since an abandoned probe may outlive this call.
    const std::optional<PcscFacts> facts = Probed<PcscFacts>(
        run, "looking at the PC/SC service and its readers", [library] { return ProbePcsc(library); },
        failure);
    if (facts)
        AddPcsc(report, *facts);
    else
        report.Add("pcsc", "Storitev PC/SC").AddFailed("Storitev", failure);
}

void AddProbedModule(DiagnosticsReport& report, const std::string& modulePath, const StepRunner& run) {
    std::string failure;
    const std::optional<ModuleFacts> facts = Probed<ModuleFacts>(
        run, "looking at the module \"" + modulePath + "\"", [modulePath] { return ProbeModule(modulePath); },
        failure);
    // Either way there is one section with the id "module"; the failed one still names the path,
    // shortened, so that the reader knows which module gave no answer.
    if (facts)
        AddModule(report, *facts);
    else
        report.Add("module", "Vmesna programska oprema (PKCS#11)")
            .Add("Modul", HomeShortened(modulePath))
            .AddFailed("Odgovor", failure);
}

} // namespace kalvo::diagnostics
