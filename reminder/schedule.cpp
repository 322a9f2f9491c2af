// The reminder's schedule and its texts.
#include "schedule.h"

#include "escape_text.h"
#include "wall_time.h"

#include <algorithm>

namespace kalvo::reminder {

// The floor of 1 for RepeatDays matters: at 0, NotificationDue would find 0 days since the last
// notification enough, and each further run on the same day would notify again. LeadDays may be 0,
// which leaves certificates with less than one whole day left and ended ones.
ReminderSettings ClampedSettings(ReminderSettings settings) {
    settings.LeadDays = std::clamp(settings.LeadDays, 0, kMaxLeadDays);
    settings.RepeatDays = std::clamp(settings.RepeatDays, 1, kMaxRepeatDays);
    return settings;
}

long long WholeDaysLeft(WallTime notAfter, WallTime now) {
    using namespace std::chrono;
    // As the report's warning: whole days of the distance, counted down from the larger moment.
    if (notAfter > now)
        return duration_cast<days>(notAfter - now).count();
    // duration_cast cuts toward zero, so the extra 1 keeps a just ended certificate apart from one
    // ending today: ended an hour ago gives -1, 25 hours ago -2, ending exactly now 0.
    return -duration_cast<days>(now - notAfter).count() - (notAfter == now ? 0 : 1);
}

std::vector<KeptCertificate> ExpiringCertificates(const ReminderState& state, WallTime now,
                                                  const ReminderSettings& settings) {
    std::vector<KeptCertificate> expiring;
    if (!state.Card)
        return expiring;
    // Clamped here too, because NotificationDue hands its settings on as it got them.
    const ReminderSettings s = ClampedSettings(settings);
    for (const KeptCertificate& c : state.Card->Certificates)
        if (WholeDaysLeft(c.NotAfter, now) <= s.LeadDays)
            expiring.push_back(c);
    // NotificationText drops lines from the end, so this order keeps the most urgent certificates;
    // equal end times stay in the card's order.
    std::stable_sort(
        expiring.begin(), expiring.end(),
        [](const KeptCertificate& a, const KeptCertificate& b) { return a.NotAfter < b.NotAfter; });
    return expiring;
}

bool NotificationDue(const ReminderState& state, WallTime now, const ReminderSettings& settings) {
    if (ExpiringCertificates(state, now, settings).empty())
        return false;
    if (!state.LastNotified)
        return true;
    using namespace std::chrono;
    // Calendar days, not spans of 24 hours: with RepeatDays 3, a notification on Monday at 23:00
    // is due again from Thursday 00:00, 49 hours later.
    const sys_days today = floor<days>(now);
    const sys_days notified = floor<days>(*state.LastNotified);
    if (notified > today)
        return true; // the clock was put back: remind rather than keep quiet until it catches up
    return (today - notified).count() >= ClampedSettings(settings).RepeatDays;
}

ReminderText NotificationText(const std::vector<KeptCertificate>& expiring, WallTime now,
                              std::size_t maxBody) {
    ReminderText text;
    // A certificate ending exactly now counts as ended, here and in its line below.
    const bool anyEnded = std::any_of(expiring.begin(), expiring.end(),
                                      [now](const KeptCertificate& c) { return c.NotAfter <= now; });
    text.Summary = expiring.size() == 1
                       ? (anyEnded ? "Potrdilo na kartici je poteklo" : "Potrdilo na kartici kmalu poteče")
                       : (anyEnded ? "Potrdila na kartici so potekla ali kmalu potečejo"
                                   : "Potrdila na kartici kmalu potečejo");
    std::vector<std::string> lines;
    for (const KeptCertificate& c : expiring) {
        std::string line = "Potrdilo " + EscapeShownText(c.Token);
        if (!c.CommonName.empty())
            line += " (" + EscapeShownText(c.CommonName) + ")";
        line += c.NotAfter <= now ? " je poteklo " : " poteče ";
        line += DayMonthYear(c.NotAfter) + ".";
        lines.push_back(std::move(line));
    }
    const std::string todo =
        "Naročite novo kartico pri izdajatelju. Ko jo prejmete, jo vstavite v čitalnik in "
        "odprite Kalvo. Kliknite, da odprete Kalvo.";
    const std::string shortTodo = "Naročite novo kartico pri izdajatelju.";
    // As many certificate lines as fit before what to do, the rest counted.
    for (std::size_t shown = lines.size();; --shown) {
        std::string body;
        for (std::size_t i = 0; i < shown; ++i)
            body += lines[i] + "\n";
        if (shown < lines.size())
            body += "… in še " + std::to_string(lines.size() - shown) + " potrdil.\n";
        // The long advice is tried first, then the short one, before another certificate line is
        // given up.
        for (const std::string* t : {&todo, &shortTodo}) {
            // Sizes are UTF-8 bytes, so "č" counts as two. With no certificate line left the short
            // advice is taken even when it exceeds maxBody, which also ends the loop before shown
            // could wrap below zero.
            if (body.size() + t->size() <= maxBody || (shown == 0 && t == &shortTodo)) {
                text.Body = body + *t;
                return text;
            }
        }
        if (shown == 0)
            break;
    }
    return text;
}

} // namespace kalvo::reminder
