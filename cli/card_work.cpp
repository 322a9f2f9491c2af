// Card work on a thread of its own, so that the waiting thread keeps the deadline and sees the stop signals.
#include "card_work.h"

#include "card_status.h"
#include "stop_requests.h"

#include <atomic>
#include <exception>
#include <ostream>
#include <thread>
#include <utility>

namespace kalvo::cli {
namespace {

std::atomic<std::size_t> gRunning{0};

// The wait slice: how late a signal or watch's end is seen at most.
constexpr std::chrono::milliseconds kSlice{50};

} // namespace

void CardWork::Step(std::string what) {
    std::lock_guard lock(mutex_);
    step_ = std::move(what);
    stepStart_ = std::chrono::steady_clock::now();
}

bool CardWork::StopRequested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

void CardWork::Out(std::string text) {
    {
        std::lock_guard lock(mutex_);
        out_ += text;
    }
    changed_.notify_all();
}

void CardWork::Err(std::string text) {
    {
        std::lock_guard lock(mutex_);
        err_ += text;
    }
    changed_.notify_all();
}

CardWorkResult RunCardWork(const std::function<int(CardWork&)>& work, std::ostream& out, std::ostream& err,
                           const CardWorkOptions& options) {
    // A stop request (SIGINT, SIGTERM, the console's Ctrl-C) only sets a flag while the work runs; this
    // thread sees it within a wait slice.
    StopRequests stopRequests;
    // Shared with the worker, which may outlive this call when it never comes back from PC/SC.
    auto state = std::make_shared<CardWork>();
    ++gRunning;
    std::thread([state, job = work]() mutable {
        int exit = 1;
        try {
            exit = job(*state);
        } catch (const std::exception& e) {
            state->Err(std::string(e.what()) + '\n');
        }
        // What the work owns goes before it is reported finished: once it is, the process may be ending,
        // and a last reference dropped here would finalize a PKCS#11 module while exit unloads libraries.
        job = nullptr;
        {
            std::lock_guard lock(state->mutex_);
            state->exit_ = exit;
            state->finished_ = true;
            --gRunning;
        }
        state->changed_.notify_all();
    }).detach();

    CardWorkResult result;
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    std::unique_lock lock(state->mutex_);
    for (;;) {
        if (!state->out_.empty() || !state->err_.empty()) {
            const std::string o = std::exchange(state->out_, {});
            const std::string e = std::exchange(state->err_, {});
            lock.unlock();
            out << o << std::flush;
            err << e << std::flush;
            lock.lock();
            continue;
        }
        if (state->finished_) {
            result.finished = true;
            result.exit = state->exit_;
            return result;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt && (StopRequests::Requested() || (options.stopAt && now >= *options.stopAt))) {
            state->stop_ = true;
            giveUpAt = now + options.stopGrace;
        }
        if ((giveUpAt && now >= *giveUpAt) || (!giveUpAt && now - state->stepStart_ >= options.stepLimit)) {
            result.timedOut = !giveUpAt;
            result.step = state->step_;
            // Should the call ever come back, the work ends instead of going on unseen.
            state->stop_ = true;
            return result;
        }
        state->changed_.wait_for(lock, kSlice);
    }
}

std::size_t CardWorkRunning() {
    return gRunning.load();
}

std::string NoAnswerText(const CardWorkResult& result, std::chrono::milliseconds limit) {
    const std::string step = result.step.empty() ? "" : " (" + result.step + ")";
    if (!result.timedOut)
        return "stopped without the answer of the card or its reader driver" + step;
    const std::string within = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                         : std::to_string(limit.count()) + " ms";
    return "no answer from the card or its reader driver within " + within + step;
}

int CardWorkExit(const CardWorkResult& result, std::string_view command, std::ostream& err,
                 std::chrono::milliseconds limit) {
    if (result.finished)
        return result.exit;
    err << "kalvo-cli " << command << ": " << NoAnswerText(result, limit) << '\n';
    return kExitReadFailed;
}

} // namespace kalvo::cli
