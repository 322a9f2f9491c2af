// Test certificates made at test time with a small DER writer of their own, so that the same certificates
// reach OpenSSL on Linux and Crypt32 on Windows: chosen names, dates and holder extensions.
#pragma once

#include "token_certificate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalvo::testing {

// The ASN.1 string type of a name value. Default: PrintableString for "C", UTF8String for the rest, as
// OpenSSL writes a name given in UTF-8.
enum class StringType : std::uint8_t { Default, Utf8, Printable, Bmp };

struct NameEntry {
    std::string Field; // "CN", "O", "C", "L", "OU", or a dotted OID
    std::string Value; // UTF-8
    StringType Type = StringType::Default;
    bool SameRdn = false; // joins the previous entry's RDN: a multi-valued RDN
};

struct CertificateSpec {
    std::vector<NameEntry> Subject{{"CN", "Test Holder"}};
    std::vector<NameEntry> Issuer{{"CN", "Test CA"}, {"O", "ORVA"}, {"C", "SI"}};
    TBytes Serial{0x12, 0x67}; // the content octets of the INTEGER, as written
    WallTime NotBefore{};
    WallTime NotAfter{};
    std::vector<CertificateExtension> Extensions; // OID and the extnValue content octets
};

TBytes MakeCertificate(const CertificateSpec& spec);

// A DER UTF8String (tag 0C) with a short-form length: "ABC" -> 0C 03 41 42 43.
TBytes Utf8Value(const std::string& text);

// The holder extension with that tail under the arc: HolderExtension(arc, ".1.1.3", "Novak").
CertificateExtension HolderExtension(const std::string& arc, const std::string& tail,
                                     const std::string& text);

// A wall-clock value: Wall(2024, 3, 15, 12) is 15.03.2024 12:00:00.
WallTime Wall(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0);

} // namespace kalvo::testing
