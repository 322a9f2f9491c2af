// When the reminder notifies, and what it says: a kept certificate that ends within the lead time, shown
// once, then again after a few days, until the card read last has no such certificate.
#pragma once

#include "kept_card.h"

#include <optional>
#include <string>
#include <vector>

namespace kalvo::reminder {

struct ReminderSettings {
    // As the window's warning: a certificate with this many whole days left or fewer.
    int LeadDays = 30;
    // Calendar days between two notifications about the card read last.
    int RepeatDays = 3;
};

// The settings are taken within these bounds (a setting outside is clamped).
inline constexpr int kMaxLeadDays = 365;
inline constexpr int kMaxRepeatDays = 30;
ReminderSettings ClampedSettings(ReminderSettings settings);

// Whole days from now to the end of validity, as the window counts them; negative once it has ended:
// 30 days and 23 hours left is 30.
long long WholeDaysLeft(WallTime notAfter, WallTime now);

// The certificates of the card read last that end within the lead time (or have ended), soonest first.
std::vector<KeptCertificate> ExpiringCertificates(const ReminderState& state, WallTime now,
                                                  const ReminderSettings& settings);

// Whether a notification is due now: some certificate expires, and none was shown yet or the last one was
// RepeatDays calendar days ago or more (or on a later day: the clock was put back).
bool NotificationDue(const ReminderState& state, WallTime now, const ReminderSettings& settings);

// The notification's texts, in Slovenian.
struct ReminderText {
    std::string Summary;
    std::string Body; // plain text; each certificate on a line of its own
};
// expiring as ExpiringCertificates gives it (not empty). Texts from the card are escaped (EscapeShownText).
// A body longer than maxBody bytes (Windows' balloon takes 255 characters) names the first certificates, then
// "… in še N potrdil." in place of the others, and always keeps what to do.
ReminderText NotificationText(const std::vector<KeptCertificate>& expiring, WallTime now,
                              std::size_t maxBody = std::string::npos);
// The body a Windows balloon shows whole.
inline constexpr std::size_t kBalloonBodyBytes = 255;

} // namespace kalvo::reminder
