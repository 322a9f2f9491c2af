// The diagnostics' look at the PC/SC service through the real binding over the scripted fake PC/SC library:
// a reader with a PIN keypad and a display, one that reports no features, the service that does not run, a
// driver that never answers the direct connection; never a command to a card, and every connection closed.
#include "bounded_call.h"
#include "collect.h"
#include "fake_pcsc.h"
#include "pcsc_raw.h"
#include "probes.h"

#include <gmock/gmock.h>
#include <memory>
#include <thread>

namespace kalvo::diagnostics {
namespace {

using ::testing::HasSubstr;

constexpr const char* kPinpad = "Pinpad Reader 00 00";
constexpr const char* kPlain = "Plain Reader 00 01";

class PcscProbe : public ::testing::Test {
protected:
    void SetUp() override { fakepcsc::Reset(); }
    void TearDown() override { fakepcsc::Reset(); }
};

TEST_F(PcscProbe, AReadersKeypadAndDisplayAndOneThatReportsNothing) {
    fakepcsc::AddReader(kPinpad);
    fakepcsc::AddReader(kPlain);
    fakepcsc::InsertCard(kPinpad, "3B7F96000080318065B085040120F20002829000");
    const DWORD featureRequest = TPCSCRaw::SCardCTLCode(kGetFeatureRequest);
    // VERIFY_PIN_DIRECT, MODIFY_PIN_DIRECT and GET_TLV_PROPERTIES at the driver's codes.
    fakepcsc::SetControlAnswer(kPinpad, featureRequest,
                               {0x06, 0x04, 0x42, 0x33, 0x00, 0x06, 0x07, 0x04, 0x42, 0x33, 0x00, 0x07, 0x12,
                                0x04, 0x42, 0x33, 0x00, 0x12});
    // bMinPINSize 4, wLcdLayout 0x0210: 2 lines of 16 characters.
    fakepcsc::SetControlAnswer(kPinpad, 0x42330012, {0x06, 0x01, 0x04, 0x01, 0x02, 0x10, 0x02});

    const PcscFacts facts = ProbePcsc(FAKE_PCSC_PATH);
    ASSERT_TRUE(facts.Loaded);
    ASSERT_EQ(facts.Readers.size(), 2U);
    DiagnosticsReport report;
    AddPcsc(report, facts);
    const std::string text = ReportText(report, true);
    EXPECT_THAT(text, HasSubstr("Storitev: teče\nČitalnikov: 2\n"));
    EXPECT_THAT(
        text,
        HasSubstr("== Čitalnik Pinpad Reader 00 00 ==\nStanje: kartica vstavljena, v uporabi\n"
                  "ATR: 3B7F96000080318065B085040120F20002829000\n"
                  "Lastnosti (PC/SC part 10): VERIFY_PIN_DIRECT, MODIFY_PIN_DIRECT, GET_TLV_PROPERTIES\n"
                  "Tipkovnica za PIN: da\nZaslon: da (2 vrstic po 16 znakov)\n"));
    EXPECT_THAT(text, HasSubstr("== Čitalnik Plain Reader 00 01 ==\nStanje: brez kartice\n"
                                "Lastnosti (PC/SC part 10): jih ne sporoča ("));
    // Direct connections only, each closed again, and nothing sent to the card.
    for (const fakepcsc::Call& call : fakepcsc::CallsOf("SCardConnect"))
        EXPECT_EQ(call.a, static_cast<std::uint64_t>(SCARD_SHARE_DIRECT)) << call.reader;
    EXPECT_TRUE(fakepcsc::CallsOf("SCardTransmit").empty());
    EXPECT_EQ(fakepcsc::OpenConnections(), 0U);
    EXPECT_EQ(fakepcsc::LiveContexts(), 0U);
    EXPECT_TRUE(fakepcsc::Unexpected().empty());
}

TEST_F(PcscProbe, TheServiceThatDoesNotRunAndNoReader) {
    fakepcsc::SetServiceRunning(false);
    DiagnosticsReport report;
    AddPcsc(report, ProbePcsc(FAKE_PCSC_PATH));
    EXPECT_THAT(ReportText(report, true),
                HasSubstr("Storitev: NAPAKA: ne teče (0x8010001D (SCARD_E_NO_SERVICE))\n"));

    fakepcsc::SetServiceRunning(true);
    DiagnosticsReport none;
    AddPcsc(none, ProbePcsc(FAKE_PCSC_PATH));
    EXPECT_THAT(ReportText(none, true), HasSubstr("Storitev: teče\nČitalnikov: 0\n"));
}

TEST_F(PcscProbe, ADriverThatNeverAnswersIsALineWithinTheBound) {
    fakepcsc::AddReader(kPinpad);
    fakepcsc::BlockCalls("SCardConnect");
    const StepRunner bounded = [](const std::string& step, std::function<void()> work) {
        BoundedCall bound(std::chrono::milliseconds(300));
        ThreadCallWait wait;
        if (bound.Run(std::move(work), wait) != BoundedCall::Outcome::Done)
            throw std::runtime_error("no answer within 0.3 s (" + step + ")");
    };
    DiagnosticsReport report;
    AddProbedPcsc(report, FAKE_PCSC_PATH, bounded);
    AddSettings(report, {{"Knjižnica PC/SC", FAKE_PCSC_PATH}});
    fakepcsc::ReleaseBlocked();
    // The abandoned look goes on once the driver answers, and lets go of its context.
    for (int i = 0; i < 200 && fakepcsc::LiveContexts() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fakepcsc::LiveContexts(), 0U);
    const std::string text = ReportText(report, true);
    EXPECT_THAT(text,
                HasSubstr("Storitev: NAPAKA: no answer within 0.3 s (looking at the PC/SC service and its "
                          "readers)\n"));
    EXPECT_THAT(text, HasSubstr("== Nastavitve =="));
}

} // namespace
} // namespace kalvo::diagnostics
