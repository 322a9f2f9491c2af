// What Windows' PC/SC interface fixes for the binding: the library's name, the wide record it binds with the
// wide export, and the control-code formula. The fake is built with the same winscard.h, so a slip shows in
// the other tests as well; these say which layout is meant.
#include "pcsc_raw.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <type_traits>

using namespace kalvo;

TEST(PCSCPlatform, DefaultNameIsWinscard) {
    TPCSCRaw raw;
    EXPECT_EQ(raw.LibraryName(), "winscard.dll");
}

TEST(PCSCPlatform, ControlCodesFollowWindows) {
    EXPECT_EQ(TPCSCRaw::SCardCTLCode(0), 0x00310000u);
    EXPECT_EQ(TPCSCRaw::SCardCTLCode(0x801), 0x00312004u);
    EXPECT_EQ(TPCSCRaw::SCardCTLCode(3400), 0x00313520u);
}

TEST(PCSCPlatform, RecordLayoutsAreWindowsOwn) {
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(SCARDCONTEXT), sizeof(void*));
    EXPECT_EQ(sizeof(SCARDHANDLE), sizeof(void*));
    // The wide record, as SCardGetStatusChangeW reads it on 64-bit Windows.
    EXPECT_TRUE((std::is_same_v<TPCSCWireReaderState, SCARD_READERSTATEW>));
    EXPECT_EQ(sizeof(SCARD_READERSTATEW), 64u);
    EXPECT_EQ(offsetof(SCARD_READERSTATEW, pvUserData), 8u);
    EXPECT_EQ(offsetof(SCARD_READERSTATEW, dwCurrentState), 16u);
    EXPECT_EQ(offsetof(SCARD_READERSTATEW, dwEventState), 20u);
    EXPECT_EQ(offsetof(SCARD_READERSTATEW, cbAtr), 24u);
    EXPECT_EQ(offsetof(SCARD_READERSTATEW, rgbAtr), 28u);
    EXPECT_EQ(sizeof(SCARD_READERSTATEW::rgbAtr), 36u);
    // The program's own record is the 8-bit twin with the same layout, its names UTF-8.
    EXPECT_EQ(sizeof(SCARD_READERSTATE), sizeof(SCARD_READERSTATEW));
    EXPECT_TRUE((std::is_same_v<decltype(SCARD_READERSTATE::szReader), LPCSTR>));
    EXPECT_EQ(sizeof(SCARD_IO_REQUEST), 8u);
}
