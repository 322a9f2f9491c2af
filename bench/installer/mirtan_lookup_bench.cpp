// Time per list entry when every one of 1,000 entries is already among 10,000 trusted certificates, in one
// store and in each of three (the shared database and two profiles' own, as a user of Chromium, Firefox and
// Thunderbird has them); the other ways of finding a trusted certificate by SHA-1 that the store's index was
// chosen over; and Kalvo's issuer check in a store that large.
// NSS before Qt: a field of NSS's module record is named "slots", which Qt defines as a keyword.
// clang-format off
#include <cert.h>
#include <certdb.h>
#include <pk11pub.h>
#include <pkcs11.h>
#include <pkcs11n.h>
#include <sechash.h>
#include <secmod.h>
#include <secmodt.h>
// clang-format on

#include "certificate_job.h"
#include "fingerprint.h"
#include "issuer_check.h"
#include "nss_trust_store.h"
#include "test_http_server.h"
#include "test_pki.h"
#include "user_stores.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

using mirtan::testing::kListPath;
using mirtan::testing::Route;
using mirtan::testing::TestHttpServer;
using truststore::testing::SharedPki;

constexpr int kStoreSize = 10'000;
constexpr int kListSize = 1'000;

// One store, list and server for every benchmark: filling the store is the slow part. The two other stores
// are copies of its files, so that each of the three holds the 10,000 certificates.
struct World {
    QTemporaryDir root;
    QString storeDir = root.filePath(QStringLiteral("nssdb"));
    QStringList storeDirs{storeDir, root.filePath(QStringLiteral("firefox")),
                          root.filePath(QStringLiteral("thunderbird"))};
    QString folder = root.filePath(QStringLiteral("work"));
    std::unique_ptr<TestHttpServer> server;
    QList<QByteArray> listed; // SHA-1 of the listed certificates
    QList<QByteArray> listedDer;

