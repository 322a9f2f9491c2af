// Reading the report's certificate fields with Crypt32 (Windows).
#include "crypt32_certificate.h"
#include "token_certificate.h"
#include "token_error.h"
#include "wide_text_win32.h"

#include <cstring>
#include <memory>
#include <string_view>

namespace kalvo {
namespace {

using namespace crypt32;

// The size of the outer DER element, so that trailing bytes are refused as OpenSSL's reader refuses them;
// zero when the header is not a definite length that fits.
std::size_t OuterElementSize(const TBytes& der) {
    // 0x30 is the DER tag of a SEQUENCE, the outer element of every X.509 certificate.
    if (der.size() < 2 || der[0] != 0x30) {
        return 0;
    }
    const std::uint8_t first = der[1];
    // Short form: the byte is the content length itself, so 30 05 gives 2 + 5 = 7.
    if (first < 0x80) {
        return 2 + std::size_t{first};
    }
    const std::size_t count = first & 0x7F;
    // Count 0 is the indefinite form, which DER forbids. The size check keeps the loop below
    // within the buffer.
    if (count == 0 || count > 4 || der.size() < 2 + count) {
        return 0;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The length bytes are big-endian: 30 82 01 0A has count 2 and length 266, so the element
        // takes 2 + 2 + 266 = 270 bytes.
        length = (length << 8) | der[2 + i];
    }
    return 2 + count + length;
}

// The last attribute of the type counts.
std::string NameAttribute(const CERT_NAME_INFO& name, const char* oid) {
    const CERT_RDN_ATTR* found = nullptr;
    for (DWORD r = 0; r < name.cRDN; ++r) {
        const CERT_RDN& rdn = name.rgRDN[r];
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            if (std::strcmp(rdn.rgRDNAttr[a].pszObjId, oid) == 0) {
                found = &rdn.rgRDNAttr[a];
            }
        }
    }
    // A missing attribute gives an empty string, not an error.
    if (found == nullptr) {
        return {};
    }
    const auto* text = reinterpret_cast<const wchar_t*>(found->Value.pbData);
    return text == nullptr ? std::string() : Utf8FromWide(std::wstring_view(text));
}

// FileTimeToSystemTime applies no time zone, so the result stays in UTC as the certificate has it.
// Milliseconds are dropped.
WallTime AsWritten(const FILETIME& time) {
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st)) {
        Invalid();
    }
    using namespace std::chrono;
    const year_month_day date{year{st.wYear}, month{st.wMonth}, day{st.wDay}};
    return sys_days{date} + hours{st.wHour} + minutes{st.wMinute} + seconds{st.wSecond};
}

} // namespace

TokenCertificate ParseTokenCertificate(TBytes der) {
    // For any non-empty input, the 0 of an unusable header can never equal the size, so one
    // comparison refuses bad headers, truncated data and trailing bytes.
    if (OuterElementSize(der) != der.size()) {
        Invalid();
    }
    const CertificateContext context = CreateContext(der);
    const CERT_INFO& info = *context->pCertInfo;
    TokenCertificate cert;
    // The decoded names are kept in variables because NameAttribute reads through pointers into
    // them.
    const auto subject = DecodeName(info.Subject);
    const auto issuer = DecodeName(info.Issuer);
    cert.SubjectCommonName = NameAttribute(*subject, szOID_COMMON_NAME);
    cert.IssuerCommonName = NameAttribute(*issuer, szOID_COMMON_NAME);
    cert.IssuerOrganization = NameAttribute(*issuer, szOID_ORGANIZATION_NAME);
    cert.IssuerCountry = NameAttribute(*issuer, szOID_COUNTRY_NAME);
    cert.NotBefore = AsWritten(info.NotBefore);
    cert.NotAfter = AsWritten(info.NotAfter);
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION& ext = info.rgExtension[i];
        // The bytes are copied, since the extension's pointers belong to the context, which ends
        // with this function.
        cert.Extensions.push_back(
            {ext.pszObjId, TBytes(ext.Value.pbData, ext.Value.pbData + ext.Value.cbData)});
    }
    // Moved only at the end, because CreateContext above still reads der.
    cert.Value = std::move(der);
    return cert;
}

} // namespace kalvo
