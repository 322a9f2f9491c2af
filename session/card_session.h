// CardSession: the reader monitor with its event queue, and the blocking card and token calls under one
// bound, on one thread (the session's) that its front end gives: the window's GUI thread, kalvo-cli's main
// thread. No GUI toolkit: the front end gives how calls are posted to that thread and how it waits.
#pragma once

#include "bounded_call.h"
#include "card_state.h"
#include "held_runner.h"
#include "pcsc.h"
#include "token_storage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalvo {

// A card or token call that gave no result: its card or middleware did not answer within the limit
// (TimedOut), its wait was ended from outside (Cancelled: the window closes, a stop request), or it was
// refused because another call runs (Busy). Step names what the call was doing.
class CardCallAbandoned : public std::runtime_error {
public:
    CardCallAbandoned(BoundedCall::Outcome outcome, std::string step);
    BoundedCall::Outcome Outcome() const { return outcome_; }
    bool TimedOut() const { return outcome_ == BoundedCall::Outcome::TimedOut; }
    const std::string& Step() const { return step_; }

private:
    BoundedCall::Outcome outcome_;
    std::string step_;
};

// What the front end gives the session.
struct SessionHost {
    // Posts a call to the session's thread, from any thread. Calls posted after the session is gone are
    // dropped by the session itself.
    PostToSessionThread Post;
    // The wait of one bounded call, on the session's thread.
    std::function<std::unique_ptr<CallWait>()> MakeWait;
    // The monitor's hand-overs (its polls of the readers) run as bounded calls as well, rather than in place:
    // kalvo-cli, whose thread must keep its deadline and see the stop signals whatever a driver does.
    bool BoundHandOvers = false;
    // The readers' vendor, name, versions and serial number read when each is first listed.
    bool ReaderDetails = true;
};

// Whether the PC/SC service can be reached: its library loaded, and the service running.
enum class PcscService : std::uint8_t { Running, NotRunning, NoLibrary };

// The reader manager's six events (sender first), and the session's own. Unset members are not called.
struct SessionEvents {
    std::function<void(TPCSC&, const std::string&)> ReaderFound;
    std::function<void(TPCSC&, const std::string&)> ReaderRemoved;
    std::function<void(TPCSC&, const std::string&)> CardStateChanged;
    std::function<void(TPCSC&, const std::string&, const TBytes&)> CardInserted;
    std::function<void(TPCSC&, const std::string&)> CardRemoved;
    std::function<void(TPCSC&, const std::string&)> CardError;
    // Delivering an event failed in the manager itself.
    std::function<void(const std::string&)> EventFailed;
    // True when a call starts, false when its wait ends.
    std::function<void(bool)> BusyChanged;
    // A hand-over did not come back within the limit (only with BoundHandOvers): the monitor is given up.
    std::function<void(const CardCallAbandoned&)> HandOverAbandoned;
    // The service went away or came back, or its library cannot be loaded (told at the start, then on each
    // change, after the monitor's list update saw it).
    std::function<void(PcscService)> ServiceChanged;
};

// Its rules, all on the session's thread:
//   - card events are delivered one at a time, in order, by one posted call per event (never a spinning
//     timer), to every listener in the order they were added;
//   - Call runs one blocking card or token call at a time under the bound, while the thread waits as the
//     host says; card events wait in the queue while it runs, and so do the monitor's hand-overs (its polls),
//     and while an EventPause lives;
//   - the monitor is never freed while one of its handlers runs: Stop during a delivery retires it, and it
//     is freed when the delivery has returned;
//   - the token storage is never closed while a call runs: Close during a call cancels the call's wait, and
//     the storage the call works on is then abandoned with it;
//   - a call that is abandoned still runs on its old thread, so the card context and the token access it
//     works on are never freed and the module is never unloaded: they go to a graveyard that lives until the
//     process ends, and the session goes on with fresh ones. A card that did not answer counts as unread:
//     its reader's insertions are ignored until the card has been taken out.
// It must not be destroyed from inside its own events or calls.
class CardSession {
public:
    explicit CardSession(SessionHost host, std::string pcscLibrary = kDefaultPCSCLibrary);
    ~CardSession();
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    // Listeners are told in the order they were added; add them before Start.
    void AddListener(SessionEvents events);

