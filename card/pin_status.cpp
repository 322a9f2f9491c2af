// The PIN status query: one transaction per record, always ended and disconnected after a successful connect.
#include "pin_status.h"

#include "card_state.h"
#include "hex.h"

namespace kalvo {

namespace {
constexpr const char* kGetDataTemplate = "00 CB 00 FF 10 A0 0E 83 01 XX 8C 80 DF 21 80 DF 27 80 DF 28 80";

std::string ReplaceXX(std::string text, const std::string& value) {
    for (std::size_t i = 0; i + 1 < text.size();) {
        if ((text[i] == 'X' || text[i] == 'x') && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
            text.replace(i, 2, value);
            i += value.size();
        } else {
            ++i;
        }
    }
    return text;
}

bool IsHexDigit(char c) {
    return HexDigitValue(c) != 255;
}
} // namespace

std::string SelectCommandFor(const std::string& cardVersion) {
    // SELECT by DF name, no response data, Lc 0C, the AID, no Le.
    return "00 A4 04 0C 0C " + std::string(HpcApplicationOf(cardVersion).AID);
}

bool SelectCardApplication(const std::string& version, TPCSCReader& reader) {
    TBytes data;
    std::uint16_t sw = 0;
    const TPCSCResult r = reader.TransmitAsStringSW(SelectCommandFor(version), data, sw);
    return r == 0 && sw == 0x9000;
}

std::optional<std::string> FindTagValue(const std::string& hexText, const std::string& tag) {
    if (tag.empty())
        return std::nullopt;
    const std::size_t p = hexText.find(tag);
    if (p == std::string::npos)
        return std::nullopt;
    const std::size_t lengthAt = p + tag.size();
    if (lengthAt + 2 > hexText.size() || !IsHexDigit(hexText[lengthAt]) || !IsHexDigit(hexText[lengthAt + 1]))
        return std::nullopt;
    const std::size_t n = HexDigitValue(hexText[lengthAt]) * 16U + HexDigitValue(hexText[lengthAt + 1]);
    return hexText.substr(lengthAt + 2, 2 * n); // substr stops at the end of the text
}

std::string GetTagValue(const std::string& hexText, const std::string& tag) {
    return FindTagValue(hexText, tag).value_or(std::string{});
}

namespace {

// The record's transaction and connection, ended on every path once the connect has succeeded.
class RecordTransaction {
public:
    explicit RecordTransaction(TPCSCReader& reader) : reader_(reader) { reader_.BeginTransaction(); }
    ~RecordTransaction() {
        reader_.EndTransaction();
        reader_.Disconnect(pcsc::kLeaveCard);
    }
    RecordTransaction(const RecordTransaction&) = delete;
    RecordTransaction& operator=(const RecordTransaction&) = delete;

private:
    TPCSCReader& reader_;
};

// The DF21 value of the key reference's record ("030001": tries, a byte, the state), or nothing.
std::optional<std::string> ReadRecord(TPCSCReader& reader, const std::string& cardVersion,
                                      const std::string& keyReference) {
    if (!SelectCardApplication(cardVersion, reader))
        return std::nullopt;
    TBytes data;
    std::uint16_t sw = 0;
    if (reader.TransmitSW(HexToBytes(ReplaceXX(kGetDataTemplate, keyReference)), data, sw) != 0)
        return std::nullopt;
    if ((sw >> 8) == 0x61) {
        // T=0: the record waits on the card until GET RESPONSE asks for its SW2 bytes.
        const std::string le = BytesToHex(TBytes{static_cast<std::uint8_t>(sw & 0xFF)});
        if (reader.TransmitAsStringSW("00 C0 00 00 " + le, data, sw) != 0)
            return std::nullopt;
        if ((sw >> 8) != 0x90)
            return std::nullopt;
    } else if (sw != 0x9000) {
        // A T=1 card, or a reader that fetched a T=0 card's answer itself, returns the record at once with
        // 9000; anything else is a refusal or a warning about data that are not the whole record.
        return std::nullopt;
    }
    const auto found = FindTagValue(BytesToHex(data), "DF21");
    // Without DF21, or cut before the state byte (the third), there is nothing trustworthy to show: a SPIN
    // record without its state would read as "not activated" and offer an activation that fails.
    if (!found || found->size() < 6)
        return std::nullopt;
    return found;
}

} // namespace

bool ReadPinStatus(TPCSCReader& reader, const std::string& cardVersion, const std::string& keyReference,
                   std::string& tries, std::string& state) {
    tries = "0";
    if (reader.Connect(pcsc::kShareShared) != 0)
        return false;
    std::optional<std::string> value;
    {
        const RecordTransaction transaction(reader);
        value = ReadRecord(reader, cardVersion, keyReference);
    }
    if (!value)
        return false;
    tries = value->substr(0, 2);
    state = value->substr(4, 2);
    return true;
}

} // namespace kalvo
