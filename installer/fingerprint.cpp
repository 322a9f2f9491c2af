// Fingerprint spellings of the certificate list and of the log.
#include "fingerprint.h"

namespace mirtan {

std::optional<QByteArray> ParseFingerprint(const QString& text) {
    constexpr qsizetype kDigits = 40;
    // Without separators, or in even groups of two or four digits with one separator throughout: the
    // spellings certificate viewers print. Anything looser would let a typo or a different hash pass.
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    qsizetype group = 0;
    if (text.size() == kDigits) {
        group = kDigits;
    } else if (text.size() == kDigits + kDigits / 2 - 1) {
        group = 2;
    } else if (text.size() == kDigits + kDigits / 4 - 1) {
        group = 4;
    } else {
        return std::nullopt;
    }
    const QChar separator = group < kDigits ? text.at(group) : QChar();
    if (group < kDigits && separator != u' ' && separator != u':' && separator != u'-') {
        return std::nullopt;
    }
    QByteArray hex;
    hex.reserve(kDigits);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((i + 1) % (group + 1) == 0) {
            if (c != separator) {
                return std::nullopt;
            }
        } else if (isHex(c)) {
            hex.append(static_cast<char>(c.unicode()));
        } else {
            return std::nullopt;
        }
    }
    return QByteArray::fromHex(hex);
}

QString FingerprintText(QByteArrayView sha1) {
    return QString::fromLatin1(sha1.toByteArray().toHex()).toUpper();
}

} // namespace mirtan
