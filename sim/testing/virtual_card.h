// Test support: the virtual card as a process that tests insert and remove, profiles written from a test,
// temporary folders.
#pragma once

#include "card_profile.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kalvo::sim {

// "Virtual PCD 00 00" (port 35963) and "Virtual PCD 00 01" (port 35964), as pcscd names the vpcd readers.
std::string VirtualReaderName(int reader);

// A new folder under the system's temporary folder, removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A new card with the given ATR (hexadecimal): PIN "1234" (3 of 3 tries, 4 to 8 digits), PUK "12345678" (10
// of 10, 8 digits), SPIN "000000" not activated (3 of 3, 6 digits), TPIN "24681357" (3 of 3, 8 digits), the
// lengths the PIN entry dialog takes; the version comes from the ATR, or is given for any other ATR.
CardProfile MakeHpcProfile(std::string_view atrHex, AnswerStyle answers = AnswerStyle::T0,
                           std::string version = "");

class VirtualCardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VirtualCardOptions {
    std::filesystem::path profile;
    std::filesystem::path state; // empty: the card keeps no state
    int reader = 0;
    std::optional<std::uint8_t> removeAt; // hang up at the first command with this INS
    bool waitUntilSeen = true;
    std::optional<int> muteAfter{};       // answer this many commands, then nothing until removed
    std::optional<std::uint8_t> muteAt{}; // answer until the first command with this INS, then nothing
};

// Starting inserts the card into its virtual reader; Remove() or the destructor takes it out. Both wait (at
// most 10 s) until pcscd shows the change, so a test can act at once. The card process also ends when the
// test program dies, so that a crashed test leaves no card behind.
class VirtualCard {
public:
    // Throws VirtualCardError (with the card's own error text) when the card does not start or is not seen.
    explicit VirtualCard(VirtualCardOptions options);
    VirtualCard(const std::filesystem::path& profile, const std::filesystem::path& state, int reader = 0);
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Ends the card process and waits until pcscd shows the reader empty. Throws VirtualCardError when it
    // does not.
    void Remove();
    // For a card started with removeAt: waits until it has hung up by itself and pcscd shows the reader
    // empty.
    void WaitUntilGone();
    bool Running();

    const std::string& ReaderName() const { return readerName_; }
    // The card's log: "> command" (PIN data hidden), "< response", "* control" lines.
    std::vector<std::string> Log() const;
    // The command lines of the log, without their mark.
    std::vector<std::string> Commands() const;
    // What the card wrote to its standard error.
    std::string Errors() const;

    // The kalvo-vcard program: $KALVO_VCARD when set, otherwise the one built with the tests.
    static std::filesystem::path Program();

private:
    void Stop() noexcept;

    VirtualCardOptions options_;
    std::string readerName_;
    TempDir work_;
    pid_t pid_ = -1;
};

// Waits until pcscd shows the reader with a card (present) or without one. False after the timeout.
bool WaitForCard(const std::string& readerName, bool present,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace kalvo::sim
