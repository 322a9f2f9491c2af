// The certificate details and their export: what both platforms share. The platform's X.509 reader and
// file calls are behind x509_details.h.
#include "certificate_details.h"

#include "escape_text.h"
#include "token_error.h"
#include "x509_details.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kalvo {
namespace {

// Reads the certificates of the card's tokens into fields that can be shown, and writes single
// certificates to a file. ReadTokenCertificates takes the slot positions already stored in the
// TokenAccess; ReadToken opens one session per token and passes each DER value to
// ReadCertificateDetails, which joins the dates of the report's parser with the fields of the
// platform's reader. Export is a separate path that needs no token: ExportCertificate checks the
// name, the extension and the folder, and only then encodes the bytes and hands them to
// WriteFileThroughRename. The storage must be open before certificates are read.
struct OidName {
    std::string_view Oid;
    std::string_view Name;
};

// OpenSSL's short names, so that Crypt32 on Windows shows the same ones.
constexpr std::array<OidName, 19> kAttributeNames{{
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.9", "street"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "title"},
    {"2.5.4.42", "GN"},
    {"2.5.4.43", "initials"},
    {"2.5.4.44", "generationQualifier"},
    {"2.5.4.46", "dnQualifier"},
    {"2.5.4.65", "pseudonym"},
    {"2.5.4.97", "organizationIdentifier"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
    {"0.9.2342.19200300.100.1.1", "UID"},
    {"0.9.2342.19200300.100.1.25", "DC"},
}};

// In the bit order of the KeyUsage BIT STRING.
constexpr std::array<std::string_view, 9> kKeyUsageNames{
    "digitalni podpis",
    "nezatajljivost",
    "šifriranje ključev",
    "šifriranje podatkov",
    "dogovor o ključu",
    "podpisovanje potrdil",
    "podpisovanje seznamov preklicanih potrdil",
    "samo šifriranje",
    "samo dešifriranje",
};

// Entries are found by OID, so their order does not matter here, unlike that of kKeyUsageNames,
// whose positions are the bit numbers.
constexpr std::array<OidName, 7> kPurposeNames{{
    {"1.3.6.1.5.5.7.3.2", "overjanje odjemalca"},
    {"1.3.6.1.5.5.7.3.1", "overjanje strežnika"},
    {"1.3.6.1.5.5.7.3.4", "zaščita e-pošte"},
    {"1.3.6.1.5.5.7.3.3", "podpisovanje kode"},
    {"1.3.6.1.5.5.7.3.8", "časovno žigosanje"},
    {"1.3.6.1.5.5.7.3.9", "OCSP podpisovanje"},
    {"1.3.6.1.4.1.311.20.2.2", "prijava s pametno kartico"},
}};

template <std::size_t N> std::string Lookup(const std::array<OidName, N>& table, const std::string& oid) {
    const auto found =
        std::find_if(table.begin(), table.end(), [&oid](const OidName& e) { return e.Oid == oid; });
    return found != table.end() ? std::string(found->Name) : oid;
}

constexpr std::size_t kPemColumns = 64;

// A name a user typed or a dialog returned, refused when it is no ordinary file name: as the installer's rule
// has it, also no drive letter or colon, which on Windows would name a stream of another file.
bool IsPlainFileName(const std::filesystem::path& name) {
    const std::string text = PathText(name);
    if (text.empty() || text == "." || text == "..") {
        return false;
    }
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC5 is negative and would count as less than
        // 0x20; without the cast every name with a letter like "š" would be refused.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':';
    });
}

// Closes the token session on every path, so that the report's next run starts as it always does.
class SessionScope {
public:
    explicit SessionScope(TokenAccess& access) : access_(access) {}
    // A copy would close the same session a second time.
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;
    ~SessionScope() { access_.CloseTokenSession(); }

private:
    TokenAccess& access_;
};

// One certificate that cannot be read ends the whole token: the exception passes through, no
// partial list is returned, and scope still closes the session.
TokenCertificates ReadToken(TokenAccess& access, int slot, TokenVariant variant, std::string_view label) {
    TokenCertificates token;
    token.Variant = variant;
    token.Label = std::string(label);
    token.Slot = slot;
    Pkcs11Storage& storage = *access.TokenStorage;
    access.OpenTokenSession(slot, true);
    // Made only after the session was opened, so a failed opening is not followed by a close from
    // here.
    const SessionScope scope(access);
    for (int i = 0; i < storage.CertificateCount(); ++i) {
        token.Certificates.push_back(ReadCertificateDetails(storage.Certificate(i).Value));
    }
    return token;
}

} // namespace

std::string NameAttributeShortName(const std::string& oid) {
    return Lookup(kAttributeNames, oid);
}

