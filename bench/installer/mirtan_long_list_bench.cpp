// Lists far longer than a real one: a whole run without a window of 1.3 million empty entries (refused whole)
// and of the most entries a list may have, with the process's peak memory; and the window's log of that many
// lines put into the memo one edit per line, as before, against one edit per batch, as now.
#include "batch_run.h"
#include "certificate_job.h"
#include "frm_orva_certificates.h"
#include "test_http_server.h"
#include "test_pki.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextStream>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

using mirtan::testing::EmptyEntries;
using mirtan::testing::kListPath;
using mirtan::testing::Route;
using mirtan::testing::TestHttpServer;
using truststore::testing::SharedPki;

// A store that holds nothing and is never reached: every empty entry is refused before the lookup.
struct NoStore final : truststore::TrustStore {
    void Open() override {}
    bool Contains(std::span<const std::uint8_t>) const override { return false; }
    void Import(std::span<const std::uint8_t>) override {}
    bool HoldsTrustedIssuerOf(std::span<const std::uint8_t>) const override { return false; }
};

void RunBatch(benchmark::State& state, qsizetype entries) {
    QTemporaryDir folder;
    TestHttpServer server(&SharedPki());
    server.Serve(kListPath, Route{200, EmptyEntries(entries), {}, false, false});
    NoStore store;
    mirtan::JobSettings settings;
    settings.listUrl = QUrl(server.Url(kListPath));
    settings.folder = folder.path();
    settings.extraCaCertificates = {SharedPki().TlsCa().qt()};
    for (auto _ : state) {
        QString output;
        QTextStream out(&output);
        benchmark::DoNotOptimize(mirtan::RunWithoutWindow(settings, {{QStringLiteral("S"), &store}}, out));
        state.counters["output_lines"] = static_cast<double>(output.count(u'\n'));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BatchMillionEmptyEntries(benchmark::State& state) {
    RunBatch(state, 1'300'000);
}
BENCHMARK(BM_BatchMillionEmptyEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BatchMostEntries(benchmark::State& state) {
    RunBatch(state, mirtan::kMaxListEntries);
}
BENCHMARK(BM_BatchMostEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The log of the longest list, as the window gets it: two lines an entry.
QStringList LongLog() {
    QStringList lines{QStringLiteral("Preverjam seznam certifikatov...")};
    for (qsizetype i = 1; i <= mirtan::kMaxListEntries; ++i) {
        lines << mirtan::FormatEntryLine(i, QString(), QString(), QString())
              << QStringLiteral("Izjema : the list's fingerprint \"\" is not a SHA-1 fingerprint");
    }
    return lines;
}

void BM_MemoOneEditPerLine(benchmark::State& state) {
    const QStringList lines = LongLog();
    for (auto _ : state) {
        QPlainTextEdit memo;
        memo.resize(1015, 330);
        memo.show();
        for (const QString& line : lines) {
            memo.appendPlainText(line);
        }
        QApplication::processEvents();
    }
}
BENCHMARK(BM_MemoOneEditPerLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// As the window does: the lines that came within its flush interval go in with one edit; here ten batches.
void BM_MemoOneEditPerBatch(benchmark::State& state) {
    const QStringList lines = LongLog();
    for (auto _ : state) {
        QPlainTextEdit memo;
        memo.resize(1015, 330);
        memo.show();
        const qsizetype batch = lines.size() / 10 + 1;
        for (qsizetype at = 0; at < lines.size(); at += batch) {
            memo.appendPlainText(lines.mid(at, batch).join(u'\n'));
            QApplication::processEvents();
        }
    }
}
BENCHMARK(BM_MemoOneEditPerBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
