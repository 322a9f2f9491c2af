// The reader manager and its monitor thread: reader enumeration, list update, polling, notifications,
// shutdown.
#include "pcsc.h"

#include "hex.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kalvo {

// ---- CallQueue ----

void CallQueue::Post(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    changed_.notify_all();
}

std::size_t CallQueue::RunPending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty())
                return ran;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // One at a time, so that a call that throws leaves the others queued.
        call();
        ++ran;
    }
}

std::size_t CallQueue::RunFor(std::chrono::milliseconds wait) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [this] { return !calls_.empty() || woken_; });
        woken_ = false;
    }
    return RunPending();
}

std::size_t CallQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

void CallQueue::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

// ---- helpers ----

bool IsDeadContextResult(TPCSCResult r) {
    constexpr TPCSCResult kErrorInvalidHandle = 6; // Windows' ERROR_INVALID_HANDLE
    constexpr TPCSCResult kErrorBrokenPipe = 109;  // Windows' ERROR_BROKEN_PIPE
    switch (r) {
    case kErrorInvalidHandle:
    case kErrorBrokenPipe:
    case pcsc::kInvalidHandle:
    case pcsc::kNoService:
    case pcsc::kServiceStopped:
    case pcsc::kCommError:
        return true;
    default:
        return false;
    }
}

bool MultiStringToList(const char* Values, std::size_t Count, std::vector<std::string>* List) {
    if (List == nullptr)
        return false;
    List->clear();
    if (Values == nullptr || Count == 0)
        return true;
    if (Count == 1)
        return Values[0] == '\0';
    if (Values[Count - 1] != '\0' || Values[Count - 2] != '\0')
        return false;
    std::string name;
    for (std::size_t i = 0; i < Count; ++i) {
        if (Values[i] != '\0') {
            name.push_back(Values[i]);
            continue;
        }
        if (!name.empty())
            List->push_back(name);
        name.clear();
    }
    return true;
}

// ---- TReaderListThread ----

TReaderListThread::TReaderListThread(std::shared_ptr<const TPCSCRaw> PCSCRaw,
                                     std::shared_ptr<MainThreadRunner> runner)
    : FPCSCRaw(std::move(PCSCRaw)), runner_(std::move(runner)) {}

TReaderListThread::~TReaderListThread() {
    // A worker whose start was stopped before its thread ran still owns the context established for it.
    if (FPCSCDeviceContext != 0 && FPCSCRaw)
        FPCSCRaw->SCardReleaseContext(FPCSCDeviceContext);
}

void TReaderListThread::EstablishContext() {
    lastEstablish_ = std::chrono::steady_clock::now();
    SCARDCONTEXT context = 0;
    // System scope only; pcsc-lite ignores the scope, and Windows grants it to every user.
    if (FPCSCRaw->SCardEstablishContext(pcsc::kScopeSystem, nullptr, nullptr, context) != 0)
        context = 0;
    {
        std::lock_guard lock(mutex_);
        FPCSCDeviceContext = context;
    }
    FReaderState.dwCurrentState = SCARD_STATE_UNAWARE; // a new context reports the reader list at once
    rewatch_ = true;
}

void TReaderListThread::ReleaseContext() {
    // Under the lock: the watcher reads it to tell whether the service is there.
    std::lock_guard lock(mutex_);
    if (FPCSCDeviceContext != 0)
        FPCSCRaw->SCardReleaseContext(FPCSCDeviceContext);
    FPCSCDeviceContext = 0;
}

void TReaderListThread::Start() {
    {
        std::lock_guard lock(mutex_);
        if (started_ || stopRequested_)
            return;
    }
    EstablishContext();
    std::lock_guard lock(mutex_);
    started_ = true;
    // The running thread owns a reference of its own: it frees the object when it ends, whoever let go first.
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

void TReaderListThread::Terminate() {
    {
        std::lock_guard gate(gate_);
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        CancelWatch();
    }
    wake_.notify_all();
}

void TReaderListThread::CancelWatch() {
    // pcsc-lite cancels only a wait in progress: a cancel just before the watcher's wait begins is lost,
    // which is why the worker cancels again until the watcher has ended (Execute).
    if (watchContext_ != 0)
        FPCSCRaw->SCardCancel(watchContext_);
}

bool TReaderListThread::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!started_)
        return true;
    return wake_.wait_for(lock, limit, [this] { return finished_; });
}