// The index in bits is the index in kKeyUsageNames: with bits 0 and 5 set the result is "digitalni
// podpis", "podpisovanje potrdil". No bit set gives an empty list.
std::vector<std::string> KeyUsageNames(const std::array<bool, 9>& bits) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) {
            names.emplace_back(kKeyUsageNames[i]);
        }
    }
    return names;
}

std::string ExtendedKeyUsageName(const std::string& oid) {
    return Lookup(kPurposeNames, oid);
}

// The separator goes between pairs only, and '\0' means none: the bytes 01 A3 FF give "01:A3:FF"
// with ':' and "01A3FF" with '\0'.
std::string HexPairs(const std::uint8_t* bytes, std::size_t size, char separator) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0 && separator != '\0') {
            text.push_back(separator);
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// Goes through u8string so that the text is UTF-8 on both platforms; path.string() on Windows
// would use the system's narrow encoding. The byte-wise copy is needed because char8_t strings do
// not convert to std::string.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

CertificateDetails ReadCertificateDetails(const TBytes& der) {
    // The report's reader checks the whole encoding and reads the dates the report shows, so the details
    // never disagree with the memo about them.
    const TokenCertificate parsed = ParseTokenCertificate(der);
    CertificateDetails details;
    details.NotBefore = parsed.NotBefore;
    details.NotAfter = parsed.NotAfter;
    ReadPlatformDetails(der, details);
    details.Der = der;
    return details;
}

std::string NameText(const std::vector<NameAttribute>& name) {
    std::string text;
    for (const NameAttribute& attribute : name) {
        if (!text.empty()) {
            text += ", ";
        }
        text += attribute.ShortName + "=" + EscapeShownText(attribute.Value);
    }
    return text;
}

// Works on the slots the last report run left in access; a slot of -1 is skipped, so the result
// can hold two tokens, one or none. ReadToken closes the Entry token's session before the
// Qualified token's is opened.
std::vector<TokenCertificates> ReadTokenCertificates(TokenAccess& access) {
    if (!access.TokenStorage || !access.TokenStorage->Opened()) {
        throw StorageError(std::string(kStorageNotOpened));
    }
    std::vector<TokenCertificates> tokens;
    if (access.EntrySlot >= 0) {
        tokens.push_back(ReadToken(access, access.EntrySlot, TokenVariant::Entry, kEntryLabel));
    }
    if (access.QualifiedSlot >= 0) {
        tokens.push_back(ReadToken(access, access.QualifiedSlot, TokenVariant::Qualified, kQualifiedLabel));
    }
    return tokens;
}

// Only the last extension counts, in any letter case: "ana.CER" is DER, while "ana.pem.txt" is
// refused. A file named just ".pem" is refused too, since std::filesystem sees no extension in it.
std::optional<ExportFormat> ExportFormatOf(const std::filesystem::path& file) {
    std::string extension = PathText(file.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (extension == ".cer" || extension == ".der") {
        return ExportFormat::Der;
    }
    if (extension == ".pem") {
        return ExportFormat::Pem;
    }
    return std::nullopt;
}

std::string EncodeCertificate(const TBytes& der, ExportFormat format) {
    if (format == ExportFormat::Der) {
        return std::string(der.begin(), der.end());
    }
    const std::string base64 = EncodeBase64(der);
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // append stops at the end of the text, so the last line may be shorter: 100 base64 characters
    // give lines of 64 and 36, and 128 give two full lines with no empty one after them.
    for (std::size_t i = 0; i < base64.size(); i += kPemColumns) {
        pem.append(base64, i, kPemColumns);
        pem.push_back('\n');
    }
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

// All checks come before the first write, so a refused name, extension or folder leaves the disk
// untouched. Whether the file already exists is not checked here; overwrite is passed on to
// WriteFileThroughRename, which decides it while placing the file.
void ExportCertificate(const TBytes& der, const std::filesystem::path& file, bool overwrite) {
    if (!file.has_filename() || !IsPlainFileName(file.filename())) {
        throw ExportError(std::string(kNotPlainName) + PathText(file));
    }
    const std::optional<ExportFormat> format = ExportFormatOf(file);
    if (!format) {
        throw ExportError(std::string(kUnsupportedExtension) + PathText(file.filename()));
    }
    // A bare name such as "ana.pem" has an empty parent path, which is_directory would not accept;
    // "." stands for the current folder.
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::error_code error;
    // With the error_code overload a folder that is missing or cannot be examined gives false
    // instead of a filesystem_error, so the user gets the ExportError text.
    if (!std::filesystem::is_directory(folder, error)) {
        throw ExportError(std::string(kFolderMissing) + PathText(folder));
    }
    WriteFileThroughRename(file, EncodeCertificate(der, *format), overwrite);
}

} // namespace kalvo
