// What the platform's X.509 and file code gives the certificate details (x509_details_openssl.cpp with
// export_file_posix.cpp on Linux, x509_details_crypt32.cpp with export_file_win32.cpp on Windows), and the
// tables both read from (certificate_details.cpp), so that the two platforms show the same words.
#pragma once

#include "certificate_details.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {

// The platform's part of ReadCertificateDetails: names, serial number, key usage, extended key usage and
// fingerprints. The dates and the DER are filled by the caller. Throws StorageError(kInvalidCertificate).
void ReadPlatformDetails(const TBytes& der, CertificateDetails& details);

// Base64 in one line, no line breaks: {0x30, 0x82} -> "MII=".
std::string EncodeBase64(const TBytes& bytes);

// Writes bytes to file through a new temporary file in the same folder that is renamed into place; with
// overwrite false an existing file is never replaced, also when it appears while writing. The temporary
// file is gone on every path. Throws ExportError.
void WriteFileThroughRename(const std::filesystem::path& file, std::string_view bytes, bool overwrite);

// "CN" for "2.5.4.3", as OpenSSL spells it; the OID itself for attributes outside the table.
std::string NameAttributeShortName(const std::string& oid);
// The Slovenian names of the key usage bits set; bit 0 is digitalSignature, as RFC 5280 numbers them.
std::vector<std::string> KeyUsageNames(const std::array<bool, 9>& bits);
// The Slovenian name of a known purpose, otherwise the OID.
std::string ExtendedKeyUsageName(const std::string& oid);
// "01:A3:FF" of {0x01, 0xA3, 0xFF}; separator '\0' gives "01A3FF".
std::string HexPairs(const std::uint8_t* bytes, std::size_t size, char separator);
// A path as UTF-8 for a message, on Windows too.
std::string PathText(const std::filesystem::path& path);

// Error texts of the export, each followed by the file or folder it names.
inline constexpr std::string_view kFileExists = "Datoteka že obstaja: ";
inline constexpr std::string_view kFolderMissing = "Mapa ne obstaja: ";
inline constexpr std::string_view kCannotWrite = "Potrdila ni mogoče zapisati v datoteko ";
inline constexpr std::string_view kUnsupportedExtension =
    "Potrdilo se shrani le v datoteko s končnico .cer, .der ali .pem: ";
inline constexpr std::string_view kNotPlainName = "Neveljavno ime datoteke: ";

} // namespace kalvo