    World() {
        QDir().mkpath(folder);
        server = std::make_unique<TestHttpServer>(&SharedPki());
        QElapsedTimer timer;
        timer.start();
        QJsonArray entries;
        {
            truststore::NssTrustStore store(storeDir.toStdString());
            store.Open();
            for (int i = 0; i < kStoreSize; ++i) {
                const auto cert = SharedPki().MakeCa(QStringLiteral("Bench CA %1").arg(i));
                store.Import(mirtan::StoreBytes(cert.der));
                if (i % (kStoreSize / kListSize) == 0) {
                    listed.append(*mirtan::ParseFingerprint(cert.sha1));
                    listedDer.append(cert.der);
                    entries.append(QJsonObject{{"CN", QStringLiteral("Bench CA %1").arg(i)},
                                               {"URL", server->Url(QStringLiteral("/ca/%1.cer").arg(i))},
                                               {"fingerprint", cert.sha1}});
                }
            }
        }
        for (qsizetype i = 1; i < storeDirs.size(); ++i) {
            std::filesystem::copy(storeDir.toStdString(), storeDirs[i].toStdString());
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
    truststore::NssTrustStore store(world.storeDir.toStdString());
    for (auto _ : state) {
        mirtan::CertificateJob job(world.Settings(), store);
        job.Run();
        if (job.Log().size() != 1 + 2 * kListSize) {
            state.SkipWithError("the run did not find every certificate");
            break;
        }
    }
    state.counters["per_entry"] = benchmark::Counter(
        kListSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunAllPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same run with three stores: the list once, each entry looked up in every store.
void BM_RunAllPresentThreeStores(benchmark::State& state) {
    World& world = TheWorld();
    std::vector<std::unique_ptr<truststore::NssTrustStore>> stores;
    QList<mirtan::JobStore> jobStores;
    for (const QString& dir : world.storeDirs) {
        stores.push_back(std::make_unique<truststore::NssTrustStore>(dir.toStdString()));
        jobStores.append({dir, stores.back().get()});
    }
    for (auto _ : state) {
        mirtan::CertificateJob job(world.Settings(), jobStores);
        job.Run();
        if (job.Summary().present != kListSize) {
            state.SkipWithError("the run did not find every certificate in every store");
            break;
        }
    }
    state.counters["per_entry"] = benchmark::Counter(
        kListSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunAllPresentThreeStores)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store set alone, as the job uses it: three stores opened side by side (each takes its index), then the
// 1,000 entries looked up in all three. per_store is the time one store of 10,000 costs.
void BM_OpenAndLookUpThreeStores(benchmark::State& state) {
    World& world = TheWorld();
    std::vector<truststore::UserStore> stores;
    for (const QString& dir : world.storeDirs) {
        stores.push_back({dir.toStdString(), dir.toStdString(), false});
    }
    for (auto _ : state) {
        const std::vector<truststore::OpenedStore> opened = truststore::OpenUserStores(stores);
        std::size_t lacking = 0;
        for (const QByteArray& sha1 : world.listed) {
            lacking += truststore::StoresLacking(opened, mirtan::StoreBytes(sha1)).size();
        }
        if (lacking != 0 || !opened[0].IsOpen() || !opened[1].IsOpen() || !opened[2].IsOpen()) {
            state.SkipWithError("a store did not open or missed a certificate");
            break;
        }
    }
    state.counters["per_store"] =
        benchmark::Counter(3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenAndLookUpThreeStores)->Unit(benchmark::kMillisecond)->UseRealTime();

// Kalvo's issuer check of one certificate (here a self-signed CA, its own issuer): a search of the database
// by subject name and a signature verified, against the index of an opened store.
void BM_IssuerCheck(benchmark::State& state) {
    World& world = TheWorld();
    truststore::NssTrustStore store(world.storeDir.toStdString());
    store.Open();
    qsizetype next = 0;
    for (auto _ : state) {
        const QByteArray& der = world.listedDer[next++ % world.listedDer.size()];
        if (truststore::CheckIssuer(store, mirtan::StoreBytes(der)) != truststore::IssuerTrust::Trusted) {
            state.SkipWithError("a stored CA was not found as its own issuer");
            break;
        }
    }
}
BENCHMARK(BM_IssuerCheck)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Opening takes the index: one pass over the 10,000 certificates.
void BM_OpenStore(benchmark::State& state) {
    truststore::NssTrustStore store(TheWorld().storeDir.toStdString());
    for (auto _ : state) {
        store.Open();
    }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 1,000 lookups alone, against the index.
void BM_LookupAll(benchmark::State& state) {
    World& world = TheWorld();
    truststore::NssTrustStore store(world.storeDir.toStdString());
    store.Open();
    for (auto _ : state) {
        for (const QByteArray& sha1 : world.listed) {
            benchmark::DoNotOptimize(store.Contains(mirtan::StoreBytes(sha1)));
        }
    }
    state.counters["per_entry"] = benchmark::Counter(
        kListSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LookupAll)->Unit(benchmark::kMicrosecond);

// The database's own slot beside a store that keeps NSS running, for the ways of reading it that the store
// does not take: a store's database is a slot of its own, not NSS's internal key slot.
struct RawSlot {
    truststore::NssTrustStore keep{TheWorld().storeDir.toStdString()};
    PK11SlotInfo* slot = nullptr;
    RawSlot() {
        keep.Open();
        const std::string spec =
            "configdir='sql:" + TheWorld().storeDir.toStdString() + "' tokenDescription='bench'";
        slot = SECMOD_OpenUserDB(spec.c_str());
    }
    ~RawSlot() {
        if (slot != nullptr) {
            SECMOD_CloseUserDB(slot);
            PK11_FreeSlot(slot);
        }
    }
    RawSlot(const RawSlot&) = delete;
    RawSlot& operator=(const RawSlot&) = delete;
};

// The index as the store took it before: list the certificates (NSS decodes each) and read their trust.
void BM_IndexByListingCertificates(benchmark::State& state) {
    const RawSlot raw;
    for (auto _ : state) {
        std::size_t trusted = 0;
        CERTCertList* list = PK11_ListCertsInSlot(raw.slot);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
        for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list);
             node = CERT_LIST_NEXT(node)) {
#pragma GCC diagnostic pop
            CERTCertTrust trust;
            unsigned char sha1[SHA1_LENGTH];
            if (CERT_GetCertTrust(node->cert, &trust) == SECSuccess &&
                (trust.sslFlags & CERTDB_TRUSTED_CA) != 0 &&
                PK11_HashBuf(SEC_OID_SHA1, sha1, node->cert->derCert.data,
                             static_cast<PRInt32>(node->cert->derCert.len)) == SECSuccess) {
                ++trusted;
            }
        }
        CERT_DestroyCertList(list);
        if (trusted != kStoreSize) {
            state.SkipWithError("the listing missed certificates");
            break;
        }
    }
}
BENCHMARK(BM_IndexByListingCertificates)->Unit(benchmark::kMillisecond)->UseRealTime();

// The trust objects through NSS's generic-object calls: one search, then two reads per object.
void BM_IndexByGenericObjects(benchmark::State& state) {
    const RawSlot raw;
    for (auto _ : state) {
        std::size_t trusted = 0;
        PK11GenericObject* objects = PK11_FindGenericObjects(raw.slot, CKO_NSS_TRUST);
        for (PK11GenericObject* o = objects; o != nullptr; o = PK11_GetNextGenericObject(o)) {
            SECItem hash{siBuffer, nullptr, 0};
            SECItem serverAuth{siBuffer, nullptr, 0};
            if (PK11_ReadRawAttribute(PK11_TypeGeneric, o, CKA_CERT_SHA1_HASH, &hash) == SECSuccess &&
                PK11_ReadRawAttribute(PK11_TypeGeneric, o, CKA_TRUST_SERVER_AUTH, &serverAuth) ==
                    SECSuccess &&
                hash.len == SHA1_LENGTH && serverAuth.len == sizeof(CK_TRUST)) {
                CK_TRUST value = 0;
                std::memcpy(&value, serverAuth.data, sizeof value);
                trusted += value == CKT_NSS_TRUSTED_DELEGATOR ? 1 : 0;
            }
            SECITEM_FreeItem(&hash, PR_FALSE);
            SECITEM_FreeItem(&serverAuth, PR_FALSE);
        }
        PK11_DestroyGenericObjects(objects);
        if (trusted != kStoreSize) {
            state.SkipWithError("the search missed trust objects");
            break;
        }
    }
}
BENCHMARK(BM_IndexByGenericObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

// No index: one search by {class, SHA-1} per entry, through the database's own PKCS#11 module.
void BM_SearchPerEntry(benchmark::State& state) {
    World& world = TheWorld();
    const RawSlot raw;
    PK11SlotInfo* slot = raw.slot;
    const auto* f = static_cast<const CK_FUNCTION_LIST*>(PK11_GetModule(slot)->functionList);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    f->C_OpenSession(PK11_GetSlotID(slot), CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    for (auto _ : state) {
        std::size_t found = 0;
        for (const QByteArray& sha1 : world.listed) {
            CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
            QByteArray hash = sha1;
            CK_ATTRIBUTE search[] = {{CKA_CLASS, &trustClass, sizeof trustClass},
                                     {CKA_CERT_SHA1_HASH, hash.data(), static_cast<CK_ULONG>(hash.size())}};
            CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
            CK_ULONG count = 0;
            f->C_FindObjectsInit(session, search, 2);
            f->C_FindObjects(session, &object, 1, &count);
            f->C_FindObjectsFinal(session);
            found += count;
        }
        if (found != static_cast<std::size_t>(kListSize)) {
            state.SkipWithError("a search missed its certificate");
            break;
        }
    }
    f->C_CloseSession(session);
    state.counters["per_entry"] = benchmark::Counter(
        kListSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SearchPerEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
