// The job against an HTTPS server on 127.0.0.1 and a fresh NSS database per test.
#include "case_name.h"
#include "certificate_job.h"
#include "nss_db.h"
#include "nss_trust_store.h"
#include "test_http_server.h"
#include "test_pki.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace mirtan {
namespace {

using testing::Route;
using testing::TestHttpServer;
using truststore::NssTrustStore;
using truststore::testing::CaseName;
using truststore::testing::NssDb;
using truststore::testing::SharedPki;
using truststore::testing::TestCertificate;

const QString kListPath = QStringLiteral("/updonline/orva/ORVACertificates.JSON");
const QString kFirst = QStringLiteral("Preverjam seznam certifikatov...");
const QString kPresent = QStringLiteral("Nameščeno");
const QString kDownloading = QStringLiteral("Prenašam... ");
const QString kInstalling = QStringLiteral("Nameščam...");

std::vector<std::string> Lines(const QStringList& lines) {
    std::vector<std::string> out;
    for (const QString& line : lines) {
        out.push_back(line.toStdString());
    }
    return out;
}

QString Blanks(int n) {
    return QString(n, u' ');
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class JobTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir().mkpath(folder_));
        db_.Create();
        listUrl_ = QUrl(server_.Url(kListPath));
    }

    QJsonObject Entry(const QString& cn, const QString& path, const TestCertificate& cert) const {
        return QJsonObject{{"CN", cn}, {"URL", server_.Url(path)}, {"fingerprint", cert.sha1}};
    }
    void ServeList(const QJsonArray& entries) {
        list_ = QJsonDocument(entries).toJson();
        server_.Serve(kListPath, Route{200, list_, {}, false, false});
    }
    JobSettings Settings() const {
        JobSettings settings;
        settings.listUrl = listUrl_;
        settings.folder = folder_;
        if (trustTestCa_) {
            settings.extraCaCertificates = {SharedPki().TlsCa().qt()};
        }
        return settings;
    }
    // One activation: the store is opened by the run and closed after it, so that certutil sees
    // everything the run wrote.
    QStringList RunJob() {
        NssTrustStore store(storeDir_.toStdString());
        CertificateJob job(Settings(), store);
        job.Run();
        return job.Log();
    }
    QString Line(int number, const QJsonObject& entry) const {
        return FormatEntryLine(number, entry["CN"].toString(), entry["URL"].toString(),
                               entry["fingerprint"].toString());
    }
    QStringList FolderFiles() const {
        return QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir root_;
    QString folder_ = root_.filePath(QStringLiteral("work"));
    NssDb db_{root_.filePath(QStringLiteral("nssdb"))};
    QString storeDir_ = db_.Directory();
    TestHttpServer server_{&SharedPki()};
    QUrl listUrl_;
    bool trustTestCa_ = true;
    QByteArray list_;
};

TEST_F(JobTest, ExampleRunPresentMissingAndMissingWithFileOnDisk) {
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("ORVA Root CA"));
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("ORVA Issuing CA"));
    const TestCertificate c = SharedPki().MakeCa(QStringLiteral("ORVA Qualified CA"));
    db_.Add(QStringLiteral("present"), a);
    server_.Serve(QStringLiteral("/ca/issuing.cer"), Route{200, b.der, {}, false, false});
    QFile onDisk(QDir(folder_).filePath(QStringLiteral("qualified.pem")));
    ASSERT_TRUE(onDisk.open(QIODevice::WriteOnly));
    onDisk.write(c.pem);
    onDisk.close();
    const QJsonArray entries{Entry("ORVA Root CA", "/ca/root.cer", a),
                             Entry("ORVA Issuing CA", "/ca/issuing.cer", b),
                             Entry("ORVA Qualified CA", "/ca/qualified.pem", c)};
    ServeList(entries);

    const QStringList log = RunJob();

    EXPECT_EQ(Lines(log),
              Lines({kFirst, Line(1, entries[0].toObject()), kPresent, Line(2, entries[1].toObject()),
                     kDownloading, kInstalling, Line(3, entries[2].toObject()), kInstalling}));
    const QMap<QString, QString> trust = db_.TrustBySha1();
    EXPECT_EQ(trust.value(a.sha1), "C,,");
    EXPECT_EQ(trust.value(b.sha1), "C,,");
    EXPECT_EQ(trust.value(c.sha1), "C,,");
    EXPECT_EQ(trust.size(), 3);
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("ORVACertificates.JSON"))), list_);
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("issuing.cer"))), b.der);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/root.cer")), 0);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/qualified.pem")), 0);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/issuing.cer")), 1);
    for (const auto& request : server_.Requests()) {
        EXPECT_EQ(request.userAgent, "ORVA-IPWorks HTTP/S") << request.path.toStdString();
    }
}