bool TReaderListThread::StopRequested() {
    std::lock_guard lock(mutex_);
    return stopRequested_;
}

bool TReaderListThread::RunOnMainThread(const std::function<void()>& call) {
    if (!call)
        return true;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_)
            return false;
        ticket = ++handedOver_;
    }
    // The call holds the worker weakly: the worker holds the runner, so a call left in a runner that is never
    // drained would otherwise keep both (and the binding) alive for good. While the worker waits it holds
    // itself.
    runner_->Post([weak = weak_from_this(), call, ticket] {
        const std::shared_ptr<TReaderListThread> self = weak.lock();
        if (!self)
            return; // the worker ended and its manager is gone
        // Marks the hand-over complete on every path, a handler's exception included, after the gate is open.
        struct Completion {
            TReaderListThread& thread;
            std::uint64_t ticket;
            ~Completion() {
                {
                    std::lock_guard lock(thread.mutex_);
                    thread.completed_ = std::max(thread.completed_, ticket);
                }
                thread.wake_.notify_all();
            }
        } completion{*self, ticket};
        std::lock_guard gate(self->gate_);
        // A call that reaches the main thread after Terminate belongs to a manager that is gone: never run
        // it.
        if (!self->StopRequested())
            call();
    });
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stopRequested_ || completed_ >= ticket; });
    return !stopRequested_;
}

bool TReaderListThread::RestOfTurn(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    // A cancel that reached the watcher before its wait began was lost: it still waits on the old list.
    if (watchTaken_ != watchGeneration_)
        CancelWatch();
    wake_.wait_until(lock, until, [this] { return stopRequested_ || changeSeen_; });
    changeSeen_ = false;
    return std::exchange(listChangeSeen_, false);
}

void TReaderListThread::WatchReaders() {
    rewatch_ = false;
    std::vector<std::string> names;
    DWORD size = 0;
    TPCSCResult r = FPCSCRaw->SCardListReaders(FPCSCDeviceContext, nullptr, nullptr, size);
    if (r == 0) {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 2, '\0');
        DWORD got = size;
        r = FPCSCRaw->SCardListReaders(FPCSCDeviceContext, nullptr, buffer.data(), got);
        if (r == 0)
            MultiStringToList(buffer.data(), std::min<std::size_t>(got, size), &names);
    }
    if (r != 0 && r != pcsc::kNoReadersAvailable)
        rewatch_ = true; // the list changed between the two calls, or PC/SC failed: again next turn
    std::lock_guard lock(mutex_);
    // Also for the same names: a watcher that lost its context takes a new one with the next generation.
    watchNames_ = std::move(names);
    ++watchGeneration_;
    CancelWatch();
    wake_.notify_all();
}

