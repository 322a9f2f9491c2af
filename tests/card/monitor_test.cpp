// The reader manager and its monitor thread against the fake PC/SC library, with a call queue as the main
// thread.
#include "fake_pcsc.h"
#include "monitor_recorder.h"
#include "pcsc.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kalvo;
using namespace std::chrono_literals;

namespace {

constexpr const char* kR1 = "Fake Reader 00 00";
constexpr const char* kR2 = "Fake Reader 00 01";
constexpr const char* kAtr = "3B88800100000211778191007D";

class Monitor : public testing::Test {
protected:
    void SetUp() override {
        fakepcsc::Reset();
        runner = std::make_shared<CallQueue>();
    }
    void TearDown() override {
        pcsc.reset();
        EXPECT_TRUE(fakepcsc::Unexpected().empty());
    }

    // The manager with every notification recorded in one log, in the order the test's main thread sees them.
    void Make(const std::string& library = FAKE_PCSC_PATH) {
        pcsc = std::make_unique<TPCSC>(runner, library);
        pcsc->SetOnCardStateChanged([this](TPCSC& s, const std::string& n) {
            EXPECT_EQ(&s, pcsc.get());
            log.push_back("state:" + n + ":" +
                          std::to_string(static_cast<int>(s.GetPCSCReader(n)->CardState())));
        });
        RecordMonitorEvents(*pcsc, log);
    }
    void Start() {
        Make();
        ASSERT_TRUE(pcsc->Valid());
        pcsc->Start();
    }

    // One turn of the test's main thread: run the handed-over calls, then (when asked) drain the event queue.
    void Turn(bool drain = true) {
        runner->RunFor(10ms);
        while (drain && pcsc->HasPendingEvents())
            pcsc->ProcessEvent();
    }
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s,
                   bool drain = true) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Turn(drain);
            if (done())
                return true;
        }
        return false;
    }
    bool PumpUntilLogged(const std::string& entry, std::chrono::milliseconds limit = 3s) {
        return PumpUntil([&] { return std::find(log.begin(), log.end(), entry) != log.end(); }, limit);
    }
    // Waits for a condition without running the handed-over calls, as a main thread that is busy would.
    static bool WaitWithoutTurns(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return done();
    }
    void Pump(std::chrono::milliseconds span) {
        PumpUntil([] { return false; }, span);
    }
    std::vector<std::string> TakeLog() { return std::exchange(log, {}); }
    // The queued notifications alone: draining between two hand-overs may put them before or after the direct
    // card-state ones.
    std::vector<std::string> Queued() const {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.rfind("state:", 0) != 0)
                out.push_back(e);
        return out;
    }
    bool Logged(const std::string& entry) const {
        return std::find(log.begin(), log.end(), entry) != log.end();
    }

    static std::string State(const char* reader, TCardState s) {
        return std::string("state:") + reader + ":" + std::to_string(static_cast<int>(s));
    }

    std::shared_ptr<CallQueue> runner;
    std::unique_ptr<TPCSC> pcsc;
    std::vector<std::string> log;
};

using V = std::vector<std::string>;
const std::string kNoCard = std::to_string(static_cast<int>(TCardState::csNoCard));

} // namespace

TEST_F(Monitor, StartUpWithoutReadersNotifiesNothing) {
    Start();
    Pump(500ms);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(pcsc->ReaderList().empty());
    // The manager's context is the first one established; its enumeration answered 'no readers' twice.
    std::map<std::uint64_t, int> byContext;
    for (const auto& c : fakepcsc::CallsOf("SCardListReaders"))
        ++byContext[c.c];
    ASSERT_FALSE(byContext.empty());
    EXPECT_EQ(byContext.begin()->second, 2) << "one list update, with its one retry";
}

