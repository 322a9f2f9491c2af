// The card commands of the health-professional card's PIN application and certificate files, as PKCS#11
// results.
#pragma once

#include "apdu_channel.h"

#include <optional>
#include <p11-kit/pkcs11.h>
#include <string>

namespace kalvo::gclib {

// Which secret of the card; the card's key reference depends on its version.
enum class Secret : std::uint8_t { Pin, Puk, Spin, Tpin };

// One secret's record, from DF21 (tries left, try limit, state) and DF27/DF28 (length limits).
struct SecretInfo {
    int triesLeft = 0;
    int tryLimit = 0;
    // 00 activated; anything else not (yet, or no longer) usable.
    std::uint8_t state = 0;
    int minLength = 0;
    int maxLength = 0;
    bool Activated() const { return state == 0x00; }
};

// The card version ("2", "3", "6") for one of the five health-professional ATRs; nullopt for any other card.
std::optional<std::string> HpcVersionOfAtr(const Bytes& atr);
std::uint8_t KeyReference(const std::string& version, Secret secret);

// What the status word of a PIN command means to a PKCS#11 caller. userSecret tells how "not usable" (6984)
// reads: a user PIN that is not activated yet, or a security officer's PIN that has been used up.
CK_RV PinCommandResult(std::uint16_t sw, bool userSecret);
// PC/SC failures: a card that is gone, or a reader or service that fails.
CK_RV TransportResult(std::int64_t pcscError);

// The PIN application of one card over one connection. Every PIN travels as given and is not kept here.
class HpcApplet {
public:
    HpcApplet(ApduChannel& channel, std::string version);

    // SELECT of the version's PIN application.
    CK_RV SelectApplication();
    CK_RV ReadSecret(Secret secret, SecretInfo& info);
    // VERIFY.
    CK_RV Verify(Secret secret, const Bytes& pin);
    // CHANGE REFERENCE DATA: a secret's new value, presenting the old one.
    CK_RV Change(Secret secret, const Bytes& oldPin, const Bytes& newPin);
    // RESET RETRY COUNTER of the PIN with the PUK, setting a new PIN.
    CK_RV Unblock(const Bytes& puk, const Bytes& newPin);
    // CHANGE REFERENCE DATA with P1 01: the SPIN's first value, presenting the TPIN, which is used up by it.
    CK_RV ActivateSpin(const Bytes& tpin, const Bytes& newSpin);
    // SELECT of an elementary file and READ BINARY to its end. CKR_OK with the content, or why not; a file
    // that is not there answers CKR_OBJECT_HANDLE_INVALID.
    CK_RV ReadFile(std::uint16_t fid, Bytes& content);

private:
    // One command, with 61 xx collected by GET RESPONSE up to 256 bytes and 6C xx repeated with the right Le.
    ApduResponse Exchange(Bytes& command);
    CK_RV PinCommand(Bytes command, bool userSecret);

    ApduChannel& channel_;
    std::string version_;
};

// Overwrites a buffer that held a PIN, in a way the optimiser keeps.
void Wipe(Bytes& secret);

} // namespace kalvo::gclib
