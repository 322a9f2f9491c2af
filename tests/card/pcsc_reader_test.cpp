// The reader against the fake PC/SC library: connection rules, exchange edge cases, polling, reader details.
#include "fake_pcsc.h"
#include "pcsc_reader.h"

#include <gtest/gtest.h>
#include <memory>

using namespace kalvo;

namespace {

constexpr const char* kReader = "Fake Reader 00 00";
constexpr const char* kAtr = "3B7F96000080318065B085040120F20002829000";

// Members are destroyed in reverse order of declaration, so the reader goes first and releases its
// context while the binding is still loaded. Keep raw declared above reader.
class ReaderTest : public testing::Test {
protected:
    // The order matters. The fake is emptied before anything uses it, and the binding must be
    // loaded before the reader is built, because the constructor establishes a context at once.
    // ClearCalls comes last, so the calls made here don't shift the at(0) and size checks in the
    // tests.
    void SetUp() override {
        fakepcsc::Reset();
        fakepcsc::AddReader(kReader);
        ASSERT_TRUE(raw.Initialize());
        reader = std::make_unique<TPCSCReader>(kReader, raw);
        reader->SetOnCardStateChanged([this](TPCSCReader& r) { notified.push_back(r.CardState()); });
        fakepcsc::ClearCalls();
    }
    // Runs while the reader still exists, and fails a test whose own checks passed if the fake
    // recorded something unexpected.
    void TearDown() override { EXPECT_TRUE(fakepcsc::Unexpected().empty()); }

    TPCSCRaw raw{FAKE_PCSC_PATH};
    std::unique_ptr<TPCSCReader> reader;
    // The state read inside each notification, in order. Comparing the whole vector checks the
    // number of notifications as well as their values, and the same state may rightly appear twice
    // in a row.
    std::vector<TCardState> notified;
};

} // namespace

// The forced failure applies to one call only, so the system scope fails and the retry with the
// user scope succeeds. ClearCalls empties the log but leaves the forced result in place. A new
// reader has not looked at its card yet, hence csUnknown.
TEST_F(ReaderTest, CreationEstablishesSystemScopeThenUserScope) {
    fakepcsc::ForceResult("SCardEstablishContext", static_cast<LONG>(pcsc::kNoService), 1);
    fakepcsc::ClearCalls();
    TPCSCReader second(kReader, raw);
    auto calls = fakepcsc::CallsOf("SCardEstablishContext");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].a, pcsc::kScopeSystem);
    EXPECT_EQ(calls[1].a, pcsc::kScopeUser);
    EXPECT_NE(second.DeviceContext(), 0u);
    EXPECT_EQ(second.CardState(), TCardState::csUnknown);
    EXPECT_EQ(second.DisplayName(), kReader);
    EXPECT_FALSE(second.Connected());
}

TEST_F(ReaderTest, DestructionReleasesItsContext) {
    const auto before = fakepcsc::LiveContexts();
    reader.reset();
    EXPECT_EQ(fakepcsc::LiveContexts(), before - 1);
}