TEST_F(Monitor, StartUpOrderWithAnEmptyReaderAndOneHoldingACard) {
    fakepcsc::AddReader(kR1);
    fakepcsc::AddReader(kR2);
    fakepcsc::InsertCard(kR2, kAtr);
    Start();
    // The first turn lists both readers and polls them; the queue is drained only afterwards.
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }, 3s, false));
    while (pcsc->HasPendingEvents())
        pcsc->ProcessEvent();
    EXPECT_EQ(log, (V{State(kR1, TCardState::csNoCard), State(kR2, TCardState::csAvailable),
                      std::string("found:") + kR1, std::string("found:") + kR2, std::string("removed:") + kR1,
                      std::string("inserted:") + kR2 + ":" + kAtr}));
    ASSERT_EQ(pcsc->ReaderList().size(), 2u);
    EXPECT_EQ(pcsc->ReaderList()[0].first, kR1) << "entries keep the order readers were first listed";
    EXPECT_EQ(pcsc->GetPCSCReader(kR2)->ATRasString(), kAtr);
    EXPECT_EQ(pcsc->GetPCSCReader("fake reader 00 01"), nullptr) << "names compare exactly";
}

TEST_F(Monitor, ReadersAndCardsComingAndGoing) {
    Start();
    Pump(200ms);
    fakepcsc::AddReader(kR1);
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    EXPECT_EQ(Queued(), (V{std::string("found:") + kR1, std::string("removed:") + kR1}));
    EXPECT_TRUE(Logged(State(kR1, TCardState::csNoCard)));
    TakeLog();

    fakepcsc::InsertCard(kR1, kAtr);
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    EXPECT_EQ(TakeLog(),
              (V{State(kR1, TCardState::csAvailable), std::string("inserted:") + kR1 + ":" + kAtr}));

    fakepcsc::RemoveCard(kR1);
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    EXPECT_EQ(TakeLog(), (V{State(kR1, TCardState::csNoCard), std::string("removed:") + kR1}));

    fakepcsc::RemoveReader(kR1);
    ASSERT_TRUE(PumpUntilLogged(std::string("gone:") + kR1));
    EXPECT_EQ(TakeLog(), (V{std::string("gone:") + kR1}));
    EXPECT_TRUE(pcsc->ReaderList().empty());
}

TEST_F(Monitor, AReaderDetachedWithItsCardGivesOnlyReaderRemoved) {
    fakepcsc::AddReader(kR1);
    fakepcsc::InsertCard(kR1, kAtr);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    TakeLog();
    fakepcsc::RemoveReader(kR1);
    ASSERT_TRUE(PumpUntilLogged(std::string("gone:") + kR1));
    Pump(300ms);
    EXPECT_EQ(log, (V{std::string("gone:") + kR1}));
}

TEST_F(Monitor, ACardReleasedByAnotherProgramIsInsertedAgain) {
    fakepcsc::AddReader(kR1);
    fakepcsc::InsertCard(kR1, kAtr);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    TakeLog();
    fakepcsc::SetCard(kR1, SCARD_STATE_PRESENT | SCARD_STATE_EXCLUSIVE, fakepcsc::Hex(kAtr));
    Pump(400ms);
    EXPECT_TRUE(log.empty()) << "an exclusive hold is silent";
    fakepcsc::SetCard(kR1, SCARD_STATE_PRESENT | SCARD_STATE_INUSE, fakepcsc::Hex(kAtr));
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    EXPECT_EQ(log, (V{State(kR1, TCardState::csAvailable), std::string("inserted:") + kR1 + ":" + kAtr}));
}

TEST_F(Monitor, AMuteCardIsACardError) {
    fakepcsc::AddReader(kR1);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    TakeLog();
    fakepcsc::SetCard(kR1, SCARD_STATE_PRESENT | SCARD_STATE_MUTE, fakepcsc::Hex("3B00"));
    ASSERT_TRUE(PumpUntilLogged(std::string("error:") + kR1));
    EXPECT_EQ(log, (V{State(kR1, TCardState::csBadCard), std::string("error:") + kR1}));
    EXPECT_TRUE(pcsc->GetPCSCReader(kR1)->ATR().empty());
}

