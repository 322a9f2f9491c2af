// Command processing of the virtual health-professional card.
#include "hpc_card.h"

#include <algorithm>

namespace kalvo::sim {

namespace {

using SW = std::uint16_t;
constexpr SW kOk = 0x9000;
// A warning rather than an error: ReadBinary sends it behind the bytes it could still deliver,
// while the error codes below go out without data.
constexpr SW kEndOfFile = 0x6282;
constexpr SW kWrongLength = 0x6700;
constexpr SW kNotUsable = 0x6984;
constexpr SW kBlocked = 0x6983;
constexpr SW kConditions = 0x6985;
constexpr SW kNoCurrentEf = 0x6986;
constexpr SW kBadData = 0x6A80;
constexpr SW kNotFound = 0x6A82;
constexpr SW kBadP1P2 = 0x6A86;
constexpr SW kLcInconsistent = 0x6A87;
constexpr SW kNoReference = 0x6A88;
constexpr SW kOffsetOutside = 0x6B00;
constexpr SW kBadIns = 0x6D00;
constexpr SW kBadCla = 0x6E00;

// The high byte goes first, so 6A82 becomes the two bytes 6A 82.
Bytes Status(SW sw) {
    return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)};
}

Bytes WithStatus(Bytes data, SW sw) {
    data.push_back(static_cast<std::uint8_t>(sw >> 8));
    data.push_back(static_cast<std::uint8_t>(sw & 0xFF));
    return data;
}

// The count sits in the low four bits: two tries left give 63C2, none gives 63C0.
Bytes TriesLeftStatus(int tries) {
    return Status(static_cast<SW>(0x63C0 | (tries & 0x0F)));
}

// Two secrets behind one-byte lengths: L1 first L2 second. The second may be empty where a command allows it.
bool SplitTwo(const Bytes& data, Bytes& first, Bytes& second) {
    // The lengths must account for every byte, so trailing bytes are refused as well as missing
    // ones. 04 31 32 33 34 00 has six bytes: l1 is 4, the second length is read at index 5 as 0,
    // and 2 + 4 + 0 matches, leaving second empty. The outputs are written only after all checks
    // have passed.
    if (data.empty())
        return false;
    const std::size_t l1 = data[0];
    if (data.size() < 1 + l1 + 1)
        return false;
    const std::size_t l2 = data[1 + l1];
    if (data.size() != 2 + l1 + l2)
        return false;
    first.assign(data.begin() + 1, data.begin() + static_cast<std::ptrdiff_t>(1 + l1));
    second.assign(data.begin() + static_cast<std::ptrdiff_t>(2 + l1), data.end());
    return true;
}

// Counts bytes and leaves their values unchecked; both limits are inclusive.
bool LengthFits(const SecretRecord& r, const Bytes& value) {
    const auto n = static_cast<int>(value.size());
    return n >= r.minLength && n <= r.maxLength;
}

void Append(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

std::uint8_t U8(std::size_t n) {
    return static_cast<std::uint8_t>(n & 0xFF);
}

// Finds the key reference object 83 01 KR inside the A0 template of a GET DATA command.
std::optional<std::uint8_t> KeyReferenceInTemplate(const Bytes& data) {
    // The template must fill the command data exactly, and its length must fit in one byte of at
    // most 7F. For A0 06 83 01 11 DF 21 80 the walk starts at index 2, reads tag 83 with length 1
    // and returns 11.
    if (data.size() < 2 || data[0] != 0xA0 || data[1] > 0x7F || data.size() != 2u + data[1])
        return std::nullopt;
    std::size_t i = 2;
    while (i < data.size()) {
        std::size_t tagLength = 1;
        // Low five bits all set announce a second tag byte, as in DF 21; without this step the 21
        // would be taken for a length.
        if ((data[i] & 0x1F) == 0x1F)
            tagLength = 2;
        // Leaves room for the length byte that is read right after the tag.
        if (i + tagLength >= data.size())
            return std::nullopt;
        const bool keyRef = tagLength == 1 && data[i] == 0x83;
        i += tagLength;
        const std::size_t length = data[i];
        ++i;
        // In the request each wanted tag is followed by 80, a marker rather than a length.
        if (length == 0x80)
            continue;
        if (length > 0x7F || i + length > data.size())
            return std::nullopt;
        if (keyRef && length == 1)
            return data[i];
        i += length;
    }
    return std::nullopt;
}

} // namespace