// The second Connect asks for another share mode, yet returns 0 without reaching PC/SC, and the
// handle, protocol and shared mode of the first stay in force. A caller that really needs the
// other mode must disconnect first.
TEST_F(ReaderTest, ConnectTwiceKeepsTheFirstConnection) {
    fakepcsc::InsertCard(kReader, kAtr);
    fakepcsc::SetProtocol(kReader, SCARD_PROTOCOL_T1);
    ASSERT_EQ(reader->Connect(pcsc::kShareShared), 0u);
    const auto handle = reader->CardHandle();
    EXPECT_EQ(reader->Protocol(), TPcscProtocol::prT1);
    EXPECT_EQ(reader->Connect(pcsc::kShareDirect), 0u);
    EXPECT_EQ(reader->CardHandle(), handle);
    EXPECT_EQ(reader->Protocol(), TPcscProtocol::prT1);
    auto calls = fakepcsc::CallsOf("SCardConnect");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a, pcsc::kShareShared);
    EXPECT_EQ(calls[0].b, static_cast<std::uint64_t>(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
}

// With the raw protocol there is no T=0 or T=1 framing to send an APDU with, so TransmitSW refuses
// before any library call. It still clears its outputs: the seeded {1, 2, 3} and 0x1234 become
// empty and 0, so old data can't pass for a response.
TEST_F(ReaderTest, DirectModeGivesRawAndRefusesApdus) {
    ASSERT_EQ(reader->Connect(pcsc::kShareDirect), 0u); // no card needed
    EXPECT_EQ(reader->Protocol(), TPcscProtocol::prRaw);
    EXPECT_EQ(fakepcsc::CallsOf("SCardConnect").at(0).b, 0u) << "direct mode prefers no protocol";
    TBytes out{1, 2, 3};
    std::uint16_t sw = 0x1234;
    EXPECT_EQ(reader->TransmitSW({0x00, 0xA4}, out, sw), pcsc::kInvalidParameter);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(sw, 0);
    EXPECT_TRUE(fakepcsc::CallsOf("SCardTransmit").empty());
}

// The fake reader holds no card here, so a shared connection fails. The protocol must read prNC
// afterwards, not a leftover value.
TEST_F(ReaderTest, FailedConnectLeavesItDisconnected) {
    EXPECT_EQ(reader->Connect(pcsc::kShareShared), static_cast<TPCSCResult>(SCARD_E_NO_SMARTCARD));
    EXPECT_FALSE(reader->Connected());
    EXPECT_EQ(reader->Protocol(), TPcscProtocol::prNC);
}

// A handle PC/SC rejects is of no further use, so the reader drops it whatever the result and
// passes the error up. The second Disconnect therefore finds nothing open and returns 0 by itself.
TEST_F(ReaderTest, DisconnectForgetsTheHandleEvenOnError) {
    fakepcsc::InsertCard(kReader, kAtr);
    ASSERT_EQ(reader->Connect(pcsc::kShareShared), 0u);
    fakepcsc::ForceResult("SCardDisconnect", SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(reader->Disconnect(pcsc::kLeaveCard), static_cast<TPCSCResult>(SCARD_E_INVALID_HANDLE));
    EXPECT_FALSE(reader->Connected());
    EXPECT_EQ(reader->Protocol(), TPcscProtocol::prNC);
    fakepcsc::ClearCalls();
    EXPECT_EQ(reader->Disconnect(pcsc::kLeaveCard), 0u);
    EXPECT_TRUE(fakepcsc::CallsOf("SCardDisconnect").empty()) << "not connected: no PC/SC call";
}

// True asks for a warm reset (kResetCard), false for a cold one (kUnpowerCard). The reconnect
// keeps the shared mode and asks for the protocol in use, here T1. Without a connection it is
// refused before PC/SC is called.
TEST_F(ReaderTest, ResetCardReconnectsWithTheCurrentProtocol) {
    EXPECT_EQ(reader->ResetCard(true), pcsc::kInvalidParameter);
    EXPECT_TRUE(fakepcsc::CallsOf("SCardReconnect").empty());
    fakepcsc::InsertCard(kReader, kAtr);
    fakepcsc::SetProtocol(kReader, SCARD_PROTOCOL_T1);
    ASSERT_EQ(reader->Connect(pcsc::kShareShared), 0u);
    EXPECT_EQ(reader->ResetCard(true), 0u);
    // The fake logs the reset kind in the upper 32 bits of c, which is why the checks below shift
    // it down.
    auto warm = fakepcsc::CallsOf("SCardReconnect").at(0);
    EXPECT_EQ(warm.a, pcsc::kShareShared);
    EXPECT_EQ(warm.b, static_cast<std::uint64_t>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(warm.c >> 32, pcsc::kResetCard);
    EXPECT_EQ(reader->ResetCard(false), 0u);
    EXPECT_EQ(fakepcsc::CallsOf("SCardReconnect").at(1).c >> 32, pcsc::kUnpowerCard);
    // The reader was connected with T1, but the reconnect reports T0. The stored protocol has to
    // follow that report, since later APDUs are sent with it.
    fakepcsc::SetProtocol(kReader, SCARD_PROTOCOL_T0);
    EXPECT_EQ(reader->ResetCard(true), 0u);
    EXPECT_EQ(reader->Protocol(), TPcscProtocol::prT0) << "protocol follows the card's answer";
}

// One scripted response with what both kinds of exchange must make of it: swData and sw for the
// call that splits off the status word, whole for the call that returns the bytes as they came.
struct ExchangeCase {
    const char* name;
    const char* response;
    TPCSCResult result;
    TBytes swData;
    std::uint16_t sw;
    TBytes whole;
};

class ExchangeTable : public ReaderTest, public testing::WithParamInterface<ExchangeCase> {};

// The APDU is scripted twice because each of the two exchanges uses up one entry. The two text
// forms, lower case with spaces and upper case without, must give the same five bytes. The 0xEE
// seeds show that the outputs are replaced even when the exchange fails.
TEST_P(ExchangeTable, SplitsTheStatusWord) {
    const auto& c = GetParam();
    fakepcsc::InsertCard(kReader, kAtr);
    ASSERT_EQ(reader->Connect(pcsc::kShareShared), 0u);
    fakepcsc::ExpectApdu(kReader, "00 B0 00 00 00", c.response, static_cast<LONG>(c.result));
    fakepcsc::ExpectApdu(kReader, "00 B0 00 00 00", c.response, static_cast<LONG>(c.result));
    TBytes out{0xEE};
    std::uint16_t sw = 0xEEEE;
    EXPECT_EQ(reader->TransmitAsStringSW("00 b0 00 00 00", out, sw), c.result);
    EXPECT_EQ(out, c.swData);
    EXPECT_EQ(sw, c.sw);
    TBytes whole{0xEE};
    EXPECT_EQ(reader->TransmitAsString("00B0000000", whole), c.result);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(fakepcsc::CallsOf("SCardTransmit").at(0).a, static_cast<std::uint64_t>(SCARD_PROTOCOL_T0));
}

// The last two bytes form the status word, so 01 02 03 90 00 splits into {1, 2, 3} and 0x9000. A
// lone 6A is too short to hold one: the split call gives no data and sw 0, still with result 0,
// while the plain call keeps the byte. In the error case the 90 00 is discarded, so a failed
// exchange can't look like success.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeTable,
    testing::Values(
        ExchangeCase{"DataAndStatus", "01 02 03 90 00", 0, {1, 2, 3}, 0x9000, {1, 2, 3, 0x90, 0x00}},
        ExchangeCase{"OnlyStatus", "90 00", 0, {}, 0x9000, {0x90, 0x00}},
        ExchangeCase{"SingleByte", "6A", 0, {}, 0, {0x6A}}, ExchangeCase{"Empty", "", 0, {}, 0, {}},
        ExchangeCase{"Error", "90 00", pcsc::kRemovedCard, {}, 0, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Both exchange calls check for a connection themselves and never hand PC/SC an unusable handle.
TEST_F(ReaderTest, ExchangeWithoutConnectionCallsNothing) {
    TBytes out;
    std::uint16_t sw = 1;
    EXPECT_EQ(reader->TransmitSW({0}, out, sw), pcsc::kInvalidParameter);
    EXPECT_EQ(reader->Transmit({0}, out), pcsc::kInvalidParameter);
    EXPECT_TRUE(fakepcsc::CallsOf("SCardTransmit").empty());
}

// A failed read also resets its output, 7 to 0 and "x" to an empty string, so a caller that
// ignores the return value doesn't see the old content.
TEST_F(ReaderTest, AttributesNeedAConnection) {
    std::uint32_t v = 7;
    std::string s = "x";
    EXPECT_FALSE(reader->ReadSCardAttrDW(pcsc::kAttrVendorIfdVersion, v));
    EXPECT_FALSE(reader->ReadSCardAttrS(pcsc::kAttrVendorName, s));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(s, "");
    EXPECT_TRUE(fakepcsc::CallsOf("SCardGetAttrib").empty());
}

// The terminator is optional: all 256 characters must survive. Cutting the last byte
// unconditionally would give 255.
TEST_F(ReaderTest, TextAttributeOf256BytesWithoutTerminator) {
    fakepcsc::SetAttribute(kReader, pcsc::kAttrVendorName, fakepcsc::Bytes(256, 'v'));
    ASSERT_EQ(reader->Connect(pcsc::kShareDirect), 0u);
    std::string s;
    EXPECT_TRUE(reader->ReadSCardAttrS(pcsc::kAttrVendorName, s));
    EXPECT_EQ(s, std::string(256, 'v'));
}

// ReadReaderDetails opens its own direct connection, which needs no card, and closes it with
// kLeaveCard so that reading details doesn't disturb a card that is present.
TEST_F(ReaderTest, ReaderDetailsFromAttributesAndDriverVersion) {
    fakepcsc::SetAttribute(kReader, pcsc::kAttrVendorName, {'A', 'c', 'm', 'e', 0});
    fakepcsc::SetAttribute(kReader, pcsc::kAttrDeviceFriendlyNameA, {'F', 'r', 'i', 'e', 'n', 'd', 0});
    fakepcsc::SetAttribute(kReader, pcsc::kAttrVendorIfdSerialNo, {'S', 'N', '1'});
    // Bytes 4 to 7 of the answer carry the versions: 3 and 4 become the driver's major and minor,
    // 5 and 6 the firmware's.
    fakepcsc::SetControlAnswer(kReader, TPCSCRaw::SCardCTLCode(0x801), {0, 0, 0, 0, 3, 4, 5, 6, 0, 0, 0, 0});
    reader->ReadReaderDetails();
    EXPECT_EQ(reader->VendorName(), "Acme");
    EXPECT_EQ(reader->DisplayName(), "Friend");
    EXPECT_EQ(reader->Serial(), "SN1");
    EXPECT_EQ(reader->DrvMajor(), 3);
    EXPECT_EQ(reader->DrvMinor(), 4);
    EXPECT_EQ(reader->FirmwareMajor(), 5);
    EXPECT_EQ(reader->FirmwareMinor(), 6);
    EXPECT_FALSE(reader->Connected());
    EXPECT_EQ(fakepcsc::CallsOf("SCardConnect").at(0).a, pcsc::kShareDirect);
    EXPECT_EQ(fakepcsc::CallsOf("SCardDisconnect").at(0).a, pcsc::kLeaveCard);

    // The interface-device version attribute, packed decimal in its top bytes, replaces the driver's numbers.
    fakepcsc::SetAttribute(kReader, pcsc::kAttrVendorIfdVersion, {0x00, 0x00, 0x34, 0x12});
    // The four bytes read as a little-endian number give 0x12340000. The top byte 0x12 means 12,
    // not 18, and the next, 0x34, means 34, not 52. The control answer with 5 and 6 is still set,
    // so this also shows which source wins.
    reader->ReadReaderDetails();
    EXPECT_EQ(reader->FirmwareMajor(), 12);
    EXPECT_EQ(reader->FirmwareMinor(), 34);
}

// A friendly name holding just a terminator counts as absent, so the display name stays the PC/SC
// name. Details that can't be read stay empty or 0 and don't stop the rest.
TEST_F(ReaderTest, ReaderDetailsFallBackToTheReaderName) {
    fakepcsc::SetAttribute(kReader, pcsc::kAttrDeviceFriendlyNameA, {0});
    reader->ReadReaderDetails();
    EXPECT_EQ(reader->DisplayName(), kReader);
    EXPECT_EQ(reader->VendorName(), "");
    EXPECT_EQ(reader->DrvMajor(), 0);
    EXPECT_FALSE(reader->Connected());

    // If the reader can't be opened, no attribute is asked for, and there is no connection to
    // close.
    fakepcsc::ForceResult("SCardConnect", SCARD_E_SHARING_VIOLATION);
    fakepcsc::ClearCalls();
    reader->ReadReaderDetails();
    EXPECT_TRUE(fakepcsc::CallsOf("SCardGetAttrib").empty());
    EXPECT_TRUE(fakepcsc::CallsOf("SCardDisconnect").empty());
}

// The first look moves the state from csUnknown to csNoCard, which counts as a change and
// notifies; the second finds the same state and stays silent.
TEST_F(ReaderTest, PollingEmptyThenInsertThenRemove) {
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csNoCard);
    reader->CheckCardState();
    EXPECT_EQ(notified, (std::vector{TCardState::csNoCard})) << "no change, no notification";
    EXPECT_EQ(fakepcsc::CallsOf("SCardGetStatusChange").at(0).a, 1u) << "1 ms look";

    fakepcsc::InsertCard(kReader, kAtr);
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csAvailable);
    EXPECT_EQ(reader->ATRasString(), kAtr);

    // Connected on purpose before the card goes: the poll that notices the removal must also clear
    // the ATR and close the connection, whose handle belongs to a card no longer there.
    ASSERT_EQ(reader->Connect(pcsc::kShareShared), 0u);
    fakepcsc::RemoveCard(kReader);
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csNoCard);
    EXPECT_TRUE(reader->ATR().empty());
    EXPECT_FALSE(reader->Connected());
    EXPECT_EQ(fakepcsc::CallsOf("SCardDisconnect").at(0).a, pcsc::kUnpowerCard);
    EXPECT_EQ(notified, (std::vector{TCardState::csNoCard, TCardState::csAvailable, TCardState::csNoCard}));
}

// All three flags are set at once to fix their precedence. If EMPTY were looked at before
// UNAVAILABLE the state would become csNoCard, and with MUTE first csBadCard; instead the last
// known card and its ATR remain.
TEST_F(ReaderTest, UnavailableKeepsStateSilently) {
    fakepcsc::InsertCard(kReader, kAtr);
    reader->CheckCardState();
    fakepcsc::SetCard(kReader, SCARD_STATE_UNAVAILABLE | SCARD_STATE_EMPTY | SCARD_STATE_MUTE);
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csAvailable);
    EXPECT_EQ(reader->ATRasString(), kAtr);
    EXPECT_EQ(notified.size(), 1u);
}

// Going exclusive changes the state but notifies nobody. The release is then a change from
// csExclusive to csAvailable, so the handler runs again for the same card, and csAvailable stands
// twice in the list.
TEST_F(ReaderTest, ExclusiveKeepsTheAtrSilentlyAndReleaseNotifiesAgain) {
    fakepcsc::InsertCard(kReader, kAtr);
    reader->CheckCardState();
    fakepcsc::SetCard(kReader, SCARD_STATE_PRESENT | SCARD_STATE_EXCLUSIVE, fakepcsc::Hex(kAtr));
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csExclusive);
    EXPECT_EQ(reader->ATRasString(), kAtr);
    EXPECT_EQ(notified.size(), 1u);
    fakepcsc::InsertCard(kReader, kAtr);
    reader->CheckCardState();
    EXPECT_EQ(notified, (std::vector{TCardState::csAvailable, TCardState::csAvailable}));
}

