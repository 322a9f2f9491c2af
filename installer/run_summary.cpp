// The run's summary texts and exit status.
#include "run_summary.h"

#include "shown_text.h"

#include <algorithm>

namespace mirtan {

// Turns the counts and store outcomes of a run into an exit status and into Slovenian text. Both
// functions only read the summary and look at the list's state first, since the counts say little
// without a list. They treat cancellation differently: ExitStatus reports an unloaded list even
// for a cancelled run, while SummaryLines gives the cancellation and the counts when the list was
// not fetched.
int ExitStatus(const RunSummary& summary) {
    if (summary.list != ListState::Loaded) {
        return kExitListUnavailable;
    }
    const bool storeSkipped = std::any_of(summary.stores.cbegin(), summary.stores.cend(),
                                          [](const StoreOutcome& store) { return !store.opened; });
    // Certificates already present do not count against the run: 3 installed and 5 present with
    // every store opened gives kExitDone, while a single refused entry gives kExitIncomplete.
    if (summary.cancelled || summary.refused > 0 || summary.failed > 0 || storeSkipped) {
        return kExitIncomplete;
    }
    return kExitDone;
}

QStringList SummaryLines(const RunSummary& summary, const QUrl& listUrl) {
    // toDisplayString leaves out a password in the address, so it does not reach the window or
    // standard output.
    const QString address = EscapeListText(listUrl.toDisplayString());
    // After a cancellation, advice about the network would mislead, so that case goes on to the
    // summary below.
    if (summary.list == ListState::NotFetched && !summary.cancelled) {
        // The message after "Izjema : " names the cause in the network library's words; this says what a
        // user can check.
        return {QStringLiteral("Seznama certifikatov ni bilo mogoče prenesti. Preverite, ali je računalnik "
                               "povezan v omrežje, ali je naslov seznama pravilen (%1) in ali posredniški "
                               "strežnik (proxy) ali požarni zid dovoljuje povezavo do tega naslova.")
                    .arg(address)};
    }
    if (summary.list == ListState::Invalid) {
        return {QStringLiteral("Prenesena datoteka ni veljaven seznam certifikatov, zato ni bil nameščen "
                               "noben certifikat. Preverite, ali je naslov seznama pravilen (%1), ali pa "
                               "poskusite znova pozneje.")
                    .arg(address)};
    }
    QStringList lines;
    if (summary.cancelled) {
        lines << QStringLiteral("Namestitev je bila prekinjena.");
    }
    lines << QStringLiteral(
                 "Povzetek: na novo nameščeni: %1, že nameščeni: %2, zavrnjeni: %3, neuspešni: %4.")
                 .arg(summary.installed)
                 .arg(summary.present)
                 .arg(summary.refused)
                 .arg(summary.failed);
    bool firefoxReceived = false;
    for (const StoreOutcome& store : summary.stores) {
        // Tested on the unescaped name and kept once true, so that two Firefox profiles still give
        // one hint after the loop.
        firefoxReceived = firefoxReceived || (store.installed > 0 && store.name.startsWith(u"Firefox"));
        const QString name = EscapeListText(store.name);
        if (!store.opened) {
            lines << QStringLiteral("%1: preskočena, ker je ni bilo mogoče odpreti.").arg(name);
        } else if (store.installed > 0) {
            lines << QStringLiteral("%1: na novo nameščeni: %2.").arg(name).arg(store.installed);
        } else {
            lines << QStringLiteral("%1: brez sprememb.").arg(name);
        }
    }
    if (firefoxReceived) {
        // Measured: a running Firefox takes a CA added to its profile's database at the next page load.
        lines << QStringLiteral("Odprtega Firefoxa ni treba znova zagnati: stran, ki se prej ni odprla, "
                                "naložite znova.");
    }
    return lines;
}

} // namespace mirtan
