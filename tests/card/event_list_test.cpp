// The event queue: delivery order, merging of stale events, the re-entrancy guard, handler errors.
#include "pcsc_event_list.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kalvo;

namespace {

// Selects which of the queue's five posting calls Apply makes, so that a test table can list its
// events as plain data.
enum class K { Insert, Remove, Error, Found, Gone };

struct Post {
    K kind;
    std::string reader;
    // Apply reads this for K::Insert alone; the empty default lets rows of the other kinds leave
    // it out, as in {K::Remove, "A"}.
    TBytes atr = {};
};

// The posting calls put an event in the queue and return; handlers run later, from ProcessEvent.
// That is why a test can post a whole list first and then look at the deliveries. The first
// argument is null in all five calls, so deliveries are told apart by kind, reader name and ATR.
void Apply(TPCSCEventList& q, const Post& p) {
    switch (p.kind) {
    case K::Insert:
        q.CardInsertedAsync(nullptr, p.reader, p.atr);
        break;
    case K::Remove:
        q.CardRemovedAsync(nullptr, p.reader);
        break;
    case K::Error:
        q.CardErrorAsync(nullptr, p.reader);
        break;
    case K::Found:
        q.ReaderFoundAsync(nullptr, p.reader);
        break;
    case K::Gone:
        q.ReaderRemovedAsync(nullptr, p.reader);
        break;
    }
}

// Records every delivery as "kind:reader[:atr]"; `during` runs inside a handler when set.
class Recorder {
public:
    // The handlers capture this, so the recorder has to stay at its address and alive for as long
    // as the queue may dispatch. The tests declare it after the queue, which means it is destroyed
    // first; that works because a dying queue calls no handler, as a test below checks.
    explicit Recorder(TPCSCEventList& q) {
        // The insertion handler is the one with a second argument. The ATR was posted as bytes but
        // arrives as hexadecimal text: {0x3B, 2} for reader A is recorded as "insert:A:3B02".
        q.SetOnCardInsert(
            [this](const std::string& n, const std::string& atr) { Hit("insert:" + n + ":" + atr); });
        q.SetOnCardRemove([this](const std::string& n) { Hit("remove:" + n); });
        q.SetOnCardError([this](const std::string& n) { Hit("error:" + n); });
        q.SetOnReaderFound([this](const std::string& n) { Hit("found:" + n); });
        q.SetOnReaderRemoved([this](const std::string& n) { Hit("gone:" + n); });
    }
    std::vector<std::string> got;
    // Receives the same text that was just recorded. Tests use it to throw, to post or to call
    // ProcessEvent again from inside a handler.
    std::function<void(const std::string&)> during;

private:
    // Recording comes before the hook. A delivery whose hook throws therefore still shows in the
    // list, and an outer delivery stands ahead of those made by a nested ProcessEvent.
    void Hit(const std::string& what) {
        got.push_back(what);
        if (during)
            during(what);
    }
};

struct Sequence {
    const char* name;
    std::vector<Post> posts;
    // Uses the recorder's text form. It may be shorter than posts, because stale events are
    // dropped when their turn comes.
    std::vector<std::string> delivered;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of a dump of the object's bytes.
void PrintTo(const Sequence& c, std::ostream* os) {
    *os << c.name;
}

class QueueSequence : public testing::TestWithParam<Sequence> {};

} // namespace

// An event counts as stale when a later one of the same kind for the same reader is still waiting
// behind it. For insert A, remove A, insert A, the first call drops the first insertion because
// the third event repeats it, and the next two calls deliver "remove:A" and "insert:A:3B".
TEST_P(QueueSequence, DeliversOldestFirstAndOnlyTheLastOfAKindPerReader) {
    TPCSCEventList q;
    Recorder rec(q);
    for (const Post& p : GetParam().posts)
        Apply(q, p);
    EXPECT_EQ(q.Count(), GetParam().posts.size()) << "posting never drops";
    std::size_t calls = 0;
    while (q.Count() > 0) {
        // Taken anew for each call: if ProcessEvent skipped a stale event and went on to the next
        // in one go, the count would fall by two and the check below would catch it.
        const std::size_t before = q.Count();
        q.ProcessEvent();
        EXPECT_EQ(q.Count(), before - 1) << "one event per call, delivered or dropped";
        ++calls;
    }
    // Dropped events use up a call as well: InsertTwiceSameReader needs two calls for its single
    // delivery.
    EXPECT_EQ(calls, GetParam().posts.size());
    EXPECT_EQ(rec.got, GetParam().delivered);
    EXPECT_FALSE(q.ProcessingEvent());
}

// The surviving event keeps its own, later place rather than taking over that of the dropped one:
// remove A, remove B, remove A gives B before A. Kinds don't displace each other, so AllFiveKinds
// delivers all five for one reader. Reader names are compared exactly, which keeps "A" and "a"
// apart. The last argument turns the row names into test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueSequence,
    testing::Values(
        Sequence{"Empty", {}, {}},
        Sequence{"InsertTwiceSameReader",
                 {{K::Insert, "A", {0x3B, 1}}, {K::Insert, "A", {0x3B, 2}}},
                 {"insert:A:3B02"}},
        Sequence{"InsertTwoReaders",
                 {{K::Insert, "A", {0x3B}}, {K::Insert, "B", {0x3C}}},
                 {"insert:A:3B", "insert:B:3C"}},
        Sequence{"InsertRemoveInsert",
                 {{K::Insert, "A", {0x3B}}, {K::Remove, "A"}, {K::Insert, "A", {0x3B}}},
                 {"remove:A", "insert:A:3B"}},
        Sequence{"LetterCaseMakesAnotherReader",
                 {{K::Insert, "A", {0x01}}, {K::Insert, "a", {0x02}}},
                 {"insert:A:01", "insert:a:02"}},
        Sequence{"ReaderComingAndGoing",
                 {{K::Found, "A"}, {K::Gone, "A"}, {K::Found, "A"}, {K::Gone, "A"}},
                 {"found:A", "gone:A"}},
        Sequence{"ErrorsMergeAcrossOtherKinds",
                 {{K::Error, "A"}, {K::Insert, "A", {0xAA}}, {K::Error, "A"}},
                 {"insert:A:AA", "error:A"}},
        Sequence{"RemovalsMergeToo",
                 {{K::Remove, "A"}, {K::Remove, "B"}, {K::Remove, "A"}},
                 {"remove:B", "remove:A"}},
        Sequence{"AllFiveKinds",
                 {{K::Found, "R"},
                  {K::Remove, "R"},
                  {K::Insert, "R", {0x3B, 0x00}},
                  {K::Error, "R"},
                  {K::Gone, "R"}},
                 {"found:R", "remove:R", "insert:R:3B00", "error:R", "gone:R"}},
        Sequence{"StartUpWithTwoReaders", // the manager's order: found, found, then the two first polls
                 {{K::Found, "R1"}, {K::Found, "R2"}, {K::Remove, "R1"}, {K::Insert, "R2", {0x3B}}},
                 {"found:R1", "found:R2", "remove:R1", "insert:R2:3B"}}),
    [](const testing::TestParamInfo<Sequence>& i) { return std::string(i.param.name); });

