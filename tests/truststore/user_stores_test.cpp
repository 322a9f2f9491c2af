// The user's store set: finding the stores under a temporary home folder as Firefox and Thunderbird list
// their profiles, opening them side by side, placing a CA into each (checked from outside with certutil), and
// the issuer check over them.
#include "case_name.h"
#include "issuer_check.h"
#include "nss_db.h"
#include "test_pki.h"
#include "user_stores.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace truststore {
namespace {

using testing::CaseName;
using testing::NssDb;
using testing::SharedPki;
using testing::TestCertificate;

using testing::Bytes;
using testing::Der;
using testing::Sha1;
using testing::ToBytes;
using testing::UserHome;

// Checks which certificate stores are found for a user, and what happens when a CA is placed into
// them or its trust is asked about. The discovery tests lay out profiles.ini files and folders
// under a temporary home and compare the list that comes back. The StoreSetTest cases that open
// stores pass such a list to OpenUserStores and work on the result, where a store is known by its
// position. ScriptedStore and LockHolder supply failures, one by throwing on request, the other by
// locking a real database from a child process. Where a test reads databases back with certutil,
// it destroys the store objects first.
void WriteFile(const QString& path, const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// ---- Finding the stores
// ------------------------------------------------------------------------------------

struct FoundStore {
    std::string label;
    std::string location; // relative to the home folder, or absolute where it starts with '/'
};

// One row: what lies in the home folder before the search, and the stores that must be found
// there. Files and folders are listed apart because a profile needs both its section in
// profiles.ini and an existing folder, and some rows leave one of them out.
struct DiscoveryCase {
    const char* name;
    // profiles.ini files (relative to home) and their text; "@HOME@" stands for the home folder.
    std::vector<std::pair<QString, QByteArray>> files;
    // folders to make (relative to home)
    std::vector<QString> folders;
    // the stores after ~/.pki/nssdb, in order
    std::vector<FoundStore> expected;
};

class StoreDiscovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(StoreDiscovery, FindsTheProfilesTheProgramsList) {
    const DiscoveryCase& c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const QString& folder : c.folders) {
        ASSERT_TRUE(QDir(home.path()).mkpath(folder));
    }
    for (const auto& [file, text] : c.files) {
        QByteArray content = text;
        // The temporary folder is known only at run time, so a row that needs an absolute Path=
        // carries the placeholder.
        content.replace("@HOME@", home.path().toUtf8());
        WriteFile(home.filePath(file), content);
    }

    const std::vector<UserStore> found = FindUserStores(home.path().toStdString());

    ASSERT_FALSE(found.empty());
    // The shared database leads the list in each row, even when home is empty, and carries true
    // for being created when missing. The stores after it must carry false, which the loop below
    // checks.
    EXPECT_EQ(found.front(), (UserStore{"Chromium in drugi programi (~/.pki/nssdb)",
                                        home.filePath(QStringLiteral(".pki/nssdb")).toStdString(), true}));
    std::vector<FoundStore> rest;
    for (std::size_t i = 1; i < found.size(); ++i) {
        EXPECT_FALSE(found[i].CreateWhenMissing) << found[i].Label;
        std::string location = found[i].Location;
        // The slash belongs to the prefix, so a folder beside home whose name merely begins the
        // same way keeps its absolute path.
        const std::string prefix = home.path().toStdString() + "/";
        if (location.starts_with(prefix)) {
            location.erase(0, prefix.size());
        }
        rest.push_back({found[i].Label, location});
    }
    // The test ends here when the counts differ; the loop below indexes both lists with one
    // counter and would otherwise run past the shorter one.
    ASSERT_EQ(rest.size(), c.expected.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        EXPECT_EQ(rest[i].label, c.expected[i].label);
        EXPECT_EQ(rest[i].location, c.expected[i].location);
    }
}

// The classic profiles.ini that Debian's firefox-esr writes on first start.
const QByteArray kFirefoxIni = "[Install3B6073811A6ABF12]\nDefault=abcd1234.default-esr\nLocked=1\n\n"
                               "[Profile1]\nName=default\nIsRelative=1\nPath=efgh5678.default\nDefault=1\n\n"
                               "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abcd1234.default-esr\n\n"
                               "[General]\nStartWithLastProfile=1\nVersion=2\n";

// The expected order follows the section numbers, not the order in the file: kFirefoxIni has
// Profile1 before Profile0, yet default-esr (Profile0) comes first. In read_as_firefox_reads_it,
// Profile0 has no Name= and Profile1 no Path=, so both are passed over; Profile2 is found; there
// is no Profile3, so the search ends and the complete Profile4 is left out although its folder
// exists.
INSTANTIATE_TEST_SUITE_P(
    ProfilesIni, StoreDiscovery,
    ::testing::Values(
        DiscoveryCase{"no_program_installed", {}, {}, {}},
        DiscoveryCase{"firefox_relative_profiles_in_section_order",
                      {{".mozilla/firefox/profiles.ini", kFirefoxIni}},
                      {".mozilla/firefox/abcd1234.default-esr", ".mozilla/firefox/efgh5678.default"},
                      {{"Firefox (profil default-esr)", ".mozilla/firefox/abcd1234.default-esr"},
                       {"Firefox (profil default)", ".mozilla/firefox/efgh5678.default"}}},
        // A profile folder without cert9.db yet is a store: NSS makes the database there.
        DiscoveryCase{"absolute_path_outside_the_programs_folder",
                      {{".mozilla/firefox/profiles.ini",
                        "[Profile0]\nName=work\nIsRelative=0\nPath=@HOME@/elsewhere/work profile\n"}},
                      {"elsewhere/work profile"},
                      {{"Firefox (profil work)", "elsewhere/work profile"}}},
        DiscoveryCase{"listed_profile_whose_folder_is_gone",
                      {{".mozilla/firefox/profiles.ini", kFirefoxIni}},
                      {".mozilla/firefox/efgh5678.default"},
                      {{"Firefox (profil default)", ".mozilla/firefox/efgh5678.default"}}},
        DiscoveryCase{
            "profile_folder_without_profiles_ini", {}, {".mozilla/firefox/abcd1234.default-esr"}, {}},
        // Firefox stops at the first number without IsRelative= and skips a section without Path= or Name=.
        DiscoveryCase{
            "read_as_firefox_reads_it",
            {{".mozilla/firefox/profiles.ini",
              "[Profile0]\nIsRelative=1\nPath=nameless\n\n[Profile1]\nName=pathless\nIsRelative=1\n\n"
              "[Profile2]\nName=two\nIsRelative=1\nPath=two\n\n"
              "[Profile4]\nName=after a gap\nIsRelative=1\nPath=four\n"}},
            {".mozilla/firefox/nameless", ".mozilla/firefox/two", ".mozilla/firefox/four"},
            {{"Firefox (profil two)", ".mozilla/firefox/two"}}},
        DiscoveryCase{
            "windows_line_ends_bom_comments_and_blanks",
            {{".thunderbird/profiles.ini",
              "\xEF\xBB\xBF; written by hand\r\n[General]\r\nStartWithLastProfile=1\r\n\r\n"
              "[Profile0]\r\n  Name = default \r\nIsRelative=1\r\n# note\r\nPath=x1y2.default\r\n"}},
            {".thunderbird/x1y2.default"},
            {{"Thunderbird (profil default)", ".thunderbird/x1y2.default"}}},
        DiscoveryCase{"a_folder_listed_twice_is_one_store",
                      {{".mozilla/firefox/profiles.ini",
                        "[Profile0]\nName=a\nIsRelative=1\nPath=p\n\n"
                        "[Profile1]\nName=b\nIsRelative=0\nPath=@HOME@/.mozilla/firefox/p\n"}},
                      {".mozilla/firefox/p"},
                      {{"Firefox (profil a)", ".mozilla/firefox/p"}}},
        DiscoveryCase{
            "two_profiles_of_one_name_keep_their_labels_apart",
            {{".mozilla/firefox/profiles.ini",
              "[Profile0]\nName=x\nIsRelative=1\nPath=p\n\n[Profile1]\nName=x\nIsRelative=1\nPath=q\n"}},
            {".mozilla/firefox/p", ".mozilla/firefox/q"},
            {{"Firefox (profil x)", ".mozilla/firefox/p"}, {"Firefox (profil x) [2]", ".mozilla/firefox/q"}}},
        // Firefox 147 and later make new profiles under the XDG configuration folder.
        DiscoveryCase{"firefox_147_profiles_in_the_xdg_configuration_folder",
                      {{".config/mozilla/firefox/profiles.ini",
                        "[Profile0]\nName=default-release\nIsRelative=1\nPath=x.default-release\n"}},
                      {".config/mozilla/firefox/x.default-release"},
                      {{"Firefox (profil default-release)", ".config/mozilla/firefox/x.default-release"}}},
        DiscoveryCase{
            "classic_and_xdg_firefox_profiles_of_one_name",
            {{".mozilla/firefox/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=old\n"},
             {".config/mozilla/firefox/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=new\n"}},
            {".mozilla/firefox/old", ".config/mozilla/firefox/new"},
            {{"Firefox (profil default)", ".mozilla/firefox/old"},
             {"Firefox (profil default) [2]", ".config/mozilla/firefox/new"}}},
        DiscoveryCase{
            "flatpak_firefox_older_and_newer_folders",
            {{".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini",
              "[Profile0]\nName=old\nIsRelative=1\nPath=o\n"},
             {".var/app/org.mozilla.firefox/config/mozilla/firefox/profiles.ini",
              "[Profile0]\nName=new\nIsRelative=1\nPath=n\n"}},
            {".var/app/org.mozilla.firefox/.mozilla/firefox/o",
             ".var/app/org.mozilla.firefox/config/mozilla/firefox/n"},
            {{"Firefox flatpak (profil old)", ".var/app/org.mozilla.firefox/.mozilla/firefox/o"},
             {"Firefox flatpak (profil new)", ".var/app/org.mozilla.firefox/config/mozilla/firefox/n"}}},
        // Snap's Chromium makes its database at its first start; before that there is no store to fill.
        DiscoveryCase{
            "snap_chromium_before_the_firefox_profiles",
            {{".mozilla/firefox/profiles.ini", "[Profile0]\nName=a\nIsRelative=1\nPath=a\n"}},
            {"snap/chromium/current/.pki/nssdb", ".mozilla/firefox/a"},
            {{"Chromium snap (~/snap/chromium/current/.pki/nssdb)", "snap/chromium/current/.pki/nssdb"},
             {"Firefox (profil a)", ".mozilla/firefox/a"}}},
        DiscoveryCase{"snap_chromium_never_started", {}, {"snap/chromium/current"}, {}},
        DiscoveryCase{
            "classic_snap_and_flatpak_firefox_then_thunderbird",
            {{".thunderbird/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=t.default\n"},
             {".var/app/org.mozilla.Thunderbird/.thunderbird/profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=tf.default\n"},
             {"snap/thunderbird/common/.thunderbird/profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=ts.default\n"},
             {".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini",
              "[Profile0]\nName=default-release\nIsRelative=1\nPath=f.default-release\n"},
             {"snap/firefox/common/.mozilla/firefox/profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=s.default\n"},
             {".mozilla/firefox/profiles.ini",
              "[Profile0]\nName=default-esr\nIsRelative=1\nPath=c.default-esr\n"}},
            {".thunderbird/t.default", ".var/app/org.mozilla.Thunderbird/.thunderbird/tf.default",
             "snap/thunderbird/common/.thunderbird/ts.default",
             ".var/app/org.mozilla.firefox/.mozilla/firefox/f.default-release",
             "snap/firefox/common/.mozilla/firefox/s.default", ".mozilla/firefox/c.default-esr"},
            {{"Firefox (profil default-esr)", ".mozilla/firefox/c.default-esr"},
             {"Firefox snap (profil default)", "snap/firefox/common/.mozilla/firefox/s.default"},
             {"Firefox flatpak (profil default-release)",
              ".var/app/org.mozilla.firefox/.mozilla/firefox/f.default-release"},
             {"Thunderbird (profil default)", ".thunderbird/t.default"},
             {"Thunderbird snap (profil default)", "snap/thunderbird/common/.thunderbird/ts.default"},
             {"Thunderbird flatpak (profil default)",
              ".var/app/org.mozilla.Thunderbird/.thunderbird/tf.default"}}}),
    CaseName<DiscoveryCase>);

// The shared database: ~/.pki/nssdb, unless only the XDG one exists (Chromium 146 and later make that one
// while
// ~/.pki is missing, and read ~/.pki/nssdb again once it exists).
struct SharedStoreCase {
    const char* name;
    std::vector<QString> folders; // relative to home
    bool dataHomeElsewhere;       // XDG_DATA_HOME outside the home folder, at "@DATA@"
    // Empty where the label depends on the temporary folder; the test then builds it from the full
    // path.
    std::string label;
    QString location; // relative to home; "@DATA@" stands for the XDG data folder outside it
};

class SharedStore : public ::testing::TestWithParam<SharedStoreCase> {};

TEST_P(SharedStore, IsTheOneChromiumReads) {
    const SharedStoreCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // home and data are siblings, so the data folder really lies outside home. Nothing is made at
    // this point: a row without folders runs with a home that does not exist.
    const QString home = root.filePath(QStringLiteral("home"));
    const QString data = root.filePath(QStringLiteral("data"));
    // Taken by value because the placeholder is replaced in it. mkpath is called on home but
    // accepts the absolute path that results.
    for (QString folder : c.folders) {
        folder.replace(QStringLiteral("@DATA@"), data);
        ASSERT_TRUE(QDir(home).mkpath(folder));
    }
    UserFolders folders = UserFolders::UnderHome(home.toStdString());
    // Set in the structure and not in the environment, so this tests the choice of the store apart
    // from the reading of the variables.
    if (c.dataHomeElsewhere) {
        folders.DataHome = data.toStdString();
    }

    const std::vector<UserStore> found = FindUserStores(folders);

    ASSERT_FALSE(found.empty());
    QString location = c.location;
    location.replace(QStringLiteral("@DATA@"), data);
    // A location outside home cannot be shortened with "~", so its label shows the whole path.
    const std::string label = c.label.empty()
                                  ? "Chromium in drugi programi (" + (data + "/pki/nssdb").toStdString() + ")"
                                  : c.label;
    // filePath returns an absolute path unchanged, so the same expression serves the rows under
    // home and the one outside it. The shared store carries true here as well, whichever of the
    // two places was chosen.
    EXPECT_EQ(found.front(), (UserStore{label, QDir(home).filePath(location).toStdString(), true}));
}

// The third row makes .pki without nssdb in it: the folder alone is enough for ~/.pki/nssdb to win
// over an XDG database that exists. With no folder at all the answer is the same path.
INSTANTIATE_TEST_SUITE_P(
    Chromium, SharedStore,
    ::testing::Values(
        SharedStoreCase{"neither_exists_so_the_one_every_version_reads_is_made",
                        {},
                        false,
                        "Chromium in drugi programi (~/.pki/nssdb)",
                        ".pki/nssdb"},
        SharedStoreCase{"only_the_xdg_one_exists",
                        {".local/share/pki/nssdb"},
                        false,
                        "Chromium in drugi programi (~/.local/share/pki/nssdb)",
                        ".local/share/pki/nssdb"},
        SharedStoreCase{"an_existing_pki_folder_wins",
                        {".pki", ".local/share/pki/nssdb"},
                        false,
                        "Chromium in drugi programi (~/.pki/nssdb)",
                        ".pki/nssdb"},
        SharedStoreCase{"xdg_data_folder_outside_home", {"@DATA@/pki/nssdb"}, true, "", "@DATA@/pki/nssdb"}),
    CaseName<SharedStoreCase>);

TEST(StoreDiscoveryOfTheUser, IsUnderHome) {
    QTemporaryDir home;
    // The lambda limits the changed environment to the search itself. The real HOME is back before
    // the assertions, also when one of them ends the test.
    const std::vector<UserStore> found = [&] {
        const UserHome user(home.path());
        return FindCurrentUserStores();
    }();
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found.front().Location, home.filePath(QStringLiteral(".pki/nssdb")).toStdString());
}

