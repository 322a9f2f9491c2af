// Fingerprints as the certificate list writes them and as the log shows them.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace mirtan {

// The 20 bytes of a SHA-1 fingerprint: 40 hexadecimal digits in either case, either together or in
// groups of two or of four digits parted by one blank, ':' or '-' (the same one throughout); nullopt
// for anything else, surrounding blanks included.
// "0a:1B:...", "0A1B 2C3D ..." and "0A1B2C..." give the same bytes.
std::optional<QByteArray> ParseFingerprint(const QString& text);

// Upper-case hexadecimal without separators, as the log and messages show fingerprints.
QString FingerprintText(QByteArrayView sha1);

// The bytes of a QByteArray as the trust store takes them.
inline std::span<const std::uint8_t> StoreBytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

} // namespace mirtan
