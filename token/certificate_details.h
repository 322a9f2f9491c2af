// The certificates of the card's two tokens in full: the fields a details view shows, the DER bytes, and
// writing one to a file. Free of Qt so that the window and kalvo-cli show the same.
#pragma once

#include "certificate_report.h"
#include "token_certificate.h"
#include "token_storage.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kalvo {

// One attribute of a distinguished name, in the order the certificate writes them.
struct NameAttribute {
    std::string Oid;       // dotted decimal, "2.5.4.3"
    std::string ShortName; // "CN", "O", ...; the dotted OID when the attribute has no short name
    std::string Value;     // UTF-8 as the certificate writes it: shown only through EscapeShownText
};

struct CertificateDetails {
    TBytes Der;
    std::vector<NameAttribute> Subject;
    std::vector<NameAttribute> Issuer;
    std::string SerialNumber; // upper-case hex pairs separated by ':' ("01:A3:FF")
    WallTime NotBefore{};
    WallTime NotAfter{};
    std::vector<std::string> KeyUsage;         // Slovenian names of the bits set, in bit order
    std::vector<std::string> ExtendedKeyUsage; // Slovenian names of known purposes, dotted OIDs of the others
    std::string Sha1;                          // 40 upper-case hex digits
    std::string Sha256;                        // 64 upper-case hex digits
};

// Reads every field of one DER certificate. Throws StorageError(kInvalidCertificate).
CertificateDetails ReadCertificateDetails(const TBytes& der);

// The attributes in the certificate's order, for one line: "CN=Ana Novak, O=ORVA d.d., C=SI"; each value
// escaped (EscapeShownText), so that a newline or U+202E in a name neither starts a line nor turns one.
std::string NameText(const std::vector<NameAttribute>& name);

struct TokenCertificates {
    TokenVariant Variant = TokenVariant::Entry;
    std::string Label; // "HPC-Entry" or "HPC-Qualified"
    int Slot = -1;
    std::vector<CertificateDetails> Certificates; // in the order the token lists them
};

// The certificates of the tokens labelled "HPC-Entry" and "HPC-Qualified" through the storage the report
// opened (access.TokenStorage with EntrySlot and QualifiedSlot set); Entry first. Throws TokenError,
// TokenLimitError or StorageError.
std::vector<TokenCertificates> ReadTokenCertificates(TokenAccess& access);

// ".cer" and ".der" give DER, ".pem" gives PEM; any other extension is refused.
enum class ExportFormat : std::uint8_t { Der, Pem };
std::optional<ExportFormat> ExportFormatOf(const std::filesystem::path& file);

// The bytes written for that format (PEM: "-----BEGIN CERTIFICATE-----", base64 in 64-column lines).
std::string EncodeCertificate(const TBytes& der, ExportFormat format);

// Writes the certificate to file through a temporary file in the same folder and a rename, so that a
// failure leaves no half-written file. An existing file is replaced only when overwrite is true.
// Throws ExportError with a Slovenian text for the user.
void ExportCertificate(const TBytes& der, const std::filesystem::path& file, bool overwrite);

class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kalvo
