// Time per list entry when every one of 1,000 entries is already among 10,000 trusted certificates.
#include "certificate_job.h"
#include "nss_trust_store.h"
#include "test_http_server.h"
#include "test_pki.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

using mirtan::testing::Route;
using mirtan::testing::SharedPki;
using mirtan::testing::TestHttpServer;

constexpr int kStoreSize = 10'000;
constexpr int kListSize = 1'000;
const QString kListPath = QStringLiteral("/updonline/orva/ORVACertificates.JSON");

// One store, list and server for every benchmark: filling the store is the slow part.
struct World {
    QTemporaryDir root;
    QString storeDir = root.filePath(QStringLiteral("nssdb"));
    QString folder = root.filePath(QStringLiteral("work"));
    std::unique_ptr<TestHttpServer> server;
    QList<QByteArray> listed; // SHA-1 of the listed certificates

    World() {
        QDir().mkpath(folder);
        server = std::make_unique<TestHttpServer>(&SharedPki());
        QElapsedTimer timer;
        timer.start();
        QJsonArray entries;
        {
            mirtan::NssTrustStore store(storeDir);
            store.Open();
            for (int i = 0; i < kStoreSize; ++i) {
                const auto cert = SharedPki().MakeCa(QStringLiteral("Bench CA %1").arg(i));
                store.Import(cert.der);
                if (i % (kStoreSize / kListSize) == 0) {
                    listed.append(*mirtan::ParseFingerprint(cert.sha1));
                    entries.append(QJsonObject{{"CN", QStringLiteral("Bench CA %1").arg(i)},
                                               {"URL", server->Url(QStringLiteral("/ca/%1.cer").arg(i))},
                                               {"fingerprint", cert.sha1}});
                }
            }
        }
        server->Serve(kListPath, Route{200, QJsonDocument(entries).toJson(), {}, false, false});
        std::fprintf(stderr, "store of %d certificates made in %.1f s\n", kStoreSize,
                     static_cast<double>(timer.elapsed()) / 1000.0);
    }
    mirtan::JobSettings Settings() const {
        return {QUrl(server->Url(kListPath)), folder, {SharedPki().TlsCa().qt()}};
    }
};

World& TheWorld() {
    static World world;
    return world;
}

// The whole job as one activation runs it: list download and parse, store open, 1,000 lookups.
void BM_RunAllPresent(benchmark::State& state) {
    World& world = TheWorld();
    mirtan::NssTrustStore store(world.storeDir);
    for (auto _ : state) {
        mirtan::CertificateJob job(world.Settings(), store);
        job.Run();
        if (job.Log().size() != 1 + 2 * kListSize) {
            state.SkipWithError("the run did not find every certificate");
            break;
        }
    }
    state.counters["per_entry"] =
        benchmark::Counter(kListSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunAllPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening takes the index: one pass over the 10,000 certificates.
void BM_OpenStore(benchmark::State& state) {
    mirtan::NssTrustStore store(TheWorld().storeDir);
    for (auto _ : state) {
        store.Open();
    }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 1,000 lookups alone, against the index.
void BM_LookupAll(benchmark::State& state) {
    World& world = TheWorld();
    mirtan::NssTrustStore store(world.storeDir);
    store.Open();
    for (auto _ : state) {
        for (const QByteArray& sha1 : world.listed) {
            benchmark::DoNotOptimize(store.Contains(sha1));
        }
    }
    state.counters["per_entry"] =
        benchmark::Counter(kListSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LookupAll)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