TEST_F(Monitor, AFailedEnumerationRemovesEveryReaderUntilTheNextChange) {
    fakepcsc::AddReader(kR1);
    fakepcsc::AddReader(kR2);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 6; }));
    TakeLog();
    // Both the query and its one retry fail; the error is not one of a dead context, so nothing is repaired.
    fakepcsc::ForceResult("SCardListReaders", static_cast<LONG>(pcsc::kInternalError), -1);
    fakepcsc::AddReader("Fake Reader 00 02");
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }));
    Pump(300ms);
    fakepcsc::ClearForced("SCardListReaders");
    EXPECT_EQ(log, (V{std::string("gone:") + kR2, std::string("gone:") + kR1}))
        << "removal runs last to first";
    EXPECT_TRUE(pcsc->ReaderList().empty());
    TakeLog();

    fakepcsc::AddReader("Fake Reader 00 03");
    ASSERT_TRUE(PumpUntil([&] { return pcsc->ReaderList().size() == 4; }));
}

TEST_F(Monitor, TheManagerContextIsRepairedAfterServiceStopped) {
    fakepcsc::AddReader(kR1);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    TakeLog();
    fakepcsc::ClearCalls();
    fakepcsc::ForceResult("SCardListReaders", static_cast<LONG>(pcsc::kServiceStopped), 1);
    fakepcsc::AddReader(kR2);
    ASSERT_TRUE(PumpUntilLogged(std::string("found:") + kR2));
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("gone:") + kR1), 0) << "the retry listed both";

    const auto lists = fakepcsc::CallsOf("SCardListReaders");
    ASSERT_GE(lists.size(), 3u);
    EXPECT_NE(lists[1].c, lists[0].c) << "the retry uses a new manager context";
    EXPECT_EQ(fakepcsc::CallsOf("SCardEstablishContext").at(0).a, pcsc::kScopeSystem);
}

TEST_F(Monitor, AQuickServiceRestartReplacesTheReadersWithDeadContexts) {
    fakepcsc::AddReader(kR1);
    fakepcsc::InsertCard(kR1, kAtr);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    const SCARDCONTEXT before = pcsc->GetPCSCReader(kR1)->DeviceContext();
    TakeLog();

    fakepcsc::KillContexts(); // pcscd restarted between two looks: same readers, every context dead
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    EXPECT_EQ(Queued(), (V{std::string("gone:") + kR1, std::string("found:") + kR1,
                           std::string("inserted:") + kR1 + ":" + kAtr}));
    EXPECT_TRUE(Logged(State(kR1, TCardState::csAvailable)));
    EXPECT_NE(pcsc->GetPCSCReader(kR1)->DeviceContext(), before) << "a new reader with a context of its own";
    TakeLog();

    // The new reader and the worker's new context see changes again.
    fakepcsc::RemoveCard(kR1);
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    fakepcsc::AddReader(kR2);
    ASSERT_TRUE(PumpUntilLogged(std::string("found:") + kR2));
}

TEST_F(Monitor, AStoppedServiceRemovesTheReadersAndTheyReturnWithIt) {
    fakepcsc::AddReader(kR1);
    fakepcsc::InsertCard(kR1, kAtr);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    TakeLog();

    fakepcsc::SetServiceRunning(false);
    fakepcsc::KillContexts();
    ASSERT_TRUE(PumpUntilLogged(std::string("gone:") + kR1));
    fakepcsc::ClearCalls();
    Pump(1500ms);
    EXPECT_EQ(log, (V{std::string("gone:") + kR1}));
    // The worker tries again without spinning: a few tries a second, not one per turn.
    const auto tries = fakepcsc::CallsOf("SCardEstablishContext").size();
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, 4u);
    TakeLog();

    fakepcsc::SetServiceRunning(true);
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    EXPECT_EQ(Queued(), (V{std::string("found:") + kR1, std::string("inserted:") + kR1 + ":" + kAtr}));
    EXPECT_TRUE(Logged(State(kR1, TCardState::csAvailable)));
}

