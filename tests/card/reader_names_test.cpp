// Reader names outside ASCII through the binding's text edge: listed, connected to, watched and reported as
// the PC/SC library holds them. On Windows they cross as UTF-16 through the ...W exports; "Č" is outside
// windows-1252, so a binding that fell back to the ANSI exports or code page would lose it.
#include "fake_pcsc.h"
#include "pcsc_raw.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kalvo;

namespace {

// Ten characters but eleven bytes in UTF-8, as "Č" takes two. The sizes checked below count bytes,
// so a binding that counted characters would come out one short.
const std::string kCitalnik = "Čitalnik 1";
const std::string kAstral = "Bralnik \xF0\x9D\x95\x82 2"; // U+1D542, a surrogate pair in UTF-16
const std::string kAtr = "3B DB 96 00 80 B1 FE 45 1F 83 00 31 C0 64 C7 FC 10 00 01 90 00 74";

// Calls the binding directly, without TPCSCReader in between. Each test adds its own readers after
// the context has been established.
class ReaderNames : public ::testing::Test {
protected:
    void SetUp() override {
        fakepcsc::Reset();
        ASSERT_TRUE(raw.Initialize());
        ASSERT_EQ(raw.SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, context), pcsc::kSuccess);
    }
    void TearDown() override { raw.SCardReleaseContext(context); }

    // Asks for the size with a null buffer, then fetches the list into a buffer of that size. The
    // second length may be smaller than the first but not larger. EXPECT is used throughout
    // because ASSERT cannot be used in a function that returns a value.
    std::string ListReaders() {
        DWORD size = 0;
        EXPECT_EQ(raw.SCardListReaders(context, nullptr, nullptr, size), pcsc::kSuccess);
        std::vector<char> buffer(size, 'x');
        DWORD got = size;
        EXPECT_EQ(raw.SCardListReaders(context, nullptr, buffer.data(), got), pcsc::kSuccess);
        EXPECT_LE(got, size);
        // Built with an explicit length so that the null characters between the names survive; the
        // smaller of the two sizes keeps the read inside the buffer.
        return std::string(buffer.data(), std::min<std::size_t>(got, buffer.size()));
    }

    TPCSCRaw raw{FAKE_PCSC_PATH};
    SCARDCONTEXT context = 0;
};

} // namespace

// Each name ends with a null and one more closes the list. The nulls are added as characters,
// since a "\0" literal would append nothing.
TEST_F(ReaderNames, ListedAsNamed) {
    fakepcsc::AddReader(kCitalnik);
    fakepcsc::AddReader(kAstral);
    EXPECT_EQ(ListReaders(), kCitalnik + '\0' + kAstral + '\0' + '\0');
}

// The size goes in as the capacity and comes back as the length needed. Four bytes are too few for
// this list, which takes 13: eleven for the name and two nulls. The first answer may be larger
// than that, but after the successful call the size must be exact, as the last check builds its
// string from it.
TEST_F(ReaderNames, AShortListBufferAsksForMoreAndTheLargerOneHoldsTheList) {
    fakepcsc::AddReader(kCitalnik);
    std::vector<char> small(4, 'x');
    DWORD size = static_cast<DWORD>(small.size());
    ASSERT_EQ(raw.SCardListReaders(context, nullptr, small.data(), size), pcsc::kInsufficientBuffer);
    EXPECT_GE(size, kCitalnik.size() + 2) << "the length answered must hold the whole list";
    EXPECT_EQ(std::string(small.data(), small.size()), "xxxx") << "nothing written into a buffer too short";
    std::vector<char> enough(size, 'x');
    ASSERT_EQ(raw.SCardListReaders(context, nullptr, enough.data(), size), pcsc::kSuccess);
    EXPECT_EQ(std::string(enough.data(), size), kCitalnik + '\0' + '\0');
}