// The watcher, on a thread of its own for as long as Execute runs. pcsc-lite's wait with a time-out ends
// in a busy loop of about a millisecond (it polls until a whole millisecond past the time-out has gone),
// which at ten turns a second cost about 1 % of a core; a wait without time-out costs nothing at rest and is
// ended by SCardCancel when the list or the worker's state asks for it.
void TReaderListThread::Watch() {
    std::vector<std::string> names;
    std::vector<SCARD_READERSTATE> states;
    std::uint64_t generation = 0;
    SCARD_READERSTATE pnp{};
    pnp.szReader = kPnPNotification;
    pnp.dwCurrentState = SCARD_STATE_UNAWARE;
    SCARDCONTEXT context = 0;
    // Waits (without PC/SC) for a stop or the worker's next list.
    const auto waitForNews = [&](std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, limit, [&] { return stopRequested_ || watchGeneration_ != generation; });
    };
    for (;;) {
        bool newList = false;
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_)
                break;
            if (watchGeneration_ != generation) {
                generation = watchTaken_ = watchGeneration_;
                std::vector<SCARD_READERSTATE> kept(watchNames_.size());
                for (std::size_t i = 0; i < watchNames_.size(); ++i) {
                    const auto known = std::find(names.begin(), names.end(), watchNames_[i]);
                    kept[i].dwCurrentState =
                        known == names.end()
                            ? static_cast<DWORD>(SCARD_STATE_UNAWARE)
                            : states[static_cast<std::size_t>(known - names.begin())].dwCurrentState;
                }
                names = watchNames_;
                states = std::move(kept);
                newList = true;
            }
        }
        if (generation == 0) { // the worker has not listed the readers yet
            waitForNews(turnInterval_);
            continue;
        }
        if (context == 0) {
            // A new context only with a new list or while the worker's own context works: while the service
            // is gone the worker alone retries.
            bool workerHasContext = false;
            {
                std::lock_guard lock(mutex_);
                workerHasContext = FPCSCDeviceContext != 0;
            }
            SCARDCONTEXT established = 0;
            if ((!newList && !workerHasContext) ||
                FPCSCRaw->SCardEstablishContext(pcsc::kScopeSystem, nullptr, nullptr, established) != 0) {
                waitForNews(kContextRetryInterval);
                continue;
            }
            std::lock_guard lock(mutex_);
            context = watchContext_ = established;
            pnp.dwCurrentState = SCARD_STATE_UNAWARE;
        }

        // Unaware entries (new readers) answer at once: the states then seen count as a change, so nothing
        // that happened since the worker's poll is missed.
        std::vector<SCARD_READERSTATE> all = states;
        for (std::size_t i = 0; i < names.size(); ++i)
            all[i].szReader = names[i].c_str();
        all.push_back(pnp);
        const TPCSCResult r =
            FPCSCRaw->SCardGetStatusChange(context, INFINITE, all.data(), static_cast<DWORD>(all.size()));
        if (r == pcsc::kCancelled)
            continue; // a stop, or a new list
        if (r == 0) {
            // The answer to the unaware state is what the worker has just listed, not a change.
            bool listChanged = pnp.dwCurrentState != SCARD_STATE_UNAWARE &&
                               (all.back().dwEventState & SCARD_STATE_CHANGED) != 0;
            // With the changed flag: where the event state is otherwise 0 (Windows, no reader) it would read
            // as the unaware state, which answers at once.
            pnp.dwCurrentState = all.back().dwEventState;
            for (std::size_t i = 0; i < states.size(); ++i) {
                states[i].dwCurrentState = all[i].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
                listChanged = listChanged || (all[i].dwEventState & SCARD_STATE_UNKNOWN) != 0;
            }
            {
                std::lock_guard lock(mutex_);
                changeSeen_ = true;
                listChangeSeen_ = listChangeSeen_ || listChanged;
            }
            wake_.notify_all();
            continue;
        }
        if (IsDeadContextResult(r)) {
            // The service went: the worker, woken now, finds its own context dead too and lists the readers
            // again once it has a new one; this thread then takes a new context as well.
            {
                std::lock_guard lock(mutex_);
                FPCSCRaw->SCardReleaseContext(context);
                context = watchContext_ = 0;
                changeSeen_ = true;
            }
            wake_.notify_all();
            waitForNews(kContextRetryInterval);
            continue;
        }
        // Any other answer comes at once (pcsc-lite: SCARD_E_UNKNOWN_READER for a reader gone since the
        // list, which the worker's own look at the list notices): wait for the worker's next list, or a
        // turn, rather than spin.
        waitForNews(turnInterval_);
    }
    {
        std::lock_guard lock(mutex_);
        if (context != 0)
            FPCSCRaw->SCardReleaseContext(context);
        watchContext_ = 0;
        watcherEnded_ = true;
    }
    wake_.notify_all();
}

TPCSCResult TReaderListThread::ReaderListSizeChanged(bool& changed) {
    DWORD size = 0;
    TPCSCResult r = FPCSCRaw->SCardListReaders(FPCSCDeviceContext, nullptr, nullptr, size);
    if (r == pcsc::kNoReadersAvailable) {
        size = 0;
        r = 0;
    }
    if (r != 0)
        return r;
    changed = changed || listSize_ != size;
    listSize_ = size;
    return r;
}