HpcCard::HpcCard(CardProfile profile, ChangeHandler onChange)
    : profile_(std::move(profile)), onChange_(std::move(onChange)) {}

// Tries left, states and values live in profile_ and stay as they are, so a power cycle gives no
// tries back. onChange_ is not called, since nothing it keeps has changed.
void HpcCard::Reset() {
    applicationSelected_ = false;
    currentFile_.reset();
    verified_.clear();
    pending_.clear();
}

Bytes HpcCard::Process(const Bytes& apdu) {
    if (apdu.size() < 4) {
        pending_.clear();
        return Status(kWrongLength);
    }
    Command c;
    c.cla = apdu[0];
    c.ins = apdu[1];
    c.p1 = apdu[2];
    c.p2 = apdu[3];
    // Four bytes are a bare header and five a header with Le. From six on, the fifth byte is Lc:
    // 00 20 00 11 04 and four data bytes make 5 + 4 = 9, and a tenth byte would be Le.
    if (apdu.size() == 5) {
        c.hasLe = true;
        c.le = apdu[4] == 0 ? 256 : apdu[4];
    } else if (apdu.size() > 5) {
        const std::size_t lc = apdu[4];
        // Extended lengths are not spoken: an Lc of 00 or a body of any other length is wrong.
        if (lc == 0 || (apdu.size() != 5 + lc && apdu.size() != 6 + lc)) {
            pending_.clear();
            return Status(kWrongLength);
        }
        c.data.assign(apdu.begin() + 5, apdu.begin() + static_cast<std::ptrdiff_t>(5 + lc));
        if (apdu.size() == 6 + lc) {
            c.hasLe = true;
            c.le = apdu.back() == 0 ? 256 : apdu.back();
        }
    }

    // This has to come before the clearing below, because GET RESPONSE is the one command that
    // needs the waiting data. Every other command discards it, even one that is then refused.
    if (c.ins == 0xC0 && c.cla == 0x00)
        return GetResponse(c);
    pending_.clear();
    if (c.cla != 0x00)
        return Status(kBadCla);
    switch (c.ins) {
    case 0xA4:
        return Select(c);
    case 0xCB:
        return GetData(c);
    case 0x20:
        return Verify(c);
    case 0x24:
        return ChangeReferenceData(c);
    case 0x2C:
        return ResetRetryCounter(c);
    case 0xB0:
        return ReadBinary(c);
    default:
        return Status(kBadIns);
    }
}

Bytes HpcCard::Answer(const Command& c, Bytes data) {
    // The test looks at the command's own data: one that carried none gets its answer at once in
    // either style. Thirteen waiting bytes are announced as 610D, and 256 or more as 6100, since
    // the count has only one byte.
    if (profile_.answers == AnswerStyle::T0 && !c.data.empty() && !data.empty()) {
        pending_ = std::move(data);
        return Status(static_cast<SW>(0x6100 | (pending_.size() >= 256 ? 0 : pending_.size())));
    }
    return WithStatus(std::move(data), kOk);
}

