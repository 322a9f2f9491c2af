// The binding's states: loading by path, the ten needed exports, unsupported answers, shutdown.
#include "fake_pcsc.h"
#include "pcsc_raw.h"

#include <gtest/gtest.h>

using namespace kalvo;

namespace {

// Seeds the out-parameters with recognisable values, so a wrapper that answers kUnsupportedFeature
// but still clears or writes them is caught: ctx must stay 0xABCD, size 77, h 5 and active 9. The
// made-up handles and null pointers suit only a binding with nothing loaded, so call this before a
// successful Initialize or after Shutdown.
void ExpectEverythingUnsupported(const TPCSCRaw& raw) {
    SCARDCONTEXT ctx = 0xABCD;
    EXPECT_EQ(raw.SCardEstablishContext(2, nullptr, nullptr, ctx), pcsc::kUnsupportedFeature);
    EXPECT_EQ(ctx, 0xABCDu) << "out-parameter touched";
    DWORD size = 77;
    EXPECT_EQ(raw.SCardListReaders(1, nullptr, nullptr, size), pcsc::kUnsupportedFeature);
    EXPECT_EQ(size, 77u);
    SCARDHANDLE h = 5;
    DWORD active = 9;
    EXPECT_EQ(raw.SCardConnect(1, "r", 2, 3, h, active), pcsc::kUnsupportedFeature);
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(active, 9u);
    EXPECT_EQ(raw.SCardTransmit(1, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              pcsc::kUnsupportedFeature);
    EXPECT_EQ(raw.SCardGetStatusChange(1, 0, nullptr, 0), pcsc::kUnsupportedFeature);
    EXPECT_EQ(raw.SCardReleaseContext(1), pcsc::kUnsupportedFeature);
    EXPECT_EQ(raw.SCardCancel(1), pcsc::kUnsupportedFeature);
    EXPECT_EQ(raw.SCardIsValidContext(1), pcsc::kUnsupportedFeature);
}

} // namespace

// The path names a complete library, yet nothing is bound: the constructor only keeps the name,
// and loading waits for Initialize.
TEST(PCSCRaw, UnboundAfterConstruction) {
    TPCSCRaw raw(FAKE_PCSC_PATH);
    EXPECT_FALSE(raw.Valid());
    EXPECT_EQ(raw.hWinSCard(), 0u);
    ExpectEverythingUnsupported(raw);
}

TEST(PCSCRaw, MissingLibraryStaysUnbound) {
    TPCSCRaw raw("/nonexistent/libpcsclite-missing.so.1");
    EXPECT_FALSE(raw.Initialize());
    EXPECT_FALSE(raw.Valid());
    EXPECT_EQ(raw.hWinSCard(), 0u);
    ExpectEverythingUnsupported(raw);
}

// Reset comes first because the fake's call log outlives a single test; without it the count of
// exactly one SCardEstablishContext could include earlier calls.
TEST(PCSCRaw, FullLibraryBindsAndForwards) {
    fakepcsc::Reset();
    TPCSCRaw raw(FAKE_PCSC_PATH);
    ASSERT_TRUE(raw.Initialize());
    EXPECT_TRUE(raw.Valid());
    EXPECT_NE(raw.hWinSCard(), 0u);
    SCARDCONTEXT ctx = 0;
    EXPECT_EQ(raw.SCardEstablishContext(2, nullptr, nullptr, ctx), 0u);
    EXPECT_NE(ctx, 0u);
    auto calls = fakepcsc::CallsOf("SCardEstablishContext");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a, 2u);
    // Errors pass upward unchanged.
    DWORD size = 0;
    // No reader was added after Reset, so this code comes from the library itself. An unbound
    // wrapper would answer kUnsupportedFeature instead.
    EXPECT_EQ(raw.SCardListReaders(ctx, nullptr, nullptr, size), pcsc::kNoReadersAvailable);
    EXPECT_EQ(raw.SCardIsValidContext(ctx), pcsc::kUnsupportedFeature) << "never bound";
    EXPECT_EQ(raw.SCardListCards(ctx, nullptr, nullptr, 0, nullptr, nullptr), pcsc::kUnsupportedFeature)
        << "pcsc-lite has no such export";
    EXPECT_EQ(raw.SCardReleaseContext(ctx), 0u);
}

// One missing needed export undoes the whole load: the handle returns to 0, and even functions
// this library does export answer as unsupported.
TEST(PCSCRaw, LibraryWithoutStatusIsNotValid) {
    TPCSCRaw raw(FAKE_PCSC_NO_STATUS_PATH);
    EXPECT_FALSE(raw.Initialize());
    EXPECT_FALSE(raw.Valid());
    EXPECT_EQ(raw.hWinSCard(), 0u);
    ExpectEverythingUnsupported(raw);
}

// SCardGetStatusChange is optional, unlike the export missing above: Initialize succeeds, contexts
// work, and only the watching call is refused.
TEST(PCSCRaw, LibraryWithoutGetStatusChangeIsValidButCannotWatch) {
    TPCSCRaw raw(FAKE_PCSC_NO_STATUSCHANGE_PATH);
    ASSERT_TRUE(raw.Initialize());
    SCARD_READERSTATE st{};
    SCARDCONTEXT ctx = 0;
    EXPECT_EQ(raw.SCardEstablishContext(2, nullptr, nullptr, ctx), 0u);
    EXPECT_EQ(raw.SCardGetStatusChange(ctx, 0, &st, 1), pcsc::kUnsupportedFeature);
    raw.SCardReleaseContext(ctx);
}

// Shutdown returns true only when it had a bound library to let go, so both the never-bound object
// and the second call give false.
TEST(PCSCRaw, ShutdownOnlyOnce) {
    TPCSCRaw unbound(FAKE_PCSC_PATH);
    EXPECT_FALSE(unbound.Shutdown());

    TPCSCRaw raw(FAKE_PCSC_PATH);
    ASSERT_TRUE(raw.Initialize());
    EXPECT_TRUE(raw.Shutdown());
    EXPECT_FALSE(raw.Valid());
    EXPECT_EQ(raw.hWinSCard(), 0u);
    EXPECT_FALSE(raw.Shutdown());
    ExpectEverythingUnsupported(raw);
    // It can be bound again.
    EXPECT_TRUE(raw.Initialize());
}
