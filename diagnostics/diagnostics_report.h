// The helpdesk's diagnostics report: sections of lines, each a key and a value; a value that is personal data
// is masked when the report is shown masked, and a step that failed is a line saying so. Shown as text and as
// JSON. No Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kalvo::diagnostics {

struct ReportLine {
    std::string Key;
    std::string Value;
    bool Personal = false; // names, serial numbers: masked unless shown unmasked
    bool Failed = false;   // the step failed; Value says why
};

struct ReportSection {
    std::string Id;    // "system", "pcsc", "reader", "card", "module", "slot", "certificate", "settings"
    std::string Title; // "Čitalnik Virtual PCD 00 00"
    std::vector<ReportLine> Lines;

    ReportSection& Add(std::string key, std::string value);
    ReportSection& AddPersonal(std::string key, std::string value);
    ReportSection& AddFailed(std::string key, std::string reason);
};

struct DiagnosticsReport {
    std::vector<ReportSection> Sections;
    ReportSection& Add(std::string id, std::string title);
};

// What a masked personal value shows.
inline constexpr std::string_view kMasked = "[skrito]";

// "Kalvo – diagnostično poročilo", then each section as "== Title ==" and its lines "Key: Value"; a failed
// step's line is "Key: NAPAKA: reason". Texts from outside are escaped (EscapeShownText).
std::string ReportText(const DiagnosticsReport& report, bool masked);
// {"format": 1, "masked": true, "sections": [{"id", "title", "lines": [{"key", "value", "failed"?}]}]}
std::string ReportJson(const DiagnosticsReport& report, bool masked);

} // namespace kalvo::diagnostics