    // Makes the reader manager and, when the PC/SC library could be loaded, starts its monitor on the next
    // turn of the session thread's loop, also while the service does not run yet: the monitor finds it when
    // it comes. A monitor that runs already is stopped first.
    void Start();
    // One look without a monitor, for one-shot commands: the reader manager is made, the reader list and the
    // readers' states are read once (under the bound when the host bounds hand-overs) and the events found
    // are queued; DeliverPending delivers them. Throws CardCallAbandoned when PC/SC does not answer.
    void Look();
    // Delivers every queued event now, in order (one-shot commands, whose thread has no loop).
    void DeliverPending();
    // Stops the monitor; no event comes after it returns.
    void Stop();
    // Stop, the running call's wait ended (the call is abandoned), and the token storage closed. Calls made
    // afterwards are refused as Cancelled, until Start.
    void Close();

    // Posts a call to the session's thread, from any thread; dropped once the session is gone.
    void Post(std::function<void()> call) { PostToSelf(std::move(call)); }
    // The same as a function to keep: it holds no reference to the session.
    PostToSessionThread Poster() const;

    // True while a reader manager exists, bound or not.
    bool Started() const { return pcsc_ != nullptr; }
    // The reader manager; nullptr before Start and after Stop.
    TPCSC* PCSC() const { return pcsc_.get(); }

    // The records between calls, for what takes no card or token call.
    TCardContext& Card() { return *card_; }
    const TCardContext& Card() const { return *card_; }
    const TokenAccess& Tokens() const { return *tokens_; }

    // Runs one blocking card or token call, work(Card(), tokens), under the bound and gives its result or
    // rethrows its exception; throws CardCallAbandoned (naming step) when it gives neither. work runs on
    // another thread: it must own what it uses (capture by value) and reach the session's thread only by
    // posted calls.
    template <class Work>
    std::invoke_result_t<Work&, TCardContext&, TokenAccess&> Call(std::string step, Work work) {
        return CallWithin(bound_.Limit(), std::move(step), std::move(work));
    }
    // The same under a limit of its own for this call alone: a reader's keypad waits for its user far longer
    // than a card takes to answer.
    template <class Work>
    std::invoke_result_t<Work&, TCardContext&, TokenAccess&> CallWithin(std::chrono::milliseconds limit,
                                                                        std::string step, Work work) {
        using Result = std::invoke_result_t<Work&, TCardContext&, TokenAccess&>;
        // Shared, so that the call is copyable for std::function whatever work holds, and outlives this
        // frame when it is abandoned.
        auto shared = std::make_shared<Work>(std::move(work));
        TCardContext* card = card_.get();
        TokenAccess* tokens = tokens_.get();
        if constexpr (std::is_void_v<Result>) {
            RunCall(
                std::move(step), [shared, card, tokens] { (*shared)(*card, *tokens); }, limit);
        } else {
            auto result = std::make_shared<std::optional<Result>>();
            RunCall(
                std::move(step),
                [shared, card, tokens, result] { result->emplace((*shared)(*card, *tokens)); }, limit);
            return std::move(**result);
        }
    }
    // Ends the running call's wait now: the call is abandoned as Cancelled (CardCallAbandoned), as when the
    // front end closes, and goes on on its own thread until its card, reader or module lets it return.
    // Nothing when no call runs. On the session's thread, from something its wait delivered.
    void CancelCall() { bound_.Cancel(); }
    bool Calling() const { return calls_ > 0; }
    std::chrono::milliseconds CallLimit() const { return bound_.Limit(); }
    void SetCallLimit(std::chrono::milliseconds limit) { bound_.SetLimit(limit); }

