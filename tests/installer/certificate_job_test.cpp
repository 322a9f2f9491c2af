// The job against an HTTPS server on 127.0.0.1 and a fresh NSS database per test, or stores of its own.
#include "batch_run.h"
#include "case_name.h"
#include "certificate_job.h"
#include "job_test.h"
#include "nss_db.h"
#include "nss_trust_store.h"
#include "run_summary.h"
#include "shown_text.h"
#include "test_http_server.h"
#include "test_pki.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace mirtan {
namespace {

using testing::Blanks;
using testing::FileBytes;
using testing::JobTest;
using testing::kDownloading;
using testing::kFirst;
using testing::kInstalling;
using testing::kListPath;
using testing::kPresent;
using testing::Lines;
using testing::Route;
using testing::TestHttpServer;
using truststore::NssTrustStore;
using truststore::testing::CaseName;
using truststore::testing::NssDb;
using truststore::testing::SharedPki;
using truststore::testing::TestCertificate;

// Covers the three ways an entry can go in one run. The CA already in the store is only reported,
// the one found neither in the store nor on disk is downloaded and imported, and the one whose
// file lies in the download folder is imported without a request. The file on disk is found by the
// last segment of the entry's address, so qualified.pem must carry the same name as in the third
// entry.
TEST_F(JobTest, ExampleRunPresentMissingAndMissingWithFileOnDisk) {
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("ORVA Root CA"));
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("ORVA Issuing CA"));
    const TestCertificate c = SharedPki().MakeCa(QStringLiteral("ORVA Qualified CA"));
    db_.Add(QStringLiteral("present"), a);
    // Only issuing.cer gets a route here. The other two addresses must never be asked for, which
    // the hit counts of 0 further down confirm.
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
    // In NSS trust strings the three fields stand for TLS, e-mail and object signing. "C,,"
    // therefore trusts the CA for issuing TLS server certificates and for nothing else.
    EXPECT_EQ(trust.value(a.sha1), "C,,");
    EXPECT_EQ(trust.value(b.sha1), "C,,");
    EXPECT_EQ(trust.value(c.sha1), "C,,");
    // The three lookups above would still pass with a fourth certificate in the database; the size
    // rules that out.
    EXPECT_EQ(trust.size(), 3);
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("ORVACertificates.JSON"))), list_);
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("issuing.cer"))), b.der);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/root.cer")), 0);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/qualified.pem")), 0);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/issuing.cer")), 1);
    // The loop runs over every request the server got, so the list's own download is held to the
    // same user agent as the certificate's.
    for (const auto& request : server_.Requests()) {
        EXPECT_EQ(request.userAgent, "ORVA-IPWorks HTTP/S") << request.path.toStdString();
    }
}

TEST_F(JobTest, EmptyArrayLogsOnlyTheFirstLine) {
    ServeList({});
    EXPECT_EQ(Lines(RunJob()), Lines({kFirst}));
    EXPECT_EQ(FolderFiles(), QStringList{"ORVACertificates.JSON"});
}

// With all CAs in the store the folder must hold nothing but the saved list, and the server must
// have seen one request, the one for the list. The addresses of the certificates are never
// contacted, so they need no routes.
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
    // Takes the hex digits in pairs and puts a colon before each pair but the first, in lower
    // case: "AB12CD" becomes "ab:12:cd". The lookup has to undo both changes to match what the
    // store holds.
    for (qsizetype i = 0; i < a.sha1.size(); i += 2) {
        spaced += (i ? QStringLiteral(":") : QString()) + a.sha1.mid(i, 2).toLower();
    }
    const QJsonObject entry{{"CN", "CA"}, {"URL", server_.Url("/ca/a.cer")}, {"fingerprint", spaced}};
    ServeList({entry});
    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kPresent}));
}

// Pins the column widths of an entry line. The number is right-aligned to three places ("  1." and
// "100."), the CN is padded to 25 characters ("CA" and 23 blanks) and the address to 50 (24
// characters and 26 blanks). A CN longer than its column, here 43 characters, is not cut but
// pushes the rest of the line to the right.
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
    // Each entry takes two lines after the first one, so entry n stands at index 2n-1 and its
    // result at 2n. Entry 100 is therefore at 199 and its result at 200. This is an assertion
    // because the lines below index the log directly.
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

// Runs one job object twice. The second log must hold only the second run's lines, and the CA
// imported by the first run is now reported as present. The list is fetched again each time, while
// the certificate is fetched once.
TEST_F(JobTest, SecondActivationRepeatsTheRunWithAFreshLog) {
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA"));
    server_.Serve(QStringLiteral("/ca/b.cer"), Route{200, b.pem, {}, false, false});
    const QJsonObject entry = Entry("CA", "/ca/b.cer", b);
    ServeList({entry});
    // The store is declared before the job that works on it, so it is destroyed after the job.
    NssTrustStore store(storeDir_.toStdString());
    CertificateJob job(Settings(), store);
    // Connected before the first run, because that run clears the log too: two runs give a count
    // of 2.
    QSignalSpy cleared(&job, &CertificateJob::LogCleared);

    job.Run();
    EXPECT_EQ(Lines(job.Log()), Lines({kFirst, Line(1, entry), kDownloading, kInstalling}));
    job.Run();
    EXPECT_EQ(Lines(job.Log()), Lines({kFirst, Line(1, entry), kPresent}));
    EXPECT_EQ(cleared.count(), 2);
    EXPECT_EQ(server_.Hits(kListPath), 2);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/b.cer")), 1);
}

// Values carry over from one entry to the next. Entry 1 has no "CN" and nothing before it, so its
// CN is empty. Entry 2 takes the address of entry 1. Entry 3 takes both the CN and the fingerprint
// of entry 2, and is reported as present because of b. All three CAs are found in the store, so
// the h.example addresses are never contacted.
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
    // The third member of a Route is the address a redirect points to. Both addresses end in
    // b.cer, so the saved file has the same name whichever of the two it is taken from.
    server_.Serve(QStringLiteral("/old/b.cer"),
                  Route{302, {}, server_.Url("/new/b.cer").toUtf8(), false, false});
    server_.Serve(QStringLiteral("/new/b.cer"), Route{200, b.der, {}, false, false});
    const QJsonObject entry = Entry("CA", "/old/b.cer", b);
    ServeList({entry});
    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kDownloading, kInstalling}));
    EXPECT_EQ(db_.TrustBySha1().value(b.sha1), "C,,");
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("b.cer"))), b.der);
}

