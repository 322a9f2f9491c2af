// TPCSCEventList: the queue of card and reader events between the reader manager and the front end.
#pragma once

#include "pcsc_types.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace kalvo {

class TPCSCEvent {
public:
    virtual ~TPCSCEvent() = default;
    TPCSCEvent(const TPCSCEvent&) = delete;
    TPCSCEvent& operator=(const TPCSCEvent&) = delete;

    TEventType EventType() const { return FEventType; }
    const std::string& ReaderName() const { return FReaderName; }
    const std::string& ATR() const { return FATR; } // hex text; set only in card-insert events

protected:
    TPCSCEvent() = default;
    TEventType FEventType = TEventType::evNone;
    std::string FReaderName;
    std::string FATR;
};

class TPCSCCardInsertEvent final : public TPCSCEvent {
public:
    TPCSCCardInsertEvent(std::string AReaderName, std::string AATR);
};
class TPCSCCardRemoveEvent final : public TPCSCEvent {
public:
    explicit TPCSCCardRemoveEvent(std::string AReaderName);
};
class TPCSCCardErrorEvent final : public TPCSCEvent {
public:
    explicit TPCSCCardErrorEvent(std::string AReaderName);
};
class TPCSCReaderFoundEvent final : public TPCSCEvent {
public:
    explicit TPCSCReaderFoundEvent(std::string AReaderName);
};
class TPCSCReaderRemovedEvent final : public TPCSCEvent {
public:
    explicit TPCSCReaderRemovedEvent(std::string AReaderName);
};

using TPCSCCardInsertProc = std::function<void(const std::string& ReaderName, const std::string& ATR)>;
using TPCSCCardRemoveProc = std::function<void(const std::string& ReaderName)>;
using TPCSCCardErrorProc = std::function<void(const std::string& ReaderName)>;
using TPCSCReaderFoundProc = std::function<void(const std::string& ReaderName)>;
using TPCSCReaderRemovedProc = std::function<void(const std::string& ReaderName)>;

// Single-threaded: posting and delivery both run on the main thread.
//
// Delivery rules, decided in ProcessEvent:
//   - oldest first, one event per call;
//   - an event is dropped when a later event of the same kind for the same reader (exact name) is queued,
//     so Insert(A) Remove(A) Insert(A) delivers Remove(A), then Insert(A);
//   - while a guarded dispatch (insert, error, reader found, reader removed) runs, a nested ProcessEvent
//   drops
//     guarded events for good but still delivers card removals, so a modal dialog in a handler sees removals.
class TPCSCEventList {
public:
    TPCSCEventList() = default;
    ~TPCSCEventList() = default; // pending events are discarded without any handler
    TPCSCEventList(const TPCSCEventList&) = delete;
    TPCSCEventList& operator=(const TPCSCEventList&) = delete;

    // Each appends exactly one event; Sender is ignored (it is there to match the manager's callback types).
    void CardInsertedAsync(const void* Sender, const std::string& ReaderName, const TBytes& ATR);
    void CardRemovedAsync(const void* Sender, const std::string& ReaderName);
    void CardErrorAsync(const void* Sender, const std::string& ReaderName);
    void ReaderFoundAsync(const void* Sender, const std::string& ReaderName);
    void ReaderRemovedAsync(const void* Sender, const std::string& ReaderName);

    // Delivers or drops the oldest event. A handler's exception reaches the caller after the event is freed
    // and the guard is cleared; the next call goes on with the next event.
    void ProcessEvent();
    void ProcessAllEvents();

    std::size_t Count() const { return FEventList.size(); }
    bool ProcessingEvent() const { return FProcessingEvent; }

    const TPCSCCardInsertProc& OnCardInsert() const { return FOnCardInsert; }
    void SetOnCardInsert(TPCSCCardInsertProc p) { FOnCardInsert = std::move(p); }
    const TPCSCCardRemoveProc& OnCardRemove() const { return FOnCardRemove; }
    void SetOnCardRemove(TPCSCCardRemoveProc p) { FOnCardRemove = std::move(p); }
    const TPCSCCardErrorProc& OnCardError() const { return FOnCardError; }
    void SetOnCardError(TPCSCCardErrorProc p) { FOnCardError = std::move(p); }
    const TPCSCReaderFoundProc& OnReaderFound() const { return FOnReaderFound; }
    void SetOnReaderFound(TPCSCReaderFoundProc p) { FOnReaderFound = std::move(p); }
    const TPCSCReaderRemovedProc& OnReaderRemoved() const { return FOnReaderRemoved; }
    void SetOnReaderRemoved(TPCSCReaderRemovedProc p) { FOnReaderRemoved = std::move(p); }

private:
    bool IsQueued(TEventType kind, const std::string& ReaderName) const;
    bool IsCardInsertQueued(const std::string& n) const { return IsQueued(TEventType::evCardInsert, n); }
    bool IsCardRemoveQueued(const std::string& n) const { return IsQueued(TEventType::evCardRemove, n); }
    bool IsCardErrorQueued(const std::string& n) const { return IsQueued(TEventType::evCardError, n); }
    bool IsReaderFoundQueued(const std::string& n) const { return IsQueued(TEventType::evReaderFound, n); }
    bool IsReaderRemovedQueued(const std::string& n) const {
        return IsQueued(TEventType::evReaderRemoved, n);
    }
    void DoCardInsert(const std::string& ReaderName, const std::string& ATR);
    void DoCardRemove(const std::string& ReaderName);
    void DoCardError(const std::string& ReaderName);
    void DoReaderFound(const std::string& ReaderName);
    void DoReaderRemoved(const std::string& ReaderName);

    // Owns its events; unique_ptr keeps it free of empty entries and of an event held twice.
    std::deque<std::unique_ptr<TPCSCEvent>> FEventList;
    TPCSCCardInsertProc FOnCardInsert;
    TPCSCCardRemoveProc FOnCardRemove;
    TPCSCCardErrorProc FOnCardError;
    TPCSCReaderFoundProc FOnReaderFound;
    TPCSCReaderRemovedProc FOnReaderRemoved;
    bool FProcessingEvent = false;
};

} // namespace kalvo
