// CardSession: the reader monitor on the GUI thread, its events as signals, and the card and token calls on
// the call worker.
#include "card_session.h"

#include "message_box.h"
#include "qt_runner.h"

#include <QMetaObject>
#include <QTimer>
#include <exception>
#include <optional>

namespace kalvo {
namespace {

const char* OutcomeText(CardCallRunner::Outcome outcome) {
    switch (outcome) {
    case CardCallRunner::Outcome::TimedOut:
        return "the card or its middleware did not answer in time";
    case CardCallRunner::Outcome::Cancelled:
        return "the card call was cancelled";
    case CardCallRunner::Outcome::Busy:
        return "another card call runs";
    case CardCallRunner::Outcome::Done:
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
};

Graveyard& TheGraveyard() {
    static auto* graveyard = new Graveyard; // never freed, on purpose
    return *graveyard;
}

} // namespace

CardCallAbandoned::CardCallAbandoned(CardCallRunner::Outcome outcome)
    : std::runtime_error(OutcomeText(outcome)), outcome_(outcome) {}

CardSession::CardSession(std::string pcscLibrary, QObject* parent)
    : QObject(parent), library_(std::move(pcscLibrary)), card_(std::make_unique<TCardContext>()),
      tokens_(std::make_unique<TokenAccess>()) {
    connect(&callRunner_, &CardCallRunner::busyChanged, this, &CardSession::callBusyChanged);
}

CardSession::~CardSession() {
    // No monitor thread may outlive the window, whichever way it ends.
    Stop();
    retired_.clear();
}

void CardSession::Start() {
    Stop();
    closed_ = false;
    initialized_ = false;
    runner_ = std::make_shared<QtMainThreadRunner>(this, [this] { ScheduleIdle(); });
    pcsc_ = std::make_unique<TPCSC>(runner_, library_);
    initialized_ = true;
    if (!pcsc_->Valid())
        return;
    pcsc_->SetOnReaderFound([this](TPCSC& s, const std::string& r) { emit readerFound(&s, r); });
    pcsc_->SetOnReaderRemoved([this](TPCSC& s, const std::string& r) {
        unread_.erase(r); // the card went with its reader
        emit readerRemoved(&s, r);
    });
    pcsc_->SetOnCardStateChanged([this](TPCSC& s, const std::string& r) { emit cardStateChanged(&s, r); });
    pcsc_->SetOnCardInserted([this](TPCSC& s, const std::string& r, const TBytes& atr) {
        // A card that did not answer is read again only once it has been taken out and put back.
        if (Unread(r))
            return;
        emit cardInserted(&s, r, atr);
    });
    pcsc_->SetOnCardRemoved([this](TPCSC& s, const std::string& r) {
        unread_.erase(r);
        emit cardRemoved(&s, r);
    });
    pcsc_->SetOnCardError([this](TPCSC& s, const std::string& r) { emit cardError(&s, r); });
    if (calls_ > 0)
        runner_->Hold();
    // The thread begins with the next turn of the event loop. Its first turn hands the reader list to this
    // thread at once, which at the program's start would come before the window is first shown.
    QTimer::singleShot(0, this, [this, generation = ++starts_] {
        if (pcsc_ && starts_ == generation)
            pcsc_->Start();
    });
}

void CardSession::Stop() {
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
    initialized_ = false;
}

void CardSession::Close() {
    closed_ = true;
    Stop();
    // The handler that waits for the call gets CardCallAbandoned and unwinds; the call itself goes on on its
    // thread, with the storage it works on.
    callRunner_.Cancel();
    if (calls_ > 0)
        closeTokensAfterCall_ = true;
    else
        tokens_->CloseTokenStorage();
}

CardSession::CallScope::CallScope(CardSession& session) : session_(session) {
    if (session_.calls_++ == 0 && session_.runner_)
        session_.runner_->Hold();
}

CardSession::CallScope::~CallScope() {
    session_.EndCall();
}

void CardSession::RunCall(std::function<void()> call) {
    if (closed_)
        throw CardCallAbandoned(CardCallRunner::Outcome::Cancelled);
    CardCallRunner::Outcome outcome = CardCallRunner::Outcome::Done;
    {
        const CallScope scope(*this);
        outcome = callRunner_.Run(std::move(call)); // rethrows the call's own exception
        if (outcome == CardCallRunner::Outcome::TimedOut || outcome == CardCallRunner::Outcome::Cancelled)
            Abandon(outcome);
    }
    if (outcome != CardCallRunner::Outcome::Done)
        throw CardCallAbandoned(outcome);
}

void CardSession::Abandon(CardCallRunner::Outcome outcome) {
    if (outcome == CardCallRunner::Outcome::TimedOut && !card_->CurrentReaderName.empty())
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

std::optional<TPinStates> CardSession::ReadPinStates() {
    if (!pcsc_)
        return std::nullopt;
    const std::string name = TCardContext::FindCardReader(pcsc_->Readers());
    const std::shared_ptr<const TPCSCRaw> binding = name.empty() ? nullptr : CallBinding();
    if (!binding) // nothing to read from: the states become "not read" without a call
        return card_->ReadPinStates({});
    // A reader object of the call's own, on its own context: the monitor polls its readers on this thread
    // meanwhile (or frees them), and pcsc-lite runs one call at a time per context, so a call stuck on the
    // monitor's context would stop the polls too.
    return Call([binding, name](TCardContext& card, TokenAccess&) {
        TPCSCReader reader(name, *binding);
        reader.CheckCardState();
        TPCSCReader* const readers[] = {&reader};
        return card.ReadPinStates(readers);
    });
}

std::string CardSession::ReaderWithCard() const {
    std::string found;
    if (!pcsc_)
        return found;
    for (TPCSCReader* reader : pcsc_->Readers())
        if (reader != nullptr && reader->CardState() == TCardState::csAvailable &&
            !Unread(reader->ReaderName()) && IsHpcATR(reader->ATRasString()))
            found = reader->ReaderName();
    return found;
}

// One queued call per event to deliver, posted only while the queue holds one: at rest nothing is posted and
// the program sleeps until the monitor's next hand-over. The call also runs inside modal dialogs and message
// boxes, whose loops process queued calls too.
void CardSession::ScheduleIdle() {
    if (idleQueued_ || paused_ > 0 || calls_ > 0 || !pcsc_ || !pcsc_->HasPendingEvents())
        return;
    idleQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { AppIdle(); }, Qt::QueuedConnection);
}

void CardSession::AppIdle() {
    idleQueued_ = false;
    if (paused_ > 0 || calls_ > 0 || !pcsc_ || !pcsc_->Valid())
        return;
    TPCSC& pcsc = *pcsc_;
    std::optional<QString> error;
    ++delivering_;
    try {
        pcsc.ProcessEvent();
    } catch (const std::exception& e) {
        error = Text(e.what());
    }
    if (--delivering_ == 0)
        retired_.clear();
    if (error)
        emit eventFailed(*error);
    ScheduleIdle();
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