// The XDG variables of the environment, where they hold an absolute path; a relative one is ignored, as the
// XDG rule says.
TEST(StoreDiscoveryOfTheUser, TakesTheXdgFoldersOfTheEnvironment) {
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString config = root.filePath(QStringLiteral("config"));
    const QString data = root.filePath(QStringLiteral("data"));
    // Both files use Path=p under different configuration folders, so the location that is found
    // tells which file was read.
    WriteFile(config + "/mozilla/firefox/profiles.ini", "[Profile0]\nName=xdg\nIsRelative=1\nPath=p\n");
    WriteFile(home + "/.config/mozilla/firefox/profiles.ini",
              "[Profile0]\nName=home\nIsRelative=1\nPath=p\n");
    ASSERT_TRUE(QDir().mkpath(config + "/mozilla/firefox/p"));
    ASSERT_TRUE(QDir().mkpath(home + "/.config/mozilla/firefox/p"));
    // No .pki folder is made, so a data folder that is taken into account shows up as the shared
    // store. The default data folder under home holds no database, so when the variable is ignored
    // the answer falls back to ~/.pki/nssdb.
    ASSERT_TRUE(QDir().mkpath(data + "/pki/nssdb"));
    const auto found = [&](const QByteArray& configHome, const QByteArray& dataHome) {
        const UserHome user(home);
        // These follow the construction of UserHome, which unsets both variables and would undo
        // them. Its destructor puts the earlier values back after each call of this lambda.
        qputenv("XDG_CONFIG_HOME", configHome);
        qputenv("XDG_DATA_HOME", dataHome);
        const std::vector<UserStore> stores = FindCurrentUserStores();
        std::vector<std::string> locations;
        for (const UserStore& store : stores) {
            locations.push_back(store.Location);
        }
        return locations;
    };
    EXPECT_EQ(found(config.toUtf8(), data.toUtf8()),
              (std::vector<std::string>{(data + "/pki/nssdb").toStdString(),
                                        (config + "/mozilla/firefox/p").toStdString()}));
    // With both values dropped, the profile comes from .config under home, and not from a folder
    // relative to the working directory.
    EXPECT_EQ(found("relative/config", "relative/data"),
              (std::vector<std::string>{(home + "/.pki/nssdb").toStdString(),
                                        (home + "/.config/mozilla/firefox/p").toStdString()}));
}