// One turn, every kTurnInterval, or at once when the watcher saw a change:
//   look at the pseudo-reader without waiting
//     0                 the list changed (Windows and the fake also answer so at once for the unaware state)
//     SCARD_E_CANCELLED the worker ends
//     a dead context    released; the list update then removes the readers; re-established later
//     a timeout         no news; but when it is the answer to the unaware state, the platform (pcsc-lite)
//                       reports only changes made while a call waits, and from then on the size of the
//                       reader list, asked every turn, stands in for the look
//   hand over the list update when something changed (the watcher then gets the new names), then the poll
//   of all readers
//   rest until the turn's end, or until the watcher reports a change.
void TReaderListThread::Execute() {
    FReaderState = SCARD_READERSTATE{};
    FReaderState.szReader = kPnPNotification;
    FReaderState.pvUserData = nullptr;
    FReaderState.dwCurrentState = SCARD_STATE_UNAWARE;
    FReaderState.dwEventState = 0;
    FReaderState.cbAtr = 0;
    bool needUpdate = true; // the first turn builds the list
    watcher_ = std::thread([this] { Watch(); });

    while (!StopRequested()) {
        const auto turnEnd = std::chrono::steady_clock::now() + turnInterval_;
        // A context that died with the service is re-established, at most every kContextRetryInterval.
        if (FPCSCDeviceContext == 0 &&
            std::chrono::steady_clock::now() - lastEstablish_ >= kContextRetryInterval) {
            EstablishContext();
            if (FPCSCDeviceContext != 0) {
                needUpdate = true;
                listSize_.reset();
            }
        }

        bool changed = std::exchange(needUpdate, false);
        if (FPCSCDeviceContext != 0) {
            TPCSCResult r = 0;
            if (!pollListSize_) {
                const bool unaware = FReaderState.dwCurrentState == SCARD_STATE_UNAWARE;
                r = FPCSCRaw->SCardGetStatusChange(FPCSCDeviceContext, 0, &FReaderState, 1);
                if (r == pcsc::kCancelled)
                    break;
                if (r == 0) {
                    FReaderState.dwCurrentState = FReaderState.dwEventState;
                    changed = true;
                } else if (r == pcsc::kTimeout && unaware) {
                    pollListSize_ = true;
                }
            }
            if (pollListSize_)
                r = ReaderListSizeChanged(changed);
            if (IsDeadContextResult(r)) {
                // The service stopped or restarted. pcsc-lite wants the dead context released. The readers
                // went with the service: the list update removes them now, or, after a quick restart,
                // replaces them.
                ReleaseContext();
                FReaderState.dwCurrentState = SCARD_STATE_UNAWARE;
                changed = true;
            }
        }
        if (changed) {
            if (!RunOnMainThread(FOnReaderListChanged))
                continue;
            rewatch_ = true;
        }
        if (StopRequested())
            continue;
        if (rewatch_ && FPCSCDeviceContext != 0)
            WatchReaders();
        if (!RunOnMainThread(FOnTimer))
            continue;
        needUpdate = RestOfTurn(turnEnd);
    }

    // The watcher ends with the stop; a cancel that came before its wait began is repeated.
    {
        std::unique_lock lock(mutex_);
        stopRequested_ = true;
        while (!watcherEnded_) {
            CancelWatch();
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return watcherEnded_; });
        }
    }
    watcher_.join();
    ReleaseContext();
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
}

// ---- TPCSC ----

TPCSC::TPCSC(std::shared_ptr<MainThreadRunner> runner, std::string libraryName)
    : FPCSCRaw(std::make_shared<TPCSCRaw>(std::move(libraryName))) {
    FValid = InitPCSC() == 0;

    FReaderListThread = std::make_shared<TReaderListThread>(FPCSCRaw, std::move(runner));
    FReaderListThread->SetOnReaderListChanged([this] { HandleReaderListChanged(); });
    FReaderListThread->SetOnTimer([this] { HandleTimer(); });

    FPCSCEventList = std::make_unique<TPCSCEventList>();
    FPCSCEventList->SetOnCardInsert(
        [this](const std::string& n, const std::string& atr) { QueuedCardInserted(n, atr); });
    FPCSCEventList->SetOnCardRemove([this](const std::string& n) { QueuedCardRemoved(n); });
    FPCSCEventList->SetOnCardError([this](const std::string& n) { QueuedCardError(n); });
    FPCSCEventList->SetOnReaderFound([this](const std::string& n) { QueuedReaderFound(n); });
    FPCSCEventList->SetOnReaderRemoved([this](const std::string& n) { QueuedReaderRemoved(n); });

    TPCSCEventList* queue = FPCSCEventList.get();
    FOnReaderFoundAsync = [queue](TPCSC& s, const std::string& n) { queue->ReaderFoundAsync(&s, n); };
    FOnReaderRemovedAsync = [queue](TPCSC& s, const std::string& n) { queue->ReaderRemovedAsync(&s, n); };
    FOnCardInsertedAsync = [queue](TPCSC& s, const std::string& n, const TBytes& atr) {
        queue->CardInsertedAsync(&s, n, atr);
    };
    FOnCardRemovedAsync = [queue](TPCSC& s, const std::string& n) { queue->CardRemovedAsync(&s, n); };
    FOnCardErrorAsync = [queue](TPCSC& s, const std::string& n) { queue->CardErrorAsync(&s, n); };
}

