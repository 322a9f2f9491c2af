// The user's stores on Linux: the shared NSS database and the NSS database of every Firefox and Thunderbird
// profile that the programs' profiles.ini lists, in the classic, snap and flatpak folders.
#include "nss_trust_store.h"
#include "user_stores.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <pwd.h>
#include <set>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace truststore {
namespace {

namespace fs = std::filesystem;

// One program's folder that holds a profiles.ini, relative to the home folder or to the XDG configuration
// folder.
struct ProfileFolder {
    std::string_view program; // the label's first word(s)
    bool underConfigHome;
    std::string_view relative;
};

constexpr ProfileFolder kProfileFolders[] = {
    {"Firefox", false, ".mozilla/firefox"},
    // Firefox 147 and later make new profiles here.
    {"Firefox", true, "mozilla/firefox"},
    {"Firefox snap", false, "snap/firefox/common/.mozilla/firefox"},
    {"Firefox flatpak", false, ".var/app/org.mozilla.firefox/.mozilla/firefox"},
    {"Firefox flatpak", false, ".var/app/org.mozilla.firefox/config/mozilla/firefox"},
    {"Thunderbird", false, ".thunderbird"},
    {"Thunderbird snap", false, "snap/thunderbird/common/.thunderbird"},
    {"Thunderbird flatpak", false, ".var/app/org.mozilla.Thunderbird/.thunderbird"},
};

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Section -> key -> value; a later key of the same name replaces an earlier one.
using Ini = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

Ini ReadIni(const fs::path& file) {
    Ini ini;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::string section;
    bool first = true;
    while (std::getline(in, line)) {
        std::string_view text = line;
        if (first && text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
        }
        first = false;
        text = Trim(text);
        if (text.empty() || text.front() == ';' || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            const std::size_t close = text.find(']');
            section =
                close == std::string_view::npos ? std::string() : std::string(text.substr(1, close - 1));
            continue;
        }
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || section.empty()) {
            continue;
        }
        ini[section][std::string(Trim(text.substr(0, equals)))] = std::string(Trim(text.substr(equals + 1)));
    }
    return ini;
}

std::string Lookup(const Ini& ini, const std::string& section, std::string_view key, bool& found) {
    found = false;
    const auto s = ini.find(section);
    if (s == ini.end()) {
        return {};
    }
    const auto k = s->second.find(key);
    if (k == s->second.end()) {
        return {};
    }
    found = true;
    return k->second;
}

// A folder as one identity, so that a profile listed twice (or reached through a link) is one store.
std::string Identity(const fs::path& folder) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(folder, error);
    return (error ? folder.lexically_normal() : canonical).string();
}

void AddProfiles(const UserFolders& folders, const ProfileFolder& where, std::vector<UserStore>& stores,
                 std::set<std::string>& seen) {
    const fs::path folder = (where.underConfigHome ? folders.ConfigHome : folders.Home) / where.relative;
    std::error_code error;
    if (!fs::is_regular_file(folder / "profiles.ini", error)) {
        return;
    }
    const Ini ini = ReadIni(folder / "profiles.ini");
    // Firefox's own reading: numbered sections up to the first without IsRelative=.
    for (unsigned number = 0;; ++number) {
        const std::string section = "Profile" + std::to_string(number);
        bool found = false;
        const std::string isRelative = Lookup(ini, section, "IsRelative", found);
        if (!found) {
            break;
        }
        bool hasPath = false;
        bool hasName = false;
        const std::string path = Lookup(ini, section, "Path", hasPath);
        const std::string name = Lookup(ini, section, "Name", hasName);
        if (!hasPath || !hasName || path.empty()) {
            continue;
        }
        // Firefox writes '/' between a relative path's parts on every platform.
        const fs::path profile = isRelative == "1" ? folder / fs::path(path).relative_path() : fs::path(path);
        if (!profile.is_absolute() || !fs::is_directory(profile, error)) {
            continue;
        }
        if (!seen.insert(Identity(profile)).second) {
            continue;
        }
        stores.push_back({std::string(where.program) + " (profil " + name + ")",
                          fs::absolute(profile).lexically_normal().string(), false});
    }
}