// ---- Opening and filling the stores
// ------------------------------------------------------------------------

// A store whose every step can be made to fail, for what NSS cannot be brought to do on demand.
class ScriptedStore final : public TrustStore {
public:
    // Both switches are read when Open or Import is called, so the factory can set them on a store
    // it has already constructed.
    bool failOpen = false;
    bool failImport = false;
    // What Import accepted, in call order. A refused import leaves no entry, because the throw
    // comes before the append.
    std::vector<Bytes> imported;
    // The one digest that Contains answers true for. While it is empty, a 20-byte digest gives
    // false, so the store counts as lacking the CA. Import does not change it.
    Bytes held;

    void Open() override {
        if (failOpen) {
            throw StoreError("locked by another program");
        }
    }
    bool Contains(std::span<const std::uint8_t> sha1) const override {
        return Bytes(sha1.begin(), sha1.end()) == held;
    }
    void Import(std::span<const std::uint8_t> der) override {
        if (failImport) {
            throw StoreError("disk full");
        }
        imported.emplace_back(der.begin(), der.end());
    }
    // A fixed answer is enough, because the test that uses this class does not run the issuer
    // check.
    bool HoldsTrustedIssuerOf(std::span<const std::uint8_t>) const override { return false; }
};

// Builds a home folder step by step and lists its stores afresh at each call of Stores(). The
// shared database is at index 0, Firefox profiles follow in the order they were added, and
// Thunderbird comes last; the indexes in the tests rely on this. A profile added after Stores()
// was called is not in the list returned before.
class StoreSetTest : public ::testing::Test {
protected:
    QTemporaryDir home_;
    QString Path(const QString& relative) const { return home_.filePath(relative); }
    // A Firefox profile listed in profiles.ini, its folder made, without a database yet.
    void AddFirefoxProfile(const QString& name, const QString& folder) {
        // The counter numbers the sections 0, 1, 2 without a gap, since reading stops at the first
        // missing number. Name and folder are passed in one arg call, so a percent sign in the
        // name is not taken for the folder's place.
        profilesIni_ += QStringLiteral("[Profile%1]\nName=%2\nIsRelative=1\nPath=%3\n\n")
                            .arg(profileCount_++)
                            .arg(name, folder)
                            .toUtf8();
        // WriteFile truncates, so the text of all profiles so far is kept in profilesIni_ and
        // written out whole.
        WriteFile(Path(QStringLiteral(".mozilla/firefox/profiles.ini")), profilesIni_);
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral(".mozilla/firefox/") + folder)));
    }
    // Writes a file with one section, so a second call in the same test would replace the first
    // profile.
    void AddThunderbirdProfile(const QString& folder) {
        WriteFile(Path(QStringLiteral(".thunderbird/profiles.ini")),
                  QStringLiteral("[Profile0]\nName=default\nIsRelative=1\nPath=%1\n").arg(folder).toUtf8());
        ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral(".thunderbird/") + folder)));
    }
    std::vector<UserStore> Stores() const { return FindUserStores(home_.path().toStdString()); }