TPCSC::~TPCSC() {
    FReaderListThread->Terminate();
    FReaderListThread->WaitFor(kStopWait);
    // A worker still running past the wait keeps its own reference, binding and runner; it runs no more
    // calls.
    FReaderListThread.reset();
    for (auto& entry : FReaderList)
        entry.second.reset();
    FReaderList.clear();
    FPCSCEventList.reset();
    if (FPCSCDeviceContext != 0 &&
        FPCSCDeviceContext != static_cast<SCARDCONTEXT>(~static_cast<SCARDCONTEXT>(0))) {
        FPCSCRaw->SCardCancel(FPCSCDeviceContext);
        FPCSCRaw->SCardReleaseContext(FPCSCDeviceContext);
    }
    // The library is unloaded by the last owner of the binding: here, or by a worker that outlived the wait.
    FPCSCRaw.reset();
}

TPCSCResult TPCSC::EstablishManagerContext() {
    SCARDCONTEXT context = 0;
    TPCSCResult r = FPCSCRaw->SCardEstablishContext(pcsc::kScopeSystem, nullptr, nullptr, context);
    if (r != 0)
        r = FPCSCRaw->SCardEstablishContext(pcsc::kScopeUser, nullptr, nullptr, context);
    FPCSCDeviceContext = r == 0 ? context : 0;
    return r;
}

TPCSCResult TPCSC::InitPCSC() {
    if (!FPCSCRaw->Initialize())
        return pcsc::kInternalError;
    return EstablishManagerContext();
}

void TPCSC::Start() {
    started_ = true;
    FReaderListThread->Start();
}

bool TPCSC::ServiceReachable() const {
    return FPCSCRaw->Valid() && FPCSCDeviceContext != 0 &&
           FPCSCDeviceContext != static_cast<SCARDCONTEXT>(~static_cast<SCARDCONTEXT>(0));
}

namespace {
std::atomic<int> g_abandonedMonitors{0};
} // namespace

void TPCSC::AbandonMonitor() {
    ++g_abandonedMonitors;
    std::thread([worker = FReaderListThread]() mutable {
        {
            const std::shared_ptr<TReaderListThread> given = std::move(worker);
            given->Terminate();
            while (!given->WaitFor(kStopWait)) {
            }
        }
        --g_abandonedMonitors;
    }).detach();
}

int TPCSC::AbandonedMonitorsRunning() {
    return g_abandonedMonitors.load();
}

void TPCSC::ProcessEvent() {
    if (FPCSCEventList)
        FPCSCEventList->ProcessEvent();
}

void TPCSC::Refresh() {
    UpdateReaderList();
    HandleTimer();
}

TPCSCReader* TPCSC::GetPCSCReader(const std::string& ReaderName) const {
    for (const auto& [name, reader] : FReaderList)
        if (name == ReaderName)
            return reader.get();
    return nullptr;
}

std::vector<TPCSCReader*> TPCSC::Readers() const {
    std::vector<TPCSCReader*> out;
    out.reserve(FReaderList.size());
    for (const auto& entry : FReaderList)
        out.push_back(entry.second.get());
    return out;
}

void TPCSC::HandleTimer() {
    for (std::size_t i = 0; i < FReaderList.size(); ++i)
        FReaderList[i].second->CheckCardState();
}

void TPCSC::HandleReaderListChanged() {
    if (FOnReaderListChanged)
        FOnReaderListChanged(*this);
    UpdateReaderList();
}

