// The run's summary texts and exit status.
#include "run_summary.h"

#include "shown_text.h"

#include <algorithm>

namespace mirtan {
namespace {

// What happened to the entry and what to do, in Slovenian, beside the log's "Izjema : " line in English.
QString ProblemText(Problem problem) {
    switch (problem) {
    case Problem::FileName:
        return QStringLiteral(
            "naslov certifikata ne vodi do datoteke s certifikatom (ime datoteke ni dovoljeno), "
            "zato certifikat ni bil prenesen. O napaki v seznamu obvestite izdajatelja kartice.");
    case Problem::Fingerprint:
        return QStringLiteral(
            "prstni odtis v seznamu ni veljaven prstni odtis SHA-1, zato certifikata ni bilo "
            "mogoče poiskati. O napaki v seznamu obvestite izdajatelja kartice.");
    case Problem::Address:
        return QStringLiteral(
            "naslov certifikata ni naslov HTTP ali HTTPS, zato certifikat ni bil prenesen. O "
            "napaki v seznamu obvestite izdajatelja kartice.");
    case Problem::NoCertificate:
        return QStringLiteral(
            "prenesena datoteka ne vsebuje certifikata, zato ni bilo nameščeno nič. Poskusite "
            "znova pozneje; če se napaka ponovi, obvestite izdajatelja kartice.");
    case Problem::OtherFingerprint:
        return QStringLiteral(
            "certifikat v datoteki ni tisti, ki ga navaja seznam (prstna odtisa se ne "
            "ujemata), zato ni bil nameščen. Če je datoteka v mapi programa ostala od prej, jo "
            "izbrišite in namestitev zaženite znova; sicer obvestite izdajatelja kartice.");
    case Problem::NotCa:
        return QStringLiteral(
            "certifikat ni certifikat overitelja (CA), zato ni bil nameščen med zaupanja vredne "
            "certifikate. Obvestite izdajatelja kartice.");
    case Problem::Expired:
        return QStringLiteral(
            "certifikat overitelja je potekel, zato ni bil nameščen. Preverite, ali sta datum "
            "in ura računalnika pravilna; če sta, obvestite izdajatelja kartice.");
    case Problem::NotYetValid:
        return QStringLiteral(
            "certifikat overitelja še ne velja, zato ni bil nameščen. Preverite, ali sta datum "
            "in ura računalnika pravilna, in namestitev zaženite znova.");
    case Problem::CannotSign:
        return QStringLiteral("certifikat overitelja ne sme podpisovati drugih certifikatov, zato ni bil "
                              "nameščen. Obvestite izdajatelja kartice.");
    case Problem::Download:
        return QStringLiteral("certifikata ni bilo mogoče prenesti. Preverite, ali je računalnik povezan v "
                              "omrežje, in namestitev zaženite znova.");
    case Problem::TooLarge:
        return QStringLiteral(
            "prenesena datoteka je večja, kot je lahko datoteka s certifikatom, zato je bil "
            "prenos ustavljen. Poskusite znova pozneje; če se napaka ponovi, obvestite "
            "izdajatelja kartice.");
    case Problem::TooSlow:
        return QStringLiteral("prenos certifikata je trajal predolgo in je bil ustavljen. Preverite, ali je "
                              "računalnik povezan v omrežje, in namestitev zaženite znova.");
    case Problem::Disk:
        return QStringLiteral(
            "certifikata ni bilo mogoče shraniti na disk, ker na njem ni dovolj prostora ali pa "
            "vanj ni mogoče pisati. Sprostite prostor na disku in namestitev zaženite znova.");
    case Problem::Store:
        return QStringLiteral(
            "certifikata ni bilo mogoče dodati v shrambo certifikatov (razlog je v dnevniku). "
            "Zaprite program, ki shrambo uporablja (na primer Firefox), in namestitev zaženite "
            "znova.");
    case Problem::NoStore:
        return QStringLiteral("nobene shrambe certifikatov ni bilo mogoče odpreti, zato certifikat ni bil "
                              "nameščen. Zaprite programe, ki shrambe uporabljajo (na primer Firefox), in "
                              "namestitev zaženite znova.");
    case Problem::Other:
        break;
    }
    return QStringLiteral(
        "certifikat ni bil nameščen (razlog je v dnevniku). Namestitev zaženite znova; če se "
        "napaka ponovi, obvestite skrbnika računalnika.");
}

} // namespace

int ExitStatus(const RunSummary& summary) {
    if (summary.list != ListState::Loaded) {
        return kExitListUnavailable;
    }
    const bool storeSkipped = std::any_of(summary.stores.cbegin(), summary.stores.cend(),
                                          [](const StoreOutcome& store) { return !store.opened; });
    // Before the other outcomes: what the administrator of a batch run must know is that a person said no.
    if (summary.declined > 0) {
        return kExitDeclined;
    }
    if (summary.cancelled || summary.refused > 0 || summary.failed > 0 || storeSkipped) {
        return kExitIncomplete;
    }
    return kExitDone;
}

QStringList SummaryLines(const RunSummary& summary, const QUrl& listUrl) {
    const QString address = EscapeListText(listUrl.toDisplayString());
    if (summary.list == ListState::NotFetched && !summary.cancelled) {
        // The message after "Izjema : " names the cause in the network library's words; this says what a
        // user can check.
        return {QStringLiteral("Seznama certifikatov ni bilo mogoče prenesti. Preverite, ali je računalnik "
                               "povezan v omrežje, ali je naslov seznama pravilen (%1) in ali posredniški "
                               "strežnik (proxy) ali požarni zid dovoljuje povezavo do tega naslova.")
                    .arg(address)};
    }
    if (summary.list == ListState::NotSaved) {
        return {QStringLiteral("Seznama certifikatov ni bilo mogoče shraniti na disk (%1), ker na njem ni "
                               "dovolj prostora ali pa vanj ni mogoče pisati. Prejšnji seznam je ostal "
                               "nespremenjen. Sprostite prostor na disku in namestitev zaženite znova.")
                    .arg(EscapeListText(summary.disk))};
    }
    if (summary.list == ListState::TooLong) {
        return {QStringLiteral("Prenesena datoteka ima več kot %1 vnosov, toliko pa jih pravi seznam "
                               "certifikatov nikoli nima, zato ni bil nameščen noben certifikat. Preverite, "
                               "ali je naslov seznama pravilen (%2), ali pa poskusite znova pozneje.")
                    .arg(kMaxListEntries)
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
    if (summary.declined > 0) {
        lines << QStringLiteral("Nepotrjeni: %1. Windows je vprašal, ali naj zaupa novemu korenskemu "
                                "certifikatu, in odgovor je bil Ne; ob naslednjem zagonu bo vprašal znova.")
                     .arg(summary.declined);
    }
    // Each refused or failed entry by its number and name, up to a few: the log holds them all.
    for (qsizetype i = 0; i < summary.problems.size() && i < kSummaryProblemLines; ++i) {
        const EntryProblem& entry = summary.problems[i];
        const QString name =
            entry.cn.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(EscapeListText(entry.cn));
        lines << (entry.refused ? QStringLiteral("Zavrnjen vnos %1%2: %3")
                                : QStringLiteral("Neuspešen vnos %1%2: %3"))
                     .arg(entry.number)
                     .arg(name, ProblemText(entry.problem));
    }
    if (summary.problems.size() > kSummaryProblemLines) {
        lines << QStringLiteral("Drugi zavrnjeni in neuspešni vnosi so v dnevniku (še %1).")
                     .arg(summary.problems.size() - kSummaryProblemLines);
    }
    bool firefoxReceived = false;
    for (const StoreOutcome& store : summary.stores) {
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