TEST_F(Monitor, ReaderDetailsAreReadOnceWhenAReaderIsFound) {
    fakepcsc::AddReader(kR1);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    Pump(300ms);
    const auto connects = fakepcsc::CallsOf("SCardConnect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].a, pcsc::kShareDirect);
    EXPECT_EQ(fakepcsc::OpenConnections(), 0u);
}

TEST_F(Monitor, DestructionWhileTheWorkerWaitsForTheMainThreadRunsNothingLater) {
    fakepcsc::AddReader(kR1);
    Start();
    // The worker has handed over its first call and waits; the main thread never runs it.
    WaitWithoutTurns([&] { return runner->Pending() != 0; });
    ASSERT_EQ(runner->Pending(), 1u);

    // A hang here would be the deadlock this guards against; bounded so the test fails instead of hanging.
    auto destroyed = std::async(std::launch::async, [this] { pcsc.reset(); });
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);

    fakepcsc::ClearCalls();
    EXPECT_EQ(runner->RunPending(), 1u);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(fakepcsc::CallsOf("SCardListReaders").empty()) << "the late call must not run";
    // The worker ends by itself and releases its context; nothing is handed over any more.
    WaitWithoutTurns([&] { return fakepcsc::LiveContexts() == 0; });
    EXPECT_EQ(fakepcsc::LiveContexts(), 0u);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(runner->Pending(), 0u);
}

TEST_F(Monitor, AHandOverLeftInTheRunnerKeepsNothingAliveOnceTheWorkerEnded) {
    fakepcsc::AddReader(kR1);
    Start();
    WaitWithoutTurns([&] { return runner->Pending() != 0; });
    ASSERT_EQ(runner->Pending(), 1u);
    pcsc.reset();
    WaitWithoutTurns([&] { return fakepcsc::LiveContexts() == 0; });
    ASSERT_EQ(fakepcsc::LiveContexts(), 0u) << "the worker ended";

    // A program that drops its runner without draining it (kalvo-cli at exit) must not leave the worker, the
    // runner and the binding holding each other.
    const std::weak_ptr<CallQueue> weak = runner;
    runner.reset();
    WaitWithoutTurns([&] { return weak.expired(); });
    EXPECT_TRUE(weak.expired());
}

TEST_F(Monitor, AManagerNeverStartedReleasesEveryContext) {
    Make();
    ASSERT_TRUE(pcsc->Valid());
    EXPECT_EQ(fakepcsc::LiveContexts(), 1u) << "the manager's: the worker's comes with its start";
    pcsc.reset();
    EXPECT_EQ(fakepcsc::LiveContexts(), 0u);
    EXPECT_EQ(runner->Pending(), 0u);
}

// A one-shot look talks to the service over one connection, whatever the number of readers; a started
// monitor's readers each have their own, as its worker and watcher do.
TEST_F(Monitor, ReadersOfALookShareTheManagersContextAndAMonitorsHaveTheirOwn) {
    fakepcsc::AddReader(kR1);
    fakepcsc::AddReader(kR2);
    fakepcsc::InsertCard(kR1, kAtr);
    Make();
    pcsc->Refresh();
    ASSERT_EQ(pcsc->Readers().size(), 2u);
    EXPECT_EQ(fakepcsc::CallsOf("SCardEstablishContext").size(), 1u);
    EXPECT_EQ(pcsc->Readers()[0]->DeviceContext(), pcsc->Readers()[1]->DeviceContext());
    ASSERT_EQ(pcsc->Readers()[0]->Connect(pcsc::kShareShared), 0);
    pcsc.reset();
    EXPECT_EQ(fakepcsc::OpenConnections(), 0u) << "a reader on a shared context ends its own connection";
    EXPECT_EQ(fakepcsc::LiveContexts(), 0u);

    fakepcsc::ClearCalls();
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
    // The watcher takes its own once it has the worker's list, which may come after the insertion is seen.
    EXPECT_GE(fakepcsc::CallsOf("SCardEstablishContext").size(), 4u)
        << "the manager's, the worker's and one per reader";
    EXPECT_NE(pcsc->GetPCSCReader(kR1)->DeviceContext(), pcsc->GetPCSCReader(kR2)->DeviceContext());
    EXPECT_NE(pcsc->GetPCSCReader(kR1)->DeviceContext(), 0u);
}

TEST_F(Monitor, WithoutPCSCTheManagerIsInvalidAndQuiet) {
    Make("/nonexistent/libpcsclite.so.1");
    EXPECT_FALSE(pcsc->Valid());
    EXPECT_FALSE(pcsc->PCSCRaw().Valid());
    pcsc->ProcessEvent();
    EXPECT_FALSE(pcsc->HasPendingEvents());
    EXPECT_TRUE(fakepcsc::Calls().empty());
}

