// Making test certificates: DER written by hand, with a fixed key and a signature no reader checks.
#include "test_certificates.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kalvo::testing {
namespace {

// An EC P-256 public key (SubjectPublicKeyInfo), made once with OpenSSL; its private half was thrown away, as
// the readers under test look at the fields, never at the signature.
constexpr std::array<std::uint8_t, 91> kPublicKey = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
    0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0x83, 0x1a, 0xdc, 0xa0, 0x8e,
    0xdb, 0x7c, 0x28, 0x4f, 0x84, 0x0c, 0x8b, 0x74, 0xf8, 0xba, 0x72, 0xf6, 0x29, 0x7f, 0xf6, 0x59,
    0xd9, 0x52, 0x97, 0xdd, 0x41, 0x5a, 0xd1, 0x2d, 0x4a, 0x77, 0xa1, 0x42, 0xb7, 0x44, 0xae, 0xb2,
    0x98, 0xab, 0x68, 0xbf, 0x9b, 0xb3, 0xda, 0x58, 0x00, 0x99, 0xfb, 0x65, 0xc9, 0x8c, 0x0f, 0xeb,
    0xfd, 0x8f, 0xef, 0x20, 0x90, 0x7a, 0xaa, 0xa3, 0x9a, 0x23, 0xc7};

