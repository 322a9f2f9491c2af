// The job's test fixture: an HTTPS server on 127.0.0.1 serving the list, a work folder and a fresh NSS
// database.
#pragma once

#include "certificate_job.h"
#include "nss_db.h"
#include "nss_trust_store.h"
#include "test_http_server.h"
#include "test_pki.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mirtan::testing {

using truststore::NssTrustStore;
using truststore::testing::NssDb;
using truststore::testing::SharedPki;
using truststore::testing::TestCertificate;

inline const QString kFirst = QStringLiteral("Preverjam seznam certifikatov...");
inline const QString kPresent = QStringLiteral("Nameščeno");
// The blank at the end belongs to the log line. Tests compare it together with the line feed that
// follows, so trimming it here would break them.
inline const QString kDownloading = QStringLiteral("Prenašam... ");
inline const QString kInstalling = QStringLiteral("Nameščam...");

// Converts to std::string because gtest prints that as text when a comparison of two vectors
// fails.
inline std::vector<std::string> Lines(const QStringList& lines) {
    std::vector<std::string> out;
    for (const QString& line : lines) {
        out.push_back(line.toStdString());
    }
    return out;
}

inline QString Blanks(int n) {
    return QString(n, u' ');
}

// A file that cannot be opened gives an empty array, just as an empty file does. Comparing with
// bytes known to be non-empty therefore also proves that the file exists.
inline QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A test serves its certificates, passes Entry objects to ServeList, adjusts the members below if
// needed and calls RunJob. It then looks at the log, summary_, the folder and db_.
class JobTest : public ::testing::Test {
public:
    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
        // missing folder.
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
        settings.listTimeLimit = listLimit_;
        settings.certificateTimeLimit = certificateLimit_;
        return settings;
    }
    // One activation: the store is opened by the run and closed after it, so that certutil sees
    // everything the run wrote.
    QStringList RunJob() {
        NssTrustStore store(storeDir_.toStdString());
        CertificateJob job(Settings(), store);
        job.Run();
        summary_ = job.Summary();
        return job.Log();
    }
    // Uses the job's own formatter, so a match shows which entry was logged and not that the
    // columns are right; text_test checks those.
    QString Line(int number, const QJsonObject& entry) const {
        return FormatEntryLine(number, entry["CN"].toString(), entry["URL"].toString(),
                               entry["fingerprint"].toString());
    }
    QStringList FolderFiles() const {
        return QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Members are built in the order of declaration: folder_ and db_ take their paths from root_,
    // and storeDir_ takes its from db_. Keep root_ first.
    QTemporaryDir root_;
    QString folder_ = root_.filePath(QStringLiteral("work"));
    NssDb db_{root_.filePath(QStringLiteral("nssdb"))};
    QString storeDir_ = db_.Directory();
    TestHttpServer server_{&SharedPki()};
    QUrl listUrl_;
    bool trustTestCa_ = true;
    // Settings() reads the limits at each run, so a test can shorten them before RunJob.
    std::chrono::milliseconds listLimit_ = kListTimeLimit;
    std::chrono::milliseconds certificateLimit_ = kCertificateTimeLimit;
    QByteArray list_;
    RunSummary summary_; // of the last RunJob
};

} // namespace mirtan::testing
