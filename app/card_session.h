// CardSession: the window's side of the card. It owns the reader monitor with its runner and idle turn, and
// the card and token state that the blocking card and token calls work on, and tells the window about card
// events by signals.
#pragma once

#include "card_call.h"
#include "card_state.h"
#include "pcsc.h"
#include "token_storage.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalvo {

class QtMainThreadRunner;

// A card or token call that gave no result: its card or middleware did not answer within the limit
// (TimedOut), its wait was ended because the window closes (Cancelled), or it was refused because another
// call runs (Busy).
class CardCallAbandoned : public std::runtime_error {
public:
    explicit CardCallAbandoned(CardCallRunner::Outcome outcome);
    CardCallRunner::Outcome Outcome() const { return outcome_; }
    bool TimedOut() const { return outcome_ == CardCallRunner::Outcome::TimedOut; }

private:
    CardCallRunner::Outcome outcome_;
};

// All of it lives on the GUI thread, and its rules are:
//   - card events are delivered one at a time, in order, by the idle turn, as signals;
//   - Call runs one blocking card or token call at a time on the call worker (CardCallRunner) while the GUI
//     thread waits in a loop of its own that repaints and drops user input; card events wait in the queue
//     while it runs, and so do the monitor's hand-overs (its polls), and while an EventPause lives;
//   - the monitor is never freed while one of its handlers runs: Stop during a delivery retires it, and it
//     is freed when the delivery has returned;
//   - the token storage is never closed while a call runs: Close during a call cancels the call's wait, and
//     the storage the call works on is then abandoned with it;
//   - a call that is abandoned (no answer within the limit, or the window closing) still runs on its old
//     thread, so the card context and the token access it works on are never freed and the module is never
//     unloaded: they go to a graveyard that lives until the process ends, and the session goes on with fresh
//     ones. A card that did not answer counts as unread: its reader's insertions are ignored until the card
//     has been taken out.
// It must not be destroyed from inside its own signals or calls.
class CardSession : public QObject {
    Q_OBJECT

public:
    explicit CardSession(std::string pcscLibrary = kDefaultPCSCLibrary, QObject* parent = nullptr);
    ~CardSession() override;
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;

    // Makes the reader manager and, when the PC/SC service could be bound, starts its monitor. A monitor
    // that runs already is stopped first.
    void Start();
    // Stops the monitor; no signal comes after it returns.
    void Stop();
    // Stop, the running call's wait ended (the call is abandoned), and the token storage closed. Calls made
    // afterwards are refused as Cancelled, until Start.
    void Close();

    // True while a reader manager exists, bound or not.
    bool Started() const { return initialized_; }
    // The reader manager; nullptr before Start and after Stop.
    TPCSC* PCSC() const { return pcsc_.get(); }

    // The records between calls, for what takes no card or token call (recognising an ATR, forgetting the
    // card, the serial numbers the report saw).
    TCardContext& Card() { return *card_; }
    const TokenAccess& Tokens() const { return *tokens_; }

    // Runs one blocking card or token call, work(Card(), tokens), on the call worker and gives its result or
    // rethrows its exception; throws CardCallAbandoned when it gives neither. work runs on another thread:
    // it must own what it uses (capture by value), touch no widget, and reach the GUI thread only by queued
    // calls.
    template <class Work> std::invoke_result_t<Work&, TCardContext&, TokenAccess&> Call(Work work) {
        using Result = std::invoke_result_t<Work&, TCardContext&, TokenAccess&>;
        // Shared, so that the call is copyable for std::function whatever work holds, and outlives this
        // frame when it is abandoned.
        auto shared = std::make_shared<Work>(std::move(work));
        TCardContext* card = card_.get();
        TokenAccess* tokens = tokens_.get();
        if constexpr (std::is_void_v<Result>) {
            RunCall([shared, card, tokens] { (*shared)(*card, *tokens); });
        } else {
            auto result = std::make_shared<std::optional<Result>>();
            RunCall([shared, card, tokens, result] { result->emplace((*shared)(*card, *tokens)); });
            return std::move(**result);
        }
    }
    bool Calling() const { return calls_ > 0; }
    // How long a call may take before it is abandoned (CardCallRunner::kDefaultLimit unless set).
    std::chrono::milliseconds CallLimit() const { return callRunner_.Limit(); }
    void SetCallLimit(std::chrono::milliseconds limit) { callRunner_.SetLimit(limit); }

    // The four PIN records read from the card through a call; nothing when no monitor runs.
    std::optional<TPinStates> ReadPinStates();

    // The card of a reader that did not answer a call and has not been taken out since.
    bool Unread(const std::string& readerName) const { return unread_.count(readerName) > 0; }
    // The reader holding a recognisable card now, as the monitor last saw it (the last in list order, as
    // TCardContext::FindCardReader), leaving out unread ones; "" for none.
    std::string ReaderWithCard() const;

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

signals:
    // The reader manager's six events (sender is the manager that delivers them).
    void readerFound(kalvo::TPCSC* sender, const std::string& readerName);
    void readerRemoved(kalvo::TPCSC* sender, const std::string& readerName);
    void cardStateChanged(kalvo::TPCSC* sender, const std::string& readerName);
    void cardInserted(kalvo::TPCSC* sender, const std::string& readerName, const kalvo::TBytes& atr);
    void cardRemoved(kalvo::TPCSC* sender, const std::string& readerName);
    void cardError(kalvo::TPCSC* sender, const std::string& readerName);
    // Delivering an event failed in the manager itself.
    void eventFailed(const QString& text);
    // True when a call starts, false when its wait ends.
    void callBusyChanged(bool busy);

private:
    class CallScope {
    public:
        explicit CallScope(CardSession& session);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        CardSession& session_;
    };

    void RunCall(std::function<void()> call);
    void Abandon(CardCallRunner::Outcome outcome);
    void ScheduleIdle();
    void AppIdle();
    void EndCall() noexcept;
    // The PC/SC binding the calls use, loaded once; nullptr when it cannot be.
    std::shared_ptr<const TPCSCRaw> CallBinding();

    std::string library_;
    std::unique_ptr<TCardContext> card_;
    std::unique_ptr<TokenAccess> tokens_;
    // The binding of the calls' own reader objects: a call never touches the monitor's readers, which the
    // monitor polls and frees on the GUI thread, and an abandoned call keeps its binding alive.
    std::shared_ptr<const TPCSCRaw> callBinding_;
    bool callBindingTried_ = false;
    CardCallRunner callRunner_;
    std::shared_ptr<QtMainThreadRunner> runner_;
    std::unique_ptr<TPCSC> pcsc_;
    std::vector<std::unique_ptr<TPCSC>> retired_; // stopped during a delivery; freed when it has returned
    std::set<std::string> unread_;
    bool initialized_ = false;
    std::uint64_t starts_ = 0; // each Start's number: a queued thread start runs only for the latest manager
    bool closed_ = false;
    bool idleQueued_ = false;
    int delivering_ = 0; // deliveries on the stack (a handler's modal loop delivers nested ones)
    int calls_ = 0;
    int paused_ = 0;
    bool closeTokensAfterCall_ = false;
};

} // namespace kalvo
