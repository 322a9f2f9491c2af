// The event queue: posting, merging of stale events, the re-entrancy guard and delivery.
#include "pcsc_event_list.h"

#include "hex.h"

#include <algorithm>

namespace kalvo {

// Turns each posting into an event object at the back of one deque, and hands the events back from
// the front to the callback for their type. Posting only appends, so handlers run solely from
// ProcessEvent, which ProcessAllEvents repeats until the deque is empty. Whether an event is stale
// is decided at delivery, by searching what is still queued behind it. Nested calls share the
// deque and the FProcessingEvent flag.
TPCSCCardInsertEvent::TPCSCCardInsertEvent(std::string AReaderName, std::string AATR) {
    FEventType = TEventType::evCardInsert;
    FReaderName = std::move(AReaderName);
    FATR = std::move(AATR);
}
TPCSCCardRemoveEvent::TPCSCCardRemoveEvent(std::string AReaderName) {
    FEventType = TEventType::evCardRemove;
    FReaderName = std::move(AReaderName);
}
TPCSCCardErrorEvent::TPCSCCardErrorEvent(std::string AReaderName) {
    FEventType = TEventType::evCardError;
    FReaderName = std::move(AReaderName);
}
TPCSCReaderFoundEvent::TPCSCReaderFoundEvent(std::string AReaderName) {
    FEventType = TEventType::evReaderFound;
    FReaderName = std::move(AReaderName);
}
TPCSCReaderRemovedEvent::TPCSCReaderRemovedEvent(std::string AReaderName) {
    FEventType = TEventType::evReaderRemoved;
    FReaderName = std::move(AReaderName);
}

void TPCSCEventList::CardInsertedAsync(const void*, const std::string& ReaderName, const TBytes& ATR) {
    FEventList.push_back(std::make_unique<TPCSCCardInsertEvent>(ReaderName, BytesToHex(ATR)));
}
void TPCSCEventList::CardRemovedAsync(const void*, const std::string& ReaderName) {
    FEventList.push_back(std::make_unique<TPCSCCardRemoveEvent>(ReaderName));
}
void TPCSCEventList::CardErrorAsync(const void*, const std::string& ReaderName) {
    FEventList.push_back(std::make_unique<TPCSCCardErrorEvent>(ReaderName));
}
void TPCSCEventList::ReaderFoundAsync(const void*, const std::string& ReaderName) {
    FEventList.push_back(std::make_unique<TPCSCReaderFoundEvent>(ReaderName));
}
void TPCSCEventList::ReaderRemovedAsync(const void*, const std::string& ReaderName) {
    FEventList.push_back(std::make_unique<TPCSCReaderRemovedEvent>(ReaderName));
}

// Answers for later events only because ProcessEvent pops first; an event still in the deque would
// find itself and be dropped.
bool TPCSCEventList::IsQueued(TEventType kind, const std::string& ReaderName) const {
    return std::any_of(FEventList.begin(), FEventList.end(), [&](const std::unique_ptr<TPCSCEvent>& e) {
        return e->EventType() == kind && e->ReaderName() == ReaderName;
    });
}

// An empty std::function would throw when called, so an event without a handler is consumed
// silently.
void TPCSCEventList::DoCardInsert(const std::string& ReaderName, const std::string& ATR) {
    if (FOnCardInsert)
        FOnCardInsert(ReaderName, ATR);
}
void TPCSCEventList::DoCardRemove(const std::string& ReaderName) {
    if (FOnCardRemove)
        FOnCardRemove(ReaderName);
}
void TPCSCEventList::DoCardError(const std::string& ReaderName) {
    if (FOnCardError)
        FOnCardError(ReaderName);
}
void TPCSCEventList::DoReaderFound(const std::string& ReaderName) {
    if (FOnReaderFound)
        FOnReaderFound(ReaderName);
}
void TPCSCEventList::DoReaderRemoved(const std::string& ReaderName) {
    if (FOnReaderRemoved)
        FOnReaderRemoved(ReaderName);
}

void TPCSCEventList::ProcessEvent() {
    if (FEventList.empty())
        return;
    // Off the queue before any test or handler runs: the tests see only later events, a nested call sees the
    // rest, and the event is freed on every path, a handler's exception included.
    const std::unique_ptr<TPCSCEvent> event = std::move(FEventList.front());
    // The front entry is null after the move, and IsQueued dereferences every entry, so it must go
    // before the tests below.
    FEventList.pop_front();
    const std::string& name = event->ReaderName();

    const auto guarded = [&](bool laterQueued, auto&& dispatch) {
        // The event is already off the queue, so returning here discards it.
        if (laterQueued || FProcessingEvent)
            return;
        FProcessingEvent = true;
        // Clears the flag during unwinding too; left set, it would make every later guarded event
        // be dropped.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{FProcessingEvent};
        dispatch();
    };

    switch (event->EventType()) {
    case TEventType::evCardInsert:
        // With two inserts for one reader queued, the first is dropped and the handler gets the
        // second one's ATR.
        guarded(IsCardInsertQueued(name), [&] { DoCardInsert(name, event->ATR()); });
        break;
    case TEventType::evCardError:
        guarded(IsCardErrorQueued(name), [&] { DoCardError(name); });
        break;
    case TEventType::evReaderFound:
        guarded(IsReaderFoundQueued(name), [&] { DoReaderFound(name); });
        break;
    case TEventType::evReaderRemoved:
        guarded(IsReaderRemovedQueued(name), [&] { DoReaderRemoved(name); });
        break;
    case TEventType::evCardRemove:
        // Neither tests nor sets the flag, so a removal handler that calls ProcessEvent outside a
        // guarded dispatch can still receive guarded events.
        if (!IsCardRemoveQueued(name))
            DoCardRemove(name);
        break;
    case TEventType::evNone:
        break;
    }
}

void TPCSCEventList::ProcessAllEvents() {
    // The queue is tested again on each pass, so events posted by handlers are handled in the same
    // call; an exception leaves the rest queued.
    while (!FEventList.empty())
        ProcessEvent();
}

} // namespace kalvo