TEST_F(ReaderNames, ConnectReachesTheNamedReader) {
    fakepcsc::AddReader(kCitalnik);
    fakepcsc::InsertCard(kCitalnik, kAtr);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    ASSERT_EQ(raw.SCardConnect(context, kCitalnik.c_str(), SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, card, protocol),
              pcsc::kSuccess);
    ASSERT_EQ(fakepcsc::CallsOf("SCardConnect").size(), 1u);
    // The name as it arrived on the library's side, which shows that it crossed unchanged on the
    // way in; the SCardStatus call below checks the way back.
    EXPECT_EQ(fakepcsc::CallsOf("SCardConnect")[0].reader, kCitalnik);

    char name[64] = {};
    DWORD nameSize = sizeof name;
    DWORD state = 0;
    DWORD active = 0;
    std::uint8_t atr[64] = {};
    DWORD atrLength = sizeof atr;
    ASSERT_EQ(raw.SCardStatus(card, name, &nameSize, &state, &active, atr, &atrLength), pcsc::kSuccess);
    EXPECT_EQ(std::string(name), kCitalnik);
    // The length includes the closing null: 11 + 1 = 12.
    EXPECT_EQ(nameSize, kCitalnik.size() + 1);
    EXPECT_EQ(fakepcsc::Bytes(atr, atr + atrLength), fakepcsc::Hex(kAtr));
    EXPECT_EQ(raw.SCardDisconnect(card, SCARD_LEAVE_CARD), pcsc::kSuccess);
}

// Watches two records in one call, the real name and the same name with its first letter flattened
// to "C". The unknown reader is flagged in its own record while the call still succeeds. The zero
// timeout and the UNAWARE state make the call report the present state at once.
TEST_F(ReaderNames, StatusChangeReportsTheNamedReadersCardAndKnowsNoMangledName) {
    fakepcsc::AddReader(kCitalnik);
    fakepcsc::InsertCard(kCitalnik, kAtr);
    const std::string mangled = "Citalnik 1";
    SCARD_READERSTATE states[2] = {};
    states[0].szReader = kCitalnik.c_str();
    states[0].dwCurrentState = SCARD_STATE_UNAWARE;
    states[1].szReader = mangled.c_str();
    states[1].dwCurrentState = SCARD_STATE_UNAWARE;
    ASSERT_EQ(raw.SCardGetStatusChange(context, 0, states, 2), pcsc::kSuccess);
    EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_PRESENT);
    EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_CHANGED);
    EXPECT_EQ(fakepcsc::Bytes(states[0].rgbAtr, states[0].rgbAtr + states[0].cbAtr), fakepcsc::Hex(kAtr));
    EXPECT_TRUE(states[1].dwEventState & SCARD_STATE_UNKNOWN);
    // Compares pointers, not text: a binding that converts names for the call must not leave its
    // own pointer in the caller's record.
    EXPECT_EQ(states[0].szReader, kCitalnik.c_str()) << "the caller's records keep their own names";
}

// The ATR buffer is the platform record's: 36 bytes on Windows, 33 with pcsc-lite. A full one arrives whole,
// and nothing beyond the record is written.
TEST_F(ReaderNames, AnAtrFillingTheWholeRecordArrivesWhole) {
    constexpr std::size_t kAtrBuffer = sizeof(SCARD_READERSTATE::rgbAtr);
    fakepcsc::Bytes atr(kAtrBuffer);
    // Each byte gets a different value, from A0 up to C3 at most, so a shifted or cut ATR cannot
    // pass for the right one.
    for (std::size_t i = 0; i < atr.size(); ++i)
        atr[i] = static_cast<std::uint8_t>(0xA0 + i);
    fakepcsc::AddReader(kCitalnik);
    fakepcsc::SetCard(kCitalnik, SCARD_STATE_PRESENT, atr);
    // The guard bytes need no alignment, so they follow the record directly and the first byte
    // written past it lands in them.
    struct {
        SCARD_READERSTATE state;
        std::uint8_t guard[8];
    } record{};
    // 5A is neither zero nor one of the ATR's values, so both an overlong copy and an overlong
    // clearing would show.
    std::fill(std::begin(record.guard), std::end(record.guard), std::uint8_t{0x5A});
    record.state.szReader = kCitalnik.c_str();
    record.state.dwCurrentState = SCARD_STATE_UNAWARE;
    ASSERT_EQ(raw.SCardGetStatusChange(context, 0, &record.state, 1), pcsc::kSuccess);
    EXPECT_EQ(record.state.cbAtr, kAtrBuffer);
    EXPECT_EQ(fakepcsc::Bytes(record.state.rgbAtr, record.state.rgbAtr + kAtrBuffer), atr);
    for (std::uint8_t b : record.guard)
        EXPECT_EQ(b, 0x5A);
}
