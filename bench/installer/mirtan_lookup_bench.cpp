// Time per list entry when every one of 1,000 entries is already among 10,000 trusted certificates,
// and the other ways of finding a trusted certificate by SHA-1 that the store's index was chosen over; and
// Kalvo's issuer check in a store that large.
// NSS before Qt: a field of NSS's module record is named "slots", which Qt defines as a keyword.
// clang-format off
#include <cert.h>
#include <certdb.h>
#include <pk11pub.h>
#include <pkcs11.h>
#include <pkcs11n.h>
#include <sechash.h>
#include <secmodt.h>
// clang-format on

#include "certificate_job.h"
#include "fingerprint.h"
#include "issuer_check.h"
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
#include <cstring>
#include <memory>

namespace {

using mirtan::testing::Route;
using mirtan::testing::TestHttpServer;
using truststore::testing::SharedPki;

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

// The index as the store took it before: list the certificates (NSS decodes each) and read their trust.
void BM_IndexByListingCertificates(benchmark::State& state) {
    truststore::NssTrustStore store(TheWorld().storeDir.toStdString());
    store.Open();
    for (auto _ : state) {
        std::size_t trusted = 0;
        PK11SlotInfo* slot = PK11_GetInternalKeySlot();
        CERTCertList* list = PK11_ListCertsInSlot(slot);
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
        PK11_FreeSlot(slot);
        if (trusted != kStoreSize) {
            state.SkipWithError("the listing missed certificates");
            break;
        }
    }
}
BENCHMARK(BM_IndexByListingCertificates)->Unit(benchmark::kMillisecond)->UseRealTime();

// The trust objects through NSS's generic-object calls: one search, then two reads per object.
void BM_IndexByGenericObjects(benchmark::State& state) {
    truststore::NssTrustStore store(TheWorld().storeDir.toStdString());
    store.Open();
    for (auto _ : state) {
        std::size_t trusted = 0;
        PK11SlotInfo* slot = PK11_GetInternalKeySlot();
        PK11GenericObject* objects = PK11_FindGenericObjects(slot, CKO_NSS_TRUST);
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
        PK11_FreeSlot(slot);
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
    truststore::NssTrustStore store(world.storeDir.toStdString());
    store.Open();
    PK11SlotInfo* slot = PK11_GetInternalKeySlot();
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
    PK11_FreeSlot(slot);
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