Bytes HpcCard::Select(const Command& c) {
    if (c.p2 != 0x00 && c.p2 != 0x04 && c.p2 != 0x0C)
        return Status(kBadP1P2);
    const bool wantsInfo = c.p2 != 0x0C;
    if (c.p1 == 0x04) {
        // The whole AID has to match; a shortened one is not found. A failed selection leaves the
        // earlier selection and the verified secrets untouched.
        if (c.data != PinApplicationAid(profile_.version))
            return Status(kNotFound);
        applicationSelected_ = true;
        // Selecting the application again also drops what was verified before, so the secrets must
        // be presented anew. The current file stays selected.
        verified_.clear();
        if (!wantsInfo)
            return Status(kOk);
        // The outer length counts the tag 84, its length byte and the AID, hence the 2 added to
        // the AID's size.
        Bytes fci{0x6F, U8(2 + c.data.size()), 0x84, U8(c.data.size())};
        fci.insert(fci.end(), c.data.begin(), c.data.end());
        return Answer(c, std::move(fci));
    }
    if (c.p1 == 0x00 || c.p1 == 0x02) {
        if (c.data.size() != 2)
            return Status(kLcInconsistent);
        const auto fid = static_cast<std::uint16_t>(c.data[0] << 8 | c.data[1]);
        const auto it = std::find_if(profile_.files.begin(), profile_.files.end(),
                                     [fid](const CardFile& f) { return f.fid == fid; });
        if (it == profile_.files.end())
            return Status(kNotFound);
        // Kept as an index for ReadBinary; it stays valid as long as profile_.files is neither
        // shortened nor reordered. An unknown file identifier returns earlier and keeps the
        // previous file current.
        currentFile_ = static_cast<std::size_t>(it - profile_.files.begin());
        if (!wantsInfo)
            return Status(kOk);
        const std::size_t size = it->data.size();
        // 0B covers the eleven bytes that follow: four for the size under 80, three for 82 and
        // four for the file identifier under 83. A file of 300 bytes reports its size as 01 2C.
        Bytes fcp{0x62, 0x0B, 0x80, 0x02, U8(size >> 8), U8(size), 0x82,
                  0x01, 0x01, 0x83, 0x02, c.data[0],     c.data[1]};
        return Answer(c, std::move(fcp));
    }
    return Status(kBadP1P2);
}

// Looks only through secrets the profile has, so a reference whose record was left out is not
// found. Callers rely on this when they pass the result to profile_.secrets.at, which would throw
// for a missing key.
std::optional<Secret> HpcCard::SecretOfReference(std::uint8_t keyReference) const {
    for (const auto& [secret, record] : profile_.secrets) {
        if (KeyReferenceOf(profile_.version, secret) == keyReference)
            return secret;
    }
    return std::nullopt;
}

Bytes HpcCard::GetData(const Command& c) {
    if (c.p1 != 0x00 || c.p2 != 0xFF)
        return Status(kBadP1P2);
    if (!applicationSelected_)
        return Status(kConditions);
    const auto ref = KeyReferenceInTemplate(c.data);
    if (!ref)
        return Status(kBadData);
    const auto secret = SecretOfReference(*ref);
    if (!secret)
        return Status(kNoReference);
    const SecretRecord& r = profile_.secrets.at(*secret);
    // Stays 00 for the PUK and the TPIN, which have no unblocking secret. The reference is worked
    // out from the version alone, whether or not the profile holds a record for that secret.
    std::uint8_t unblocker = 0x00;
    if (*secret == Secret::Pin)
        unblocker = KeyReferenceOf(profile_.version, Secret::Puk);
    else if (*secret == Secret::Spin)
        unblocker = KeyReferenceOf(profile_.version, Secret::Tpin);

    // DF21: tries left, try limit, state, key reference of the unblocking secret. DF27, DF28: minimum and
    // maximum length. The program reads bytes one and three of DF21 only.
    Bytes body{0x83, 0x01, *ref};
    Append(body, {0xDF, 0x21, 0x04, U8(static_cast<std::size_t>(r.triesLeft)),
                  U8(static_cast<std::size_t>(r.tryLimit)), static_cast<std::uint8_t>(r.state), unblocker});
    Append(body, {0xDF, 0x27, 0x01, U8(static_cast<std::size_t>(r.minLength))});
    Append(body, {0xDF, 0x28, 0x01, U8(static_cast<std::size_t>(r.maxLength))});
    // The body is built first because its length goes in front: 3 + 7 + 4 + 4 = 18 bytes, so the
    // answer starts A0 12 and is 20 bytes long.
    Bytes data{0xA0, U8(body.size())};
    data.insert(data.end(), body.begin(), body.end());
    return Answer(c, std::move(data));
}

Bytes HpcCard::GetResponse(const Command& c) {
    if (pending_.empty())
        return Status(kConditions);
    if (c.p1 != 0x00 || c.p2 != 0x00)
        return Status(kBadP1P2);
    if (!c.hasLe || !c.data.empty())
        return Status(kWrongLength);
    const std::size_t chunk = std::min<std::size_t>(pending_.size(), 256);
    // Le must name the waiting length exactly. With 20 bytes waiting, Le 00 means 256 and gets
    // 6C14; the data stay in pending_, so the command can be repeated with Le 14.
    if (c.le != chunk)
        return Status(static_cast<SW>(0x6C00 | (chunk & 0xFF)));
    Bytes data(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(chunk));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(chunk));
    if (pending_.empty())
        return WithStatus(std::move(data), kOk);
    return WithStatus(std::move(data),
                      static_cast<SW>(0x6100 | (pending_.size() >= 256 ? 0 : pending_.size())));
}

