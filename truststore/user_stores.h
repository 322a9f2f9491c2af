// Every trust store of the current user that one of the user's programs reads, found, opened and filled one
// by one: on Linux the shared NSS database (~/.pki/nssdb, Chromium and others) and the NSS database of each
// Firefox and Thunderbird profile; on Windows the current user's "ROOT" store. A store that cannot be opened
// or written is reported with its error and the others go on.
#pragma once

#include "trust_store.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace truststore {

// One store of the user, not opened.
struct UserStore {
    // The program(s) that read it, as the user knows them, in Slovenian: "Chromium in drugi programi
    // (~/.pki/nssdb)" (or "(~/.local/share/pki/nssdb)"), "Chromium snap
    // (~/snap/chromium/current/.pki/nssdb)", "Firefox (profil default-esr)", "Firefox snap (profil default)",
    // "Thunderbird (profil default)", "Windows (shramba ROOT)". Unique within one FindUserStores answer.
    std::string Label;
    // The NSS database folder, absolute, without "sql:"; "ROOT" on Windows.
    std::string Location;
    // Only the shared database is made where it is missing. A profile's folder exists or it is no store (a
    // profile folder without cert9.db yet is a store: NSS makes the database in it, as Firefox would).
    bool CreateWhenMissing = false;

    friend bool operator==(const UserStore&, const UserStore&) = default;
};

// The folders under which a user's programs keep their stores: the home folder and the XDG base folders.
struct UserFolders {
    std::filesystem::path Home;
    std::filesystem::path ConfigHome; // $XDG_CONFIG_HOME, else Home/.config
    std::filesystem::path DataHome;   // $XDG_DATA_HOME, else Home/.local/share

    // The XDG folders at their defaults under `home`.
    static UserFolders UnderHome(const std::filesystem::path& home);
};

// Every store of the user whose folders are `folders` (the tests pass temporary ones), in a fixed order:
//   1. the shared NSS database, always (CreateWhenMissing): Home/.pki/nssdb, or DataHome/pki/nssdb where
//      Home/.pki does not exist and that database folder does (Chromium 146 and later, and NSS itself, take
//      the XDG folder only when ~/.pki is missing; where neither exists, ~/.pki/nssdb is made, which every
//      version reads);
//   2. snap Chromium's Home/snap/chromium/current/.pki/nssdb, where that folder exists ("Chromium snap");
//   3. each profile of each Firefox profiles.ini, in this order of folders: Home/.mozilla/firefox (label
//      "Firefox"), ConfigHome/mozilla/firefox (Firefox 147 and later, "Firefox"),
//      Home/snap/firefox/common/.mozilla/firefox ("Firefox snap"),
//      Home/.var/app/org.mozilla.firefox/.mozilla/ firefox and
//      Home/.var/app/org.mozilla.firefox/config/mozilla/firefox (the flatpak's older and newer folders,
//      "Firefox flatpak");
//   4. the same for Thunderbird: Home/.thunderbird ("Thunderbird"), Home/snap/thunderbird/common/.thunderbird
//      ("Thunderbird snap"), Home/.var/app/org.mozilla.Thunderbird/.thunderbird ("Thunderbird flatpak").
// profiles.ini is read as Firefox reads it: sections [Profile0], [Profile1], ... up to the first that has no
// IsRelative=; Path= is relative to the profiles.ini folder when IsRelative=1 and absolute otherwise; a
// section without Path= or Name= is skipped; Name= is the label's profile name. A profile whose folder does
// not exist, a missing or unreadable profiles.ini, and a folder already found are skipped. Never throws. On
// Windows the answer is the "ROOT" store alone and the folders are not used (only FindUserStores(home) is
// built there).
std::vector<UserStore> FindUserStores(const UserFolders& folders);
// FindUserStores(UserFolders::UnderHome(home)).
std::vector<UserStore> FindUserStores(const std::filesystem::path& home);

// FindUserStores for the current user: $HOME, or the password database's home where it is unset, and
// $XDG_CONFIG_HOME and $XDG_DATA_HOME where they hold an absolute path (the XDG rule; otherwise their
// defaults).
std::vector<UserStore> FindCurrentUserStores();

// The store behind a UserStore, not opened yet: NssTrustStore for the folder (made on Open only when
// CreateWhenMissing), Crypt32TrustStore ("ROOT") on Windows.
std::unique_ptr<TrustStore> MakeTrustStore(const UserStore& store);

// The same store opened for reading only (the issuer check): nothing is written to it, not even a new
// database's empty password.
std::unique_ptr<TrustStore> MakeReadOnlyTrustStore(const UserStore& store);

// True when the store's database is there already (cert9.db in the folder on Linux; always on Windows). A
// reader that must not make a database (the issuer check) opens only stores where this holds.
bool StoreDatabaseExists(const UserStore& store);

// One store of a set: opened, or with the reason it is not.
struct OpenedStore {
    UserStore Store;
    std::unique_ptr<TrustStore> Trust; // null when it could not be opened
    std::string Error;                 // StoreError's text (UTF-8) when it could not be opened

    bool IsOpen() const { return Trust != nullptr; }
};

// Makes (through `make`, MakeTrustStore unless given) and opens each store, in order. A store that fails to
// open (locked, broken, not writable) is kept with Trust null and its Error; the others go on. Never throws.
// Stores opened here stay open while the answer lives; several NSS databases may be open at once.
using StoreMaker = std::function<std::unique_ptr<TrustStore>(const UserStore&)>;
std::vector<OpenedStore> OpenUserStores(const std::vector<UserStore>& stores, const StoreMaker& make = {});

// What became of one CA in one store.
enum class Placement : std::uint8_t {
    AlreadyPresent, // the store held it with CA trust already
    Installed,      // imported now with CA trust
    Failed,         // the import failed: Error says why
    NotOpen,        // the store could not be opened: OpenedStore::Error says why
};

struct StorePlacement {
    std::size_t Store = 0; // index into the OpenedStore set
    Placement Result = Placement::NotOpen;
    std::string Error; // StoreError's text when Failed
};

// The indices of the open stores that do not hold the CA with this SHA-1 (so that a caller downloads a
// certificate only when some store lacks it). Never throws: a store whose lookup fails counts as lacking it.
std::vector<std::size_t> StoresLacking(const std::vector<OpenedStore>& stores,
                                       std::span<const std::uint8_t> sha1);

// Looks the CA up in each store and imports the DER certificate into every open store that lacks it; one
// answer per store of the set, in its order. A failed import is that store's answer, the others go on. The
// caller has checked that `der` is the certificate with this SHA-1. Never throws.
std::vector<StorePlacement> InstallIntoStores(std::vector<OpenedStore>& stores,
                                              std::span<const std::uint8_t> sha1,
                                              std::span<const std::uint8_t> der);

} // namespace truststore
