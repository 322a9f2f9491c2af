// The diagnostics report as text and as JSON.
#include "diagnostics_report.h"

#include "escape_text.h"

#include <nlohmann/json.hpp>

namespace kalvo::diagnostics {

// Builds the report as sections of flagged lines and renders it as text or JSON. The adding
// methods set the flags that both renderers read: personal values are masked on request, failed
// ones are marked. Masking happens only while rendering, so one report can be shown both ways.
ReportSection& ReportSection::Add(std::string key, std::string value) {
    Lines.push_back({std::move(key), std::move(value), false, false});
    return *this;
}

ReportSection& ReportSection::AddPersonal(std::string key, std::string value) {
    Lines.push_back({std::move(key), std::move(value), true, false});
    return *this;
}

// The reason is not personal, so it stays readable in a masked report and must not carry names or
// serial numbers.
ReportSection& ReportSection::AddFailed(std::string key, std::string reason) {
    Lines.push_back({std::move(key), std::move(reason), false, true});
    return *this;
}

// The reference holds only until the next Add, which may move the sections.
ReportSection& DiagnosticsReport::Add(std::string id, std::string title) {
    Sections.push_back({std::move(id), std::move(title), {}});
    return Sections.back();
}

namespace {

// An empty value stays empty even when masked, which shows that there was nothing to hide.
std::string Shown(const ReportLine& line, bool masked) {
    if (masked && line.Personal && !line.Value.empty())
        return std::string(kMasked);
    return EscapeShownText(line.Value);
}

} // namespace

std::string ReportText(const DiagnosticsReport& report, bool masked) {
    std::string text = "Kalvo – diagnostično poročilo";
    text += masked ? " (osebni podatki so skriti)\n" : " (z osebnimi podatki)\n";
    for (const ReportSection& section : report.Sections) {
        text += "\n== " + EscapeShownText(section.Title) + " ==\n";
        for (const ReportLine& line : section.Lines) {
            text += EscapeShownText(line.Key) + ": ";
            if (line.Failed)
                text += "NAPAKA: ";
            text += Shown(line, masked) + "\n";
        }
    }
    return text;
}

std::string ReportJson(const DiagnosticsReport& report, bool masked) {
    nlohmann::json sections = nlohmann::json::array();
    for (const ReportSection& section : report.Sections) {
        nlohmann::json lines = nlohmann::json::array();
        for (const ReportLine& line : section.Lines) {
            // Values go in unescaped, since dump does JSON's own escaping. The flags below appear
            // only when true, and "personal" also beside a masked value.
            nlohmann::json j{{"key", line.Key},
                             {"value", masked && line.Personal && !line.Value.empty() ? std::string(kMasked)
                                                                                      : line.Value}};
            if (line.Failed)
                j["failed"] = true;
            if (line.Personal)
                j["personal"] = true;
            lines.push_back(std::move(j));
        }
        sections.push_back({{"id", section.Id}, {"title", section.Title}, {"lines", std::move(lines)}});
    }
    const nlohmann::json j{{"format", 1}, {"masked", masked}, {"sections", std::move(sections)}};
    // Invalid UTF-8 is replaced; the default handler would throw and lose the whole report.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace kalvo::diagnostics
