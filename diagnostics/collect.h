// The diagnostics report put together: the program and the system, the PC/SC service and its readers, the
// middleware's module, the card as the card flow read it (through the front end's controller), its
// certificates with the stores that hold their issuer, and the settings in use. Every step that fails is a
// line saying so, and the report goes on. No Qt.
#pragma once

#include "diagnostics_report.h"
#include "probes.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kalvo {
struct CardView;
}

namespace kalvo::diagnostics {

// Runs one blocking step under the front end's bound (kalvo-cli: RunBounded; the window: a session call);
// throws when it gave no answer (CardCallAbandoned) or failed. The work owns everything it touches.
using StepRunner = std::function<void(const std::string& step, std::function<void()> work)>;
// Runs the step in place.
void RunInPlace(const std::string& step, std::function<void()> work);

// "Linux 6.1.0-18-amd64 x86_64", "Windows 10.0.19045 x86_64 (Wine 8.0)".
std::string SystemText();

void AddProgram(DiagnosticsReport& report, const std::string& program, const std::string& version);
void AddPcsc(DiagnosticsReport& report, const PcscFacts& facts);
void AddModule(DiagnosticsReport& report, const ModuleFacts& facts);

// The card as the front end's controller read it: its reader, ATR and recognised version, the four
// secrets' tries and states, and every certificate with its validity, key usage and the user's stores that
// hold (or lack) its issuer. view null: no card was read, with reason.
struct CardFacts {
    const CardView* View = nullptr;
    std::string Atr;     // hexadecimal
    std::string Version; // the recognised version ("6"); "" when not recognised
    std::string Reason;  // why there is no card, when View is null or absent
};
void AddCard(DiagnosticsReport& report, const CardFacts& facts);

void AddSettings(DiagnosticsReport& report, const std::vector<std::pair<std::string, std::string>>& settings);

// The reminder's kept file (reminder/kept_card.h): where it is, whether it holds a card, how many of its
// certificates the reminder would name now, and when it last notified; never the card's serial number or
// names.
void AddReminder(DiagnosticsReport& report, const std::filesystem::path& keptFile);

// ProbePcsc and ProbeModule through run; a step that gives no answer or fails is its section's failed line.
void AddProbedPcsc(DiagnosticsReport& report, const std::string& library, const StepRunner& run);
void AddProbedModule(DiagnosticsReport& report, const std::string& modulePath, const StepRunner& run);

// A path shown with the user's home as "~", so that the user's name in it stays out of the report.
std::string HomeShortened(const std::string& path);

} // namespace kalvo::diagnostics