// Callers must have checked that the record exists, is usable and has tries left: the countdown
// below has no lower bound of its own. A wrong value at 3 tries leaves 2 and answers 63C2; at 1 it
// leaves 0 and answers 63C0, after which callers answer 6983 before they get here.
std::optional<Bytes> HpcCard::Check(Secret secret, const Bytes& presented) {
    SecretRecord& r = profile_.secrets.at(secret);
    const bool match = presented.size() == r.value.size() &&
                       std::equal(presented.begin(), presented.end(), r.value.begin(),
                                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (match) {
        // A match restores the full counter, and the handler is called only if that altered
        // something.
        if (r.triesLeft != r.tryLimit) {
            r.triesLeft = r.tryLimit;
            Changed();
        }
        return std::nullopt;
    }
    // A wrong value also takes away a verification gained earlier in the session.
    verified_.erase(secret);
    --r.triesLeft;
    Changed();
    return TriesLeftStatus(r.triesLeft);
}

// The handler runs inside the command with the whole profile. If it throws, the exception leaves
// Process and no answer is returned, but the change in profile_ remains.
void HpcCard::Changed() {
    if (onChange_)
        onChange_(profile_);
}

Bytes HpcCard::Verify(const Command& c) {
    if (c.p1 != 0x00)
        return Status(kBadP1P2);
    if (!applicationSelected_)
        return Status(kConditions);
    const auto secret = SecretOfReference(c.p2);
    if (!secret)
        return Status(kNoReference);
    const SecretRecord& r = profile_.secrets.at(*secret);
    // The state is tested before the counter, so a secret that is not activated answers 6984 even
    // when its tries are used up.
    if (r.state != SecretState::Activated)
        return Status(kNotUsable);
    if (r.triesLeft == 0)
        return Status(kBlocked);
    // Without data VERIFY only asks; it costs no try.
    if (c.data.empty())
        return verified_.count(*secret) != 0 ? Status(kOk) : TriesLeftStatus(r.triesLeft);
    if (auto failed = Check(*secret, c.data))
        return *failed;
    verified_.insert(*secret);
    return Status(kOk);
}

Bytes HpcCard::ChangeReferenceData(const Command& c) {
    if (!applicationSelected_)
        return Status(kConditions);
    const auto secret = SecretOfReference(c.p2);
    if (!secret)
        return Status(kNoReference);
    Bytes old, fresh;
    if (!SplitTwo(c.data, old, fresh))
        return Status(kBadData);
    SecretRecord& r = profile_.secrets.at(*secret);

    if (c.p1 == 0x00) {
        if (r.state != SecretState::Activated)
            return Status(kNotUsable);
        if (r.triesLeft == 0)
            return Status(kBlocked);
        // Checked before the old value is compared, so a new value of the wrong length costs no
        // try.
        if (!LengthFits(r, fresh))
            return Status(kBadData);
        if (auto failed = Check(*secret, old))
            return *failed;
        // If Check has just restored the counter, the handler has already been called once with
        // the old value; the call below reports the new one.
        r.value.assign(fresh.begin(), fresh.end());
        verified_.insert(*secret);
        Changed();
        return Status(kOk);
    }

    // P1 01: the SPIN of a new card is set and activated with the transport PIN, which is used up by it.
    if (c.p1 == 0x01) {
        if (*secret != Secret::Spin)
            return Status(kBadP1P2);
        // Activation works once: afterwards the SPIN is Activated and a second attempt ends here
        // with 6985.
        if (r.state != SecretState::NotActivated)
            return Status(kConditions);
        const auto tpin = profile_.secrets.find(Secret::Tpin);
        if (tpin == profile_.secrets.end())
            return Status(kNoReference);
        if (tpin->second.state != SecretState::Activated)
            return Status(kNotUsable);
        if (tpin->second.triesLeft == 0)
            return Status(kBlocked);
        if (!LengthFits(r, fresh))
            return Status(kBadData);
        // A wrong transport PIN counts down the TPIN's tries, not those of the SPIN.
        if (auto failed = Check(Secret::Tpin, old))
            return *failed;
        r.value.assign(fresh.begin(), fresh.end());
        r.triesLeft = r.tryLimit;
        r.state = SecretState::Activated;
        // Both records are altered before the single report below, so no kept state shows an
        // active SPIN beside an unused TPIN. The SPIN is not marked as verified; that takes a
        // VERIFY of its own.
        tpin->second.state = SecretState::Used;
        Changed();
        return Status(kOk);
    }
    return Status(kBadP1P2);
}

Bytes HpcCard::ResetRetryCounter(const Command& c) {
    if (c.p1 != 0x00)
        return Status(kBadP1P2);
    if (!applicationSelected_)
        return Status(kConditions);
    const auto secret = SecretOfReference(c.p2);
    if (!secret)
        return Status(kNoReference);
    if (*secret != Secret::Pin)
        return Status(kConditions);
    const auto puk = profile_.secrets.find(Secret::Puk);
    if (puk == profile_.secrets.end())
        return Status(kConditions);
    Bytes presented, fresh;
    if (!SplitTwo(c.data, presented, fresh))
        return Status(kBadData);
    SecretRecord& pin = profile_.secrets.at(Secret::Pin);
    if (puk->second.state != SecretState::Activated)
        return Status(kNotUsable);
    if (puk->second.triesLeft == 0)
        return Status(kBlocked);
    // An empty second part is allowed here and means that the PIN keeps its value and only its
    // counter is reset.
    if (!fresh.empty() && !LengthFits(pin, fresh))
        return Status(kBadData);
    // The PUK is what gets compared and counted down; a right one has its own counter restored by
    // Check.
    if (auto failed = Check(Secret::Puk, presented))
        return *failed;
    if (!fresh.empty())
        pin.value.assign(fresh.begin(), fresh.end());
    pin.triesLeft = pin.tryLimit;
    // The PIN has to be verified again after unblocking, even if its value stayed the same.
    verified_.erase(Secret::Pin);
    Changed();
    return Status(kOk);
}

Bytes HpcCard::ReadBinary(const Command& c) {
    if ((c.p1 & 0x80) != 0)
        return Status(kBadP1P2);
    if (!currentFile_)
        return Status(kNoCurrentEf);
    if (!c.hasLe || !c.data.empty())
        return Status(kWrongLength);
    // P1 gives the upper seven bits and P2 the lower eight, so offsets reach 7FFF.
    const std::size_t offset = static_cast<std::size_t>(c.p1) << 8 | c.p2;
    const Bytes& content = profile_.files[*currentFile_].data;
    // An offset equal to the size is already outside, so an empty file cannot be read even at
    // offset 0.
    if (offset >= content.size())
        return Status(kOffsetOutside);
    const std::size_t available = content.size() - offset;
    // With 300 bytes in the file, offset 256 and Le 00, 44 bytes remain: the T0 style answers 6C2C
    // without data and expects a repeat with Le 2C, while T1 sends the 44 bytes with 6282.
    if (c.le > available && profile_.answers == AnswerStyle::T0)
        return Status(static_cast<SW>(0x6C00 | (available >= 256 ? 0 : available)));
    const std::size_t n = std::min(c.le, available);
    Bytes data(content.begin() + static_cast<std::ptrdiff_t>(offset),
               content.begin() + static_cast<std::ptrdiff_t>(offset + n));
    return WithStatus(std::move(data), n < c.le ? kEndOfFile : kOk);
}

std::string DescribeCommand(const Bytes& command) {
    const bool carriesPin = command.size() > 5 && command[0] == 0x00 &&
                            (command[1] == 0x20 || command[1] == 0x24 || command[1] == 0x2C);
    if (!carriesPin)
        return BytesToHex(command);
    // The header and Lc stay readable. The hidden count takes in everything behind them, a
    // trailing Le included.
    return BytesToHex(Bytes(command.begin(), command.begin() + 5)) + " <" +
           std::to_string(command.size() - 5) + " bytes hidden>";
}

} // namespace kalvo::sim