void TPCSC::ListReaders(std::vector<std::string>& L) {
    L.clear();
    bool retried = false;
    int fetches = 0;
    for (;;) {
        DWORD size = 0;
        const TPCSCResult r = FPCSCRaw->SCardListReaders(FPCSCDeviceContext, nullptr, nullptr, size);
        if (r != 0) {
            if (retried)
                return;
            retried = true;
            if (IsDeadContextResult(r)) {
                // pcsc-lite keeps a dead context's bookkeeping until it is released; Windows does not mind.
                if (FPCSCDeviceContext != 0)
                    FPCSCRaw->SCardReleaseContext(FPCSCDeviceContext);
                FPCSCDeviceContext = 0;
                EstablishManagerContext();
            }
            continue;
        }
        std::vector<char> buffer(static_cast<std::size_t>(size) + 2, '\0');
        DWORD got = size;
        if (FPCSCRaw->SCardListReaders(FPCSCDeviceContext, nullptr, buffer.data(), got) == 0) {
            MultiStringToList(buffer.data(), std::min<std::size_t>(got, size), &L);
            return;
        }
        if (++fetches >= kMaxListFetches)
            return;
    }
}

bool TPCSC::ContextDied(const TPCSCReader& reader) const {
    if (reader.DeviceContext() == 0)
        return true;
    SCARD_READERSTATE state{};
    state.szReader = reader.ReaderName().c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    return IsDeadContextResult(FPCSCRaw->SCardGetStatusChange(reader.DeviceContext(), 0, &state, 1));
}

void TPCSC::UpdateReaderList() {
    std::vector<std::string> F;
    ListReaders(F);

    // A reader whose context died with the service (a restart too quick for the list to change) would never
    // see a card again: it leaves the list here and comes back as a new reader in the addition pass.
    for (std::size_t i = FReaderList.size(); i-- > 0;) {
        const std::string name = FReaderList[i].first;
        const bool listed = std::find(F.begin(), F.end(), name) != F.end();
        if (listed && !ContextDied(*FReaderList[i].second))
            continue;
        if (FOnReaderRemovedAsync)
            FOnReaderRemovedAsync(*this, name);
        FReaderList.erase(FReaderList.begin() + static_cast<std::ptrdiff_t>(i));
    }

    for (const std::string& name : F) {
        if (GetPCSCReader(name) != nullptr)
            continue;
        auto reader = !started_ ? std::make_unique<TPCSCReader>(name, *FPCSCRaw, FPCSCDeviceContext)
                                : std::make_unique<TPCSCReader>(name, *FPCSCRaw);
        reader->SetOnCardStateChanged([this](TPCSCReader& r) { HandleReaderCardState(r); });
        TPCSCReader& added = *reader;
        FReaderList.emplace_back(name, std::move(reader));
        if (FGetReaderDetails)
            added.ReadReaderDetails();
        if (FOnReaderFoundAsync)
            FOnReaderFoundAsync(*this, name);
    }
}

void TPCSC::HandleReaderCardState(TPCSCReader& PCSCReader) {
    const std::string name = PCSCReader.ReaderName();
    const TCardState state = PCSCReader.CardState();
    if (FOnCardStateChanged)
        FOnCardStateChanged(*this, name);
    switch (state) {
    case TCardState::csAvailable:
        if (FOnCardInsertedAsync)
            FOnCardInsertedAsync(*this, name, PCSCReader.ATR());
        break;
    case TCardState::csNoCard:
        if (FOnCardRemovedAsync)
            FOnCardRemovedAsync(*this, name);
        break;
    case TCardState::csBadCard:
        if (FOnCardErrorAsync)
            FOnCardErrorAsync(*this, name);
        break;
    default:
        break;
    }
}

void TPCSC::QueuedCardInserted(const std::string& ReaderName, const std::string& ATR) {
    if (FOnCardInserted)
        FOnCardInserted(*this, ReaderName, HexToBytes(ATR));
}
void TPCSC::QueuedCardRemoved(const std::string& ReaderName) {
    if (FOnCardRemoved)
        FOnCardRemoved(*this, ReaderName);
}
void TPCSC::QueuedCardError(const std::string& ReaderName) {
    if (FOnCardError)
        FOnCardError(*this, ReaderName);
}
void TPCSC::QueuedReaderFound(const std::string& ReaderName) {
    if (FOnReaderFound)
        FOnReaderFound(*this, ReaderName);
}
void TPCSC::QueuedReaderRemoved(const std::string& ReaderName) {
    if (FOnReaderRemoved)
        FOnReaderRemoved(*this, ReaderName);
}

} // namespace kalvo