// Labels stay unique within one answer: a second profile of the same name in the same program gets a number.
void MakeLabelsUnique(std::vector<UserStore>& stores) {
    std::map<std::string, int> count;
    for (UserStore& store : stores) {
        if (const int n = ++count[store.Label]; n > 1) {
            store.Label += " [" + std::to_string(n) + "]";
        }
    }
}

// "~/..." for a folder under the home folder, as people write it; the whole path otherwise.
std::string ShownFolder(const fs::path& home, const fs::path& folder) {
    const fs::path relative = folder.lexically_normal().lexically_relative(home.lexically_normal());
    if (!relative.empty() && *relative.begin() != "..") {
        return "~/" + relative.generic_string();
    }
    return folder.generic_string();
}

// The XDG variable's folder when it holds an absolute path; a relative one is ignored, as the XDG base
// directories say.
fs::path XdgFolder(const char* variable, const fs::path& fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0' && fs::path(value).is_absolute()) {
        return fs::path(value);
    }
    return fallback;
}

} // namespace

UserFolders UserFolders::UnderHome(const std::filesystem::path& home) {
    return {home, home / ".config", home / ".local" / "share"};
}

std::vector<UserStore> FindUserStores(const UserFolders& folders) {
    std::vector<UserStore> stores;
    std::set<std::string> seen;
    std::error_code error;
    // ~/.pki/nssdb unless only the XDG database exists: a new ~/.pki would hide that one from Chromium, which
    // takes the XDG folder only while ~/.pki is missing.
    const fs::path xdgShared = (folders.DataHome / "pki" / "nssdb").lexically_normal();
    const bool xdg = !fs::exists(folders.Home / ".pki", error) && fs::is_directory(xdgShared, error);
    const fs::path shared = xdg ? xdgShared : (folders.Home / ".pki" / "nssdb").lexically_normal();
    stores.push_back({"Chromium in drugi programi (" + ShownFolder(folders.Home, shared) + ")",
                      fs::absolute(shared).string(), true});
    seen.insert(Identity(shared));
    // Snap's Chromium keeps a database of its own, made at its first start.
    const fs::path snapChromium =
        (folders.Home / "snap" / "chromium" / "current" / ".pki" / "nssdb").lexically_normal();
    if (fs::is_directory(snapChromium, error) && seen.insert(Identity(snapChromium)).second) {
        stores.push_back({"Chromium snap (" + ShownFolder(folders.Home, snapChromium) + ")",
                          fs::absolute(snapChromium).string(), false});
    }
    for (const ProfileFolder& where : kProfileFolders) {
        try {
            AddProfiles(folders, where, stores, seen);
        } catch (const std::exception&) {
            // An unreadable folder or file of one program leaves the others to be found.
        }
    }
    MakeLabelsUnique(stores);
    return stores;
}

std::vector<UserStore> FindUserStores(const std::filesystem::path& home) {
    return FindUserStores(UserFolders::UnderHome(home));
}

std::vector<UserStore> FindCurrentUserStores() {
    // $HOME as the shell has it; the password database only where it is unset, as NssTrustStore does.
    const fs::path home = fs::path(NssTrustStore::DefaultDirectory()).parent_path().parent_path();
    const UserFolders defaults = UserFolders::UnderHome(home);
    return FindUserStores(UserFolders{home, XdgFolder("XDG_CONFIG_HOME", defaults.ConfigHome),
                                      XdgFolder("XDG_DATA_HOME", defaults.DataHome)});
}

std::unique_ptr<TrustStore> MakeTrustStore(const UserStore& store) {
    return std::make_unique<NssTrustStore>(store.Location,
                                           NssTrustStore::Options{.createFolder = store.CreateWhenMissing});
}

std::unique_ptr<TrustStore> MakeReadOnlyTrustStore(const UserStore& store) {
    return std::make_unique<NssTrustStore>(store.Location,
                                           NssTrustStore::Options{.createFolder = false, .readOnly = true});
}

bool StoreDatabaseExists(const UserStore& store) {
    std::error_code error;
    return fs::is_regular_file(fs::path(store.Location) / "cert9.db", error);
}

} // namespace truststore
