// The middleware's own PC/SC access: one context, the reader list, a reader's card, and a card connection.
#pragma once

#include "apdu_channel.h"

#include <PCSC/winscard.h>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::gclib {

struct ReaderStatus {
    bool cardPresent = false;
    Bytes atr;
    // pcsc-lite counts insertions and removals in the upper half of the event state; a new value means
    // another card, even when it has the same ATR.
    std::uint32_t eventCount = 0;
};

class PcscContext {
public:
    PcscContext() = default;
    ~PcscContext();
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;

    // The readers pcscd knows now; empty when there are none or pcscd cannot be reached.
    std::vector<std::string> Readers();
    // nullopt when the reader is not there (or pcscd is not).
    std::optional<ReaderStatus> Status(const std::string& reader);
    // A context for a connection; 0 when pcscd cannot be reached.
    SCARDCONTEXT Handle();
    void Release();

private:
    // A context of a pcscd that has since restarted answers errors for ever: it is dropped and made anew.
    void Forget(LONG rv);

    SCARDCONTEXT context_ = 0;
    bool valid_ = false;
};

// A shared connection inside a transaction, both ended by the destructor.
class CardConnection : public ApduChannel {
public:
    CardConnection(PcscContext& context, const std::string& reader);
    ~CardConnection() override;
    CardConnection(const CardConnection&) = delete;
    CardConnection& operator=(const CardConnection&) = delete;

    // 0 when connected; otherwise the PC/SC error, and every Transmit answers it.
    LONG Error() const { return error_; }
    ApduResponse Transmit(const Bytes& command) override;

private:
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    LONG error_ = SCARD_E_NO_SMARTCARD;
    bool inTransaction_ = false;
};

} // namespace kalvo::gclib
