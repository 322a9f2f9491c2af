// CardSession: the window's side of the card. It owns the reader monitor with its runner and idle turn, and
// the card and token state that the blocking card and token calls work on, and tells the window about card
// events by signals.
#pragma once

#include "card_state.h"
#include "pcsc.h"
#include "token_storage.h"

#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace kalvo {

class QtMainThreadRunner;

// All of it lives and runs on the GUI thread. Its rules, which a worker for the blocking calls must keep:
//   - card events are delivered one at a time, in order, by the idle turn, as signals;
//   - Call runs one blocking card or token call at a time; card events wait in the queue while it runs, and
//     while an EventPause lives;
//   - the monitor is never freed while one of its handlers runs: Stop during a delivery retires it, and it
//     is freed when the delivery has returned;
//   - the token storage is never closed while a call runs: Close during a call closes it when the call ends.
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
    // Stop, and the token storage closed.
    void Close();

    // True while a reader manager exists, bound or not.
    bool Started() const { return initialized_; }
    // The reader manager; nullptr before Start and after Stop.
    TPCSC* PCSC() const { return pcsc_.get(); }

    // The records between calls, for what takes no card or token call (recognising an ATR, forgetting the
    // card, the serial numbers the report saw).
    TCardContext& Card() { return card_; }
    const TokenAccess& Tokens() const { return tokens_; }

    // Runs one blocking card or token call, work(Card(), tokens), and gives its result or exception. Today it
    // runs in place; the seam for a worker thread, with the GUI thread waiting without user input.
    template <class Work> std::invoke_result_t<Work&, TCardContext&, TokenAccess&> Call(Work&& work) {
        const CallScope scope(*this);
        return work(card_, tokens_);
    }
    bool Calling() const { return calls_ > 0; }

    // The four PIN records read from the card through a call; nothing when no monitor runs.
    std::optional<TPinStates> ReadPinStates();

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

private:
    class CallScope {
    public:
        explicit CallScope(CardSession& session) : session_(session) { ++session_.calls_; }
        ~CallScope() { session_.EndCall(); }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        CardSession& session_;
    };

    void ScheduleIdle();
    void AppIdle();
    void EndCall() noexcept;

    std::string library_;
    TCardContext card_;
    TokenAccess tokens_;
    std::shared_ptr<QtMainThreadRunner> runner_;
    std::unique_ptr<TPCSC> pcsc_;
    std::vector<std::unique_ptr<TPCSC>> retired_; // stopped during a delivery; freed when it has returned
    bool initialized_ = false;
    bool idleQueued_ = false;
    int delivering_ = 0; // deliveries on the stack (a handler's modal loop delivers nested ones)
    int calls_ = 0;
    int paused_ = 0;
    bool closeTokensAfterCall_ = false;
};

} // namespace kalvo
