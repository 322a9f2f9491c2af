// The reader manager and its monitor thread: reader enumeration, list update, polling, notifications,
// shutdown.
#include "pcsc.h"

#include "hex.h"

#include <algorithm>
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
    : FPCSCRaw(std::move(PCSCRaw)), FRunner(std::move(runner)) {
    EstablishContext();
}

TReaderListThread::~TReaderListThread() {
    // A worker that never ran still owns the context established for it.
    if (FPCSCDeviceContext != 0 && FPCSCRaw)
        FPCSCRaw->SCardReleaseContext(FPCSCDeviceContext);
}

void TReaderListThread::EstablishContext() {
    FLastEstablish = std::chrono::steady_clock::now();
    SCARDCONTEXT context = 0;
    // System scope only; pcsc-lite ignores the scope, and Windows grants it to every user.
    if (FPCSCRaw->SCardEstablishContext(pcsc::kScopeSystem, nullptr, nullptr, context) != 0)
        context = 0;
    FPCSCDeviceContext = context;
    FReaderState.dwCurrentState = SCARD_STATE_UNAWARE; // a new context reports the reader list at once
}

void TReaderListThread::Start() {
    std::lock_guard lock(FMutex);
    if (FStarted || FStopRequested)
        return;
    FStarted = true;
    // The running thread owns a reference of its own: it frees the object when it ends, whoever let go first.
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

void TReaderListThread::Terminate() {
    {
        std::lock_guard gate(FGate);
        std::lock_guard lock(FMutex);
        FStopRequested = true;
    }
    FWake.notify_all();
}

bool TReaderListThread::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(FMutex);
    if (!FStarted)
        return true;
    return FWake.wait_for(lock, limit, [this] { return FFinished; });
}

bool TReaderListThread::StopRequested() {
    std::lock_guard lock(FMutex);
    return FStopRequested;
}

bool TReaderListThread::RunOnMainThread(const std::function<void()>& call) {
    if (!call)
        return true;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(FMutex);
        if (FStopRequested)
            return false;
        ticket = ++FHandedOver;
    }
    // The call holds the worker weakly: the worker holds the runner, so a call left in a runner that is never
    // drained would otherwise keep both (and the binding) alive for good. While the worker waits it holds
    // itself.
    FRunner->Post([weak = weak_from_this(), call, ticket] {
        const std::shared_ptr<TReaderListThread> self = weak.lock();
        if (!self)
            return; // the worker ended and its manager is gone
        // Marks the hand-over complete on every path, a handler's exception included, after the gate is open.
        struct Completion {
            TReaderListThread& thread;
            std::uint64_t ticket;
            ~Completion() {
                {
                    std::lock_guard lock(thread.FMutex);
                    thread.FCompleted = std::max(thread.FCompleted, ticket);
                }
                thread.FWake.notify_all();
            }
        } completion{*self, ticket};
        std::lock_guard gate(self->FGate);
        // A call that reaches the main thread after Terminate belongs to a manager that is gone: never run
        // it.
        if (!self->StopRequested())
            call();
    });
    std::unique_lock lock(FMutex);
    FWake.wait(lock, [&] { return FStopRequested || FCompleted >= ticket; });
    return !FStopRequested;
}

bool TReaderListThread::SleepTurn() {
    std::unique_lock lock(FMutex);
    return !FWake.wait_for(lock, kTurnInterval, [this] { return FStopRequested; });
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
    changed = changed || FListSize != size;
    FListSize = size;
    return r;
}

// One turn, then 100 ms of sleep:
//   look at the pseudo-reader without waiting
//     0                 the list changed (Windows and the fake also answer so at once for the unaware state)
//     SCARD_E_CANCELLED the worker ends
//     a dead context    released; the list update then removes the readers; re-established later
//     a timeout         no news; but when it is the answer to the unaware state, the platform (pcsc-lite)
//     reports
//                       only changes made while a call waits, and from then on the size of the reader list,
//                       asked every turn, stands in for the look
//   hand over the list update when something changed, then the poll of all readers.
void TReaderListThread::Execute() {
    FReaderState = SCARD_READERSTATE{};
    FReaderState.szReader = kPnPNotification;
    FReaderState.pvUserData = nullptr;
    FReaderState.dwCurrentState = SCARD_STATE_UNAWARE;
    FReaderState.dwEventState = 0;
    FReaderState.cbAtr = 0;
    bool needUpdate = true; // the first turn builds the list

    while (!StopRequested()) {
        // A context that died with the service is re-established, at most every kContextRetryInterval.
        if (FPCSCDeviceContext == 0 &&
            std::chrono::steady_clock::now() - FLastEstablish >= kContextRetryInterval) {
            EstablishContext();
            if (FPCSCDeviceContext != 0) {
                needUpdate = true;
                FListSize.reset();
            }
        }

        bool changed = std::exchange(needUpdate, false);
        if (FPCSCDeviceContext != 0) {
            TPCSCResult r = 0;
            if (!FPollListSize) {
                const bool unaware = FReaderState.dwCurrentState == SCARD_STATE_UNAWARE;
                r = FPCSCRaw->SCardGetStatusChange(FPCSCDeviceContext, 0, &FReaderState, 1);
                if (r == pcsc::kCancelled)
                    break;
                if (r == 0) {
                    FReaderState.dwCurrentState = FReaderState.dwEventState;
                    changed = true;
                } else if (r == pcsc::kTimeout && unaware) {
                    FPollListSize = true;
                }
            }
            if (FPollListSize)
                r = ReaderListSizeChanged(changed);
            if (IsDeadContextResult(r)) {
                // The service stopped or restarted. pcsc-lite wants the dead context released. The readers
                // went with the service: the list update removes them now, or, after a quick restart,
                // replaces them.
                FPCSCRaw->SCardReleaseContext(FPCSCDeviceContext);
                FPCSCDeviceContext = 0;
                FReaderState.dwCurrentState = SCARD_STATE_UNAWARE;
                changed = true;
            }
        }
        if (changed && !RunOnMainThread(FOnReaderListChanged))
            continue;
        if (StopRequested())
            continue;
        if (!RunOnMainThread(FOnTimer))
            continue;
        SleepTurn();
    }

    if (FPCSCDeviceContext != 0) {
        FPCSCRaw->SCardReleaseContext(FPCSCDeviceContext);
        FPCSCDeviceContext = 0;
    }
    {
        std::lock_guard lock(FMutex);
        FFinished = true;
    }
    FWake.notify_all();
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
    FReaderListThread->Start();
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
        auto reader = std::make_unique<TPCSCReader>(name, *FPCSCRaw);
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