    // The four PIN records of the current card (Card().CurrentReaderName) read through a call; nothing when
    // no reader manager exists. After a Look, through the reader the look polled, on the manager's context
    // (no monitor uses it); a call given up there keeps the manager, never freed, as a look given up does.
    std::optional<TPinStates> ReadPinStates();
    // The step a PIN-record read names: "reading the PIN records from the card in "X"".
    static std::string PinRecordsStep(const std::string& readerName);

    // The card of a reader that did not answer a call and has not been taken out since.
    bool Unread(const std::string& readerName) const { return unread_.count(readerName) > 0; }
    // The first reader in list order holding a recognisable card now, as the monitor last saw it, leaving
    // out unread ones; "" for none.
    std::string ReaderWithCard() const;
    // The service as the manager last saw it.
    PcscService Service() const;
    // The readers the manager lists now, and how many hold a recognisable card.
    std::vector<std::string> ReaderNames() const;
    int ReadersWithCard() const;

    // Card events wait in the queue while one lives (while Mirtan runs) and are delivered in order
    // afterwards.
    class EventPause {
    public:
        explicit EventPause(CardSession& session);
        ~EventPause();
        EventPause(const EventPause&) = delete;
        EventPause& operator=(const EventPause&) = delete;

    private:
        CardSession& session_;
    };

private:
    class CallScope;

    // Whether the manager's state changes still reach the listeners. Recursive: a handler's modal loop
    // delivers nested ones on the same thread.
    struct StateGate {
        std::recursive_mutex mutex;
        bool live = true;
    };
    void CloseStateGate();

    void RunCall(std::string step, std::function<void()> call, std::chrono::milliseconds limit);
    void Abandon(BoundedCall::Outcome outcome);
    void RunHandOver(const std::function<void()>& call);
    void PostToSelf(std::function<void()> call);
    void ScheduleIdle();
    void AppIdle();
    void DeliverOne();
    void EndCall() noexcept;
    void AfterHandOver();
    void TellService();
    void Emit(const std::function<void(const SessionEvents&)>& tell);
    void SetBusy(bool busy);
    std::unique_ptr<TPCSC> MakeManager();
    // The manager given up while a call may still run in it: never freed, and nothing more is told of it.
    void BuryManager();
    // The PC/SC binding the calls use, loaded once; nullptr when it cannot be.
    std::shared_ptr<const TPCSCRaw> CallBinding();

    SessionHost host_;
    std::string library_;
    std::vector<SessionEvents> listeners_;
    std::unique_ptr<TCardContext> card_;
    std::unique_ptr<TokenAccess> tokens_;
    // The binding of the calls' own reader objects: a call never touches the monitor's readers, which the
    // monitor polls and frees on the session's thread, and an abandoned call keeps its binding alive.
    std::shared_ptr<const TPCSCRaw> callBinding_;
    bool callBindingTried_ = false;
    BoundedCall bound_;
    std::shared_ptr<HeldRunner> runner_;
    std::shared_ptr<StateGate> stateGate_;
    std::unique_ptr<TPCSC> pcsc_;
    std::vector<std::unique_ptr<TPCSC>> retired_; // stopped during a delivery; freed when it has returned
    std::set<std::string> unread_;
    std::optional<PcscService> toldService_; // the state last told to the listeners
    // Shared with the calls posted to the session's thread, which run only while it is true.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::uint64_t starts_ = 0; // each Start's number: a posted thread start runs only for the latest manager
    bool closed_ = false;
    bool looked_ = false; // the manager was made by Look: no monitor polls its readers
    bool idleQueued_ = false;
    int delivering_ = 0; // deliveries on the stack (a handler's modal loop delivers nested ones)
    int calls_ = 0;
    int paused_ = 0;
    bool closeTokensAfterCall_ = false;
};

} // namespace kalvo