// A partial file left behind would be taken for a finished download by the next run, which would
// skip the download and try to import it. The second run must therefore show the download line
// again.
TEST_F(JobTest, InterruptedDownloadLeavesNoFileForTheNextRun) {
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA"));
    // The fourth member of the Route makes the server break off before the whole body is sent.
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
    // Fills the file up to the limit exactly: the filler is the limit less the PEM less 1 byte,
    // and the line break supplies that byte. The filler stands before the BEGIN line, where a PEM
    // reader skips it, so the certificate can still be imported.
    pem.prepend(QByteArray(kMaxCertificateBytes - pem.size() - 1, '#') + "\n");
    ASSERT_EQ(pem.size(), kMaxCertificateBytes);
    server_.Serve(QStringLiteral("/ca/b.pem"), Route{200, pem, {}, false, false});
    const QJsonObject entry = Entry("CA", "/ca/b.pem", b);
    QByteArray list = QJsonDocument(QJsonArray{entry}).toJson();
    // JSON allows blanks after the closing bracket, so the list grows to exactly its limit and
    // stays valid. It is served by hand because the exact byte count matters.
    list.append(QByteArray(kMaxListBytes - list.size(), ' '));
    server_.Serve(kListPath, Route{200, list, {}, false, false});

    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kDownloading, kInstalling}));
    EXPECT_EQ(db_.TrustBySha1().value(b.sha1), "C,,");
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("b.pem"))), pem);
}

// How the summary counts a failure: the list's, or the entries' (all refused, or all failed).
enum class Counted { NotFetched, Invalid, Refused, Failed };

// Failures: each shows its "Izjema : " line where the run meets it, and imports nothing.
struct FailureCase {
    // Shown by PrintTo when a case fails, so it should tell the cases apart.
    const char* name;
    // Changes the default set-up: one missing certificate X listed at /ca/x.cer and served there.
    std::function<void(class FailureTest&)> arrange;
    // "ENTRY n" stands for entry n's line, "ERROR" for an "Izjema : " line holding `message`.
    QStringList expected;
    // Looked for in each "ERROR" line without regard to case. A case that expects several such
    // lines needs a text that occurs in all of them, such as "store" in store_cannot_be_opened.
    QString message;
    Counted counted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives the case table something to work with. The arrange functions are plain lambdas and not
// members of the fixture, so they change the set-up through the public helpers here. The test body
// reads the same `entries` to build its expected lines, so a helper that changes the served list
// has to change `entries` with it.
class FailureTest : public JobTest, public ::testing::WithParamInterface<FailureCase> {
public:
    TestCertificate x = SharedPki().MakeCa(QStringLiteral("CA X"));
    TestCertificate y = SharedPki().MakeCa(QStringLiteral("CA Y"));
    // Must stay below x: members are initialised in the order of their declaration, and this one
    // reads x.
    QJsonArray entries{Entry("CA X", "/ca/x.cer", x)};
    // Has no PKI, so it speaks plain HTTP. It is the target of the redirects that must not be
    // followed, and the test requires that it gets no request in any case.
    TestHttpServer plain{nullptr};

    void Serve(const QString& path, Route route) { server_.Serve(path, std::move(route)); }
    QString Url(const QString& path) const { return server_.Url(path); }
    void SetListUrl(const QString& url) { listUrl_ = QUrl(url); }
    void SetStoreDir(const QString& dir) { storeDir_ = dir; }
    void DistrustTestCa() { trustTestCa_ = false; }
    // Sets both limits at once. A case that shortens one passes the normal constant for the other,
    // so that only the download it means to stop can run out of time.
    void SetTimeLimits(std::chrono::milliseconds list, std::chrono::milliseconds certificate) {
        listLimit_ = list;
        certificateLimit_ = certificate;
    }
    // Serves these bytes as they are, for bodies that are not a JSON array of entries or not JSON
    // at all.
    void SetList(const QByteArray& body) { server_.Serve(kListPath, Route{200, body, {}, false, false}); }
    // Puts a file into the download folder as if an earlier run had left it there. When its name
    // is the last segment of an entry's address, the run imports it in place of downloading.
    void WriteFile(const QString& name, const QByteArray& data) const {
        QFile file(QDir(folder_).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(data);
    }
    QString FolderPath() const { return folder_; }
    // The one entry, with this member replaced.
    void SetMember(const QString& name, const QString& value) {
        // toObject() returns a copy, so the changed object has to be put back into the array and
        // the list served anew. The new array holds this one entry only.
        QJsonObject entry = entries[0].toObject();
        entry[name] = value;
        entries = QJsonArray{entry};
        ServeList(entries);
    }
    // Lists this certificate in place of X, at the same address, and serves it there.
    void ListAndServe(const TestCertificate& cert) {
        // The entry gets the fingerprint of `cert` itself, so the run passes the fingerprint check
        // and fails on a later one. The CN stays "CA X" and the address stays the default one.
        entries = QJsonArray{Entry("CA X", "/ca/x.cer", cert)};
        ServeList(entries);
        Serve(QStringLiteral("/ca/x.cer"), Route{200, cert.der, {}, false, false});
    }
    QString RootPath(const QString& name) const { return root_.filePath(name); }
};

// Runs every row of the table below through the same checks: the log line by line, the store, the
// requests, the folder and the summary with its exit status.
TEST_P(FailureTest, LogsIzjemaAndImportsNothing) {
    const FailureCase& c = GetParam();
    ServeList(entries);
    Serve(QStringLiteral("/ca/x.cer"), Route{200, x.der, {}, false, false});
    // Comes after the default list and certificate are served, because a case overrides them by
    // serving the same path again.
    c.arrange(*this);
    // Taken after arrange, so that files a case puts there itself, such as x.cer or blocker, count
    // as having been there before. The list's file is left out of both snapshots, since it depends
    // on the case whether the list is saved.
    QStringList before = FolderFiles();
    before.removeAll(QStringLiteral("ORVACertificates.JSON"));

    const QStringList log = RunJob();

    // An assertion, because the loop below uses the log's index to read from c.expected.
    ASSERT_EQ(log.size(), c.expected.size()) << ::testing::PrintToString(Lines(log));
    for (qsizetype i = 0; i < log.size(); ++i) {
        const QString& want = c.expected[i];
        // "Izjema : " is 9 characters long, so a size above 9 means that some text follows the
        // prefix.
        if (want == u"ERROR") {
            EXPECT_TRUE(log[i].startsWith(QStringLiteral("Izjema : ")) && log[i].size() > 9)
                << log[i].toStdString();
            EXPECT_TRUE(log[i].contains(c.message, Qt::CaseInsensitive))
                << log[i].toStdString() << " lacks " << c.message.toStdString();
        } else if (want.startsWith(u"ENTRY ")) {
            // "ENTRY 2" gives 2 from its seventh character on. Entry numbers start at 1 and the
            // array at 0, hence n - 1.
            const int n = want.mid(6).toInt();
            EXPECT_EQ(log[i].toStdString(), Line(n, entries[n - 1].toObject()).toStdString());
        } else {
            EXPECT_EQ(log[i].toStdString(), want.toStdString());
        }
    }
    // The case that cannot open its store sets a path below a plain file. No directory exists
    // there, so there is no database to read.
    if (QFileInfo(storeDir_).isDir()) {
        EXPECT_TRUE(db_.TrustBySha1().isEmpty());
    }
    EXPECT_EQ(plain.Requests().size(), 0);
    // Nothing is fetched for an entry without "Prenašam... ", and a refused download is not kept.
    if (!c.expected.contains(kDownloading)) {
        EXPECT_EQ(server_.Hits(QStringLiteral("/ca/x.cer")), 0);
    }
    // A download that was refused or broken off must be gone again, and a file that was there
    // before the run must remain even when its certificate was refused.
    QStringList after = FolderFiles();
    after.removeAll(QStringLiteral("ORVACertificates.JSON"));
    EXPECT_EQ(after, before);

    // The summary counts it where it belongs, and a run without a window would say so in its exit status.
    EXPECT_EQ(summary_.installed + summary_.present, 0);
    // A list failure ends the run before any entry is counted, while an entry failure leaves the
    // list as Loaded. The two groups therefore have different exit statuses.
    switch (c.counted) {
    case Counted::NotFetched:
    case Counted::Invalid:
        EXPECT_EQ(summary_.list, c.counted == Counted::Invalid ? ListState::Invalid : ListState::NotFetched);
        EXPECT_EQ(summary_.refused + summary_.failed, 0);
        EXPECT_EQ(ExitStatus(summary_), kExitListUnavailable);
        break;
    case Counted::Refused:
    case Counted::Failed:
        EXPECT_EQ(summary_.list, ListState::Loaded);
        EXPECT_EQ(c.counted == Counted::Refused ? summary_.refused : summary_.failed, entries.size());
        // Together with the line above this forces the other count to 0. With one refused entry,
        // refused is 1 and the sum is 1, so failed must be 0.
        EXPECT_EQ(summary_.refused + summary_.failed, entries.size());
        EXPECT_EQ(ExitStatus(summary_), kExitIncomplete);
        // The summary names each entry and says in Slovenian what happened, each failure of its own kind.
        ASSERT_EQ(summary_.problems.size(), entries.size());
        const QStringList lines = SummaryLines(summary_, listUrl_);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const EntryProblem& problem = summary_.problems[i];
            EXPECT_EQ(problem.number, i + 1);
            EXPECT_EQ(problem.refused, c.counted == Counted::Refused);
            EXPECT_NE(problem.problem, Problem::Other);
            // For the first entry of a refused case this is "Zavrnjen vnos 1 (CA X): ". The
            // explanation after the colon is left open, since it differs by case.
            const QString start =
                QStringLiteral("%1 vnos %2 (%3): ")
                    .arg(problem.refused ? QStringLiteral("Zavrnjen") : QStringLiteral("Neuspešen"))
                    .arg(i + 1)
                    .arg(entries[i].toObject()["CN"].toString());
            // The summary has other lines as well, so any line with this start will do.
            EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
                return line.startsWith(start);
            })) << lines.join(u'\n').toStdString();
        }
        break;
    }
}