TEST(EventQueue, EventsCarryTheirKindAndOnlyInsertionsAnAtr) {
    const TPCSCCardInsertEvent insert("R", "3B00");
    const TPCSCCardRemoveEvent remove("R");
    const TPCSCCardErrorEvent error("R");
    const TPCSCReaderFoundEvent found("R");
    const TPCSCReaderRemovedEvent gone("R");
    // Kept in the same order as kinds below, since the loop pairs the two arrays by index. Reading
    // through base pointers checks that each derived class passes its data to the common
    // interface.
    const TPCSCEvent* all[] = {&insert, &remove, &error, &found, &gone};
    const TEventType kinds[] = {TEventType::evCardInsert, TEventType::evCardRemove, TEventType::evCardError,
                                TEventType::evReaderFound, TEventType::evReaderRemoved};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i]->EventType(), kinds[i]);
        EXPECT_EQ(all[i]->ReaderName(), "R");
        // Index 0 is the insertion; the other four must answer with an empty text.
        EXPECT_EQ(all[i]->ATR(), i == 0 ? "3B00" : "");
    }
}

TEST(EventQueue, ProcessingAnEmptyQueueOrWithoutHandlersIsHarmless) {
    TPCSCEventList q;
    q.ProcessEvent();
    q.ProcessEvent();
    q.ReaderFoundAsync(nullptr, "A");
    q.CardRemovedAsync(nullptr, "A");
    q.ProcessAllEvents(); // no handlers: consumed without effect
    EXPECT_EQ(q.Count(), 0u);
}

TEST(EventQueue, DestroyingWithPendingEventsCallsNoHandler) {
    int calls = 0;
    {
        // The inner scope ends the queue's life while calls, which both handlers hold by
        // reference, still exists and can be checked.
        TPCSCEventList q;
        q.SetOnReaderFound([&](const std::string&) { ++calls; });
        q.SetOnCardRemove([&](const std::string&) { ++calls; });
        q.ReaderFoundAsync(nullptr, "A");
        q.CardRemovedAsync(nullptr, "A");
    }
    EXPECT_EQ(calls, 0);
}

namespace {
struct NestedCase {
    const char* name;
    Post outer;               // delivered first; its handler runs one nested ProcessEvent
    std::vector<Post> queued; // behind it
    std::vector<std::string> delivered;
    // The outer call and the nested one take one event each, so this is the number of queued
    // events minus one: 0 for one event behind the outer, 1 for two.
    std::size_t leftAfterOuter;
};
void PrintTo(const NestedCase& c, std::ostream* os) {
    *os << c.name;
}
class NestedDispatch : public testing::TestWithParam<NestedCase> {};
} // namespace

