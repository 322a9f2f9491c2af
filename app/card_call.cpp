// CardCallRunner: a worker thread for card and token calls, and the GUI thread's wait for them.
#include "card_call.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kalvo {

namespace {

// Abandoned calls that have not returned yet, over all runners.
std::atomic<int> g_abandonedRunning{0};

// One call handed to the worker. The worker and the waiting thread share it; `loop` is set only while the
// waiting thread's loop exists, so the worker wakes nothing that is gone.
struct Job {
    explicit Job(std::function<void()> f) : call(std::move(f)) {}
    std::function<void()> call;
    std::exception_ptr error;
    std::mutex mutex;
    bool done = false;          // guarded by mutex
    QEventLoop* loop = nullptr; // guarded by mutex
};

} // namespace

// The worker thread and its queue. The thread holds the Worker by shared ownership, so an abandoned worker
// (detached while stuck in a call) still has its queue and flags when the call returns at last.
struct CardCallRunner::Worker : std::enable_shared_from_this<Worker> {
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
            if (job->loop != nullptr)
                QMetaObject::invokeMethod(job->loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
    }
};

// Drops keyboard, mouse, wheel and touch input for the whole application while it lives. Close requests,
// paint and timer events are not input and pass.
class CardCallRunner::InputBlocker final : public QObject {
public:
    InputBlocker() {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputBlocker() override {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeEventFilter(this);
    }
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::InputMethod:
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

namespace {

// The busy pointer for the length of a wait, restored on every path.
class BusyCursor {
public:
    BusyCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (shown_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    }
    ~BusyCursor() {
        if (shown_)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool shown_;
};

} // namespace

CardCallRunner::CardCallRunner(std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), limit_(limit) {}

CardCallRunner::~CardCallRunner() {
    if (worker_) {
        worker_->Stop();
        if (worker_->thread.joinable())
            worker_->thread.join();
    }
}

CardCallRunner::Outcome CardCallRunner::Run(std::function<void()> call) {
    if (busy_)
        return Outcome::Busy;
    if (!worker_)
        worker_ = Worker::Start();

    QEventLoop loop;
    auto job = std::make_shared<Job>(std::move(call));
    {
        std::lock_guard lock(job->mutex);
        job->loop = &loop;
    }
    busy_ = true;
    cancelled_ = false;
    waitLoop_ = &loop;
    emit busyChanged(true);

    bool done = false;
    bool timedOut = false;
    {
        InputBlocker blocker;
        BusyCursor cursor;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, [&loop, &timedOut] {
            timedOut = true;
            loop.quit();
        });
        worker_->Post(job);
        deadline.start(limit_);
        {
            std::lock_guard lock(job->mutex);
            done = job->done;
        }
        if (!done)
            loop.exec();
        std::lock_guard lock(job->mutex);
        job->loop = nullptr;
        done = job->done;
    }

    // A wait that ended neither by the call nor by the limit was ended from outside: by Cancel, or by the
    // application quitting, which ends every event loop.
    const bool cancelled = cancelled_ || !timedOut;
    waitLoop_ = nullptr;
    busy_ = false;
    emit busyChanged(false);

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
    return cancelled ? Outcome::Cancelled : Outcome::TimedOut;
}

int CardCallRunner::AbandonedCallsRunning() {
    return g_abandonedRunning.load();
}

void CardCallRunner::Cancel() {
    if (!busy_ || waitLoop_.isNull())
        return;
    cancelled_ = true;
    QMetaObject::invokeMethod(waitLoop_.data(), "quit", Qt::QueuedConnection);
}

} // namespace kalvo
