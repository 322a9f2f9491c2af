// The window's bounded card call: calls on the worker, the GUI thread's wait (timers run, input is dropped),
// the limit, cancelling, refusing a nested call, and exceptions carried back.
#include "bounded_call.h"
#include "qt_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using Outcome = kalvo::BoundedCall::Outcome;
using namespace std::chrono_literals;

namespace {

// A bounded call waited for as the window waits (QtCallWait), with a QObject for the tests' timers.
class CardCallRunner : public QObject {
public:
    explicit CardCallRunner(std::chrono::milliseconds limit = kalvo::BoundedCall::kDefaultLimit)
        : call_(limit) {}
    Outcome Run(std::function<void()> f) {
        kalvo::QtCallWait wait;
        return call_.Run(std::move(f), wait);
    }
    void Cancel() { call_.Cancel(); }
    bool Busy() const { return call_.Busy(); }
    static int AbandonedCallsRunning() { return kalvo::BoundedCall::AbandonedCallsRunning(); }

private:
    kalvo::BoundedCall call_;
};

// A call that blocks until the test opens the gate, as a card that does not answer does. Shared, so that an
// abandoned call can still reach it after the test moved on.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered = false;
    std::atomic<bool> returned = false;

    void Wait() {
        entered = true;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
        returned = true;
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

} // namespace

class CardCallTest : public QObject {
    Q_OBJECT

private slots:
    void runsOnAnotherThreadAndWaits() {
        CardCallRunner runner;
        std::thread::id where;
        int value = 0;
        QCOMPARE(runner.Run([&] {
            std::this_thread::sleep_for(50ms);
            where = std::this_thread::get_id();
            value = 42;
        }),
                 Outcome::Done);
        QCOMPARE(value, 42);
        QVERIFY(where != std::this_thread::get_id());
        QVERIFY(!runner.Busy());
    }

    void callsKeepOneWorkerAndOrder() {
        CardCallRunner runner;
        std::thread::id first;
        std::thread::id second;
        QCOMPARE(runner.Run([&] { first = std::this_thread::get_id(); }), Outcome::Done);
        QCOMPARE(runner.Run([&] { second = std::this_thread::get_id(); }), Outcome::Done);
        QCOMPARE(first, second);
    }

    void exceptionReachesTheCaller() {
        CardCallRunner runner;
        bool caught = false;
        try {
            runner.Run([] { throw std::runtime_error("CKR_DEVICE_ERROR"); });
        } catch (const std::runtime_error& e) {
            caught = QString::fromUtf8(e.what()) == QStringLiteral("CKR_DEVICE_ERROR");
        }
        QVERIFY(caught);
        QVERIFY(!runner.Busy());
        QCOMPARE(runner.Run([] {}), Outcome::Done);
    }

    // The window's timers (and so its repaints and stop requests) go on while a call waits.
    void timersRunDuringACall() {
        CardCallRunner runner;
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QCOMPARE(runner.Run([] { std::this_thread::sleep_for(200ms); }), Outcome::Done);
        QVERIFY2(ticks >= 3, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
    }

    void unansweredCallTimesOutAndTheNextOneRuns() {
        CardCallRunner runner(150ms);
        auto gate = std::make_shared<Gate>();
        QCOMPARE(runner.Run([gate] { gate->Wait(); }), Outcome::TimedOut);
        QVERIFY(gate->entered);
        QVERIFY(!gate->returned);
        QVERIFY(!runner.Busy());

        bool ran = false;
        QCOMPARE(runner.Run([&] { ran = true; }), Outcome::Done);
        QVERIFY(ran);

        // The abandoned call ends later on its own thread and touches nothing of the runner's.
        QCOMPARE(CardCallRunner::AbandonedCallsRunning(), 1);
        gate->Open();
        QTRY_VERIFY(gate->returned);
        QTRY_COMPARE(CardCallRunner::AbandonedCallsRunning(), 0);
    }

    // Closing the program ends every event loop, the call's wait among them: that counts as cancelled, not
    // as a card that did not answer, and no later wait starts (each returns at once, the call given up).
    void quittingEndsTheWaitAsCancelled() {
        CardCallRunner runner(10s);
        auto gate = std::make_shared<Gate>();
        QTimer::singleShot(50, &runner, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runner.Run([gate] { gate->Wait(); }), Outcome::Cancelled);
        QCOMPARE(runner.Run([gate] { gate->Wait(); }), Outcome::Cancelled);
        QVERIFY(clock.elapsed() < 5000);
        gate->Open();
        QTRY_COMPARE(CardCallRunner::AbandonedCallsRunning(), 0);
        // The application's own loop, run once, lets later waits wait again.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QCOMPARE(runner.Run([] { std::this_thread::sleep_for(50ms); }), Outcome::Done);
    }

    void cancelEndsTheWaitAtOnce() {
        CardCallRunner runner(10s);
        auto gate = std::make_shared<Gate>();
        QTimer::singleShot(50, &runner, [&runner] { runner.Cancel(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runner.Run([gate] { gate->Wait(); }), Outcome::Cancelled);
        QVERIFY(clock.elapsed() < 5000);
        gate->Open();
        QTRY_VERIFY(gate->returned);
    }

    // Something the waiting loop delivers (a queued card event, a stop request) may try a second call: it is
    // refused, never nested inside the first.
    void nestedCallIsRefused() {
        CardCallRunner runner;
        std::optional<Outcome> nested;
        QTimer::singleShot(20, &runner, [&] { nested = runner.Run([] {}); });
        QCOMPARE(runner.Run([] { std::this_thread::sleep_for(200ms); }), Outcome::Done);
        QVERIFY(nested.has_value());
        QCOMPARE(*nested, Outcome::Busy);
    }

    void keyboardInputIsDroppedDuringACall() {
        QLineEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.setFocus();
        CardCallRunner runner;
        QTimer::singleShot(20, &edit, [&edit] { QTest::keyClicks(&edit, QStringLiteral("1234")); });
        QCOMPARE(runner.Run([] { std::this_thread::sleep_for(200ms); }), Outcome::Done);
        QCOMPARE(edit.text(), QString());
        QTest::keyClicks(&edit, QStringLiteral("56"));
        QCOMPARE(edit.text(), QStringLiteral("56"));
    }

    void destroyingAnIdleRunnerJoinsItsWorker() {
        auto runner = std::make_unique<CardCallRunner>();
        QCOMPARE(runner->Run([] {}), Outcome::Done);
        runner.reset(); // must neither hang nor crash
        QVERIFY(true);
    }
};

QTEST_MAIN(CardCallTest)
#include "card_call_test.moc"
