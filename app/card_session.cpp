// CardSession: the reader monitor on the GUI thread, its events as signals, and the card and token calls.
#include "card_session.h"

#include "message_box.h"
#include "qt_runner.h"

#include <QMetaObject>
#include <exception>
#include <optional>

namespace kalvo {

CardSession::CardSession(std::string pcscLibrary, QObject* parent)
    : QObject(parent), library_(std::move(pcscLibrary)) {}

CardSession::~CardSession() {
    // No monitor thread may outlive the window, whichever way it ends.
    Stop();
    retired_.clear();
}

void CardSession::Start() {
    Stop();
    initialized_ = false;
    runner_ = std::make_shared<QtMainThreadRunner>(this, [this] { ScheduleIdle(); });
    pcsc_ = std::make_unique<TPCSC>(runner_, library_);
    initialized_ = true;
    if (!pcsc_->Valid())
        return;
    pcsc_->SetOnReaderFound([this](TPCSC& s, const std::string& r) { emit readerFound(&s, r); });
    pcsc_->SetOnReaderRemoved([this](TPCSC& s, const std::string& r) { emit readerRemoved(&s, r); });
    pcsc_->SetOnCardStateChanged([this](TPCSC& s, const std::string& r) { emit cardStateChanged(&s, r); });
    pcsc_->SetOnCardInserted(
        [this](TPCSC& s, const std::string& r, const TBytes& atr) { emit cardInserted(&s, r, atr); });
    pcsc_->SetOnCardRemoved([this](TPCSC& s, const std::string& r) { emit cardRemoved(&s, r); });
    pcsc_->SetOnCardError([this](TPCSC& s, const std::string& r) { emit cardError(&s, r); });
    pcsc_->Start();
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
    Stop();
    if (calls_ > 0)
        closeTokensAfterCall_ = true;
    else
        tokens_.CloseTokenStorage();
}

std::optional<TPinStates> CardSession::ReadPinStates() {
    if (!pcsc_)
        return std::nullopt;
    const std::vector<TPCSCReader*> readers = pcsc_->Readers();
    return Call([&readers](TCardContext& card, TokenAccess&) { return card.ReadPinStates(readers); });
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
    if (closeTokensAfterCall_) {
        closeTokensAfterCall_ = false;
        tokens_.CloseTokenStorage();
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
