// Fingerprint text helpers shared by every trust store.
#include "trust_store.h"

namespace mirtan {

// Converts SHA-1 fingerprints between text and the 20 raw bytes that TrustStore::Contains takes.
std::optional<QByteArray> ParseFingerprint(const QString& text) {
    QByteArray hex;
    for (const QChar c : text) {
        if (c == u' ' || c == u':' || c == u'-' || c == u'\t') {
            continue;
        }
        const bool digit = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!digit) {
            return std::nullopt;
        }
        hex.append(static_cast<char>(c.unicode()));
    }
    // Checked before decoding because fromHex accepts other lengths: 38 digits would give 19
    // bytes, which can match no SHA-1.
    if (hex.size() != 40) {
        return std::nullopt;
    }
    return QByteArray::fromHex(hex);
}

QString FingerprintText(QByteArrayView sha1) {
    return QString::fromLatin1(sha1.toByteArray().toHex()).toUpper();
}

} // namespace mirtan
