// What a run did, in words for the window and for standard output, and as a run without a window's exit
// status.
#pragma once

#include "certificate_job.h"

#include <QStringList>
#include <QUrl>

namespace mirtan {

// Exit statuses of a run without a window; 64 is EX_USAGE of <sysexits.h>.
inline constexpr int kExitDone = 0;            // every listed CA installed or already present, in every store
inline constexpr int kExitIncomplete = 1;      // some entry refused or failed, a store skipped, or cancelled
inline constexpr int kExitListUnavailable = 2; // the list could not be downloaded or read
inline constexpr int kExitDeclined = 3;        // the user did not confirm a new root when Windows asked
inline constexpr int kExitUsage = 64;          // a wrong option or setting; nothing was done

// The summary names at most this many refused or failed entries, each with what happened and what to do; the
// rest are counted.
inline constexpr qsizetype kSummaryProblemLines = 10;

int ExitStatus(const RunSummary& summary);

// The summary in Slovenian, one paragraph per element: what to check when the list could not be fetched,
// else the counts, each refused or failed entry ("Zavrnjen vnos 2 (CN): what happened. What to do."), each
// store's outcome and, when a Firefox profile received a CA, that a running Firefox
// needs no restart. Names and the address are escaped (EscapeListText).
// SummaryLines({.list = Loaded, .installed = 1, ...}, url).front()
//     == "Povzetek: na novo nameščeni: 1, že nameščeni: 0, zavrnjeni: 0, neuspešni: 0."
QStringList SummaryLines(const RunSummary& summary, const QUrl& listUrl);

} // namespace mirtan
