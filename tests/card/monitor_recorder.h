// The reader manager's notifications written into one log, as the tests' main thread receives them:
// "found:R", "gone:R", "inserted:R:ATR", "removed:R", "error:R". The card-state notification is left to each
// test, which records what it needs of the reader's state.
#pragma once

#include "hex.h"
#include "pcsc.h"

#include <string>
#include <vector>

namespace kalvo {

inline void RecordMonitorEvents(TPCSC& pcsc, std::vector<std::string>& log) {
    pcsc.SetOnReaderFound([&log](TPCSC&, const std::string& n) { log.push_back("found:" + n); });
    pcsc.SetOnReaderRemoved([&log](TPCSC&, const std::string& n) { log.push_back("gone:" + n); });
    pcsc.SetOnCardInserted([&log](TPCSC&, const std::string& n, const TBytes& atr) {
        log.push_back("inserted:" + n + ":" + BytesToHex(atr));
    });
    pcsc.SetOnCardRemoved([&log](TPCSC&, const std::string& n) { log.push_back("removed:" + n); });
    pcsc.SetOnCardError([&log](TPCSC&, const std::string& n) { log.push_back("error:" + n); });
}

} // namespace kalvo
