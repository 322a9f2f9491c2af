// CardSession: the reader monitor on the session's thread, its events to the listeners, and the card and
// token calls under the bound.
#include "card_session.h"

#include <exception>
#include <mutex>
#include <optional>

namespace kalvo {
namespace {

const char* OutcomeText(BoundedCall::Outcome outcome) {
    switch (outcome) {
    case BoundedCall::Outcome::TimedOut:
        return "the card or its middleware did not answer in time";
    case BoundedCall::Outcome::Cancelled:
        return "the card call was cancelled";
    case BoundedCall::Outcome::Busy:
        return "another card call runs";
    case BoundedCall::Outcome::Done:
        break;
    }
    return "the card call ended";
}

// What abandoned calls may still be working on, kept until the process ends: an abandoned call returns (if
// ever) on its own thread into these objects, and the module they loaded stays loaded. Reachable from here,
// so a leak checker does not count them.
struct Graveyard {
    std::vector<std::unique_ptr<TCardContext>> cards;
    std::vector<std::unique_ptr<TokenAccess>> tokens;
    std::vector<std::unique_ptr<TPCSC>> managers;
};

Graveyard& TheGraveyard() {
    static auto* graveyard = new Graveyard; // never freed, on purpose
    return *graveyard;
}

constexpr const char* kPollStep = "polling the readers";

} // namespace

CardCallAbandoned::CardCallAbandoned(BoundedCall::Outcome outcome, std::string step)
    : std::runtime_error(OutcomeText(outcome)), outcome_(outcome), step_(std::move(step)) {}

class CardSession::CallScope {
public:
    explicit CallScope(CardSession& session) : session_(session) {
        if (session_.calls_++ == 0 && session_.runner_)
            session_.runner_->Hold();
    }
    ~CallScope() { session_.EndCall(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CardSession& session_;
};

CardSession::CardSession(SessionHost host, std::string pcscLibrary)
    : host_(std::move(host)), library_(std::move(pcscLibrary)), card_(std::make_unique<TCardContext>()),
      tokens_(std::make_unique<TokenAccess>()) {}

CardSession::~CardSession() {
    *alive_ = false;
    // No monitor thread may outlive the session, whichever way it ends.
    Stop();
    retired_.clear();
}

void CardSession::AddListener(SessionEvents events) {
    listeners_.push_back(std::move(events));
}

void CardSession::Emit(const std::function<void(const SessionEvents&)>& tell) {
    // By index: a listener may add another.
    for (std::size_t i = 0; i < listeners_.size(); ++i)
        tell(listeners_[i]);
}

void CardSession::PostToSelf(std::function<void()> call) {
    host_.Post([alive = alive_, call = std::move(call)] {
        if (*alive)
            call();
    });
}

PostToSessionThread CardSession::Poster() const {
    return [post = host_.Post, alive = alive_](std::function<void()> call) {
        post([alive, call = std::move(call)] {
            if (*alive)
                call();
        });
    };
}

std::unique_ptr<TPCSC> CardSession::MakeManager() {
    runner_ = std::make_shared<HeldRunner>(
        Poster(), [this](const std::function<void()>& call) { RunHandOver(call); },
        [this] { AfterHandOver(); });
    auto pcsc = std::make_unique<TPCSC>(runner_, library_);
    pcsc->SetGetReaderDetails(host_.ReaderDetails);
    // Without a running service the manager still watches: its monitor finds the service when it comes.
    if (!pcsc->PCSCRaw().Valid())
        return pcsc;
    const auto tell = [this](auto member, auto... args) {
        Emit([&](const SessionEvents& l) {
            if (l.*member)
                (l.*member)(args...);
        });
    };
    pcsc->SetOnReaderFound(
        [tell](TPCSC& s, const std::string& r) { tell(&SessionEvents::ReaderFound, std::ref(s), r); });
    pcsc->SetOnReaderRemoved([this, tell](TPCSC& s, const std::string& r) {
        unread_.erase(r); // the card went with its reader
        tell(&SessionEvents::ReaderRemoved, std::ref(s), r);
    });
    // Told from inside the poll, which a bounded hand-over runs on the call's worker: a poll given up may
    // still tell one after the session has let the manager go, and then it is dropped.
    stateGate_ = std::make_shared<StateGate>();
    pcsc->SetOnCardStateChanged([tell, gate = stateGate_](TPCSC& s, const std::string& r) {
        const std::lock_guard lock(gate->mutex);
        if (gate->live)
            tell(&SessionEvents::CardStateChanged, std::ref(s), r);
    });
    pcsc->SetOnCardInserted([this, tell](TPCSC& s, const std::string& r, const TBytes& atr) {
        // A card that did not answer is read again only once it has been taken out and put back.
        if (Unread(r))
            return;
        tell(&SessionEvents::CardInserted, std::ref(s), r, atr);
    });
    pcsc->SetOnCardRemoved([this, tell](TPCSC& s, const std::string& r) {
        unread_.erase(r);
        tell(&SessionEvents::CardRemoved, std::ref(s), r);
    });
    pcsc->SetOnCardError(
        [tell](TPCSC& s, const std::string& r) { tell(&SessionEvents::CardError, std::ref(s), r); });
    if (calls_ > 0)
        runner_->Hold();
    return pcsc;
}

void CardSession::Start() {
    Stop();
    closed_ = false;
    looked_ = false;
    pcsc_ = MakeManager();
    if (!pcsc_->PCSCRaw().Valid()) {
        TellService();
        return;
    }
    // The thread begins with the next turn of the loop. Its first turn hands the reader list to this thread
    // at once, which at the program's start would come before the window is first shown.
    PostToSelf([this, generation = ++starts_] {
        if (pcsc_ && starts_ == generation)
            pcsc_->Start();
    });
}

void CardSession::Look() {
    Stop();
    closed_ = false;
    looked_ = true;
    pcsc_ = MakeManager();
    if (!pcsc_->Valid())
        return;
    TPCSC* pcsc = pcsc_.get();
    if (!host_.BoundHandOvers) {
        pcsc->Refresh();
        return;
    }
    auto wait = host_.MakeWait();
    const BoundedCall::Outcome outcome = bound_.Run([pcsc] { pcsc->Refresh(); }, *wait);
    if (outcome == BoundedCall::Outcome::Done)
        return;
    // The look still runs in the manager.
    BuryManager();
    throw CardCallAbandoned(outcome, "listing the readers");
}

void CardSession::BuryManager() {
    runner_->Detach();
    CloseStateGate();
    TheGraveyard().managers.push_back(std::move(pcsc_));
    runner_.reset();
}

void CardSession::RunHandOver(const std::function<void()>& call) {
    if (!host_.BoundHandOvers || bound_.Busy()) {
        call();
        return;
    }
    // Copied: an abandoned poll goes on after the posted call that holds it is gone.
    auto shared = std::make_shared<std::function<void()>>(call);
    auto wait = host_.MakeWait();
    const BoundedCall::Outcome outcome = bound_.Run([shared] { (*shared)(); }, *wait);
    if (outcome == BoundedCall::Outcome::Done)
        return;
    // The poll still runs in the manager and its readers: the manager is given up, never freed (a delivery
    // on the stack returns into it all the same), its monitor is stopped once the poll returns, and its
    // further hand-overs are dropped.
    runner_->Detach();
    CloseStateGate();
    pcsc_->AbandonMonitor();
    TheGraveyard().managers.push_back(std::move(pcsc_));
    runner_.reset();
    const CardCallAbandoned abandoned(outcome, kPollStep);
    Emit([&](const SessionEvents& l) {
        if (l.HandOverAbandoned)
            l.HandOverAbandoned(abandoned);
    });
}

void CardSession::DeliverPending() {
    while (pcsc_ && pcsc_->PCSCRaw().Valid() && pcsc_->HasPendingEvents() && paused_ == 0 && calls_ == 0)
        DeliverOne();
}

void CardSession::CloseStateGate() {
    if (!stateGate_)
        return;
    const std::lock_guard lock(stateGate_->mutex);
    stateGate_->live = false;
}

void CardSession::Stop() {
    CloseStateGate();
    // Detached first: a poll the worker handed over but the loop has not run yet must not touch the readers
    // while they are freed. The manager's destructor then stops and waits for the worker.
    if (runner_)
        runner_->Detach();
    // A delivery still on the stack returns into a live manager; only the idle turn delivers, and it takes
    // pcsc_, so the retired one delivers nothing more.
    if (pcsc_ && delivering_ > 0)
        retired_.push_back(std::move(pcsc_));
    pcsc_.reset();
    runner_.reset();
}

void CardSession::Close() {
    closed_ = true;
    Stop();
    // The handler that waits for the call gets CardCallAbandoned and unwinds; the call itself goes on on its
    // thread, with the storage it works on.
    bound_.Cancel();
    if (calls_ > 0)
        closeTokensAfterCall_ = true;
    else
        tokens_->CloseTokenStorage();
}

void CardSession::SetBusy(bool busy) {
    Emit([busy](const SessionEvents& l) {
        if (l.BusyChanged)
            l.BusyChanged(busy);
    });
}

void CardSession::RunCall(std::string step, std::function<void()> call, std::chrono::milliseconds limit) {
    if (closed_)
        throw CardCallAbandoned(BoundedCall::Outcome::Cancelled, std::move(step));
    if (bound_.Busy())
        throw CardCallAbandoned(BoundedCall::Outcome::Busy, std::move(step));
    BoundedCall::Outcome outcome = BoundedCall::Outcome::Done;
    {
        const CallScope scope(*this);
        auto wait = host_.MakeWait();
        SetBusy(true);
        struct NotBusy {
            CardSession& s;
            ~NotBusy() { s.SetBusy(false); }
        } notBusy{*this};
        // This call's limit, and the session's own again after it, however it ends.
        struct Limit {
            BoundedCall& bound;
            std::chrono::milliseconds usual;
            ~Limit() { bound.SetLimit(usual); }
        } usualLimit{bound_, bound_.Limit()};
        bound_.SetLimit(limit);
        outcome = bound_.Run(std::move(call), *wait); // rethrows the call's own exception
        if (outcome == BoundedCall::Outcome::TimedOut || outcome == BoundedCall::Outcome::Cancelled)
            Abandon(outcome);
    }
    if (outcome != BoundedCall::Outcome::Done)
        throw CardCallAbandoned(outcome, std::move(step));
}

void CardSession::Abandon(BoundedCall::Outcome outcome) {
    if (outcome == BoundedCall::Outcome::TimedOut && !card_->CurrentReaderName.empty())
        unread_.insert(card_->CurrentReaderName);
    Graveyard& graveyard = TheGraveyard();
    graveyard.cards.push_back(std::exchange(card_, std::make_unique<TCardContext>()));
    graveyard.tokens.push_back(std::exchange(tokens_, std::make_unique<TokenAccess>()));
    // The abandoned storage is never closed; the fresh one has nothing open.
    closeTokensAfterCall_ = false;
}

std::shared_ptr<const TPCSCRaw> CardSession::CallBinding() {
    if (!callBindingTried_) {
        callBindingTried_ = true;
        auto binding = std::make_shared<TPCSCRaw>(library_);
        if (binding->Initialize())
            callBinding_ = std::move(binding);
    }
    return callBinding_;
}

std::string CardSession::PinRecordsStep(const std::string& readerName) {
    return "reading the PIN records from the card in \"" + readerName + "\"";
}

std::optional<TPinStates> CardSession::ReadPinStates() {
    if (!pcsc_)
        return std::nullopt;
    const std::string name = card_->CurrentReaderName;
    TPCSCReader* shown = name.empty() ? nullptr : pcsc_->GetPCSCReader(name);
    if (shown != nullptr && looked_) {
        // Nothing else uses the look's readers: no other context, connection or poll is needed.
        try {
            return Call(PinRecordsStep(name), [shown](TCardContext& card, TokenAccess&) {
                TPCSCReader* const readers[] = {shown};
                return card.ReadPinStates(readers);
            });
        } catch (const CardCallAbandoned& e) {
            if (e.Outcome() != BoundedCall::Outcome::Busy && pcsc_)
                BuryManager();
            throw;
        }
    }
    const std::shared_ptr<const TPCSCRaw> binding = shown == nullptr ? nullptr : CallBinding();
    if (!binding) // nothing to read from: the states become "not read" without a call
        return card_->ReadPinStates({});
    // A reader object of the call's own, on its own context: the monitor polls its readers on this thread
    // meanwhile (or frees them), and pcsc-lite runs one call at a time per context, so a call stuck on the
    // monitor's context would stop the polls too. Only the current card's reader: another reader's card is
    // never read for this one.
    return Call(PinRecordsStep(name), [binding, name](TCardContext& card, TokenAccess&) {
        TPCSCReader reader(name, *binding);
        reader.CheckCardState();
        TPCSCReader* const readers[] = {&reader};
        return card.ReadPinStates(readers);
    });
}

std::string CardSession::ReaderWithCard() const {
    if (!pcsc_)
        return {};
    for (TPCSCReader* reader : pcsc_->Readers())
        if (reader != nullptr && reader->CardState() == TCardState::csAvailable &&
            !Unread(reader->ReaderName()) && IsHpcATR(reader->ATRasString()))
            return reader->ReaderName();
    return {};
}

std::vector<std::string> CardSession::ReaderNames() const {
    std::vector<std::string> names;
    if (pcsc_)
        for (TPCSCReader* reader : pcsc_->Readers())
            if (reader != nullptr)
                names.push_back(reader->ReaderName());
    return names;
}

int CardSession::ReadersWithCard() const {
    int n = 0;
    if (pcsc_)
        for (TPCSCReader* reader : pcsc_->Readers())
            if (reader != nullptr && reader->CardState() == TCardState::csAvailable &&
                IsHpcATR(reader->ATRasString()))
                ++n;
    return n;
}

PcscService CardSession::Service() const {
    if (!pcsc_ || !pcsc_->PCSCRaw().Valid())
        return PcscService::NoLibrary;
    return pcsc_->ServiceReachable() ? PcscService::Running : PcscService::NotRunning;
}

void CardSession::TellService() {
    const PcscService now = Service();
    if (toldService_ == now)
        return;
    toldService_ = now;
    Emit([now](const SessionEvents& l) {
        if (l.ServiceChanged)
            l.ServiceChanged(now);
    });
}

void CardSession::AfterHandOver() {
    if (pcsc_)
        TellService();
    ScheduleIdle();
}

// One posted call per event to deliver, posted only while the queue holds one: at rest nothing is posted and
// the thread sleeps until the monitor's next hand-over. The call also runs inside modal dialogs and message
// boxes, whose loops run posted calls too.
void CardSession::ScheduleIdle() {
    if (idleQueued_ || paused_ > 0 || calls_ > 0 || !pcsc_ || !pcsc_->HasPendingEvents())
        return;
    idleQueued_ = true;
    PostToSelf([this] { AppIdle(); });
}

void CardSession::AppIdle() {
    idleQueued_ = false;
    if (paused_ > 0 || calls_ > 0 || !pcsc_ || !pcsc_->PCSCRaw().Valid())
        return;
    DeliverOne();
    ScheduleIdle();
}

void CardSession::DeliverOne() {
    TPCSC& pcsc = *pcsc_;
    std::optional<std::string> error;
    ++delivering_;
    try {
        pcsc.ProcessEvent();
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (--delivering_ == 0)
        retired_.clear();
    if (error)
        Emit([&](const SessionEvents& l) {
            if (l.EventFailed)
                l.EventFailed(*error);
        });
}

void CardSession::EndCall() noexcept {
    if (--calls_ > 0)
        return;
    if (runner_)
        runner_->Release();
    if (closeTokensAfterCall_) {
        closeTokensAfterCall_ = false;
        tokens_->CloseTokenStorage();
    }
    ScheduleIdle();
}

CardSession::EventPause::EventPause(CardSession& session) : session_(session) {
    ++session_.paused_;
}

CardSession::EventPause::~EventPause() {
    --session_.paused_;
    session_.ScheduleIdle();
}

} // namespace kalvo