TEST_F(JobTest, EmptyArrayLogsOnlyTheFirstLine) {
    ServeList({});
    EXPECT_EQ(Lines(RunJob()), Lines({kFirst}));
    EXPECT_EQ(FolderFiles(), QStringList{"ORVACertificates.JSON"});
}

TEST_F(JobTest, AllInstalledWritesNoFileButTheList) {
    QJsonArray entries;
    QStringList expected{kFirst};
    for (int i = 1; i <= 3; ++i) {
        const TestCertificate cert = SharedPki().MakeCa(QStringLiteral("CA %1").arg(i));
        db_.Add(QStringLiteral("ca%1").arg(i), cert);
        entries.append(Entry(QStringLiteral("CA %1").arg(i), QStringLiteral("/ca/%1.cer").arg(i), cert));
        expected << Line(i, entries.last().toObject()) << kPresent;
    }
    ServeList(entries);
    EXPECT_EQ(Lines(RunJob()), Lines(expected));
    EXPECT_EQ(FolderFiles(), QStringList{"ORVACertificates.JSON"});
    EXPECT_EQ(server_.Requests().size(), 1);
}

TEST_F(JobTest, LookupIgnoresCaseAndSeparatorsOfTheListsFingerprint) {
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("CA"));
    db_.Add(QStringLiteral("ca"), a);
    QString spaced;
    for (qsizetype i = 0; i < a.sha1.size(); i += 2) {
        spaced += (i ? QStringLiteral(":") : QString()) + a.sha1.mid(i, 2).toLower();
    }
    const QJsonObject entry{{"CN", "CA"}, {"URL", server_.Url("/ca/a.cer")}, {"fingerprint", spaced}};
    ServeList({entry});
    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kPresent}));
}

TEST_F(JobTest, EntryNumbersOneAndHundredAndALongCn) {
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("CA"));
    db_.Add(QStringLiteral("ca"), a);
    QJsonArray entries;
    for (int i = 1; i <= 100; ++i) {
        entries.append(QJsonObject{{"CN", i == 1 ? "Mirtan Test Issuing Certification Authority" : "CA"},
                                   {"URL", "https://ca.example/a.cer"},
                                   {"fingerprint", a.sha1}});
    }
    ServeList(entries);
    const QStringList log = RunJob();
    ASSERT_EQ(log.size(), 1 + 2 * 100);
    EXPECT_EQ(log[1].toStdString(),
              ("  1. CN:Mirtan Test Issuing Certification Authority URL:https://ca.example/a.cer" +
               Blanks(26) + " Fingerprint:" + a.sha1)
                  .toStdString());
    EXPECT_EQ(log[199].toStdString(), ("100. CN:CA" + Blanks(23) + " URL:https://ca.example/a.cer" +
                                       Blanks(26) + " Fingerprint:" + a.sha1)
                                          .toStdString());
    EXPECT_EQ(log[200], kPresent);
}

TEST_F(JobTest, SecondActivationRepeatsTheRunWithAFreshLog) {
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA"));
    server_.Serve(QStringLiteral("/ca/b.cer"), Route{200, b.pem, {}, false, false});
    const QJsonObject entry = Entry("CA", "/ca/b.cer", b);
    ServeList({entry});
    NssTrustStore store(storeDir_.toStdString());
    CertificateJob job(Settings(), store);
    QSignalSpy cleared(&job, &CertificateJob::LogCleared);

    job.Run();
    EXPECT_EQ(Lines(job.Log()), Lines({kFirst, Line(1, entry), kDownloading, kInstalling}));
    job.Run();
    EXPECT_EQ(Lines(job.Log()), Lines({kFirst, Line(1, entry), kPresent}));
    EXPECT_EQ(cleared.count(), 2);
    EXPECT_EQ(server_.Hits(kListPath), 2);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/b.cer")), 1);
}

