// Insertion-to-delivery latency of the reader monitor beside pcsc-lite's own notice, and its CPU at rest.
//
// Needs the private pcscd with the two virtual readers (scripts/pcscd-start.sh). Usage:
//   bench_monitor [INSERTIONS (20)] [QUIET_SECONDS (60)]
#include "pcsc.h"
#include "virtual_card.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kalvo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sums user and system time of the whole process, so every thread counts, including the one
// DirectWatch starts.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of a process in seconds, from /proc/PID/stat; -1 when unreadable.
double ProcessCpuSeconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the split into words starts after the last one.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping the parenthesis and the space makes f[0] the third field of the stat line, the
    // process state. Fields 14 and 15, utime and stime, are therefore f[11] and f[12]. They are in
    // clock ticks: 250 + 50 at 100 ticks a second gives 3 s.
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;)
        f.push_back(w);
    if (f.size() < 13)
        return -1;
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Only the first line of pgrep's output is read, and its newline is stripped because the result
// becomes part of a /proc path. Empty when no process matches or the command cannot be started.
std::string PcscdPid() {
    FILE* p = popen("pgrep -x pcscd", "r");
    char line[64] = {};
    const bool got = p != nullptr && std::fgets(line, sizeof line, p) != nullptr;
    if (p != nullptr)
        pclose(p);
    std::string pid = got ? line : "";
    pid.erase(std::remove(pid.begin(), pid.end(), '\n'), pid.end());
    return pid;
}

// pcsc-lite's own notice of a card in the reader: a blocking status wait on a context of its own.
class DirectWatch {
public:
    explicit DirectWatch(std::string reader) : reader_(std::move(reader)) {
        raw_.Initialize();
        raw_.SCardEstablishContext(pcsc::kScopeSystem, nullptr, nullptr, context_);
        // The thread starts last because Run uses the context at once.
        thread_ = std::thread([this] { Run(); });
    }
    ~DirectWatch() {
        // The flag goes up before the cancel, so that Run, woken from its endless wait, leaves the
        // loop instead of waiting again. The context is released only after the join, when nothing
        // uses it any more.
        stop_ = true;
        raw_.SCardCancel(context_);
        thread_.join();
        raw_.SCardReleaseContext(context_);
    }
    // The time pcsc-lite reported the next change to `present`.
    Clock::time_point WaitFor(bool present) {
        while (!stop_) {
            {
                // The lock ends before the sleep, so Run can record a change between two polls.
                // Taking the time also clears it, so one change answers one call only.
                std::lock_guard lock(mutex_);
                if (present_ == present && seen_ != Clock::time_point{})
                    return std::exchange(seen_, Clock::time_point{});
            }
            std::this_thread::sleep_for(1ms);
        }
        return {};
    }

private:
    void Run() {
        SCARD_READERSTATE state{};
        state.szReader = reader_.c_str();
        // With this state the first call returns at once with the reader's present state. Run
        // takes that as the starting point and not as a change, so a reader that is empty at the
        // start records nothing.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        while (!stop_) {
            if (raw_.SCardGetStatusChange(context_, INFINITE, &state, 1) != 0)
                continue;
            const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            const bool wasPresent = (state.dwCurrentState & SCARD_STATE_PRESENT) != 0;
            const bool first = state.dwCurrentState == SCARD_STATE_UNAWARE;
            // Handing the reported state back makes the next call block until something differs
            // from it. The old presence bit has to be read before this overwrites it.
            state.dwCurrentState = state.dwEventState;
            if (!first && present != wasPresent) {
                std::lock_guard lock(mutex_);
                present_ = present;
                seen_ = Clock::now();
            }
        }
    }
    std::string reader_;
    TPCSCRaw raw_;
    SCARDCONTEXT context_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    // Shared by Run and WaitFor under mutex_. A default seen_ means that no change is waiting to
    // be collected.
    bool present_ = false;
    Clock::time_point seen_{};
    std::thread thread_;
};