TEST_F(Monitor, RefreshListsAndPollsOnTheCallingThread) {
    fakepcsc::AddReader(kR1);
    fakepcsc::InsertCard(kR1, kAtr);
    Make();
    pcsc->Refresh();
    ASSERT_EQ(pcsc->Readers().size(), 1u);
    EXPECT_EQ(pcsc->Readers()[0]->CardState(), TCardState::csAvailable);
    EXPECT_EQ(runner->Pending(), 0u);
}

TEST(MultiString, Conversion) {
    struct Case {
        std::string text; // with embedded NULs
        bool ok;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {std::string("A\0B\0\0", 5), true, {"A", "B"}},
        {std::string("Reader One\0\0", 12), true, {"Reader One"}},
        {std::string("\0", 1), true, {}},
        {std::string("x", 1), false, {}},
        {std::string("A\0B", 3), false, {}},
        {std::string("A\0\0B\0\0", 6), true, {"A", "B"}},
        {std::string("\0\0", 2), true, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list{"stale"};
        EXPECT_EQ(MultiStringToList(c.text.data(), c.text.size(), &list), c.ok) << c.text.size();
        EXPECT_EQ(list, c.names);
    }
    std::vector<std::string> list{"stale"};
    EXPECT_TRUE(MultiStringToList(nullptr, 4, &list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(MultiStringToList("A\0\0", 3, nullptr));
}

TEST_F(Monitor, WhereThePseudoReaderReportsOnlyWhileWaitingTheListIsStillFollowed) {
    fakepcsc::SetPnPReportsOnlyWhileWaiting(true);
    fakepcsc::AddReader(kR1);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("found:") + kR1)) << "the first turn builds the list regardless";
    // Attached while the worker is not waiting (the main thread holds it in a hand-over): only the list size
    // tells.
    WaitWithoutTurns([&] { return runner->Pending() != 0; });
    ASSERT_GT(runner->Pending(), 0u);
    fakepcsc::AddReader(kR2);
    ASSERT_TRUE(PumpUntilLogged(std::string("found:") + kR2));
    fakepcsc::RemoveReader(kR1);
    ASSERT_TRUE(PumpUntilLogged(std::string("gone:") + kR1));
}

namespace {

// The monitor with a turn far longer than any test: whatever it notices, it notices because the change
// ended its wait, not because a turn came round.
class MonitorWaiting : public Monitor {
protected:
    void StartWaiting() {
        Make();
        ASSERT_TRUE(pcsc->Valid());
        pcsc->SetTurnInterval(std::chrono::hours(1));
        pcsc->Start();
    }
    // True once the worker sits in its wait on the readers (the fake logs a call under the same lock with
    // which it takes the state it compares, so a change made after this is one made while it waits).
    static bool WorkerWaits() {
        for (const auto& c : fakepcsc::CallsOf("SCardGetStatusChange"))
            if (c.a > 1000) // the readers' own looks wait 1 ms, the worker's look none
                return true;
        return false;
    }
};

struct WaitCase {
    const char* name;
    bool pnpOnlyWhileWaiting;
    std::function<void()> before; // the readers and cards at start
    std::function<void()> change; // made while the worker waits
    std::string noticed;          // the notification that shows it
};

class WaitEndsAtOnce : public MonitorWaiting, public testing::WithParamInterface<WaitCase> {};

} // namespace

TEST_P(WaitEndsAtOnce, AChangeWhileTheWorkerWaitsIsNoticed) {
    const WaitCase& c = GetParam();
    fakepcsc::SetPnPReportsOnlyWhileWaiting(c.pnpOnlyWhileWaiting);
    c.before();
    StartWaiting();
    // The first turn lists and polls the readers at once; then the worker waits.
    ASSERT_TRUE(PumpUntil([] { return WorkerWaits(); }));
    Pump(50ms);
    TakeLog();
    c.change();
    EXPECT_TRUE(PumpUntilLogged(c.noticed)) << "noticed only when the next turn comes, an hour later";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WaitEndsAtOnce,
    testing::Values(
        WaitCase{"CardInserted", false, [] { fakepcsc::AddReader(kR1); },
                 [] { fakepcsc::InsertCard(kR1, kAtr); }, std::string("inserted:") + kR1 + ":" + kAtr},
        WaitCase{"CardRemoved", false,
                 [] {
                     fakepcsc::AddReader(kR1);
                     fakepcsc::InsertCard(kR1, kAtr);
                 },
                 [] { fakepcsc::RemoveCard(kR1); }, std::string("removed:") + kR1},
        WaitCase{"CardInsertedInTheSecondReader", false,
                 [] {
                     fakepcsc::AddReader(kR1);
                     fakepcsc::AddReader(kR2);
                 },
                 [] { fakepcsc::InsertCard(kR2, kAtr); }, std::string("inserted:") + kR2 + ":" + kAtr},
        WaitCase{"ReaderAttached", false, [] { fakepcsc::AddReader(kR1); }, [] { fakepcsc::AddReader(kR2); },
                 std::string("found:") + kR2},
        WaitCase{"ReaderAttachedToTheFirst", false, [] {}, [] { fakepcsc::AddReader(kR1); },
                 std::string("found:") + kR1},
        WaitCase{"ReaderDetached", false,
                 [] {
                     fakepcsc::AddReader(kR1);
                     fakepcsc::AddReader(kR2);
                 },
                 [] { fakepcsc::RemoveReader(kR1); }, std::string("gone:") + kR1},
        WaitCase{"ReaderAttachedWherePnPReportsOnlyWhileWaiting", true, [] { fakepcsc::AddReader(kR1); },
                 [] { fakepcsc::AddReader(kR2); }, std::string("found:") + kR2},
        WaitCase{"CardInsertedWherePnPReportsOnlyWhileWaiting", true, [] { fakepcsc::AddReader(kR1); },
                 [] { fakepcsc::InsertCard(kR1, kAtr); }, std::string("inserted:") + kR1 + ":" + kAtr}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MonitorWaiting, AChangeDuringTheMainThreadsPollIsNotLost) {
    fakepcsc::AddReader(kR1);
    StartWaiting();
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    ASSERT_TRUE(PumpUntil([] { return WorkerWaits(); }));
    TakeLog();
    fakepcsc::InsertCard(kR1, kAtr);
    // The worker hands the poll over and waits for it; the card goes before the main thread runs the poll.
    ASSERT_TRUE(WaitWithoutTurns([&] { return runner->Pending() != 0; }));
    fakepcsc::RemoveCard(kR1);
    fakepcsc::InsertCard(kR1, "3B00");
    ASSERT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":3B00"));
}