// Each row gives the name, the change to the set-up, the expected log, the text of the error and
// the way it is counted. For an entry, Refused means that its fingerprint, file name, address or
// certificate was judged unacceptable, and Failed means that a download or the store did not work.
// For the list, Invalid means that it arrived but cannot be used as a list; too large, too slow or
// unreachable all count as NotFetched.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"list_unreachable",
                    [](FailureTest& f) {
                        // This server lives only until the lambda returns. By the time the job
                        // runs nothing listens on its port, and the connection is refused.
                        TestHttpServer closed(&SharedPki());
                        f.SetListUrl(closed.Url(kListPath));
                    },
                    {kFirst, "ERROR"},
                    "refused",
                    Counted::NotFetched},
        FailureCase{"list_http_404",
                    [](FailureTest& f) {
                        f.Serve(kListPath, Route{404, "gone", {}, false, false});
                    },
                    {kFirst, "ERROR"},
                    "Not Found",
                    Counted::NotFetched},
        FailureCase{"list_invalid_json",
                    [](FailureTest& f) { f.SetList("[{\"CN\": \"A\","); },
                    {kFirst, "ERROR"},
                    "ORVACertificates.JSON",
                    Counted::Invalid},
        FailureCase{"list_not_an_array",
                    [](FailureTest& f) { f.SetList("{\"CN\": \"A\"}"); },
                    {kFirst, "ERROR"},
                    "not a JSON array",
                    Counted::Invalid},
        FailureCase{
            "list_server_not_trusted", [](FailureTest& f) { f.DistrustTestCa(); }, {kFirst, "ERROR"}, "SSL",
                    Counted::NotFetched},
        FailureCase{"list_redirected_to_plain_http",
                    [](FailureTest& f) {
                        // The target holds a valid empty list, so a run that followed the redirect
                        // would finish without an error and fail this test.
                        f.plain.Serve(kListPath, Route{200, "[]", {}, false, false});
                        f.Serve(kListPath, Route{301, {}, f.plain.Url(kListPath).toUtf8(), false, false});
                    },
                    {kFirst, "ERROR"},
                    "redirect",
                    Counted::NotFetched},
        FailureCase{"store_cannot_be_opened",
                    [](FailureTest& f) {
                        // A plain file stands where a parent folder of the store is needed, so the
                        // folder for the database cannot be made.
                        f.WriteFile(QStringLiteral("blocker"), "a file where the store's folder should be");
                        f.SetStoreDir(QDir(f.FolderPath()).filePath(QStringLiteral("blocker/nssdb")));
                        // A second entry shows that the run goes on through the list. The log has
                        // one error for the store itself and then one after each entry's line,
                        // with no download for either.
                        f.entries.append(f.Entry("CA Y", "/ca/y.cer", f.y));
                        f.ServeList(f.entries);
                    },
                    {kFirst, "ERROR", "ENTRY 1", "ERROR", "ENTRY 2", "ERROR"},
                    "store",
                    Counted::Failed},
        FailureCase{"certificate_download_404",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{404, "gone", {}, false, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "Not Found",
                    Counted::Failed},
        FailureCase{"certificate_download_cut_short",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{200, f.x.der, {}, true, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "closed",
                    Counted::Failed},
        FailureCase{"certificate_redirected_to_plain_http",
                    [](FailureTest& f) {
                        // The plain server offers the right certificate, so only the redirect
                        // itself can be the reason for the failure.
                        f.plain.Serve(QStringLiteral("/ca/x.cer"), Route{200, f.x.der, {}, false, false});
                        f.Serve(
                            QStringLiteral("/ca/x.cer"),
                            Route{302, {}, f.plain.Url(QStringLiteral("/ca/x.cer")).toUtf8(), false, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "redirect",
                    Counted::Failed},
        FailureCase{"certificate_file_unreadable",
                    [](FailureTest& f) {
                        // The download succeeds with status 200, so the installing line is logged
                        // before the content turns out to be no certificate.
                        f.Serve(QStringLiteral("/ca/x.cer"),
                                Route{200, "<html>not a certificate</html>", {}, false, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "no certificate",
                    Counted::Refused},
        FailureCase{"certificate_fingerprint_mismatch",
                    [](FailureTest& f) {
                        // Y is a CA that could be imported by itself. It is refused only because
                        // the list gives X's fingerprint for this address.
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{200, f.y.der, {}, false, false});
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "SHA-1",
                    Counted::Refused},
        FailureCase{"file_on_disk_fingerprint_mismatch",
                    [](FailureTest& f) { f.WriteFile(QStringLiteral("x.cer"), f.y.pem); },
                    {kFirst, "ENTRY 1", kInstalling, "ERROR"},
                    "SHA-1",
                    Counted::Refused},
        FailureCase{"list_fingerprint_malformed",
                    [](FailureTest& f) { f.SetMember("fingerprint", QStringLiteral("not a fingerprint")); },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "not a SHA-1 fingerprint",
                    Counted::Refused},
        FailureCase{"list_fingerprint_sha256",
                    [](FailureTest& f) {
                        // A SHA-256 digest has 64 hex digits and a SHA-1 digest 40. A well-formed
                        // digest of the wrong kind is refused like any malformed text, before
                        // anything is downloaded.
                        f.SetMember(
                            "fingerprint",
                            QString::fromLatin1(
                                QCryptographicHash::hash(f.x.der, QCryptographicHash::Sha256).toHex()));
                    },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "not a SHA-1 fingerprint",
                    Counted::Refused},
        FailureCase{"file_name_dot_dot",
                    [](FailureTest& f) { f.SetMember("URL", f.Url(QStringLiteral("/ca/.."))); },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "refused",
                    Counted::Refused},
        FailureCase{"file_name_shell_start_file",
                    [](FailureTest& f) {
                        // A real certificate is served under this name, so the name alone is what
                        // gets the entry refused. That happens before the download, as the missing
                        // download line shows.
                        f.Serve(QStringLiteral("/ca/.bashrc"), Route{200, f.x.pem, {}, false, false});
                        f.SetMember("URL", f.Url(QStringLiteral("/ca/.bashrc")));
                    },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "refused the file name \".bashrc\"",
                    Counted::Refused},
        FailureCase{"file_name_library",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/libgclib.so"), Route{200, f.x.der, {}, false, false});
                        f.SetMember("URL", f.Url(QStringLiteral("/ca/libgclib.so")));
                    },
                    {kFirst, "ENTRY 1", "ERROR"},
                    "refused the file name \"libgclib.so\"",
                    Counted::Refused},
        FailureCase{"certificate_not_a_ca",
                    [](FailureTest& f) { f.ListAndServe(SharedPki().MakeLeaf(QStringLiteral("Leaf"))); },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "not a CA",
                    Counted::Refused},
        FailureCase{"certificate_without_basic_constraints",
                    [](FailureTest& f) {
                        // A certificate that says nothing about being a CA is treated like one
                        // that says it is not.
                        f.ListAndServe(SharedPki().MakeWithoutBasicConstraints(QStringLiteral("V")));
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "not a CA",
                    Counted::Refused},
        FailureCase{"file_on_disk_not_a_ca",
                    [](FailureTest& f) {
                        // The file on disk has the listed fingerprint, so the download is skipped
                        // and the fingerprint check passes. The check for a CA must still apply to
                        // it.
                        const TestCertificate leaf = SharedPki().MakeLeaf(QStringLiteral("Leaf"));
                        f.ListAndServe(leaf);
                        f.WriteFile(QStringLiteral("x.cer"), leaf.der);
                    },
                    {kFirst, "ENTRY 1", kInstalling, "ERROR"},
                    "not a CA",
                    Counted::Refused},
        // CAs that can anchor nothing: refused, never counted as installed.
        FailureCase{"certificate_expired",
                    [](FailureTest& f) {
                        // The times are seconds from now: valid from two hours ago until one hour
                        // ago, so expired for an hour.
                        f.ListAndServe(SharedPki().MakeCa(QStringLiteral("Old"), {.validFrom = -7200, .validTo = -3600}));
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "can anchor nothing",
                    Counted::Refused},
        FailureCase{"certificate_valid_only_from_next_year",
                    [](FailureTest& f) {
                        // In seconds from now, valid from 365 days ahead until 730 days ahead.
                        f.ListAndServe(SharedPki().MakeCa(
                            QStringLiteral("Next"), {.validFrom = 365L * 24 * 3600, .validTo = 2 * 365L * 24 * 3600}));
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "is valid only from",
                    Counted::Refused},
        FailureCase{"certificate_key_usage_without_keycertsign",
                    [](FailureTest& f) {
                        f.ListAndServe(
                            SharedPki().MakeCa(QStringLiteral("Signer"), {.keyUsage = "critical,digitalSignature"}));
                    },
                    {kFirst, "ENTRY 1", kDownloading, kInstalling, "ERROR"},
                    "lacks keyCertSign",
                    Counted::Refused},
        FailureCase{"list_larger_than_the_limit",
                    [](FailureTest& f) {
                        // Valid JSON, so that only the size can refuse it.
                        f.SetList("[" + QByteArray(kMaxListBytes, ' ') + "]");
                    },
                    {kFirst, "ERROR"},
                    "larger than",
                    Counted::NotFetched},
        FailureCase{"list_without_end",
                    [](FailureTest& f) {
                        // The sixth member of the Route makes the body go on without end. The size
                        // limit therefore has to act while the data arrives, since the download
                        // would never finish by itself.
                        f.Serve(kListPath, Route{200, {}, {}, false, false, true});
                    },
                    {kFirst, "ERROR"},
                    "larger than",
                    Counted::NotFetched},
        FailureCase{
            "certificate_larger_than_the_limit",
            [](FailureTest& f) {
                // A PEM file that would import: the certificate after a long preamble.
                f.Serve(QStringLiteral("/ca/x.cer"),
                        Route{200, QByteArray(kMaxCertificateBytes, '#') + "\n" + f.x.pem, {}, false, false});
            },
            {kFirst, "ENTRY 1", kDownloading, "ERROR"},
            "larger than",
                    Counted::Failed},
        FailureCase{"certificate_without_end",
                    [](FailureTest& f) {
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{200, {}, {}, false, false, true});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "larger than",
                    Counted::Failed},
        FailureCase{"list_trickling_past_the_time_limit",
                    [](FailureTest& f) {
                        // A byte every 20 ms keeps Qt's idle time-out quiet for ever.
                        f.SetTimeLimits(std::chrono::milliseconds(700), kCertificateTimeLimit);
                        // The body is 5002 bytes, which at 20 ms each would take about 100 s. Only
                        // the limit of 700 ms can end it this early.
                        f.Serve(kListPath, Route{200, "[" + QByteArray(5000, ' ') + "]", {}, false, false, false, 20});
                    },
                    {kFirst, "ERROR"},
                    "took longer than 700 ms",
                    Counted::NotFetched},
        FailureCase{"certificate_trickling_past_the_time_limit",
                    [](FailureTest& f) {
                        // The list keeps its normal limit and is served at full speed, so that
                        // only the certificate runs out of time. At 20 ms a byte, 700 ms are
                        // enough for about 35 bytes, far less than a certificate.
                        f.SetTimeLimits(kListTimeLimit, std::chrono::milliseconds(700));
                        f.Serve(QStringLiteral("/ca/x.cer"), Route{200, f.x.der, {}, false, false, false, 20});
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "the download of x.cer took longer than 700 ms and was stopped",
                    Counted::Failed},
        FailureCase{"address_not_http",
                    [](FailureTest& f) {
                        QJsonObject entry = f.entries[0].toObject();
                        // The file name x.cer is acceptable, so the entry gets as far as the
                        // download line and is refused there because of its file: scheme.
                        entry["URL"] = QUrl::fromLocalFile(f.RootPath(QStringLiteral("x.cer"))).toString();
                        f.entries = QJsonArray{entry};
                        f.ServeList(f.entries);
                    },
                    {kFirst, "ENTRY 1", kDownloading, "ERROR"},
                    "not an HTTP or HTTPS address",
                    Counted::Refused}),
    CaseName<FailureCase>);

TEST_F(JobTest, ListPastItsTimeLimitLeavesTheEarlierListAndNoPartialFile) {
    const QString listFile = QDir(folder_).filePath(QStringLiteral("ORVACertificates.JSON"));
    {
        // Stands for the list saved by an earlier run. It must survive a download that is stopped
        // half-way, with no partial file beside it.
        QFile earlier(listFile);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("[]");
    }
    listLimit_ = std::chrono::milliseconds(500);
    server_.Serve(kListPath, Route{200, "[" + QByteArray(5000, ' ') + "]", {}, false, false, false, 10});
    QElapsedTimer timer;
    timer.start();
    const QStringList log = RunJob();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1].toStdString(),
              "Izjema : the download of ORVACertificates.JSON took longer than 500 ms and was stopped");
    EXPECT_EQ(FileBytes(listFile), "[]");
    EXPECT_EQ(FolderFiles(), QStringList{"ORVACertificates.JSON"});
    // Stopped at its limit, not when the server would have finished (50 s) or gone idle.
    EXPECT_LT(timer.elapsed(), 30'000);
}

// An intermediate CA helps build chains and anchors nothing: stored without trust, and held from then on.
TEST_F(JobTest, AnIntermediateIsStoredWithoutTrustAndHeldThereafter) {
    // Differs from the other CAs here in not being a root. Its import still counts as installed,
    // though NSS records no trust for it.
    const TestCertificate intermediate =
        SharedPki().MakeCa(QStringLiteral("ORVA Issuing CA"), {.intermediate = true});
    server_.Serve(QStringLiteral("/ca/issuing.cer"), Route{200, intermediate.der, {}, false, false});
    const QJsonObject entry = Entry("ORVA Issuing CA", "/ca/issuing.cer", intermediate);
    ServeList({entry});

    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kDownloading, kInstalling}));
    // Compares the whole map, so the database holds this one certificate and nothing else. ",,"
    // leaves all three trust fields empty.
    EXPECT_EQ(db_.TrustBySha1(), (QMap<QString, QString>{{intermediate.sha1, ",,"}}));
    EXPECT_EQ(summary_.installed, 1);

    // The presence check goes by fingerprint and not by trust. If it asked for trust, the
    // intermediate would be downloaded and imported again on every run.
    EXPECT_EQ(Lines(RunJob()), Lines({kFirst, Line(1, entry), kPresent}));
    EXPECT_EQ(summary_.present, 1);
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/issuing.cer")), 1);
}

// A disk that takes no more than `bytes` of any file this process writes, for as long as it lives: a write
// past that fails (EFBIG, with SIGXFSZ ignored) as a write to a full disk fails (ENOSPC). Only the soft limit
// is lowered, so that a normal user gets it back as root does, and nothing needs mounting.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Has to come before the limit is lowered. By default SIGXFSZ ends the process, so a write
        // past the limit would kill the test run in place of failing with an error.
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        const rlimit lowered{bytes, saved_.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit() {
        // Undoes the constructor in reverse order: the limit is raised first, so that no write can
        // meet it once the signal has its former handler back.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    // A copy would restore the limit and the signal a second time, at a moment of its own.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousSignal_)(int) = SIG_DFL;
};

// The list's last bytes wait in the file's buffer until commit: a full disk must not leave an empty or short
// list in place of the earlier one, nor be blamed on the list.
TEST_F(JobTest, AFullDiskKeepsTheEarlierListAndNamesTheDisk) {
    const QString listFile = QDir(folder_).filePath(QStringLiteral("ORVACertificates.JSON"));
    {
        QFile earlier(listFile);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("[]");
    }
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("CA"));
    // Three entries are there to make the list long enough, so one certificate can stand in for
    // all of them.
    ServeList({Entry("CA A", "/ca/a.cer", a), Entry("CA B", "/ca/b.cer", a), Entry("CA C", "/ca/c.cer", a)});
    // The test depends on this: a list of 256 bytes or less would fit under the limit below, and
    // nothing would fail.
    ASSERT_GT(list_.size(), 256);

    QStringList log;
    {
        // The limit holds for this block only. It is lifted before the checks, and before the last
        // run, which has to be able to write again.
        const FileSizeLimit fullDisk(256);
        log = RunJob();
    }

    ASSERT_EQ(log.size(), 2) << ::testing::PrintToString(Lines(log));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("Izjema : cannot write ORVACertificates.JSON in ") +
                                  QDir(folder_).absolutePath()))
        << log[1].toStdString();
    EXPECT_TRUE(log[1].contains(QStringLiteral("(the disk "))) << log[1].toStdString();
    EXPECT_TRUE(log[1].endsWith(QStringLiteral("; the earlier ORVACertificates.JSON is kept")))
        << log[1].toStdString();
    EXPECT_EQ(FileBytes(listFile), "[]");
    EXPECT_EQ(FolderFiles(), QStringList{"ORVACertificates.JSON"});
    // The list did arrive, so it is neither NotFetched nor Invalid. The exit status is the same as
    // for those, because the run has no list to work from either way.
    EXPECT_EQ(summary_.list, ListState::NotSaved);
    EXPECT_FALSE(summary_.disk.isEmpty());
    EXPECT_EQ(ExitStatus(summary_), kExitListUnavailable);
    const QStringList summary = SummaryLines(summary_, listUrl_);
    ASSERT_EQ(summary.size(), 1);
    EXPECT_TRUE(summary[0].startsWith(
        QStringLiteral("Seznama certifikatov ni bilo mogoče shraniti na disk (") + summary_.disk + u')'))
        << summary[0].toStdString();

    // With room again, the same run replaces the list.
    EXPECT_EQ(RunJob().size(), 1 + 3 * 3);
    EXPECT_EQ(FileBytes(listFile), list_);
}

// A list of empty entries: 1.3 million of them fit in kMaxListBytes, each an entry line and a refusal.
QByteArray EmptyEntries(qsizetype count) {
    QByteArray list;
    // The first entry takes 2 bytes and each further one 3 with its comma, so together with the
    // brackets the list has 3 * count + 1 bytes. Two entries give "[{},{}]", which is 7 bytes; the
    // 8 reserved are enough.
    list.reserve(count * 3 + 2);
    list += '[';
    for (qsizetype i = 0; i < count; ++i) {
        list += i == 0 ? "{}" : ",{}";
    }
    list += ']';
    return list;
}

TEST_F(JobTest, AListOfMoreEntriesThanAnyRealOneIsRefusedWhole) {
    // Tries a count far above the limit and the first one above it. The first value is written as
    // a qsizetype because all elements of the braced list must have the same type.
    for (const qsizetype count : {qsizetype{1'300'000}, kMaxListEntries + 1}) {
        const QByteArray list = EmptyEntries(count);
        // Keeps the list within the size limit, so that only the number of entries can be the
        // reason for the refusal.
        ASSERT_LE(list.size(), kMaxListBytes);
        server_.Serve(kListPath, Route{200, list, {}, false, false});

        const QStringList log = RunJob();

        // Only the first line and the error: not one entry of a list that is too long is
        // processed, not even those below the limit.
        ASSERT_EQ(log.size(), 2) << count;
        EXPECT_EQ(log[1].toStdString(),
                  QStringLiteral("Izjema : ORVACertificates.JSON: the certificate list has %1 entries, more "
                                 "than the %2 it may have")
                      .arg(count)
                      .arg(kMaxListEntries)
                      .toStdString());
        EXPECT_EQ(summary_.list, ListState::TooLong);
        EXPECT_EQ(summary_.entries, 0);
        EXPECT_EQ(ExitStatus(summary_), kExitListUnavailable);
        EXPECT_TRUE(
            SummaryLines(summary_, listUrl_)
                .front()
                .startsWith(QStringLiteral("Prenesena datoteka ima več kot %1 vnosov").arg(kMaxListEntries)));
    }
}

// The other side of the boundary: a list of exactly kMaxListEntries entries is processed to its
// end.
TEST_F(JobTest, AListOfTheMostEntriesIsRun) {
    server_.Serve(kListPath, Route{200, EmptyEntries(kMaxListEntries), {}, false, false});
    const QStringList log = RunJob();
    ASSERT_EQ(log.size(), 1 + 2 * kMaxListEntries);
    // An empty entry has no fingerprint and no earlier entry to take one from, so the text between
    // the quotes is empty. Each entry gives its own line and this refusal, hence two lines per
    // entry.
    EXPECT_EQ(log.last().toStdString(), "Izjema : the list's fingerprint \"\" is not a SHA-1 fingerprint");
    EXPECT_EQ(summary_.list, ListState::Loaded);
    EXPECT_EQ(summary_.refused, kMaxListEntries);
}

// A list whose texts try to start lines of their own, or to turn the rest of a line around.
TEST_F(JobTest, TextsOfTheListCannotPlantLines) {
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("CA"));
    // Holds a carriage return, a line separator (U+2028), a next-line control (U+0085) and a
    // right-to-left override (U+202E). The address below adds a paragraph separator (U+2029). In
    // the log each must appear as a backslash, a "u" and four hex digits.
    const QString cn = QStringLiteral("Evil\rNameščeno\u2028Nameščeno\u0085x\u202Erec.exe");
    const QString url = server_.Url(QStringLiteral("/ca/a\u2029Nameščeno.cer"));
    const QJsonObject entry{{"CN", cn}, {"URL", url}, {"fingerprint", a.sha1}};
    ServeList({entry});

    const QStringList log = RunJob();

    ASSERT_EQ(log.size(), 3) << ::testing::PrintToString(Lines(log));
    // The address is escaped first and padded to 50 afterwards, since escaping turns one character
    // into six. Padding first would move the fingerprint column.
    EXPECT_EQ(log[1].toStdString(),
              ("  1. CN:Evil\\u000DNameščeno\\u2028Nameščeno\\u0085x\\u202Erec.exe URL:" +
               EscapeListText(url).leftJustified(50) + " Fingerprint:" + a.sha1)
                  .toStdString());
    EXPECT_TRUE(log[2].startsWith(QStringLiteral("Izjema : refused the file name \"a\\u2029Nameščeno.cer\"")))
        << log[2].toStdString();
    for (const QString& line : log) {
        // Checks every line, including the error that quotes the file name, because the list's
        // text reaches the log there as well.
        for (const char16_t planted : {u'\r', u'\n', u'\u0085', u'\u2028', u'\u2029', u'\u202E'}) {
            EXPECT_FALSE(line.contains(QChar(planted))) << line.toStdString();
        }
    }
    EXPECT_EQ(summary_.refused, 1);
}

// A store of the test's own: what it holds, and whether opening or importing fails.
class FakeStore : public truststore::TrustStore {
public:
    // Turns the hex fingerprints into raw digests, the form in which Contains receives them and
    // Import stores them.
    explicit FakeStore(QList<TestCertificate> held = {}) {
        for (const TestCertificate& c : held) {
            held_.insert(QByteArray::fromHex(c.sha1.toLatin1()));
        }
    }
    // Counts the attempt before it can fail, so `opens` includes failed ones. The store stays
    // closed after a failure, and clearing openError lets the next call succeed.
    void Open() override {
        ++opens;
        if (!openError.isEmpty()) {
            throw truststore::StoreError(openError.toStdString());
        }
        open_ = true;
    }
    // Throws while the store is closed, so a job that asked a skipped store would show an error in
    // place of getting a plain "no".
    bool Contains(std::span<const std::uint8_t> sha1) const override {
        if (!open_) {
            throw truststore::StoreError("the store is not open");
        }
        return held_.contains(QByteArray(reinterpret_cast<const char*>(sha1.data()), qsizetype(sha1.size())));
    }
    // Both kinds of failure are thrown before anything is recorded, so a failed or declined import
    // leaves the store as it was. ImportDeclined is a type of its own, which lets the job tell a
    // user's No from a fault.
    void Import(std::span<const std::uint8_t> der) override {
        if (!importError.isEmpty()) {
            throw truststore::StoreError(importError.toStdString());
        }
        if (declineImport) {
            throw truststore::ImportDeclined("the user did not confirm the new root certificate");
        }
        const QByteArray bytes(reinterpret_cast<const char*>(der.data()), qsizetype(der.size()));
        // Records the SHA-1 digest of the DER bytes, so that Contains finds the certificate in a
        // later run against the same store.
        held_.insert(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
        imported.append(bytes);
    }
    bool HoldsTrustedIssuerOf(std::span<const std::uint8_t>) const override { return false; }

    QString openError;
    QString importError;
    bool declineImport = false; // as a user who answers No when Windows asks about a new root
    int opens = 0;
    // The DER bytes in the order of their import, so tests can check the sequence as well as the
    // content.
    QList<QByteArray> imported;

private:
    QSet<QByteArray> held_;
    bool open_ = false;
};

// Runs the job against several stores at once, with CA A and CA B listed and served by default. A
// test describes each store by what it already holds, then compares what each was given with the
// counts in the summary.
class StoresTest : public JobTest {
public:
    TestCertificate a = SharedPki().MakeCa(QStringLiteral("CA A"));
    TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA B"));
    QJsonArray entries{Entry("CA A", "/ca/a.cer", a), Entry("CA B", "/ca/b.cer", b)};

    void SetUp() override {
        // The base set-up comes first, because the lines after it already use the server.
        JobTest::SetUp();
        ServeList(entries);
        server_.Serve(QStringLiteral("/ca/a.cer"), Route{200, a.der, {}, false, false});
        server_.Serve(QStringLiteral("/ca/b.cer"), Route{200, b.der, {}, false, false});
    }
    // Makes a new job for each call and copies its summary out before the job is gone. The stores
    // are passed as pointers and stay with the caller, so they keep what they hold from one call
    // to the next.
    QStringList Run(const QList<JobStore>& stores) {
        CertificateJob job(Settings(), stores);
        job.Run();
        summary_ = job.Summary();
        return job.Log();
    }
    QString EntryLine(int n) const { return Line(n, entries[n - 1].toObject()); }
};

// A is missing only in the second store, B in the first and the second, and C nowhere. The
// certificates are therefore downloaded twice in all, and C's address is never contacted.
TEST_F(StoresTest, EachStoreGetsWhatItLacksAndACaEverywhereIsInstalledNowhere) {
    const TestCertificate c = SharedPki().MakeCa(QStringLiteral("CA C"));
    entries.append(Entry("CA C", "/ca/c.cer", c));
    ServeList(entries);
    FakeStore chromium({a, c});
    FakeStore firefox({c});
    FakeStore thunderbird({a, b, c});

    const QStringList log = Run({{QStringLiteral("Chromium"), &chromium},
                                 {QStringLiteral("Firefox (profil default-esr)"), &firefox},
                                 {QStringLiteral("Thunderbird (profil default)"), &thunderbird}});

    EXPECT_EQ(Lines(log), Lines({kFirst, EntryLine(1), kDownloading, kInstalling, EntryLine(2), kDownloading,
                                 kInstalling, EntryLine(3), kPresent}));
    EXPECT_EQ(chromium.imported, QList<QByteArray>{b.der});
    EXPECT_EQ(firefox.imported, (QList<QByteArray>{a.der, b.der}));
    EXPECT_TRUE(thunderbird.imported.isEmpty());
    EXPECT_EQ(server_.Hits(QStringLiteral("/ca/c.cer")), 0);
    // Counts entries and not imports: A and B make 2, although three imports took place. The
    // counts per store below are 1, 2 and 0.
    EXPECT_EQ(summary_.installed, 2);
    EXPECT_EQ(summary_.present, 1);
    ASSERT_EQ(summary_.stores.size(), 3);
    EXPECT_EQ(summary_.stores[0].installed, 1);
    EXPECT_EQ(summary_.stores[1].installed, 2);
    EXPECT_EQ(summary_.stores[2].installed, 0);
    EXPECT_EQ(ExitStatus(summary_), kExitDone);
}

// The store that fails to open gets one line before the first entry and is not mentioned again.
// Its entries still count as installed on the strength of the other store, so only the exit status
// and the store's own record show that something is lacking.
TEST_F(StoresTest, ALockedStoreIsSkippedWithItsOwnLineAndTheOthersGoOn) {
    FakeStore locked;
    locked.openError = QStringLiteral("database is locked");
    FakeStore chromium;
    const QStringList log = Run(
        {{QStringLiteral("Firefox (profil default-esr)"), &locked}, {QStringLiteral("Chromium"), &chromium}});
    EXPECT_EQ(Lines(log),
              Lines({kFirst,
                     QStringLiteral(
                         "Izjema : Firefox (profil default-esr): database is locked (this store is skipped)"),
                     EntryLine(1), kDownloading, kInstalling, EntryLine(2), kDownloading, kInstalling}));
    EXPECT_EQ(chromium.imported, (QList<QByteArray>{a.der, b.der}));
    EXPECT_EQ(summary_.installed, 2);
    EXPECT_FALSE(summary_.stores[0].opened);
    EXPECT_EQ(summary_.stores[0].error, QStringLiteral("database is locked"));
    EXPECT_EQ(summary_.stores[1].installed, 2);
    // Not every store has the CAs: the run without a window says so.
    EXPECT_EQ(ExitStatus(summary_), kExitIncomplete);
}

// A failure in one store does not keep the next from getting the certificate: the second store
// still imports A. The entry counts as failed all the same, because not every store that lacked it
// took it. B is downloaded for the broken store alone, since the other one has it.
TEST_F(StoresTest, AFailedImportIsThatStoresLineAndTheEntryCountsAsFailed) {
    FakeStore broken;
    broken.importError = QStringLiteral("cannot import: attempt to write a readonly database");
    FakeStore chromium({b});
    const QStringList log =
        Run({{QStringLiteral("Thunderbird (profil x)"), &broken}, {QStringLiteral("Chromium"), &chromium}});
    EXPECT_EQ(
        Lines(log),
        Lines({kFirst, EntryLine(1), kDownloading, kInstalling,
               QStringLiteral("Izjema : Thunderbird (profil x): cannot import: attempt to write a readonly "
                              "database"),
               EntryLine(2), kDownloading, kInstalling,
               QStringLiteral("Izjema : Thunderbird (profil x): cannot import: attempt to write a readonly "
                              "database")}));
    EXPECT_EQ(chromium.imported, QList<QByteArray>{a.der});
    EXPECT_EQ(summary_.failed, 2);
    EXPECT_EQ(summary_.installed, 0);
    EXPECT_EQ(summary_.stores[1].installed, 1);
}

// A No to the system's question about a new root is the user's choice, not a fault: a line of its own, a
// count and an exit status of their own, and the next run asks again.
TEST_F(StoresTest, ARootTheUserDeclinesIsItsOwnLineAndExitStatusNotAnException) {
    FakeStore windows;
    windows.declineImport = true;
    const QString declined = QStringLiteral("Zavrnjeno : namestitve korenskega certifikata niste potrdili.");
    const QStringList log = Run({{QStringLiteral("Windows (shramba ROOT)"), &windows}});
    EXPECT_EQ(Lines(log), Lines({kFirst, EntryLine(1), kDownloading, kInstalling, declined, EntryLine(2),
                                 kDownloading, kInstalling, declined}));
    // The question is put for each entry, so a No to the first does not settle the second.
    EXPECT_EQ(summary_.declined, 2);
    EXPECT_EQ(summary_.failed, 0);
    EXPECT_EQ(summary_.installed, 0);
    EXPECT_EQ(ExitStatus(summary_), kExitDeclined);
    EXPECT_TRUE(SummaryLines(summary_, listUrl_)
                    .contains(QStringLiteral("Nepotrjeni: 2. Windows je vprašal, ali naj zaupa novemu "
                                             "korenskemu certifikatu, in odgovor je bil Ne; "
                                             "ob naslednjem zagonu bo vprašal znova.")));

    // The same store object now accepts. Both CAs are imported, which shows that the earlier No
    // was not remembered.
    windows.declineImport = false;
    Run({{QStringLiteral("Windows (shramba ROOT)"), &windows}});
    EXPECT_EQ(windows.imported, (QList<QByteArray>{a.der, b.der}));
    EXPECT_EQ(ExitStatus(summary_), kExitDone);
}

TEST_F(StoresTest, WithNoStoreOpenEveryEntryFailsAfterItsLine) {
    FakeStore first;
    first.openError = QStringLiteral("locked");
    FakeStore second;
    second.openError = QStringLiteral("broken");
    const QStringList log = Run({{QStringLiteral("S1"), &first}, {QStringLiteral("S2"), &second}});
    EXPECT_EQ(Lines(log),
              Lines({kFirst, QStringLiteral("Izjema : S1: locked (this store is skipped)"),
                     QStringLiteral("Izjema : S2: broken (this store is skipped)"), EntryLine(1),
                     QStringLiteral("Izjema : no certificate store could be opened"), EntryLine(2),
                     QStringLiteral("Izjema : no certificate store could be opened")}));
    // The list is the only thing fetched: with no store to import into, the certificates are not
    // downloaded.
    EXPECT_EQ(server_.Requests().size(), 1);
    EXPECT_EQ(summary_.failed, 2);
}

TEST_F(StoresTest, EveryRunOpensEachStoreAgainSoAStoreThatWasLockedIsTakenUpLater) {
    FakeStore firefox;
    firefox.openError = QStringLiteral("database is locked");
    // Already holds both CAs, so whatever the second run imports is for the first store alone.
    FakeStore chromium({a, b});
    // Built directly and not through Run, which makes a new job each time. The point here is that
    // one and the same job opens its stores anew on every run.
    CertificateJob job(Settings(),
                       QList<JobStore>{{QStringLiteral("Firefox"), &firefox}, {"Chromium", &chromium}});
    job.Run();
    EXPECT_TRUE(firefox.imported.isEmpty());
    firefox.openError.clear();
    job.Run();
    EXPECT_EQ(firefox.imported, (QList<QByteArray>{a.der, b.der}));
    EXPECT_EQ(firefox.opens, 2);
    EXPECT_EQ(chromium.opens, 2);
    EXPECT_TRUE(job.Summary().stores[0].opened);
}

// Two NSS databases, as ~/.pki/nssdb and a Firefox profile's, open in one process.
TEST_F(StoresTest, TwoNssDatabasesEachGetWhatTheyLack) {
    const NssDb profile(root_.filePath(QStringLiteral("profile")));
    profile.Create();
    // Each database starts with the CA the other one lacks, so both entries have to be downloaded,
    // and each import goes to one database only.
    db_.Add(QStringLiteral("a"), a);
    profile.Add(QStringLiteral("b"), b);
    {
        // The block ends the life of both stores before the databases are read for the checks
        // below.
        NssTrustStore shared(storeDir_.toStdString());
        NssTrustStore firefox(profile.Directory().toStdString());
        const QStringList log = Run({{QStringLiteral("Chromium in drugi programi (~/.pki/nssdb)"), &shared},
                                     {QStringLiteral("Firefox (profil default-esr)"), &firefox}});
        EXPECT_EQ(Lines(log), Lines({kFirst, EntryLine(1), kDownloading, kInstalling, EntryLine(2),
                                     kDownloading, kInstalling}));
    }
    EXPECT_EQ(db_.TrustBySha1(), (QMap<QString, QString>{{a.sha1, "C,,"}, {b.sha1, "C,,"}}));
    EXPECT_EQ(profile.TrustBySha1(), (QMap<QString, QString>{{a.sha1, "C,,"}, {b.sha1, "C,,"}}));
    EXPECT_EQ(summary_.stores[0].installed, 1);
    EXPECT_EQ(summary_.stores[1].installed, 1);
}

// Without a window: the same lines on the stream as they come, then the summary; the outcome as exit status.
struct BatchCase {
    const char* name;
    bool present;   // the entry's CA is in the store already
    int listStatus; // the list's HTTP status
    bool leaf;      // the listed certificate is no CA
    int exitStatus;
    QString lastLine; // the output's last line, or its start when it ends in "..."
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchTest : public JobTest, public ::testing::WithParamInterface<BatchCase> {};

// Runs the variant without a window and takes its output apart: the log, an empty line, then the
// summary. The job's own lines must be the same as those of a normal run.
TEST_P(BatchTest, WritesTheLogAndTheSummaryAndGivesTheExitStatus) {
    const BatchCase& c = GetParam();
    const TestCertificate cert =
        c.leaf ? SharedPki().MakeLeaf(QStringLiteral("CA")) : SharedPki().MakeCa("CA");
    if (c.present) {
        db_.Add(QStringLiteral("ca"), cert);
    }
    const QJsonObject entry = Entry("CA", "/ca/x.cer", cert);
    server_.Serve(kListPath,
                  Route{c.listStatus, QJsonDocument(QJsonArray{entry}).toJson(), {}, false, false});
    server_.Serve(QStringLiteral("/ca/x.cer"), Route{200, cert.der, {}, false, false});
    NssTrustStore store(storeDir_.toStdString());
    QString output;
    QTextStream out(&output);

    const int status =
        RunWithoutWindow(Settings(), {{QStringLiteral("Chromium (~/.pki/nssdb)"), &store}}, out);

    EXPECT_EQ(status, c.exitStatus);
    QStringList lines = output.split(u'\n');
    // Text that ends with a line break leaves an empty last piece when split. Taking it off makes
    // lines.last() the last real line and leaves the separator as the first empty one.
    ASSERT_EQ(lines.takeLast(), QString()) << "the output ends with a line break";
    EXPECT_EQ(lines.front(), kFirst);
    // The first empty line divides the log from the summary. An index above 0 means that it exists
    // and that at least one log line precedes it.
    const qsizetype blank = lines.indexOf(QString());
    ASSERT_GT(blank, 0) << output.toStdString();
    if (c.lastLine.endsWith(u"...")) {
        // chopped(3) takes the "..." off the expected text and leaves the start to compare with.
        EXPECT_TRUE(lines.last().startsWith(c.lastLine.chopped(3))) << lines.last().toStdString();
    } else {
        EXPECT_EQ(lines.last().toStdString(), c.lastLine.toStdString());
    }
    if (c.listStatus == 200) {
        const QStringList head = c.present ? QStringList{kFirst, Line(1, entry), kPresent}
                                           : QStringList{kFirst, Line(1, entry), kDownloading, kInstalling};
        EXPECT_EQ(Lines(lines.mid(0, head.size())), Lines(head));
        // The log ends right before the empty line. A certificate that is no CA adds one line, its
        // refusal: 4 + 1 = 5. The other cases end after 4 lines when installed, or 3 when already
        // present.
        EXPECT_EQ(blank, head.size() + (c.leaf ? 1 : 0)) << output.toStdString();
        EXPECT_TRUE(lines[blank + 1].startsWith(QStringLiteral("Povzetek: ")))
            << lines[blank + 1].toStdString();
    } else {
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Izjema : "))) << lines[1].toStdString();
    }
}

// Exit status 0 covers both an import and a CA that was there already, 1 a refused entry and 2 a
// list that could not be fetched. The refused case ends with the same line as the one already
// present, because that line tells only what changed in the store.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BatchTest,
    ::testing::Values(
        BatchCase{"already_present", true, 200, false, 0, "Chromium (~/.pki/nssdb): brez sprememb."},
        BatchCase{"installed", false, 200, false, 0, "Chromium (~/.pki/nssdb): na novo nameščeni: 1."},
        BatchCase{"refused", false, 200, true, 1, "Chromium (~/.pki/nssdb): brez sprememb."},
        BatchCase{"list_not_fetched", false, 404, false, 2,
                  "Seznama certifikatov ni bilo mogoče prenesti. Preverite..."}),
    CaseName<BatchCase>);

} // namespace
} // namespace mirtan