struct Stats {
    double min, median, max;
};
// Works on its own copy because it sorts, and needs at least one value. For an even count the
// median is the upper of the two middle values: with 20 values, v[10], the eleventh.
Stats Summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char** argv) {
    const int insertions = argc > 1 ? std::stoi(argv[1]) : 20;
    const int quietSeconds = argc > 2 ? std::stoi(argv[2]) : 60;
    const std::string reader = sim::VirtualReaderName(0);

    auto runner = std::make_shared<CallQueue>();
    TPCSC pcsc(runner);
    if (!pcsc.Valid()) {
        std::cerr << "bench_monitor: no PC/SC service (start scripts/pcscd-start.sh first)\n";
        return 1;
    }
    Clock::time_point delivered{};
    std::size_t readersFound = 0;
    pcsc.SetOnReaderFound([&](TPCSC&, const std::string&) { ++readersFound; });
    pcsc.SetOnCardInserted([&](TPCSC&, const std::string& n, const TBytes&) {
        // Events from the other virtual reader must not end the wait in pump.
        if (n == reader)
            delivered = Clock::now();
    });
    pcsc.SetOnCardRemoved([&](TPCSC&, const std::string& n) {
        if (n == reader)
            delivered = Clock::now();
    });
    // Forgets the previous event, then runs queued calls in 5 ms slices and drains the monitor's
    // events until a handler sets delivered. A default time point means the limit passed first.
    const auto pump = [&](Clock::duration limit) {
        const auto end = Clock::now() + limit;
        delivered = {};
        while (Clock::now() < end && delivered == Clock::time_point{}) {
            runner->RunFor(5ms);
            while (pcsc.HasPendingEvents())
                pcsc.ProcessEvent();
        }
        return delivered;
    };
    pcsc.Start();
    // Lets the monitor settle on its readers before anything is measured; the result is not
    // needed.
    pump(2s);

    sim::TempDir dir;
    sim::WriteProfile(sim::MakeHpcProfile("3B7F96000080318065B085040120F20002829000"), dir / "card.json");
    // Must exist before the first card, since its first report is only a starting point.
    DirectWatch direct(reader);
    std::vector<double> ours, peer, removal;
    for (int i = 0; i < insertions; ++i) {
        sim::VirtualCardOptions options;
        options.profile = dir / "card.json";
        options.waitUntilSeen = false;
        sim::VirtualCard card(options);
        const auto got = pump(5s);
        // Asking after pump loses nothing: the watch stamped the change on its own thread and
        // keeps the time until it is collected.
        const auto seen = direct.WaitFor(true);
        if (got == Clock::time_point{} || seen == Clock::time_point{}) {
            std::cerr << "bench_monitor: insertion " << i << " was not delivered\n";
            return 1;
        }
        // Positive when the monitor delivered after the direct watch, negative when it was first.
        ours.push_back(Ms(got - seen));
        card.Remove();
        const auto gotRemoval = pump(5s);
        const auto seenRemoval = direct.WaitFor(false);
        removal.push_back(Ms(gotRemoval - seenRemoval));
    }
    const Stats in = Summary(ours);
    const Stats out = Summary(removal);
    std::cout << "readers found: " << readersFound << "\n"
              << "insertion: delivered after pcsc-lite's own notice by min " << in.min << " ms, median "
              << in.median << " ms, max " << in.max << " ms over " << insertions << " insertions\n"
              << "removal:   delivered after pcsc-lite's own notice by min " << out.min << " ms, median "
              << out.median << " ms, max " << out.max << " ms\n";

    // At rest: two empty readers, the monitor running, nothing happening.
    const std::string pcscdPid = PcscdPid();
    // -1 marks a daemon that was not found or not readable, and the last part of the report is
    // then left out.
    const double pcscdBefore = pcscdPid.empty() ? -1 : ProcessCpuSeconds(pcscdPid);
    const double before = CpuSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(quietSeconds)) {
        runner->RunFor(100ms);
        while (pcsc.HasPendingEvents())
            pcsc.ProcessEvent();
    }
    // The measured time, not quietSeconds, is the divisor, because the last slice may run past the
    // end. 0.06 s of CPU over 60 s prints as 0.1 %.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - before;
    std::cout << "at rest:   monitor CPU " << cpu << " s over " << wall << " s = " << 100.0 * cpu / wall
              << " % of one core";
    if (pcscdBefore >= 0) {
        const double daemon = ProcessCpuSeconds(pcscdPid) - pcscdBefore;
        std::cout << "; pcscd meanwhile " << daemon << " s (" << 100.0 * daemon / wall << " %)";
    }
    std::cout << "\n";
    return 0;
}
