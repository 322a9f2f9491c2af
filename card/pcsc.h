// TPCSC, the reader manager, and TReaderListThread, its monitor thread; the runner that hands calls to the
// main thread.
#pragma once

#include "pcsc_event_list.h"
#include "pcsc_raw.h"
#include "pcsc_reader.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kalvo {

// Runs a call on the main thread, later. The monitor thread posts through it and waits for the call itself;
// the program supplies one (Qt: a queued invocation; kalvo-cli: CallQueue drained by its loop).
class MainThreadRunner {
public:
    virtual ~MainThreadRunner() = default;
    // Must not run the call before returning unless the caller may run it in place (tests); may be called
    // from any thread.
    virtual void Post(std::function<void()> call) = 0;
};

// A runner whose calls wait in a queue until the owning thread runs them.
class CallQueue final : public MainThreadRunner {
public:
    void Post(std::function<void()> call) override;
    // Runs every call queued now; returns how many ran.
    std::size_t RunPending();
    // Waits up to `wait` for a call, then runs what is queued; returns how many ran.
    std::size_t RunFor(std::chrono::milliseconds wait);
    std::size_t Pending() const;
    // Wakes a thread waiting in RunFor without a call (a signal handler must not use this: it locks).
    void Wake();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> calls_;
    bool woken_ = false;
};

// Result codes that mean a context is dead: the service stopped (Windows stops it with the last reader) or
// restarted (pcsc-lite answers SCARD_F_COMM_ERROR once, then SCARD_E_NO_SERVICE), or the context is gone.
bool IsDeadContextResult(TPCSCResult r);

// "\\?PnP?\Notification"; pcsc-lite matches it without regard to case.
inline constexpr const char* kPnPNotification = "\\\\?PnP?\\Notification";

using TOnTimer = std::function<void()>;
using TOnReaderListChanged = std::function<void()>;

// The worker: one turn about every 100 ms. It looks at the plug-and-play pseudo-reader and hands the list
// update (when the list changed, on the first turn and after a new context) and the poll of all readers to
// the main thread, waiting for each; then it waits for the rest of the turn. A watcher thread of its own
// waits in PC/SC, without a time-out, on the readers and the pseudo-reader, and ends that rest when a card or
// reader comes or goes, so the next turn begins at once. Shared between the manager and its own running
// thread, so a worker that outlives the manager's 1000 ms wait still holds the binding and the runner, and
// after Terminate it never runs a handed-over call.
class TReaderListThread : public std::enable_shared_from_this<TReaderListThread> {
public:
    static constexpr std::chrono::milliseconds kTurnInterval{100};
    // At most this often does the worker try to re-establish a dead context, so a stopped service costs
    // nothing.
    static constexpr std::chrono::milliseconds kContextRetryInterval{500};

    // The thread is not started, and its context not established: a manager that only looks once (Refresh)
    // never needs either.
    TReaderListThread(std::shared_ptr<const TPCSCRaw> PCSCRaw, std::shared_ptr<MainThreadRunner> runner);
    ~TReaderListThread();
    TReaderListThread(const TReaderListThread&) = delete;
    TReaderListThread& operator=(const TReaderListThread&) = delete;

    // Establishes the worker's own context (system scope) on the calling thread, then starts the thread.
    void Start();
    // Asks the worker to stop and wakes it, and its watcher from the wait in PC/SC (SCardCancel). Called on
    // the main thread: once it returns no handed-over call runs.
    void Terminate();
    // True when the worker has ended (or never started) within `limit`.
    bool WaitFor(std::chrono::milliseconds limit);

    // The length of a loop turn, kTurnInterval unless set; set before Start.
    void SetTurnInterval(std::chrono::milliseconds interval) { turnInterval_ = interval; }
    void SetOnTimer(TOnTimer handler) { FOnTimer = std::move(handler); }
    void SetOnReaderListChanged(TOnReaderListChanged handler) { FOnReaderListChanged = std::move(handler); }
    SCARDCONTEXT DeviceContext() const { return FPCSCDeviceContext; }

private:
    void Execute();
    bool StopRequested();
    // Hands `call` to the main thread and waits until it ran or the worker is told to stop; false when
    // stopped.
    bool RunOnMainThread(const std::function<void()>& call);
    // Waits until `until`, a stop, or a change the watcher saw; true when the reader list may have changed.
    bool RestOfTurn(std::chrono::steady_clock::time_point until);
    void EstablishContext();
    void ReleaseContext();
    TPCSCResult ReaderListSizeChanged(bool& changed);
    // Lists the readers on the worker's context and gives the names to the watcher.
    void WatchReaders();
    // The watcher thread: waits on the readers and the pseudo-reader until a change, a new list or a stop.
    void Watch();
    // Wakes the watcher from its wait in PC/SC; caller holds mutex_.
    void CancelWatch();

