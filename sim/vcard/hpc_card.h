// The virtual health-professional card: its PIN application, PIN commands and certificate files, APDU by
// APDU.
#pragma once

#include "card_profile.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace kalvo::sim {

// Answers short ISO 7816-4 command APDUs as the card of a profile would; the command set is in sim/README.md.
// Every change of a PIN, a counter or a state is reported to onChange before the answer leaves the card, so
// that the caller can keep it.
class HpcCard {
public:
    using ChangeHandler = std::function<void(const CardProfile&)>;

    explicit HpcCard(CardProfile profile, ChangeHandler onChange = {});

    const Bytes& Atr() const { return profile_.atr; }
    const CardProfile& Profile() const { return profile_; }

    // Power off, power on and reset all forget the selection, the verified PINs and a waiting response.
    void Reset();

    // A command APDU in, the response APDU (data, SW1, SW2) out.
    Bytes Process(const Bytes& command);

private:
    struct Command {
        std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
        bool hasLe = false;
        std::size_t le = 0; // 256 for an Le byte of 00
    };

    Bytes Select(const Command& c);
    Bytes GetData(const Command& c);
    Bytes GetResponse(const Command& c);
    Bytes Verify(const Command& c);
    Bytes ChangeReferenceData(const Command& c);
    Bytes ResetRetryCounter(const Command& c);
    Bytes ReadBinary(const Command& c);

    // Data for a command that carried data: at once (T=1 style) or behind 61 xx (T=0 style).
    Bytes Answer(const Command& c, Bytes data);
    // Compares a presented secret; counts a wrong one down and reports the change. nullopt when it matched.
    std::optional<Bytes> Check(Secret secret, const Bytes& presented);
    std::optional<Secret> SecretOfReference(std::uint8_t keyReference) const;
    void Changed();

    CardProfile profile_;
    ChangeHandler onChange_;
    bool applicationSelected_ = false;
    std::optional<std::size_t> currentFile_; // index into profile_.files
    std::set<Secret> verified_;
    Bytes pending_;
};

// A command as a log line, with the data of VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER hidden,
// since they carry PINs: "0020001104 <4 bytes hidden>".
std::string DescribeCommand(const Bytes& command);

} // namespace kalvo::sim
