// What pcsc-lite fixes for the binding on Linux: the library's name, its record layouts and its control
// codes.
#include "pcsc_raw.h"

#include <cstddef>
#include <gtest/gtest.h>

using namespace kalvo;

TEST(PCSCPlatform, DefaultNameIsPcscLite) {
    TPCSCRaw raw;
    EXPECT_EQ(raw.LibraryName(), "libpcsclite.so.1");
}

TEST(PCSCPlatform, ControlCodesFollowPcscLite) {
    EXPECT_EQ(TPCSCRaw::SCardCTLCode(0), 0x42000000u);
    EXPECT_EQ(TPCSCRaw::SCardCTLCode(0x801), 0x42000801u);
    EXPECT_EQ(TPCSCRaw::SCardCTLCode(3400), 0x42000D48u); // pcsc-lite's CM_IOCTL_GET_FEATURE_REQUEST
}

// pcsc-lite's own declarations on 64-bit Linux, never Windows' (8-byte DWORD, 33-byte ATR).
TEST(PCSCPlatform, RecordLayoutsArePcscLites) {
    EXPECT_EQ(sizeof(DWORD), 8u);
    EXPECT_EQ(sizeof(SCARD_READERSTATE), 80u);
    EXPECT_EQ(offsetof(SCARD_READERSTATE, dwCurrentState), 16u);
    EXPECT_EQ(offsetof(SCARD_READERSTATE, dwEventState), 24u);
    EXPECT_EQ(offsetof(SCARD_READERSTATE, cbAtr), 32u);
    EXPECT_EQ(offsetof(SCARD_READERSTATE, rgbAtr), 40u);
    EXPECT_EQ(sizeof(SCARD_READERSTATE::rgbAtr), 33u);
    EXPECT_EQ(sizeof(SCARD_IO_REQUEST), 16u);
}
