// The trusted-root store as Mirtan sees it: look a certificate up by SHA-1, import one with CA trust.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

namespace mirtan {

// Any failure of a store; what() is the text shown after "Izjema : ".
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 20 bytes of a SHA-1 fingerprint: 40 hexadecimal digits in either case, either together or in
// groups of two or of four digits parted by one blank, ':' or '-' (the same one throughout); nullopt
// for anything else, surrounding blanks included.
// "0a:1B:...", "0A1B 2C3D ..." and "0A1B2C..." give the same bytes.
std::optional<QByteArray> ParseFingerprint(const QString& text);

// Upper-case hexadecimal without separators, as the log and messages show fingerprints.
QString FingerprintText(QByteArrayView sha1);

class TrustStore {
public:
    virtual ~TrustStore() = default;

    // Opens the store when it is not open yet and takes a fresh index of its certificates, so that
    // each run sees what other programs changed since. Throws StoreError.
    virtual void Open() = 0;
    // True when the store holds a trusted CA certificate with this SHA-1; a value that is not 20
    // bytes long is never held. Throws StoreError when the store is not open.
    virtual bool Contains(QByteArrayView sha1) const = 0;
    // Adds the DER certificate as a trusted root. Throws StoreError.
    virtual void Import(const QByteArray& der) = 0;
};

} // namespace mirtan