// Builds an X.509 certificate as nested DER elements, from the inside out. Each helper returns a
// finished element with tag, length and content, so an outer one can measure its content and no
// length has to be filled in later. Sequence joins elements and hands them to Element; Oid, Name
// and Time make the fields, which MakeCertificate puts in the order the standard fixes and closes
// with a dummy signature. The functions share no changing state.
TBytes Element(std::uint8_t tag, const TBytes& content) {
    TBytes out{tag};
    const std::size_t n = content.size();
    // Up to 127 bytes the length is one byte; from 128 on, a first byte with the top bit set says
    // how many length bytes follow.
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        TBytes length;
        // Takes the lowest byte first and inserts it in front, which gives big-endian order
        // without leading zeros, as DER demands. A content of 300 bytes gives 01 2C, and with the
        // count before it 82 01 2C.
        for (std::size_t rest = n; rest > 0; rest >>= 8) {
            length.insert(length.begin(), static_cast<std::uint8_t>(rest & 0xFF));
        }
        out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The tag can be replaced because a SET (31) and the explicit context tags (A0, A3) enclose their
// parts in just the same way.
TBytes Sequence(const std::vector<TBytes>& parts, std::uint8_t tag = 0x30) {
    TBytes content;
    for (const TBytes& p : parts) {
        content.insert(content.end(), p.begin(), p.end());
    }
    return Element(tag, content);
}

TBytes Oid(const std::string& dotted) {
    std::vector<std::uint64_t> arcs;
    std::istringstream in(dotted);
    for (std::string arc; std::getline(in, arc, '.');) {
        // stoull throws on an arc that is empty or does not start as a number, so such a text does
        // not become a wrong OID.
        arcs.push_back(std::stoull(arc));
    }
    if (arcs.size() < 2) {
        throw std::runtime_error("bad OID " + dotted);
    }
    TBytes content;
    // DER stores the first two arcs as one number, 40 times the first plus the second: 2.5 becomes
    // 85, byte 55. The loop therefore starts at index 1.
    arcs[1] += arcs[0] * 40;
    for (std::size_t i = 1; i < arcs.size(); ++i) {
        // Base 128, highest group first, with the top bit set on all bytes but the last. 10045 is
        // 78 * 128 + 61, which gives CE 3D.
        TBytes arc{static_cast<std::uint8_t>(arcs[i] & 0x7F)};
        for (std::uint64_t rest = arcs[i] >> 7; rest > 0; rest >>= 7) {
            arc.insert(arc.begin(), static_cast<std::uint8_t>(0x80 | (rest & 0x7F)));
        }
        content.insert(content.end(), arc.begin(), arc.end());
    }
    return Element(0x06, content);
}

// UTF-8 to big-endian UTF-16, for BMPString (letters of the basic plane only).
TBytes Utf16Be(const std::string& utf8) {
    TBytes out;
    for (std::size_t i = 0; i < utf8.size();) {
        // char may be signed, and without the cast a byte above 7F would compare as negative and
        // be taken for ASCII.
        const auto c = static_cast<std::uint8_t>(utf8[i]);
        std::uint32_t code = c;
        std::size_t length = 1;
        if (c >= 0xE0) {
            code = c & 0x0Fu;
            length = 3;
        } else if (c >= 0xC0) {
            code = c & 0x1Fu;
            length = 2;
        }
        for (std::size_t k = 1; k < length; ++k) {
            // Each following byte adds six bits: C4 8D gives 4 * 64 + 13 = 269, written as 01 0D.
            // at() throws when the text ends in the middle of a letter.
            code = (code << 6) | (static_cast<std::uint8_t>(utf8.at(i + k)) & 0x3Fu);
        }
        out.push_back(static_cast<std::uint8_t>(code >> 8));
        out.push_back(static_cast<std::uint8_t>(code & 0xFF));
        i += length;
    }
    return out;
}

TBytes Name(const std::vector<NameEntry>& entries) {
    static const std::map<std::string, std::string> kOids = {
        {"CN", "2.5.4.3"}, {"C", "2.5.4.6"}, {"L", "2.5.4.7"}, {"O", "2.5.4.10"}, {"OU", "2.5.4.11"}};
    // Outer list: the RDNs in order; inner list: the attributes of one RDN. They are gathered
    // first because a SET can be closed only when all its attributes are known.
    std::vector<std::vector<TBytes>> rdns;
    for (const NameEntry& e : entries) {
        const auto oid = kOids.find(e.Field);
        const bool dotted = e.Field.find('.') != std::string::npos;
        // Past this check, oid is at the end of the map only for a dotted field, and then the
        // field itself is used as the OID.
        if (oid == kOids.end() && !dotted) {
            throw std::runtime_error("no OID for name field " + e.Field);
        }
        StringType type = e.Type;
        if (type == StringType::Default) {
            type = e.Field == "C" ? StringType::Printable : StringType::Utf8;
        }
        TBytes value;
        switch (type) {
        case StringType::Bmp:
            value = Element(0x1E, Utf16Be(e.Value));
            break;
        case StringType::Printable:
            value = Element(0x13, TBytes(e.Value.begin(), e.Value.end()));
            break;
        // Utf8 alone arrives here, as Default was resolved to a real type above.
        default:
            value = Element(0x0C, TBytes(e.Value.begin(), e.Value.end()));
            break;
        }
        const TBytes attribute = Sequence({Oid(dotted ? e.Field : oid->second), value});
        // A first entry that asks to join has no RDN before it, so it starts one of its own.
        if (e.SameRdn && !rdns.empty()) {
            rdns.back().push_back(attribute);
        } else {
            rdns.push_back({attribute});
        }
    }
    std::vector<TBytes> sets;
    for (const std::vector<TBytes>& rdn : rdns) {
        sets.push_back(Sequence(rdn, 0x31));
    }
    return Sequence(sets);
}

// UTCTime up to 2049, GeneralizedTime after, as RFC 5280 has it.
TBytes Time(WallTime time) {
    using namespace std::chrono;
    // floor rounds down for dates before 1970 as well, so the time of day left over is not
    // negative.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    const int year = static_cast<int>(date.year());
    char text[32];
    // Two-digit years stand for 1950 to 2049, so a year before 1950 needs the long form as well.
    const bool utc = year >= 1950 && year < 2050;
    // The star takes the width from the arguments: 15.03.2024 12:00:00 gives 240315120000Z, and
    // the start of 2050 gives 20500101000000Z.
    std::snprintf(text, sizeof text, "%0*d%02u%02u%02d%02d%02dZ", utc ? 2 : 4, utc ? year % 100 : year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    const std::string written(text);
    return Element(utc ? 0x17 : 0x18, TBytes(written.begin(), written.end()));
}

} // namespace

TBytes MakeCertificate(const CertificateSpec& spec) {
    // Used twice, inside the signed part and beside the signature; the standard requires the two
    // to be the same.
    const TBytes signatureAlgorithm = Sequence({Oid("1.2.840.10045.4.3.2")}); // ecdsa-with-SHA256
    // The fields are known by position and tag, not by name, so their order must stay as it is.
    std::vector<TBytes> tbs = {
        Sequence({Element(0x02, {0x02})}, 0xA0), // version 3
        Element(0x02, spec.Serial),
        signatureAlgorithm,
        Name(spec.Issuer),
        Sequence({Time(spec.NotBefore), Time(spec.NotAfter)}),
        Name(spec.Subject),
        TBytes(kPublicKey.begin(), kPublicKey.end()),
    };
    // Without extensions the whole field is left out, as the standard does not allow an empty
    // list.
    if (!spec.Extensions.empty()) {
        std::vector<TBytes> extensions;
        for (const CertificateExtension& e : spec.Extensions) {
            // The value is wrapped in an OCTET STRING as it stands, so it has to be a complete DER
            // element already, such as Utf8Value gives. No critical flag is written, which means
            // not critical.
            extensions.push_back(Sequence({Oid(e.Oid), Element(0x04, e.Value)}));
        }
        tbs.push_back(Sequence({Sequence(extensions)}, 0xA3));
    }
    // An ECDSA signature of the right shape (r = s = 1): neither reader verifies it.
    const TBytes signature = Sequence({Element(0x02, {0x01}), Element(0x02, {0x01})});
    // The first byte of a BIT STRING counts the unused bits at its end; whole bytes leave none.
    TBytes signatureBits{0x00};
    signatureBits.insert(signatureBits.end(), signature.begin(), signature.end());
    return Sequence({Sequence(tbs), signatureAlgorithm, Element(0x03, signatureBits)});
}

TBytes Utf8Value(const std::string& text) {
    TBytes bytes(text.size() + 2);
    bytes[0] = 0x0C;
    // One length byte is enough for texts up to 127 bytes, counted in UTF-8, where a letter such
    // as "č" takes two.
    bytes[1] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 2);
    return bytes;
}

CertificateExtension HolderExtension(const std::string& arc, const std::string& tail,
                                     const std::string& text) {
    // The tail brings its own leading dot: "1.2.3" and ".1.1.3" make "1.2.3.1.1.3".
    return {arc + tail, Utf8Value(text)};
}

WallTime Wall(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    // A day past the end of the month is not refused but runs on into the next: 30.02.2024 becomes
    // 01.03.2024.
    return sys_days{
               year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}} +
           hours{hour} + minutes{minute} + seconds{second};
}

} // namespace kalvo::testing
