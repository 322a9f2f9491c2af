// PIN application commands of the health-professional card and what their status words mean to PKCS#11.
#include "hpc_applet.h"

#include "card_state.h"
#include "hex.h"
#include "pin_status.h"

#include <PCSC/pcsclite.h>
#include <algorithm>
#include <openssl/crypto.h>

namespace kalvo::gclib {

namespace {

constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kEndOfFile = 0x6282;
constexpr std::uint16_t kBlocked = 0x6983;
constexpr std::uint16_t kNotUsable = 0x6984;
constexpr std::uint16_t kConditions = 0x6985;
constexpr std::uint16_t kBadData = 0x6A80;
constexpr std::uint16_t kFileNotFound = 0x6A82;
constexpr std::uint16_t kOffsetOutside = 0x6B00;
// A short response's most data: what the connection's receive buffer holds besides the status word
// (pcsc_link.cpp).
constexpr std::size_t kMaxResponse = 256;

// The low byte of a length, an offset or a status word: Low(0x6C10) is 0x10, the Le that a 6C
// answer asks for.
std::uint8_t Low(std::size_t n) {
    return static_cast<std::uint8_t>(n & 0xFF);
}

// L1 first L2 second: the data of CHANGE REFERENCE DATA and RESET RETRY COUNTER on this card.
Bytes TwoSecrets(const Bytes& first, const Bytes& second) {
    Bytes data;
    // The exact size is reserved up front, so the vector does not reallocate while it fills and
    // leave part of a secret in freed memory. Secrets of 8 and 6 bytes give 08, eight bytes, 06,
    // six bytes: 16 in all.
    data.reserve(2 + first.size() + second.size());
    data.push_back(Low(first.size()));
    data.insert(data.end(), first.begin(), first.end());
    data.push_back(Low(second.size()));
    data.insert(data.end(), second.begin(), second.end());
    return data;
}

// The header is CLA INS P1 P2; Lc is put in from the data, and no Le follows.
Bytes WithData(std::initializer_list<std::uint8_t> header, const Bytes& data) {
    Bytes command(header);
    command.push_back(Low(data.size()));
    command.insert(command.end(), data.begin(), data.end());
    return command;
}

// The value of a tag (one or two bytes) among the objects of a BER-TLV body, one-byte lengths only.
std::optional<Bytes> FindTag(const Bytes& body, std::uint16_t tag) {
    // A walk over one level. For DF 21 03 03 03 00 the first byte has its low five bits set, so 21
    // joins it as tag DF21; length 3 then yields 03 03 00. The first match wins, and a value that
    // would run past the body ends the search with nullopt.
    std::size_t i = 0;
    while (i < body.size()) {
        std::uint16_t t = body[i++];
        if ((t & 0x1F) == 0x1F) {
            if (i >= body.size())
                return std::nullopt;
            t = static_cast<std::uint16_t>(t << 8 | body[i++]);
        }
        if (i >= body.size() || body[i] > 0x7F)
            return std::nullopt;
        const std::size_t length = body[i++];
        if (i + length > body.size())
            return std::nullopt;
        if (t == tag)
            return Bytes(body.begin() + static_cast<std::ptrdiff_t>(i),
                         body.begin() + static_cast<std::ptrdiff_t>(i + length));
        // Skips the value without looking inside, so a nested tag is found by searching its
        // parent's value, as ReadSecret does with A0.
        i += length;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> HpcVersionOfAtr(const Bytes& atr) {
    const tATR* row = FindKnownCard(BytesToHex(atr));
    if (row == nullptr || !row->IsHpc())
        return std::nullopt;
    return std::string(row->verzija);
}

// The enum value is the index into KeyRefs, so the order of Secret must match the order of that
// table. The entry is two hex digits.
std::uint8_t KeyReference(const std::string& version, Secret secret) {
    const std::string_view ref = HpcApplicationOf(version).KeyRefs[static_cast<std::size_t>(secret)];
    return HexPairToByte(ref[0], ref[1]);
}

CK_RV PinCommandResult(std::uint16_t sw, bool userSecret) {
    if (sw == kOk)
        return CKR_OK;
    // The low nibble of 63Cx is the number of tries left. Masking it lets 63C2 and 63C0 both read
    // as a wrong PIN; the count itself is dropped here.
    if ((sw & 0xFFF0) == 0x63C0)
        return CKR_PIN_INCORRECT;
    switch (sw) {
    case kBlocked:
        return CKR_PIN_LOCKED;
    case kNotUsable:
        return userSecret ? CKR_USER_PIN_NOT_INITIALIZED : CKR_PIN_EXPIRED;
    case kBadData:
        return CKR_PIN_INVALID;
    case kConditions:
        return CKR_FUNCTION_FAILED;
    default:
        return CKR_DEVICE_ERROR;
    }
}

CK_RV TransportResult(std::int64_t pcscError) {
    switch (static_cast<LONG>(pcscError)) {
    case SCARD_S_SUCCESS:
        return CKR_OK;
    case SCARD_W_REMOVED_CARD:
    case SCARD_E_NO_SMARTCARD:
    case SCARD_W_RESET_CARD:
    case SCARD_E_NOT_TRANSACTED:
    case SCARD_W_UNPOWERED_CARD:
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_READER_UNAVAILABLE:
        return CKR_DEVICE_REMOVED;
    case SCARD_E_NO_MEMORY:
        return CKR_HOST_MEMORY;
    default:
        return CKR_DEVICE_ERROR;
    }
}

// Keeps a reference to the channel, which must outlive this object. Nothing is sent until
// SelectApplication.
HpcApplet::HpcApplet(ApduChannel& channel, std::string version)
    : channel_(channel), version_(std::move(version)) {}

ApduResponse HpcApplet::Exchange(Bytes& command) {
    ApduResponse r = channel_.Transmit(command);
    // A T=0 card asks for the right Le once; a second 6C would be a loop.
    if (r.transportError == 0 && (r.sw >> 8) == 0x6C && command.size() >= 5) {
        command.back() = Low(r.sw);
        r = channel_.Transmit(command);
    }
    if (r.transportError != 0 || (r.sw >> 8) != 0x61)
        return r;
    // GET RESPONSE until the card says it has no more, as OpenSC's sc_get_response does: no further than
    // the receive buffer holds, and not after an answer that brought nothing. A card (or a card emulator)
    // that keeps answering 61 xx would otherwise keep the call, the caller and pcscd busy until it is pulled;
    // its last 61 xx then stays the status word, which no command takes for success.
    Bytes collected = std::move(r.data);
    while (collected.size() < kMaxResponse) {
        const Bytes getResponse{0x00, 0xC0, 0x00, 0x00, Low(r.sw)};
        ApduResponse next = channel_.Transmit(getResponse);
        if (next.transportError != 0)
            return next;
        collected.insert(collected.end(), next.data.begin(), next.data.end());
        r.sw = next.sw;
        if ((next.sw >> 8) != 0x61 || next.data.empty())
            break;
    }
    r.data = std::move(collected);
    return r;
}

CK_RV HpcApplet::SelectApplication() {
    const TBytes select = HexToBytes(SelectCommandFor(version_));
    Bytes command(select.begin(), select.end());
    const ApduResponse r = Exchange(command);
    if (r.transportError != 0)
        return TransportResult(r.transportError);
    // A card that refuses the SELECT does not carry the application expected for its version.
    return r.sw == kOk ? CKR_OK : CKR_TOKEN_NOT_RECOGNIZED;
}

CK_RV HpcApplet::ReadSecret(Secret secret, SecretInfo& info) {
    const std::uint8_t ref = KeyReference(version_, secret);
    // The request names the key reference and the wanted tags. 0E counts the 14 bytes after it and
    // must change with the list.
    const Bytes request{0xA0, 0x0E, 0x83, 0x01, ref,  0x8C, 0x80, 0xDF,
                        0x21, 0x80, 0xDF, 0x27, 0x80, 0xDF, 0x28, 0x80};
    Bytes command = WithData({0x00, 0xCB, 0x00, 0xFF}, request);
    const ApduResponse r = Exchange(command);
    if (r.transportError != 0)
        return TransportResult(r.transportError);
    if (r.sw != kOk)
        return CKR_DEVICE_ERROR;
    const auto outer = FindTag(r.data, 0xA0);
    if (!outer)
        return CKR_DEVICE_ERROR;
    const auto df21 = FindTag(*outer, 0xDF21);
    if (!df21 || df21->size() < 3)
        return CKR_DEVICE_ERROR;
    // Written after the checks above, so a failed read leaves the caller's record as it was.
    info.triesLeft = (*df21)[0];
    info.tryLimit = (*df21)[1];
    info.state = (*df21)[2];
    const auto df27 = FindTag(*outer, 0xDF27);
    const auto df28 = FindTag(*outer, 0xDF28);
    // A missing limit, or one that is not a single byte, becomes 0. CheckLength takes a maximum of
    // 0 as no limits known.
    info.minLength = df27 && df27->size() == 1 ? (*df27)[0] : 0;
    info.maxLength = df28 && df28->size() == 1 ? (*df28)[0] : 0;
    return CKR_OK;
}

CK_RV HpcApplet::PinCommand(Bytes command, bool userSecret) {
    ApduResponse r = Exchange(command);
    // Wiped before the result is looked at, so a transport error clears the PIN too. The command
    // comes by value, and callers move it in so that no second copy stays behind.
    Wipe(command);
    if (r.transportError != 0)
        return TransportResult(r.transportError);
    return PinCommandResult(r.sw, userSecret);
}

CK_RV HpcApplet::Verify(Secret secret, const Bytes& pin) {
    const bool user = secret == Secret::Pin || secret == Secret::Spin;
    return PinCommand(WithData({0x00, 0x20, 0x00, KeyReference(version_, secret)}, pin), user);
}

CK_RV HpcApplet::Change(Secret secret, const Bytes& oldPin, const Bytes& newPin) {
    const bool user = secret == Secret::Pin || secret == Secret::Spin;
    Bytes data = TwoSecrets(oldPin, newPin);
    Bytes command = WithData({0x00, 0x24, 0x00, KeyReference(version_, secret)}, data);
    // The command has its own copy by now; this one would otherwise be freed with both PINs in it.
    Wipe(data);
    return PinCommand(std::move(command), user);
}

CK_RV HpcApplet::Unblock(const Bytes& puk, const Bytes& newPin) {
    Bytes data = TwoSecrets(puk, newPin);
    // The key reference is that of the PIN being reset, although the PUK is what the card checks.
    // Hence userSecret is false, and 6984 reads as CKR_PIN_EXPIRED.
    Bytes command = WithData({0x00, 0x2C, 0x00, KeyReference(version_, Secret::Pin)}, data);
    Wipe(data);
    return PinCommand(std::move(command), false);
}

CK_RV HpcApplet::ActivateSpin(const Bytes& tpin, const Bytes& newSpin) {
    Bytes data = TwoSecrets(tpin, newSpin);
    Bytes command = WithData({0x00, 0x24, 0x01, KeyReference(version_, Secret::Spin)}, data);
    Wipe(data);
    return PinCommand(std::move(command), false);
}

CK_RV HpcApplet::ReadFile(std::uint16_t fid, Bytes& content) {
    // Cleared first, so a missing file leaves it empty. An error in a later chunk leaves the
    // chunks read before it.
    content.clear();
    Bytes select{0x00, 0xA4, 0x02, 0x0C, 0x02, static_cast<std::uint8_t>(fid >> 8), Low(fid)};
    const ApduResponse selected = Exchange(select);
    if (selected.transportError != 0)
        return TransportResult(selected.transportError);
    if (selected.sw == kFileNotFound)
        return CKR_OBJECT_HANDLE_INVALID;
    if (selected.sw != kOk)
        return CKR_DEVICE_ERROR;
    // READ BINARY addresses offsets up to 7FFF with P1 P2; stop at the end of the file, however the card says
    // it.
    constexpr std::size_t kChunk = 0xE0;
    while (content.size() <= 0x7FFF) {
        // The bytes read so far are the next offset. A file of 500 bytes is read at 0, 224 and
        // 448; the last answer has 52 bytes, less than a chunk, and ends the loop. One of 448
        // bytes needs a third read to find the end.
        const std::size_t offset = content.size();
        Bytes read{0x00, 0xB0, Low(offset >> 8), Low(offset), Low(kChunk)};
        const ApduResponse r = Exchange(read);
        if (r.transportError != 0)
            return TransportResult(r.transportError);
        if (r.sw == kOffsetOutside)
            break;
        if (r.sw != kOk && r.sw != kEndOfFile)
            return CKR_DEVICE_ERROR;
        // End of file (6282) can come with data, so the bytes are kept before the loop is left.
        content.insert(content.end(), r.data.begin(), r.data.end());
        if (r.sw == kEndOfFile || r.data.size() < kChunk)
            break;
    }
    return CKR_OK;
}

void Wipe(Bytes& secret) {
    // Has to come before clear(), after which the size is 0 and nothing would be overwritten.
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace kalvo::gclib
