// Mirtan itself, run with --batch against the test server: options, environment settings, the user's stores
// under a HOME of the test's own, the exit status.
#include "job_test.h"

#include <QProcess>
#include <QSignalSpy>

namespace mirtan {
namespace {

using testing::FileBytes;
using testing::JobTest;
using testing::kDownloading;
using testing::kFirst;
using testing::kInstalling;
using testing::kListPath;
using testing::Route;
using truststore::testing::NssDb;
using truststore::testing::SharedPki;
using truststore::testing::TestCertificate;

// Starts the built program as a child process while the server of the fixture answers from this
// one. It uses the fixture's server, list and work folder, but not RunJob or db_: the stores the
// program writes lie under home_, and the tests open them afterwards by path.
class ProgramTest : public JobTest {
public:
    struct Result {
        // Stands for a run that crashed or was killed, which no exit status of a normal end can be
        // mistaken for.
        int status = -1;
        QString out;
        QString err;
    };
    Result RunProgram(const QStringList& arguments, const QMap<QString, QString>& environment = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The caller's values are removed before those of the test are inserted below. The other
        // order would throw away what a test passes for the same name.
        env.remove(QStringLiteral("MIRTAN_LIST_URL"));
        env.remove(QStringLiteral("MIRTAN_EXTRA_CA"));
        // Without the two display variables a batch run has to do without the desktop of whoever
        // runs the tests.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("HOME"), home_);
        // Their defaults lie under HOME; a value of the caller's would lead to the stores of the user who
        // runs the tests.
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        for (auto it = environment.begin(); it != environment.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder_);
        // The spy has to exist before the start, or a program that ends at once could emit its
        // signal unseen and the wait would run into its limit.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(MIRTAN_PROGRAM), arguments);
        // The server answers from this thread's event loop while the program runs.
        EXPECT_TRUE(finished.wait(60'000)) << "Mirtan did not end";
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // The file is closed when the function returns, so its bytes are written out before the
    // program reads them. It lies beside the work folder and not in it.
    QString WriteTlsCa() const {
        const QString path = root_.filePath(QStringLiteral("tls-ca.pem"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SharedPki().TlsCa().pem);
        return path;
    }

    // Only the path. The tests create the folder themselves before they run the program.
    QString home_ = root_.filePath(QStringLiteral("home"));
};

TEST_F(ProgramTest, InstallsIntoTheUsersStoreFromTheListOfTheEnvironment) {
    ASSERT_TRUE(QDir().mkpath(home_));
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA"));
    server_.Serve(QStringLiteral("/ca/b.cer"), Route{200, b.der, {}, false, false});
    const QJsonObject entry = Entry("CA", "/ca/b.cer", b);
    ServeList({entry});

    // Both the list address and the extra CA come from the environment here; the next test passes
    // the same two as options.
    const Result result = RunProgram(
        {"--batch"}, {{"MIRTAN_LIST_URL", listUrl_.toString()}, {"MIRTAN_EXTRA_CA", WriteTlsCa()}});

    EXPECT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    // Checks the beginning of the output only, in its exact order. What follows the installing
    // line may change without failing here.
    EXPECT_TRUE(result.out.startsWith(kFirst + u'\n' + Line(1, entry) + u'\n' + kDownloading + u'\n' +
                                      kInstalling + u'\n'))
        << result.out.toStdString();
    // The comma ends the number, so a count such as 11 would not match.
    EXPECT_TRUE(result.out.contains(QStringLiteral("Povzetek: na novo nameščeni: 1,")))
        << result.out.toStdString();
    const NssDb users(QDir(home_).filePath(QStringLiteral(".pki/nssdb")));
    // In NSS, C in the first of the three places trusts a CA to issue TLS server certificates; the
    // places for mail and code signing stay empty.
    EXPECT_EQ(users.TrustBySha1().value(b.sha1), "C,,");
    EXPECT_EQ(FileBytes(QDir(folder_).filePath(QStringLiteral("b.cer"))), b.der);
}

TEST_F(ProgramTest, InstallsIntoEveryStoreOfTheUserThatLacksTheCa) {
    // A Firefox profile as Firefox lists it, its database already there and holding A; ~/.pki/nssdb is made.
    const QString profiles = QDir(home_).filePath(QStringLiteral(".mozilla/firefox"));
    // With IsRelative=1 the Path in profiles.ini counts from the folder that holds profiles.ini,
    // so this folder's name and that Path must stay the same.
    const NssDb profile(QDir(profiles).filePath(QStringLiteral("abcd.default-esr")));
    ASSERT_TRUE(QDir().mkpath(profile.Directory()));
    profile.Create();
    {
        // The inner block closes the file, so that the program finds it complete.
        QFile ini(QDir(profiles).filePath(QStringLiteral("profiles.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Profile0]\nName=default-esr\nIsRelative=1\nPath=abcd.default-esr\nDefault=1\n");
    }
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("CA A"));
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("CA B"));
    // Only the profile holds A beforehand. The shared store therefore lacks two CAs and the
    // profile one, which gives the counts 2 and 1 expected below.
    profile.Add(QStringLiteral("a"), a);
    server_.Serve(QStringLiteral("/ca/a.cer"), Route{200, a.der, {}, false, false});
    server_.Serve(QStringLiteral("/ca/b.cer"), Route{200, b.der, {}, false, false});
    ServeList({Entry("CA A", "/ca/a.cer", a), Entry("CA B", "/ca/b.cer", b)});

    const Result result =
        RunProgram({"--batch", "--list-url", listUrl_.toString(), "--extra-ca", WriteTlsCa()});

    EXPECT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    const NssDb shared(QDir(home_).filePath(QStringLiteral(".pki/nssdb")));
    EXPECT_EQ(shared.TrustBySha1(), (QMap<QString, QString>{{a.sha1, "C,,"}, {b.sha1, "C,,"}}));
    // Comparing the whole map also shows that nothing else was added and that A kept its trust.
    EXPECT_EQ(profile.TrustBySha1(), (QMap<QString, QString>{{a.sha1, "C,,"}, {b.sha1, "C,,"}}));
    const QStringList lines = result.out.split(u'\n');
    EXPECT_TRUE(
        lines.contains(QStringLiteral("Chromium in drugi programi (~/.pki/nssdb): na novo nameščeni: 2.")))
        << result.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Firefox (profil default-esr): na novo nameščeni: 1.")))
        << result.out.toStdString();
}

TEST_F(ProgramTest, TheOptionWinsOverTheEnvironment) {
    ASSERT_TRUE(QDir().mkpath(home_));
    // An empty list is enough: it loads, has no entry that could fail and so ends with status 0.
    ServeList({});
    const Result result =
        RunProgram({"--batch", "--list-url", listUrl_.toString(), "--extra-ca", WriteTlsCa()},
                   {{"MIRTAN_LIST_URL", "https://certificates.example/nothing.json"}});
    EXPECT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    // The single hit proves which address was used, since the one in the environment names another
    // host.
    EXPECT_EQ(server_.Hits(kListPath), 1);
}

TEST_F(ProgramTest, ExitStatusSaysWhetherTheListCameAndWhetherTheCommandWasRight) {
    ASSERT_TRUE(QDir().mkpath(home_));
    const QString ca = WriteTlsCa();
    server_.Serve(kListPath, Route{404, "gone", {}, false, false});
    Result result = RunProgram({"--batch", "--list-url", listUrl_.toString(), "--extra-ca", ca});
    EXPECT_EQ(result.status, 2) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("požarni zid"))) << result.out.toStdString();

    // Wrong commands do nothing: no request, no file, no store.
    const int requests = static_cast<int>(server_.Requests().size());
    for (const QStringList& arguments : {QStringList{"--batch", "--bogus"},
                                         QStringList{"--batch", "--list-url", "http://127.0.0.1:1/l.json"},
                                         QStringList{"--batch", "--list-url"},
                                         QStringList{"--batch", "--extra-ca", root_.filePath("none.pem")}}) {
        result = RunProgram(arguments);
        EXPECT_EQ(result.status, 64) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("Mirtan: "))) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
    // The error has to name the variable, because the user typed no address on this command line.
    result = RunProgram({"--batch"}, {{"MIRTAN_LIST_URL", "ftp://list.example/l.json"}});
    EXPECT_EQ(result.status, 64);
    EXPECT_TRUE(result.err.contains(QStringLiteral("MIRTAN_LIST_URL"))) << result.err.toStdString();
    EXPECT_EQ(server_.Requests().size(), requests);
    // All runs of this test share one HOME, so this also shows that the run whose list answered
    // 404 made no store.
    EXPECT_FALSE(QFileInfo::exists(QDir(home_).filePath(QStringLiteral(".pki"))));

    result = RunProgram({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.contains(QStringLiteral("--list-url URL"))) << result.out.toStdString();
}

} // namespace
} // namespace mirtan
