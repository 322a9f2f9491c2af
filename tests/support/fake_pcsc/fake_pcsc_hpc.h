// The version-6 health-professional card as the fake PC/SC library gives it: its application's SELECT and
// its four PIN records.
#pragma once

#include "fake_pcsc.h"

#include <array>
#include <cstddef>
#include <string>

namespace fakepcsc {

inline constexpr const char* kSelect6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";

// The four PIN records (PIN, PUK, SPIN, TPIN) as the version-6 card in the reader gives them over T=0, each
// with its tries and state byte; by default a new card's: three tries each, the SPIN not activated.
inline void ScriptPinRecords(const std::string& reader,
                             std::array<const char*, 4> tries = {"03", "03", "03", "03"},
                             std::array<const char*, 4> states = {"00", "00", "01", "00"}) {
    const char* keyRefs[] = {"11", "81", "82", "83"};
    for (std::size_t i = 0; i < 4; ++i) {
        ExpectApdu(reader, kSelect6, "90 00");
        ExpectApdu(reader,
                   std::string("00 CB 00 FF 10 A0 0E 83 01 ") + keyRefs[i] +
                       " 8C 80 DF 21 80 DF 27 80 DF 28 80",
                   "61 07");
        ExpectApdu(reader, "00 C0 00 00 07",
                   std::string("DF 21 04 ") + tries[i] + " 00 " + states[i] + " 00 90 00");
    }
}

} // namespace fakepcsc
