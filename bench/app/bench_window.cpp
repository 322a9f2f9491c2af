// Benchmark of the main window through pcscd, the virtual card and the simulated middleware: from the card's
// insertion to the memos and the PIN-state labels filled, beside the moment pcscd itself reports the card.
// Then the same card work without the window, the report through the module and the four PIN records each
// timed alone, so that the window's own share shows. Usage: bench_window [ROUNDS]   (needs the private pcscd:
// scripts/pcscd-start.sh)
#include "card_state.h"
#include "certificate_report.h"
#include "main_window.h"
#include "pcsc_raw.h"
#include "pcsc_reader.h"
#include "token_storage.h"
#include "virtual_card.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <winscard.h>

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The moment pcscd reports a card in the reader, seen by a client of its own waiting on the reader.
Clock::time_point PcscdSeesCard(const std::string& reader) {
    SCARDCONTEXT context = 0;
    SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(context, 0, &state, 1);
    while ((state.dwEventState & SCARD_STATE_PRESENT) == 0) {
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        if (SCardGetStatusChange(context, 10000, &state, 1) != SCARD_S_SUCCESS)
            break;
    }
    const Clock::time_point seen = Clock::now();
    SCardReleaseContext(context);
    return seen;
}

// Runs the event loop until done() holds, looked at every millisecond, or until the limit. Not
// QTest::qWaitFor: that sleeps 10 ms between its turns of the loop, so every call the monitor's thread hands
// to the main thread (its poll, the event delivery) waited up to 10 ms more than in the program's own loop,
// which wakes at once.
bool RunUntil(const std::function<bool()>& done, int limitMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    look.start(1);
    loop.exec();
    return done();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::string profiles = std::string(BENCH_WORK) + "/profiles";
    const std::string make = "'" + std::string(MAKE_DEMO_PROFILES) + "' '" + profiles + "' " +
                             KALVO_ISSUER_OID_ARC + " >/dev/null";
    if (std::system(make.c_str()) != 0)
        return 1;

    kalvo::TForm1Options options;
    options.ModulePath = GCLIB_MODULE;
    options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
    kalvo::TForm1 window(options);
    window.show();
    auto* memo = window.findChild<QPlainTextEdit*>(QStringLiteral("meEntry"));
    auto* pinTries = window.findChild<QLabel*>(QStringLiteral("lblPin1"));
    if (!QTest::qWaitFor([&] { return window.PCSC() && window.PCSC()->ReaderList().size() == 2; }, 10000)) {
        std::fprintf(stderr, "bench_window: pcscd shows no virtual readers (scripts/pcscd-start.sh)\n");
        return 1;
    }

    std::vector<double> afterPcscd;
    std::vector<double> total;
    for (int round = 0; round < rounds; ++round) {
        pinTries->setText(QStringLiteral("ATR"));
        Clock::time_point seen{};
        std::thread watcher([&] { seen = PcscdSeesCard(kalvo::sim::VirtualReaderName(0)); });
        kalvo::sim::VirtualCardOptions card;
        card.profile = profiles + "/hpc-v6.json";
        card.waitUntilSeen = false;
        const Clock::time_point inserted = Clock::now();
        Clock::time_point filled{};
        auto vcard = std::make_unique<kalvo::sim::VirtualCard>(card);
        // Answers the expiry warning at once and notes when the labels are filled; the 1 ms look, which runs
        // inside the window's own loops too, costs nothing measurable beside a report.
        [[maybe_unused]] const bool came = RunUntil(
            [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->accept();
                if (filled == Clock::time_point{} && !memo->toPlainText().isEmpty() &&
                    pinTries->text().startsWith(QStringLiteral("Preostali")))
                    filled = Clock::now();
                return filled != Clock::time_point{};
            },
            15000);
        watcher.join();
        if (filled == Clock::time_point{}) {
            std::fprintf(stderr, "bench_window: round %d: the report did not come\n", round);
            return 1;
        }
        afterPcscd.push_back(Ms(filled - seen));
        total.push_back(Ms(filled - inserted));
        std::printf(
            "round %2d: pcscd saw the card %6.1f ms after insertion; memos and labels filled %6.1f ms "
            "after that\n",
            round, Ms(seen - inserted), Ms(filled - seen));
        vcard.reset();
        [[maybe_unused]] const bool emptied = RunUntil([&] { return memo->toPlainText().isEmpty(); }, 10000);
    }
    std::printf("median over %d rounds: filled %.1f ms after pcscd saw the card (max %.1f); %.1f ms after "
                "insertion\n",
                rounds, Median(afterPcscd), *std::max_element(afterPcscd.begin(), afterPcscd.end()),
                Median(total));

    // The same card work without the window, each part timed alone on a card inserted afresh each round and
    // begun the moment pcscd reports it, as the window's report is: the report through the module (opened
    // afresh, as every report does) and the four PIN records over their short connections. What the window
    // adds is the rest: the monitor's hand-over, the call worker, the memos.
    window.StopCardMonitor();
    kalvo::TPCSCRaw binding;
    if (!binding.Initialize())
        return 1;
    kalvo::TokenAccess tokens;
    std::vector<double> reportMs;
    std::vector<double> pinsMs;
    for (int round = 0; round < rounds; ++round) {
        kalvo::sim::VirtualCardOptions card;
        card.profile = profiles + "/hpc-v6.json";
        card.waitUntilSeen = false;
        const kalvo::sim::VirtualCard vcard(card);
        PcscdSeesCard(vcard.ReaderName());
        const Clock::time_point start = Clock::now();
        const kalvo::CertificateReport report = kalvo::BuildCertificateReport(
            tokens, GCLIB_MODULE, kalvo::LocalWallClockNow(), KALVO_ISSUER_OID_ARC);
        const Clock::time_point reported = Clock::now();
        kalvo::TPCSCReader reader(vcard.ReaderName(), binding);
        reader.CheckCardState();
        kalvo::TCardContext context;
        context.RecognizeCard(reader.ReaderName(), reader.ATRasString());
        kalvo::TPCSCReader* const readers[] = {&reader};
        const kalvo::TPinStates states = context.ReadPinStates(readers);
        const Clock::time_point read = Clock::now();
        if (report.Error || !states.Lines[kalvo::PinIndex]) {
            std::fprintf(stderr, "bench_window: the card work alone failed\n");
            return 1;
        }
        reportMs.push_back(Ms(reported - start));
        pinsMs.push_back(Ms(read - reported));
    }
    tokens.CloseTokenStorage();
    std::printf("without the window, median over %d rounds: report through the module %.1f ms (max %.1f), "
                "four PIN records %.1f ms (max %.1f)\n",
                rounds, Median(reportMs), *std::max_element(reportMs.begin(), reportMs.end()), Median(pinsMs),
                *std::max_element(pinsMs.begin(), pinsMs.end()));
    return 0;
}
