// BoundedCall: a worker thread for card and token calls, and the calling thread's bounded wait for them.
#include "bounded_call.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace kalvo {
namespace {

// Abandoned calls that have not returned yet, over all BoundedCalls.
std::atomic<int> g_abandonedRunning{0};

// One call handed to the worker. The worker and the waiting thread share it; `wait` is set only while the
// waiting thread waits, so the worker wakes nothing that is gone.
struct Job {
    explicit Job(std::function<void()> f) : call(std::move(f)) {}
    std::function<void()> call;
    std::exception_ptr error;
    std::mutex mutex;
    bool done = false;        // guarded by mutex
    CallWait* wait = nullptr; // guarded by mutex
};

} // namespace

// The worker thread and its queue. The thread holds the Worker by shared ownership, so an abandoned worker
// (detached while stuck in a call) still has its queue and flags when the call returns at last.
struct BoundedCall::Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> jobs; // guarded by mutex
    bool stop = false;                     // guarded by mutex
    bool running = false;                  // guarded by mutex: a job's call runs
    bool abandoned = false;                // guarded by mutex: the running call was given up

    static std::shared_ptr<Worker> Start() {
        auto worker = std::make_shared<Worker>();
        worker->thread = std::thread([self = worker] { self->Loop(); });
        return worker;
    }

    void Post(std::shared_ptr<Job> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void Stop() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_one();
    }

    // Given up while its call runs: the thread ends (or not) on its own once the call returns.
    void Abandon() {
        {
            std::lock_guard lock(mutex);
            stop = true;
            if (running && !abandoned) {
                abandoned = true;
                ++g_abandonedRunning;
            }
        }
        wake.notify_one();
    }

    void Loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || !jobs.empty(); });
                if (stop)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
                running = true;
            }
            try {
                job->call();
            } catch (...) {
                job->error = std::current_exception();
            }
            // The call's captures go on this thread, before the waiting thread can see the job done.
            job->call = nullptr;
            {
                std::lock_guard lock(mutex);
                running = false;
                if (abandoned)
                    --g_abandonedRunning;
            }
            std::lock_guard lock(job->mutex);
            job->done = true;
            if (job->wait != nullptr)
                job->wait->Wake();
        }
    }
};

BoundedCall::BoundedCall(std::chrono::milliseconds limit) : limit_(limit) {}

BoundedCall::~BoundedCall() {
    if (worker_) {
        worker_->Stop();
        if (worker_->thread.joinable())
            worker_->thread.join();
    }
}

BoundedCall::Outcome BoundedCall::Run(std::function<void()> call, CallWait& wait) {
    if (Busy())
        return Outcome::Busy;
    if (!worker_)
        worker_ = Worker::Start();

    auto job = std::make_shared<Job>(std::move(call));
    {
        std::lock_guard lock(job->mutex);
        job->wait = &wait;
    }
    wait_ = &wait;
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    worker_->Post(job);
    const CallWait::End end = wait.Wait(deadline, [&job] {
        std::lock_guard lock(job->mutex);
        return job->done;
    });
    bool done = false;
    {
        std::lock_guard lock(job->mutex);
        job->wait = nullptr;
        done = job->done;
    }
    wait_ = nullptr;

    if (done) {
        if (job->error)
            std::rethrow_exception(job->error);
        return Outcome::Done;
    }
    // The worker is stuck in the call: leave it to end (or not) on its own, with a fresh one for the next
    // call.
    worker_->Abandon();
    worker_->thread.detach();
    worker_.reset();
    return end == CallWait::End::Deadline ? Outcome::TimedOut : Outcome::Cancelled;
}

void BoundedCall::Cancel() {
    if (wait_ != nullptr)
        wait_->Cancel();
}

int BoundedCall::AbandonedCallsRunning() {
    return g_abandonedRunning.load();
}

// ---- The plain thread wait ----

struct ThreadCallWait::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false;
    bool cancelled = false;
};

namespace {
// How late a stop request is seen at most.
constexpr std::chrono::milliseconds kStopSlice{50};
} // namespace

ThreadCallWait::ThreadCallWait(std::function<bool()> stopRequested, std::chrono::milliseconds stopGrace)
    : stopRequested_(std::move(stopRequested)), stopGrace_(stopGrace), state_(std::make_shared<State>()) {}

CallWait::End ThreadCallWait::Wait(std::chrono::steady_clock::time_point deadline,
                                   const std::function<bool()>& finished) {
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        state_->woken = false;
        lock.unlock();
        const bool isFinished = finished();
        lock.lock();
        if (isFinished)
            return End::Finished;
        if (state_->cancelled) {
            state_->cancelled = false;
            return End::Cancelled;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt && stopRequested_) {
            lock.unlock();
            const bool stop = stopRequested_();
            lock.lock();
            if (stop)
                giveUpAt = now + stopGrace_;
        }
        if (giveUpAt && now >= *giveUpAt)
            return End::Cancelled;
        if (!giveUpAt && now >= deadline)
            return End::Deadline;
        const auto until =
            giveUpAt ? std::min(*giveUpAt, now + kStopSlice) : std::min(deadline, now + kStopSlice);
        state_->changed.wait_until(lock, until, [this] { return state_->woken || state_->cancelled; });
    }
}

void ThreadCallWait::Wake() {
    {
        std::lock_guard lock(state_->mutex);
        state_->woken = true;
    }
    state_->changed.notify_all();
}

void ThreadCallWait::Cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->changed.notify_all();
}

} // namespace kalvo