TEST_F(JobTest, MissingMemberKeepsThePreviousEntrysValue) {
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("A"));
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("B"));
    db_.Add(QStringLiteral("a"), a);
    db_.Add(QStringLiteral("b"), b);
    // Members are matched by exact name: "cn" is not "CN". Other members are ignored.
    const QJsonArray entries{
        QJsonObject{{"cn", "lower"}, {"URL", "https://h.example/a.cer"}, {"fingerprint", a.sha1}},
        QJsonObject{{"CN", "Second"}, {"fingerprint", b.sha1}, {"extra", 1}},
        QJsonObject{{"URL", "https://h.example/c.cer"}}};
    ServeList(entries);
    EXPECT_EQ(Lines(RunJob()),
              Lines({kFirst, FormatEntryLine(1, "", "https://h.example/a.cer", a.sha1), kPresent,
                     FormatEntryLine(2, "Second", "https://h.example/a.cer", b.sha1), kPresent,
                     FormatEntryLine(3, "Second", "https://h.example/c.cer", b.sha1), kPresent}));
}

TEST_F(JobTest, RedirectsBetweenHttpsAddressesAreFollowed) {
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA"));
    server_.Serve(QStringLiteral("/old/b.cer"),
                  Route{302, {}, server_.Url("/new/b.cer").toUtf8(), false, false});
    server_.Serve(QStringLiteral("/new/b.cer"), Route{200, b.der, {}, false, false});
    const QJsonObject entry = Entry("CA", "/old/b.cer", b);
    ServeList({entry});
    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kDownloading, kInstalling}));
    EXPECT_EQ(db_.TrustBySha1().value(b.sha1), "C,,");
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("b.cer"))), b.der);
}

TEST_F(JobTest, InterruptedDownloadLeavesNoFileForTheNextRun) {
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA"));
    server_.Serve(QStringLiteral("/ca/b.cer"), Route{200, b.der, {}, true, false});
    const QJsonObject entry = Entry("CA", "/ca/b.cer", b);
    ServeList({entry});
    const QStringList first = RunJob();
    ASSERT_EQ(first.size(), 4);
    EXPECT_TRUE(first[3].startsWith("Izjema : ")) << first[3].toStdString();
    EXPECT_EQ(FolderFiles(), QStringList{"ORVACertificates.JSON"});

    server_.Serve(QStringLiteral("/ca/b.cer"), Route{200, b.der, {}, false, false});
    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kDownloading, kInstalling}));
    EXPECT_EQ(db_.TrustBySha1().value(b.sha1), "C,,");
}

TEST_F(JobTest, DownloadsOfExactlyTheLimitAreTaken) {
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA"));
    QByteArray pem = b.pem;
    pem.prepend(QByteArray(kMaxCertificateBytes - pem.size() - 1, '#') + "\n");
    ASSERT_EQ(pem.size(), kMaxCertificateBytes);
    server_.Serve(QStringLiteral("/ca/b.pem"), Route{200, pem, {}, false, false});
    const QJsonObject entry = Entry("CA", "/ca/b.pem", b);
    QByteArray list = QJsonDocument(QJsonArray{entry}).toJson();
    list.append(QByteArray(kMaxListBytes - list.size(), ' '));
    server_.Serve(kListPath, Route{200, list, {}, false, false});

    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kDownloading, kInstalling}));
    EXPECT_EQ(db_.TrustBySha1().value(b.sha1), "C,,");
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("b.pem"))), pem);
}