// The direct connection is opened while the reader is empty, so there is something to close when
// the mute card shows up. The reported byte 3B is not kept as an ATR, because a card that doesn't
// answer has none worth showing.
TEST_F(ReaderTest, MuteCardBecomesBadCardAndIsUnpowered) {
    ASSERT_EQ(reader->Connect(pcsc::kShareDirect), 0u);
    fakepcsc::SetCard(kReader, SCARD_STATE_PRESENT | SCARD_STATE_MUTE, {0x3B});
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csBadCard);
    EXPECT_TRUE(reader->ATR().empty());
    EXPECT_FALSE(reader->Connected());
    EXPECT_EQ(fakepcsc::CallsOf("SCardDisconnect").at(0).a, pcsc::kUnpowerCard);
    EXPECT_EQ(notified, (std::vector{TCardState::csBadCard}));
}

// Without any known flag the ATR decides: flags 0 and no ATR give csBadCard. INUSE without
// PRESENT, but with the ATR 3B 00, gives csUnknown. Both are changes, so both notify.
TEST_F(ReaderTest, NoFlagsAndNoAtrIsABadCardOtherwiseUnknown) {
    fakepcsc::SetCard(kReader, 0, {});
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csBadCard);
    fakepcsc::SetCard(kReader, SCARD_STATE_INUSE, {0x3B, 0x00});
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csUnknown);
    EXPECT_EQ(notified, (std::vector{TCardState::csBadCard, TCardState::csUnknown}));
}