    std::shared_ptr<const TPCSCRaw> FPCSCRaw;
    std::shared_ptr<MainThreadRunner> runner_;
    SCARDCONTEXT FPCSCDeviceContext = 0;
    SCARD_READERSTATE FReaderState{};
    TOnTimer FOnTimer;
    TOnReaderListChanged FOnReaderListChanged;
    std::chrono::milliseconds turnInterval_ = kTurnInterval;
    std::chrono::steady_clock::time_point lastEstablish_{};
    // pcsc-lite reports a change of the pseudo-reader only while a call waits, never the state it finds at
    // the call (as Windows does for the unaware state); there the size of the reader list is compared every
    // turn instead, which costs one request where a wait on the pseudo-reader costs several.
    bool pollListSize_ = false;
    std::optional<DWORD> listSize_;
    bool rewatch_ = true; // the watcher's names are to be taken again
    std::thread watcher_;

    std::mutex mutex_; // guards the fields below, and changes of FPCSCDeviceContext
    std::condition_variable wake_;
    // The readers the watcher waits on, as the worker listed them last; a new generation wakes the watcher.
    std::vector<std::string> watchNames_;
    std::uint64_t watchGeneration_ = 0;
    std::uint64_t watchTaken_ = 0; // the generation the watcher waits on
    // The watcher's own context: a wait without time-out holds its context (pcsc-lite serialises a context's
    // calls), so it cannot share the worker's.
    SCARDCONTEXT watchContext_ = 0;
    bool changeSeen_ = false;     // a reader or the list changed since the worker last rested
    bool listChangeSeen_ = false; // the pseudo-reader reported, or a reader went away
    bool watcherEnded_ = false;
    bool started_ = false;
    bool stopRequested_ = false;
    bool finished_ = false;
    std::uint64_t handedOver_ = 0;
    std::uint64_t completed_ = 0;
    // Held while a handed-over call runs and while Terminate marks the stop, so that a runner that runs calls
    // in place (on the worker) can never run one after Terminate returned.
    std::mutex gate_;
};

class TPCSC;
using TOnReaderEvent = std::function<void(TPCSC& Sender, const std::string& ReaderName)>;
using TOnCardInsertEvent =
    std::function<void(TPCSC& Sender, const std::string& ReaderName, const TBytes& ATR)>;
using TNotifyEvent = std::function<void(TPCSC& Sender)>;

// One entry per present reader, in the order readers were first listed.
using TReaderList = std::vector<std::pair<std::string, std::unique_ptr<TPCSCReader>>>;

// The reader manager. Everything but the worker runs on the main thread, the thread that created it and runs
// the runner's calls. It must not be destroyed from inside one of its own handlers.
class TPCSC {
public:
    static constexpr std::chrono::milliseconds kStopWait{1000};
    // Bounds the fetch of the reader list, which PC/SC may keep failing while its size query succeeds.
    static constexpr int kMaxListFetches = 8;

    explicit TPCSC(std::shared_ptr<MainThreadRunner> runner, std::string libraryName = kDefaultPCSCLibrary);
    ~TPCSC();
    TPCSC(const TPCSC&) = delete;
    TPCSC& operator=(const TPCSC&) = delete;

    // Starts the monitor; call only when Valid, after setting the handlers.
    void Start();
    // How often the readers are polled when nothing changes (TReaderListThread::kTurnInterval unless set);
    // set before Start.
    void SetTurnInterval(std::chrono::milliseconds interval) { FReaderListThread->SetTurnInterval(interval); }
    // For a manager given up while a hand-over of its monitor is stuck in a driver: asks the monitor to stop
    // from a thread of its own, which waits until that hand-over has returned (it holds the monitor's gate),
    // so that the caller never waits for it.
    void AbandonMonitor();
    // Monitors given up that are still running: a process that ends before they have must not run its static
    // destructors under them (kalvo-cli ends with _Exit then; tests wait).
    static int AbandonedMonitorsRunning();
    // Delivers at most one queued event.
    void ProcessEvent();
    bool HasPendingEvents() const { return FPCSCEventList && FPCSCEventList->Count() > 0; }
    // One list update and one poll of all readers on the calling thread, without the monitor: for one-shot
    // tools. Before Start, the readers it adds share the manager's context: nothing else calls PC/SC then,
    // and one connection to the service does for all.
    void Refresh();