// Failures: each shows its "Izjema : " line where the run meets it, and imports nothing.
struct FailureCase {
    const char* name;
    // Changes the default set-up: one missing certificate X listed at /ca/x.cer and served there.
    std::function<void(class FailureTest&)> arrange;
    // "ENTRY n" stands for entry n's line, "ERROR" for an "Izjema : " line holding `message`.
    QStringList expected;
    QString message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureTest : public JobTest, public ::testing::WithParamInterface<FailureCase> {
public:
    TestCertificate x = SharedPki().MakeCa(QStringLiteral("CA X"));
    TestCertificate y = SharedPki().MakeCa(QStringLiteral("CA Y"));
    QJsonArray entries{Entry("CA X", "/ca/x.cer", x)};
    TestHttpServer plain{nullptr};

    void Serve(const QString& path, Route route) { server_.Serve(path, std::move(route)); }
    QString Url(const QString& path) const { return server_.Url(path); }
    void SetListUrl(const QString& url) { listUrl_ = QUrl(url); }
    void SetStoreDir(const QString& dir) { storeDir_ = dir; }
    void DistrustTestCa() { trustTestCa_ = false; }
    void SetList(const QByteArray& body) { server_.Serve(kListPath, Route{200, body, {}, false, false}); }
    void WriteFile(const QString& name, const QByteArray& data) const {
        QFile file(QDir(folder_).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(data);
    }
    QString FolderPath() const { return folder_; }
    // The one entry, with this member replaced.
    void SetMember(const QString& name, const QString& value) {
        QJsonObject entry = entries[0].toObject();
        entry[name] = value;
        entries = QJsonArray{entry};
        ServeList(entries);
    }
    // Lists this certificate in place of X, at the same address, and serves it there.
    void ListAndServe(const TestCertificate& cert) {
        entries = QJsonArray{Entry("CA X", "/ca/x.cer", cert)};
        ServeList(entries);
        Serve(QStringLiteral("/ca/x.cer"), Route{200, cert.der, {}, false, false});
    }
    QString RootPath(const QString& name) const { return root_.filePath(name); }
};

TEST_P(FailureTest, LogsIzjemaAndImportsNothing) {
    const FailureCase& c = GetParam();
    ServeList(entries);
    Serve(QStringLiteral("/ca/x.cer"), Route{200, x.der, {}, false, false});
    c.arrange(*this);
    QStringList before = FolderFiles();
    before.removeAll(QStringLiteral("ORVACertificates.JSON"));

    const QStringList log = RunJob();

    ASSERT_EQ(log.size(), c.expected.size()) << ::testing::PrintToString(Lines(log));
    for (qsizetype i = 0; i < log.size(); ++i) {
        const QString& want = c.expected[i];
        if (want == u"ERROR") {
            EXPECT_TRUE(log[i].startsWith(QStringLiteral("Izjema : ")) && log[i].size() > 9)
                << log[i].toStdString();
            EXPECT_TRUE(log[i].contains(c.message, Qt::CaseInsensitive))
                << log[i].toStdString() << " lacks " << c.message.toStdString();
        } else if (want.startsWith(u"ENTRY ")) {
            const int n = want.mid(6).toInt();
            EXPECT_EQ(log[i].toStdString(), Line(n, entries[n - 1].toObject()).toStdString());
        } else {
            EXPECT_EQ(log[i].toStdString(), want.toStdString());
        }
    }
    if (QFileInfo(storeDir_).isDir()) {
        EXPECT_TRUE(db_.TrustBySha1().isEmpty());
    }
    EXPECT_EQ(plain.Requests().size(), 0);
    // Nothing is fetched for an entry without "Prenašam... ", and a refused download is not kept.
    if (!c.expected.contains(kDownloading)) {
        EXPECT_EQ(server_.Hits(QStringLiteral("/ca/x.cer")), 0);
    }
    QStringList after = FolderFiles();
    after.removeAll(QStringLiteral("ORVACertificates.JSON"));
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"list_unreachable",
                    [](FailureTest& f) {
                        TestHttpServer closed(&SharedPki());
                        f.SetListUrl(closed.Url(kListPath));
                    },
                    {kFirst, "ERROR"},
                    "refused"},
        FailureCase{"list_http_404",
                    [](FailureTest& f) {
                        f.Serve(kListPath, Route{404, "gone", {}, false, false});
                    },
                    {kFirst, "ERROR"},
                    "Not Found"},
        FailureCase{"list_invalid_json",
                    [](FailureTest& f) { f.SetList("[{\"CN\": \"A\","); },
                    {kFirst, "ERROR"},
                    "ORVACertificates.JSON"},
        FailureCase{"list_not_an_array",
                    [](FailureTest& f) { f.SetList("{\"CN\": \"A\"}"); },
                    {kFirst, "ERROR"},
                    "not a JSON array"},
        FailureCase{
            "list_server_not_trusted", [](FailureTest& f) { f.DistrustTestCa(); }, {kFirst, "ERROR"}, "SSL"},
        FailureCase{"list_redirected_to_plain_http",
                    [](FailureTest& f) {
                        f.plain.Serve(kListPath, Route{200, "[]", {}, false, false});
                        f.Serve(kListPath, Route{301, {}, f.plain.Url(kListPath).toUtf8(), false, false});
                    },
                    {kFirst, "ERROR"},
                    "redirect"},
        FailureCase{"store_cannot_be_opened",
                    [](FailureTest& f) {
                        f.WriteFile(QStringLiteral("blocker"), "a file where the store's folder should be");
                        f.SetStoreDir(QDir(f.FolderPath()).filePath(QStringLiteral("blocker/nssdb")));
                        f.entries.append(f.Entry("CA Y", "/ca/y.cer", f.y));
                        f.ServeList(f.entries);
                    },
                    {kFirst, "ERROR", "ENTRY 1", "ERROR", "ENTRY 2", "ERROR"},
                    "store"},
        FailureCase{"certificate_download_404",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{404, "gone", {}, false, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "Not Found"},
        FailureCase{"certificate_download_cut_short",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{200, f.x.der, {}, true, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "closed"},
        FailureCase{"certificate_redirected_to_plain_http",
                    [](FailureTest& f) {
                        f.plain.Serve(QStringLiteral("/ca/x.cer"), Route{200, f.x.der, {}, false, false});
                        f.Serve(
                            QStringLiteral("/ca/x.cer"),
                            Route{302, {}, f.plain.Url(QStringLiteral("/ca/x.cer")).toUtf8(), false, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "redirect"},
        FailureCase{"certificate_file_unreadable",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/x.cer"),
                                Route{200, "<html>not a certificate</html>", {}, false, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "no certificate"},
        FailureCase{"certificate_fingerprint_mismatch",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{200, f.y.der, {}, false, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "SHA-1"},
        FailureCase{"file_on_disk_fingerprint_mismatch",
                    [](FailureTest& f) { f.WriteFile(QStringLiteral("x.cer"), f.y.pem); },
                    {kFirst, "ENTRY 1", kInstalling, "ERROR"},
                    "SHA-1"},
        FailureCase{"list_fingerprint_malformed",
                    [](FailureTest& f) { f.SetMember("fingerprint", QStringLiteral("not a fingerprint")); },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "not a SHA-1 fingerprint"},
        FailureCase{"list_fingerprint_sha256",
                    [](FailureTest& f) {
                        f.SetMember(
                            "fingerprint",
                            QString::fromLatin1(
                                QCryptographicHash::hash(f.x.der, QCryptographicHash::Sha256).toHex()));
                    },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "not a SHA-1 fingerprint"},
        FailureCase{"file_name_dot_dot",
                    [](FailureTest& f) { f.SetMember("URL", f.Url(QStringLiteral("/ca/.."))); },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "refused"},
        FailureCase{"file_name_shell_start_file",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/.bashrc"), Route{200, f.x.pem, {}, false, false});
                        f.SetMember("URL", f.Url(QStringLiteral("/ca/.bashrc")));
                    },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "refused the file name \".bashrc\""},
        FailureCase{"file_name_library",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/libgclib.so"), Route{200, f.x.der, {}, false, false});
                        f.SetMember("URL", f.Url(QStringLiteral("/ca/libgclib.so")));
                    },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "refused the file name \"libgclib.so\""},
        FailureCase{"certificate_not_a_ca",
                    [](FailureTest& f) { f.ListAndServe(SharedPki().MakeLeaf(QStringLiteral("Leaf"))); },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "not a CA"},
        FailureCase{"certificate_without_basic_constraints",
                    [](FailureTest& f) {
                        f.ListAndServe(SharedPki().MakeWithoutBasicConstraints(QStringLiteral("V")));
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "not a CA"},
        FailureCase{"file_on_disk_not_a_ca",
                    [](FailureTest& f) {
                        const TestCertificate leaf = SharedPki().MakeLeaf(QStringLiteral("Leaf"));
                        f.ListAndServe(leaf);
                        f.WriteFile(QStringLiteral("x.cer"), leaf.der);
                    },
                    {kFirst, "ENTRY 1", kInstalling, "ERROR"},
                    "not a CA"},
        FailureCase{"list_larger_than_the_limit",
                    [](FailureTest& f) {
                        // Valid JSON, so that only the size can refuse it.
                        f.SetList("[" + QByteArray(kMaxListBytes, ' ') + "]");
                    },
                    {kFirst, "ERROR"},
                    "larger than"},
        FailureCase{"list_without_end",
                    [](FailureTest& f) {
                        f.Serve(kListPath, Route{200, {}, {}, false, false, true});
                    },
                    {kFirst, "ERROR"},
                    "larger than"},
        FailureCase{
            "certificate_larger_than_the_limit",
            [](FailureTest& f) {
                // A PEM file that would import: the certificate after a long preamble.
                f.Serve(QStringLiteral("/ca/x.cer"),
                        Route{200, QByteArray(kMaxCertificateBytes, '#') + "\n" + f.x.pem, {}, false, false});
            },
            {kFirst, "ENTRY 1", kDownloading, "ERROR"},
            "larger than"},
        FailureCase{"certificate_without_end",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{200, {}, {}, false, false, true});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "larger than"},
        FailureCase{"address_not_http",
                    [](FailureTest& f) {
                        QJsonObject entry = f.entries[0].toObject();
                        entry["URL"] = QUrl::fromLocalFile(f.RootPath(QStringLiteral("x.cer"))).toString();
                        f.entries = QJsonArray{entry};
                        f.ServeList(f.entries);
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "not an HTTP or HTTPS address"}),
    CaseName<FailureCase>);

} // namespace
} // namespace mirtan