TEST_F(MonitorWaiting, StoppingCancelsTheWaitAndTheWorkerEndsBeforeTheManagerIsGone) {
    fakepcsc::AddReader(kR1);
    StartWaiting();
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    ASSERT_TRUE(PumpUntil([] { return WorkerWaits(); }));
    auto destroyed = std::async(std::launch::async, [this] { pcsc.reset(); });
    ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fakepcsc::LiveContexts(), 0u) << "the worker had released its context";
    EXPECT_FALSE(fakepcsc::CallsOf("SCardCancel").empty());
}

// pcsc-lite answers a wait on a reader that is gone with SCARD_E_UNKNOWN_READER at once; a wait that fails
// so must not turn the loop into a spin.
TEST_F(Monitor, AWaitThatFailsAtOnceKeepsTheTurn) {
    fakepcsc::AddReader(kR1);
    Start();
    ASSERT_TRUE(PumpUntilLogged(std::string("removed:") + kR1));
    constexpr LONG kUnknownReader = static_cast<LONG>(0x80100009); // SCARD_E_UNKNOWN_READER
    fakepcsc::ForceResult("SCardGetStatusChange", kUnknownReader, -1);
    fakepcsc::ClearCalls();
    Pump(1000ms);
    fakepcsc::ClearForced("SCardGetStatusChange");
    // About ten turns of a pseudo-reader look, a wait and a reader's look each; a spin would be thousands.
    EXPECT_LE(fakepcsc::CallsOf("SCardGetStatusChange").size(), 60u);
    EXPECT_GE(fakepcsc::CallsOf("SCardGetStatusChange").size(), 5u) << "the readers are still polled";
    fakepcsc::InsertCard(kR1, kAtr);
    EXPECT_TRUE(PumpUntilLogged(std::string("inserted:") + kR1 + ":" + kAtr));
}