// While an insertion or reader handler runs, the guard is up: a nested call still takes the next
// event from the queue but discards it if its kind respects the guard. A card removal ignores the
// guard and is delivered inside the other handler.
TEST_P(NestedDispatch, GuardedKindsAreDroppedAndRemovalsDeliveredInside) {
    const NestedCase& c = GetParam();
    TPCSCEventList q;
    Recorder rec(q);
    bool nested = false;
    std::vector<bool> guardSeen;
    rec.during = [&](const std::string&) {
        guardSeen.push_back(q.ProcessingEvent());
        if (nested)
            return;
        // Set before the nested call, because a nested delivery enters this same lambda again and
        // would otherwise start a further ProcessEvent, draining the queue from within.
        nested = true;
        q.ProcessEvent();
    };
    Apply(q, c.outer);
    for (const Post& p : c.queued)
        Apply(q, p);
    q.ProcessEvent();
    EXPECT_EQ(q.Count(), c.leftAfterOuter);
    // Delivers what the outer call left behind, now with the guard down; "found:B" in
    // ErrorInsideInsertIsLost comes from here.
    q.ProcessAllEvents();
    EXPECT_EQ(rec.got, c.delivered);
    EXPECT_FALSE(q.ProcessingEvent());
}

// In ErrorInsideInsertIsLost the outer call delivers insert A, the nested call takes error A and
// loses it, and found B stays queued, hence the 1. No row repeats a kind for the same reader, so
// each loss comes from the guard and not from merging.
INSTANTIATE_TEST_SUITE_P(
    Table, NestedDispatch,
    testing::Values(NestedCase{"RemovalInsideInsert",
                               {K::Insert, "A", {0x3B}},
                               {{K::Remove, "A"}},
                               {"insert:A:3B", "remove:A"},
                               0},
                    NestedCase{"InsertInsideInsertIsLost",
                               {K::Insert, "A", {0x3B}},
                               {{K::Insert, "B", {0x3C}}},
                               {"insert:A:3B"},
                               0},
                    NestedCase{"ErrorInsideInsertIsLost",
                               {K::Insert, "A", {0x3B}},
                               {{K::Error, "A"}, {K::Found, "B"}},
                               {"insert:A:3B", "found:B"},
                               1},
                    NestedCase{"ReaderEventsInsideReaderEventAreLost",
                               {K::Found, "A"},
                               {{K::Gone, "B"}, {K::Remove, "B"}},
                               {"found:A", "remove:B"},
                               1},
                    // A removal's handler holds no guard: what it meets nested is delivered normally.
                    NestedCase{"InsertInsideRemovalIsDelivered",
                               {K::Remove, "A"},
                               {{K::Insert, "A", {0x3B}}},
                               {"remove:A", "insert:A:3B"},
                               0}),
    [](const testing::TestParamInfo<NestedCase>& i) { return std::string(i.param.name); });

TEST(EventQueue, AHandlerErrorReachesTheCallerAndTheQueueGoesOn) {
    TPCSCEventList q;
    Recorder rec(q);
    rec.during = [](const std::string& what) {
        // With position 0, rfind can match at the start of the text alone, which makes this a
        // prefix test. The ATR that follows the reader name doesn't matter.
        if (what.rfind("insert:A", 0) == 0)
            throw std::runtime_error("handler failed");
    };
    q.CardInsertedAsync(nullptr, "A", {0x3B});
    q.CardErrorAsync(nullptr, "A");
    EXPECT_THROW(q.ProcessEvent(), std::runtime_error);
    EXPECT_FALSE(q.ProcessingEvent()) << "the guard is cleared on the error path";
    EXPECT_EQ(q.Count(), 1u) << "the failed event is gone, not put back";
    // An error event is one of the kinds the guard discards, so its delivery also proves that the
    // failed insertion left no guard behind.
    q.ProcessEvent();
    EXPECT_EQ(rec.got, (std::vector<std::string>{"insert:A:3B", "error:A"}));
}

TEST(EventQueue, AnEventPostedDuringDispatchWaitsForALaterCall) {
    TPCSCEventList q;
    Recorder rec(q);
    // The insertion is posted from inside a handler and joins the end of the queue, behind the
    // removal for B that was already waiting. It is delivered third, and the running ProcessEvent
    // doesn't pick it up.
    rec.during = [&](const std::string& what) {
        if (what == "found:A")
            q.CardInsertedAsync(nullptr, "A", {0x3B});
    };
    q.ReaderFoundAsync(nullptr, "A");
    q.CardRemovedAsync(nullptr, "B");
    q.ProcessEvent();
    EXPECT_EQ(rec.got, (std::vector<std::string>{"found:A"}));
    q.ProcessAllEvents();
    EXPECT_EQ(rec.got, (std::vector<std::string>{"found:A", "remove:B", "insert:A:3B"}));
}