// The card is taken out before the loop, so a poll that wrongly used the fake's data would report
// csNoCard. A failed look says nothing about the card, and the last state and ATR stand until a
// look succeeds.
TEST_F(ReaderTest, PollFailuresChangeNothing) {
    fakepcsc::InsertCard(kReader, kAtr);
    reader->CheckCardState();
    fakepcsc::RemoveCard(kReader);
    for (TPCSCResult code : {pcsc::kCancelled, pcsc::kTimeout, pcsc::kNoService}) {
        fakepcsc::ForceResult("SCardGetStatusChange", static_cast<LONG>(code));
        reader->CheckCardState();
        EXPECT_EQ(reader->CardState(), TCardState::csAvailable);
        EXPECT_EQ(reader->ATRasString(), kAtr);
    }
    EXPECT_EQ(notified.size(), 1u);
}

// Clearing the handler must not stop polling: the state is still updated, only the call is left
// out.
TEST_F(ReaderTest, UnassignedHandlerIsNotCalled) {
    reader->SetOnCardStateChanged(nullptr);
    reader->CheckCardState();
    EXPECT_EQ(reader->CardState(), TCardState::csNoCard);
}

// Unlike the APDU calls, IOCTL doesn't check for a connection itself; it lets PC/SC reject the
// handle and returns that error with the output emptied. Callers pass the plain function number:
// 0x42 finds the answer stored under SCardCTLCode(0x42), so the conversion happens inside.
TEST_F(ReaderTest, ControlRequestWithoutConnectionReportsPcscError) {
    TBytes out{1};
    EXPECT_EQ(reader->IOCTL(0x801, {}, out), static_cast<TPCSCResult>(SCARD_E_INVALID_HANDLE));
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(reader->Connect(pcsc::kShareDirect), 0u);
    fakepcsc::SetControlAnswer(kReader, TPCSCRaw::SCardCTLCode(0x42), {9, 8, 7});
    EXPECT_EQ(reader->IOCTLString(0x42, "", out), 0u);
    EXPECT_EQ(out, (TBytes{9, 8, 7}));
    EXPECT_EQ(fakepcsc::CallsOf("SCardControl").back().b, 264u);
}

// Ending a transaction passes kLeaveCard, so the card is not reset and keeps its state for the
// next command.
TEST_F(ReaderTest, TransactionsPassTheHandle) {
    // Without a connection the not-connected handle goes through and PC/SC answers with its error.
    EXPECT_NE(reader->BeginTransaction(), 0u);
    fakepcsc::InsertCard(kReader, kAtr);
    ASSERT_EQ(reader->Connect(pcsc::kShareShared), 0u);
    EXPECT_EQ(reader->BeginTransaction(), 0u);
    EXPECT_EQ(reader->EndTransaction(), 0u);
    EXPECT_EQ(fakepcsc::CallsOf("SCardEndTransaction").back().a, pcsc::kLeaveCard);
}