private:
    QByteArray profilesIni_;
    int profileCount_ = 0;
};

// Reduces the placements to their results for comparing with a plain list. It also checks on the
// way that each entry names the store at its own position, so no store is skipped or reordered,
// not even one that failed.
std::vector<Placement> Results(const std::vector<StorePlacement>& placements) {
    std::vector<Placement> results;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        EXPECT_EQ(placements[i].Store, i);
        results.push_back(placements[i].Result);
    }
    return results;
}

// Three databases open side by side in one process, each written in its own folder: the shared one made from
// nothing, a Firefox profile's made in its existing folder, and Thunderbird's that holds the CA already.
TEST_F(StoreSetTest, EachStoreGetsTheCaWhereItLacksIt) {
    AddFirefoxProfile(QStringLiteral("default-esr"), QStringLiteral("abcd.default-esr"));
    AddThunderbirdProfile(QStringLiteral("t.default"));
    const TestCertificate ca = SharedPki().MakeCa(QStringLiteral("Issuer"));
    const NssDb shared(Path(QStringLiteral(".pki/nssdb")));
    const NssDb firefox(Path(QStringLiteral(".mozilla/firefox/abcd.default-esr")));
    // Index 2 in the list: after the shared database (0) and the Firefox profile (1).
    const NssDb thunderbird(Path(QStringLiteral(".thunderbird/t.default")));
    // The one database that exists before the stores are opened. The other two have to come from
    // OpenUserStores or the import.
    thunderbird.Create();
    thunderbird.Add(QStringLiteral("issuer"), ca);

    std::vector<OpenedStore> stores = OpenUserStores(Stores());
    ASSERT_EQ(stores.size(), 3U);
    for (const OpenedStore& store : stores) {
        // Fatal, because the rest of the test expects three usable stores; the message gives the
        // label and the reason.
        ASSERT_TRUE(store.IsOpen()) << store.Store.Label << ": " << store.Error;
    }
    // Positions in stores, not labels: the shared database and Firefox lack the CA, Thunderbird at
    // index 2 has it.
    EXPECT_EQ(StoresLacking(stores, Sha1(ca)), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(
        Results(InstallIntoStores(stores, Sha1(ca), Der(ca))),
        (std::vector<Placement>{Placement::Installed, Placement::Installed, Placement::AlreadyPresent}));
    // The same open objects must know about the import, without being opened again.
    EXPECT_TRUE(StoresLacking(stores, Sha1(ca)).empty());
    // Destroys the stores before certutil looks, so what it reports comes from the files.
    stores.clear();

    // Comparing the whole map also shows that Thunderbird did not get a second copy and that no
    // other certificate was written.
    for (const NssDb* db : {&shared, &firefox, &thunderbird}) {
        EXPECT_EQ(db->TrustBySha1(), (QMap<QString, QString>{{ca.sha1, QStringLiteral("C,,")}}))
            << db->Directory().toStdString();
    }
    // A second run finds the CA everywhere.
    stores = OpenUserStores(Stores());
    EXPECT_EQ(Results(InstallIntoStores(stores, Sha1(ca), Der(ca))),
              (std::vector<Placement>(3, Placement::AlreadyPresent)));
}

// NSS's own trust call writes to whichever open database first held trust for the certificate; the store
// lacking it must still get its own trust.
TEST_F(StoreSetTest, ACaTrustedInAnOpenStoreIsStillTrustedInTheNextOne) {
    AddFirefoxProfile(QStringLiteral("a"), QStringLiteral("a"));
    AddFirefoxProfile(QStringLiteral("b"), QStringLiteral("b"));
    const TestCertificate ca = SharedPki().MakeCa(QStringLiteral("Issuer"));
    std::vector<OpenedStore> stores = OpenUserStores(Stores());
    ASSERT_EQ(stores.size(), 3U);
    // Imported straight into profile a, past InstallIntoStores, so that an open database already
    // trusts the CA while the two around it lack it.
    stores[1].Trust->Import(Der(ca));
    // Trust in the store at index 1 must not make the stores at 0 and 2 look supplied, although
    // all three are open in one process.
    EXPECT_EQ(StoresLacking(stores, Sha1(ca)), (std::vector<std::size_t>{0, 2}));
    InstallIntoStores(stores, Sha1(ca), Der(ca));
    stores.clear();
    for (const QString& folder : {QStringLiteral(".pki/nssdb"), QStringLiteral(".mozilla/firefox/a"),
                                  QStringLiteral(".mozilla/firefox/b")}) {
        // value() gives an empty string for a certificate that is not there, so a missing
        // certificate fails this as well as wrong trust does.
        EXPECT_EQ(NssDb(Path(folder)).TrustBySha1().value(ca.sha1), QStringLiteral("C,,"))
            << folder.toStdString();
    }
}

TEST_F(StoreSetTest, ADamagedStoreIsSkippedAndTheOthersAreFilled) {
    AddFirefoxProfile(QStringLiteral("broken"), QStringLiteral("broken"));
    AddFirefoxProfile(QStringLiteral("good"), QStringLiteral("good"));
    // 4096 equal bytes have no SQLite header, so the file exists at the right place but cannot be
    // read as a database.
    WriteFile(Path(QStringLiteral(".mozilla/firefox/broken/cert9.db")), QByteArray(4096, '\x5a'));
    const TestCertificate ca = SharedPki().MakeCa(QStringLiteral("Issuer"));

    std::vector<OpenedStore> stores = OpenUserStores(Stores());
    ASSERT_EQ(stores.size(), 3U);
    // The failed store keeps its place in the list, so the positions of the others do not shift.
    EXPECT_FALSE(stores[1].IsOpen());
    EXPECT_NE(stores[1].Error.find("damaged"), std::string::npos) << stores[1].Error;
    // Index 1 is not reported as lacking the CA: nothing can be said about the content of a store
    // that did not open.
    EXPECT_EQ(StoresLacking(stores, Sha1(ca)), (std::vector<std::size_t>{0, 2}));
    const std::vector<StorePlacement> placements = InstallIntoStores(stores, Sha1(ca), Der(ca));
    // NotOpen stands in the middle, so the store after the damaged one was still reached.
    EXPECT_EQ(Results(placements),
              (std::vector<Placement>{Placement::Installed, Placement::NotOpen, Placement::Installed}));
    stores.clear();
    // Confirms from outside that the result reported for the last store was really written.
    EXPECT_EQ(NssDb(Path(QStringLiteral(".mozilla/firefox/good"))).TrustBySha1().value(ca.sha1),
              QStringLiteral("C,,"));
}

// Another process holding SQLite's exclusive lock on a database, as a program in the middle of writing it
// does: SQLite locks byte ranges of the file with fcntl, which only another process can hold against this
// one. (A program that holds only the write lock is waited for: NSS retries the write until the lock is
// free.)
class LockHolder {
public:
    // Starts the child and waits until it reports on the lock, so Held() is final once the
    // constructor returns. The pipe carries that single answer, '1' for locked and '0' for not;
    // after it the child just keeps the lock until it is killed.
    explicit LockHolder(const QString& database) {
        int ready[2];
        if (pipe(ready) != 0) {
            // Leaves child_ at -1 and held_ false, so the destructor has nothing to end and the
            // test stops at its check of Held().
            return;
        }
        // Converted before the fork because it allocates memory. In the child, another thread's
        // lock on the allocator could stay held forever.
        const QByteArray path = database.toLocal8Bit();
        child_ = fork();
        if (child_ == 0) {
            // Only calls that are safe after fork in a threaded process; the child dies with the test.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Opened for reading and writing because fcntl grants a write lock only on a
            // descriptor that is open for writing. Without O_CREAT the database has to exist
            // already.
            const int fd = open(path.constData(), O_RDWR);
            // SQLite's lock bytes: PENDING at 1 GiB, RESERVED after it, then 510 bytes of SHARED.
            constexpr off_t kPending = 0x40000000;
            // Covers 512 bytes from 1073741824 to 1073742335: one for PENDING, one for RESERVED
            // and 510 for SHARED. A lock may lie beyond the end of the file, so the database need
            // not be that large.
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = kPending;
            range.l_len = 2 + 510;
            // F_SETLK returns at once when the range is taken, where a waiting call could leave
            // the parent stuck in its read.
            const char answer = fd >= 0 && fcntl(fd, F_SETLK, &range) == 0 ? '1' : '0';
            (void)!write(ready[1], &answer, 1);
            // The child has to stay alive, because its fcntl lock ends with the process. The
            // endless loop also keeps it from returning into the test program and running the
            // tests a second time.
            for (;;) {
                pause();
            }
        }
        // The parent gives up its writing end, so that a child that dies without an answer ends
        // the read below with 0 bytes and does not leave it waiting.
        close(ready[1]);
        char answer = '0';
        // Tested from left to right: after a failed fork child_ is -1 and nothing is read. Only a
        // '1' that really arrived counts as a held lock.
        held_ = child_ > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
        close(ready[0]);
    }
    ~LockHolder() {
        // The guard matters: kill with -1 would send the signal to every process the user may
        // signal. waitpid then collects the child, so the lock is gone when the destructor
        // returns.
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    // A copy would have the same child and end it a second time.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool Held() const { return held_; }

private:
    pid_t child_ = -1;
    bool held_ = false;
};

TEST_F(StoreSetTest, AStoreLockedByAnotherProgramIsSkippedAndTheOthersAreFilled) {
    AddFirefoxProfile(QStringLiteral("locked"), QStringLiteral("locked"));
    AddThunderbirdProfile(QStringLiteral("t.default"));
    const NssDb locked(Path(QStringLiteral(".mozilla/firefox/locked")));
    // The database is made first, because LockHolder opens an existing file and does not create
    // one.
    locked.Create();
    const TestCertificate ca = SharedPki().MakeCa(QStringLiteral("Issuer"));
    // Declared before stores, so it is destroyed after them and the lock lasts through the opening
    // and the installing.
    const LockHolder holder(locked.Directory() + QStringLiteral("/cert9.db"));
    // Without the lock the store would open normally, and the assertions below would fail for a
    // misleading reason.
    ASSERT_TRUE(holder.Held());

    std::vector<OpenedStore> stores = OpenUserStores(Stores());
    ASSERT_EQ(stores.size(), 3U);
    EXPECT_FALSE(stores[1].IsOpen());
    // The reason has to say that the store is locked, so it can be told from a damaged one, whose
    // text is checked in the test above.
    EXPECT_NE(stores[1].Error.find("locked"), std::string::npos) << stores[1].Error;
    EXPECT_EQ(Results(InstallIntoStores(stores, Sha1(ca), Der(ca))),
              (std::vector<Placement>{Placement::Installed, Placement::NotOpen, Placement::Installed}));
}

// Only the program can ask for a profile's primary password: such a store gets nothing, not even the
// certificate without its trust, and the others are filled.
TEST_F(StoreSetTest, AStoreWithAPasswordFailsAloneAndIsLeftAsItWas) {
    AddFirefoxProfile(QStringLiteral("protected"), QStringLiteral("protected"));
    const QString folder = Path(QStringLiteral(".mozilla/firefox/protected"));
    // Kept in the home folder and not in the profile, so the profile holds only what certutil and
    // the code under test put there.
    WriteFile(Path(QStringLiteral("password.txt")), "secret\n");
    QProcess certutil;
    // Runs certutil directly because NssDb::Create makes a database with an empty password. The
    // "sql:" prefix selects the format that uses cert9.db, and -f takes the password from the
    // file, so nothing waits for input.
    certutil.start(QStringLiteral("certutil"),
                   {QStringLiteral("-N"), QStringLiteral("-d"), QStringLiteral("sql:") + folder,
                    QStringLiteral("-f"), Path(QStringLiteral("password.txt"))});
    // Waits up to 60 seconds; the exit code is read only after the process has finished.
    ASSERT_TRUE(certutil.waitForFinished(60'000));
    ASSERT_EQ(certutil.exitCode(), 0) << certutil.readAllStandardError().toStdString();
    const TestCertificate ca = SharedPki().MakeCa(QStringLiteral("Issuer"));

    std::vector<OpenedStore> stores = OpenUserStores(Stores());
    ASSERT_EQ(stores.size(), 2U);
    const std::vector<StorePlacement> placements = InstallIntoStores(stores, Sha1(ca), Der(ca));
    // Failed and not NotOpen: the store opens without the password, and the failure comes when the
    // CA is to be written.
    EXPECT_EQ(Results(placements), (std::vector<Placement>{Placement::Installed, Placement::Failed}));
    EXPECT_NE(placements[1].Error.find("password"), std::string::npos) << placements[1].Error;
    stores.clear();
    // Trusts() lists certificates with empty trust too, so an empty map means that not even the
    // bare certificate was left behind.
    EXPECT_TRUE(NssDb(folder).Trusts().isEmpty());
}

// Three scripted stores cover the three outcomes in one pass: A fails in Open, B fails in Import
// and C succeeds after both. C is last on purpose: it is filled only if neither failure stops the
// loop over the stores.
TEST(StoreSet, OpenAndImportFailuresStayWithTheirStore) {
    const std::vector<UserStore> stores{{"A", "a", false}, {"B", "b", false}, {"C", "c", false}};
    // Plain pointers for looking into the stores afterwards. Ownership moves out of the factory
    // with its return value, so a pointer is good only while its OpenedStore lives.
    std::array<ScriptedStore*, 3> made{};
    std::size_t next = 0;
    std::vector<OpenedStore> opened = OpenUserStores(stores, [&](const UserStore&) {
        auto store = std::make_unique<ScriptedStore>();
        // Relies on one factory call per store in list order, as next picks both the slot and the
        // failure. A fourth call would throw from at() and not write past the array.
        made.at(next) = store.get();
        store->failOpen = next == 0;
        store->failImport = next == 1;
        ++next;
        return store;
    });
    ASSERT_EQ(opened.size(), 3U);
    EXPECT_FALSE(opened[0].IsOpen());
    // The text of the StoreError is passed on word for word, and the entry still knows which store
    // it belongs to.
    EXPECT_EQ(opened[0].Error, "locked by another program");
    EXPECT_EQ(opened[0].Store.Label, "A");
    // No certificate is needed: a ScriptedStore compares the digest with held and records the
    // bytes without reading them.
    const Bytes sha1(20, 0x11);
    const Bytes der{0x30, 0x00};
    const std::vector<StorePlacement> placements = InstallIntoStores(opened, sha1, der);
    EXPECT_EQ(Results(placements),
              (std::vector<Placement>{Placement::NotOpen, Placement::Failed, Placement::Installed}));
    EXPECT_EQ(placements[1].Error, "disk full");
    // The import reached the store once, with the bytes unchanged.
    EXPECT_EQ(made[2]->imported, std::vector<Bytes>{der});
}

// ---- The issuer check over the stores
// ----------------------------------------------------------------------

TEST_F(StoreSetTest, IssuerCheckNamesTheStoresThatLackTheCa) {
    AddFirefoxProfile(QStringLiteral("default-esr"), QStringLiteral("abcd.default-esr"));
    AddThunderbirdProfile(QStringLiteral("t.default"));
    const TestCertificate ca = SharedPki().MakeCa(QStringLiteral("Issuer"));
    const TestCertificate other = SharedPki().MakeCa(QStringLiteral("Other"));
    std::vector<OpenedStore> stores = OpenUserStores(Stores());
    // The CA goes into the shared store and Thunderbird but not into Firefox at index 1, while the
    // other CA goes into all three. The two therefore differ by exactly one store.
    stores[0].Trust->Import(Der(ca));
    stores[2].Trust->Import(Der(ca));
    stores[0].Trust->Import(Der(other));
    stores[1].Trust->Import(Der(other));
    stores[2].Trust->Import(Der(other));

    // Both CAs are self-signed, so each is its own issuer and can be asked about directly. The
    // third entry is not a certificate; it still gets an answer, in its own position.
    const std::vector<IssuerInStores> answers =
        CheckIssuersInStores(stores, {Der(ca), Der(other), Bytes{0x30, 0x03, 0x02, 0x01, 0x05}});
    ASSERT_EQ(answers.size(), 3U);
    EXPECT_EQ(answers[0].Trust, IssuerTrust::NotInstalled);
    EXPECT_EQ(answers[0].Lacking, std::vector<std::string>{"Firefox (profil default-esr)"});
    EXPECT_EQ(answers[1].Trust, IssuerTrust::Trusted);
    EXPECT_TRUE(answers[1].Lacking.empty());
    EXPECT_EQ(answers[2].Trust, IssuerTrust::CannotTell);
    // A certificate that cannot be judged names no store as lacking its issuer, so an empty list
    // alone does not mean that it is trusted.
    EXPECT_TRUE(answers[2].Lacking.empty());

    // A store that cannot be read is named apart, and the others still answer.
    stores[1] = OpenedStore{stores[1].Store, nullptr, "damaged"};
    const std::vector<IssuerInStores> partial = CheckIssuersInStores(stores, {Der(ca)});
    // The same CA was NotInstalled above because index 1 lacked it. With that store unreadable,
    // the answer rests on indexes 0 and 2, which both have it.
    EXPECT_EQ(partial[0].Trust, IssuerTrust::Trusted);
    EXPECT_EQ(partial[0].Unreadable, std::vector<std::string>{"Firefox (profil default-esr)"});
    stores[0] = OpenedStore{stores[0].Store, nullptr, "damaged"};
    stores[2] = OpenedStore{stores[2].Store, nullptr, "damaged"};
    // With no readable store left there is nothing to judge by, and the answer must not turn into
    // NotInstalled.
    EXPECT_EQ(CheckIssuersInStores(stores, {Der(ca)})[0].Trust, IssuerTrust::CannotTell);
}

// The check of the user's own stores: HOME points into the test's folder, never at the real one.
TEST_F(StoreSetTest, IssuerCheckOfTheUserMakesNoProfileDatabase) {
    // The two profiles differ in one point: the first gets an empty database below, and fresh has
    // only its folder and its section in profiles.ini.
    AddFirefoxProfile(QStringLiteral("default-esr"), QStringLiteral("abcd.default-esr"));
    AddFirefoxProfile(QStringLiteral("fresh"), QStringLiteral("fresh"));
    const TestCertificate ca = SharedPki().MakeCa(QStringLiteral("Issuer"));
    const NssDb shared(Path(QStringLiteral(".pki/nssdb")));
    const NssDb profile(Path(QStringLiteral(".mozilla/firefox/abcd.default-esr")));
    shared.Create();
    shared.Add(QStringLiteral("issuer"), ca);
    profile.Create();

    // Set before the first check, because CheckIssuersInUserStores finds the stores through the
    // environment and is not given a folder. It stays in force to the end of the test.
    const UserHome user(home_.path());
    std::vector<IssuerInStores> answers = CheckIssuersInUserStores({Der(ca)});
    ASSERT_EQ(answers.size(), 1U);
    // The shared store has the CA, but both profiles lack it, and one lacking store is enough for
    // NotInstalled. A profile without a database is reported as lacking it, not as unreadable.
    EXPECT_EQ(answers[0].Trust, IssuerTrust::NotInstalled);
    EXPECT_EQ(answers[0].Lacking,
              (std::vector<std::string>{"Firefox (profil default-esr)", "Firefox (profil fresh)"}));
    // Asking must not write: the profile without cert9.db is still without it after the check.
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral(".mozilla/firefox/fresh/cert9.db"))));
    // The short form gives the same verdict without naming the stores, so here too the profiles
    // count and not just the shared database.
    EXPECT_EQ(CheckIssuersInUserStore({Der(ca)}), std::vector<IssuerTrust>{IssuerTrust::NotInstalled});

    profile.Add(QStringLiteral("issuer"), ca);
    // Only now does fresh get a database, made by certutil and not by the check.
    NssDb(Path(QStringLiteral(".mozilla/firefox/fresh"))).Create();
    NssDb(Path(QStringLiteral(".mozilla/firefox/fresh"))).Add(QStringLiteral("issuer"), ca);
    // Nothing is kept open between the calls, so the second check sees what certutil has added
    // since the first.
    answers = CheckIssuersInUserStores({Der(ca)});
    EXPECT_EQ(answers[0].Trust, IssuerTrust::Trusted);
    EXPECT_TRUE(answers[0].Lacking.empty());
}

} // namespace
} // namespace truststore