    TPCSCReader* GetPCSCReader(const std::string& ReaderName) const;
    std::vector<TPCSCReader*> Readers() const;

    bool Valid() const { return FValid; }
    // Whether the manager holds a context of the service now, as its last list update left it: false while
    // the service does not run (the list update establishes a new context once it runs again).
    bool ServiceReachable() const;
    const TReaderList& ReaderList() const { return FReaderList; }
    const TPCSCRaw& PCSCRaw() const { return *FPCSCRaw; }
    bool MCardSupport() const { return FMCardSupport; }
    void SetMCardSupport(bool v) { FMCardSupport = v; }
    bool GetReaderDetails() const { return FGetReaderDetails; }
    void SetGetReaderDetails(bool v) { FGetReaderDetails = v; }

    const TOnReaderEvent& OnCardStateChanged() const { return FOnCardStateChanged; }
    void SetOnCardStateChanged(TOnReaderEvent h) { FOnCardStateChanged = std::move(h); }
    const TOnReaderEvent& OnReaderFound() const { return FOnReaderFound; }
    void SetOnReaderFound(TOnReaderEvent h) { FOnReaderFound = std::move(h); }
    const TOnReaderEvent& OnReaderRemoved() const { return FOnReaderRemoved; }
    void SetOnReaderRemoved(TOnReaderEvent h) { FOnReaderRemoved = std::move(h); }
    const TOnCardInsertEvent& OnCardInserted() const { return FOnCardInserted; }
    void SetOnCardInserted(TOnCardInsertEvent h) { FOnCardInserted = std::move(h); }
    const TOnReaderEvent& OnCardRemoved() const { return FOnCardRemoved; }
    void SetOnCardRemoved(TOnReaderEvent h) { FOnCardRemoved = std::move(h); }
    const TOnReaderEvent& OnCardError() const { return FOnCardError; }
    void SetOnCardError(TOnReaderEvent h) { FOnCardError = std::move(h); }

private:
    TPCSCResult InitPCSC();
    TPCSCResult EstablishManagerContext();
    void HandleTimer();
    void HandleReaderListChanged();
    void UpdateReaderList();
    void ListReaders(std::vector<std::string>& L);
    bool ContextDied(const TPCSCReader& reader) const;
    void HandleReaderCardState(TPCSCReader& PCSCReader);
    void QueuedCardInserted(const std::string& ReaderName, const std::string& ATR);
    void QueuedCardRemoved(const std::string& ReaderName);
    void QueuedCardError(const std::string& ReaderName);
    void QueuedReaderFound(const std::string& ReaderName);
    void QueuedReaderRemoved(const std::string& ReaderName);

    TOnReaderEvent FOnReaderFoundAsync;
    TOnReaderEvent FOnReaderRemovedAsync;
    TOnCardInsertEvent FOnCardInsertedAsync;
    TOnReaderEvent FOnCardRemovedAsync;
    TOnReaderEvent FOnCardErrorAsync;
    TNotifyEvent FOnReaderListChanged; // never set from outside; kept for the order of the list update
    TOnReaderEvent FOnCardStateChanged;
    TOnReaderEvent FOnReaderFound;
    TOnReaderEvent FOnReaderRemoved;
    TOnCardInsertEvent FOnCardInserted;
    TOnReaderEvent FOnCardRemoved;
    TOnReaderEvent FOnCardError;
    bool FValid = false;
    bool started_ = false; // before Start, the readers added (by Refresh) take the manager's context
    TReaderList FReaderList;
    SCARDCONTEXT FPCSCDeviceContext = static_cast<SCARDCONTEXT>(~static_cast<SCARDCONTEXT>(0));
    // Shared with the worker: whichever lets go last unloads the library.
    std::shared_ptr<TPCSCRaw> FPCSCRaw;
    std::shared_ptr<TReaderListThread> FReaderListThread;
    bool FMCardSupport = true;
    bool FGetReaderDetails = true;
    std::unique_ptr<TPCSCEventList> FPCSCEventList;
};

// A PC/SC multi-string (names each ended by NUL, the whole ended by a second NUL) as a list; false when
// malformed.
// ("A\0B\0\0", 5) -> {"A", "B"}.
bool MultiStringToList(const char* Values, std::size_t Count, std::vector<std::string>* List);

} // namespace kalvo
