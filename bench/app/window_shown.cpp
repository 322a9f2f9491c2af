// Start benchmark: how long each program takes from its start to the moment the X server maps its window,
// several programs started in turn on one display. The map is seen as the server's own event (MapNotify of a
// child of the root window), so the figure is as fine as the clock; a tool that polls for the window measures
// its own polling and process starts as well.
//
// Usage: bench_window_shown RUNS TITLE PROGRAM [TITLE PROGRAM ...]
//   DISPLAY names an X server without a window manager (a manager reparents the windows it decorates).
//   Each program runs once unrecorded first (a warm disk cache for all), then the programs alternate, RUNS
//   times each. Prints each program's times and median, and each median as a ratio to the last program's.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kGiveUp = std::chrono::seconds(20);

struct Program {
    std::string title;
    std::string path;
    std::vector<double> ms;
};

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, Free>;

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::string> TextProperty(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<uint32_t> CardinalProperty(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return std::nullopt;
    uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

pid_t Start(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class Display {
public:
    Display() : x_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(x_) != 0)
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_, root, XCB_CW_EVENT_MASK, &mask);
        pidAtom_ = Atom(x_, "_NET_WM_PID");
        nameAtom_ = Atom(x_, "_NET_WM_NAME");
        xcb_flush(x_);
    }
    ~Display() { xcb_disconnect(x_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool Connected() const { return xcb_connection_has_error(x_) == 0; }

    // Milliseconds from the start of PROGRAM to the map of its window titled TITLE; nothing when it ends
    // first or shows none within the limit.
    std::optional<double> TimeStart(const Program& program) {
        const Clock::time_point started = Clock::now();
        const pid_t pid = Start(program.path);
        std::optional<double> ms;
        while (!ms && Clock::now() - started < kGiveUp) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return std::nullopt;
            xcb_generic_event_t* event = xcb_poll_for_event(x_);
            if (event == nullptr) {
                if (xcb_connection_has_error(x_) != 0)
                    break;
                pollfd fd{xcb_get_file_descriptor(x_), POLLIN, 0};
                poll(&fd, 1, 50);
                continue;
            }
            const Clock::time_point seen = Clock::now();
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                if (IsWindowOf(window, pid, program.title))
                    ms = std::chrono::duration<double, std::milli>(seen - started).count();
            }
            std::free(event);
        }
        Stop(pid);
        return ms;
    }

private:
    bool IsWindowOf(xcb_window_t window, pid_t pid, const std::string& title) {
        const std::optional<uint32_t> owner = CardinalProperty(x_, window, pidAtom_);
        if (owner && *owner != static_cast<uint32_t>(pid))
            return false;
        std::optional<std::string> name = TextProperty(x_, window, nameAtom_);
        if (!name)
            name = TextProperty(x_, window, XCB_ATOM_WM_NAME);
        return name && name->find(title) != std::string::npos;
    }

    xcb_connection_t* x_;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t nameAtom_ = XCB_ATOM_NONE;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: bench_window_shown RUNS TITLE PROGRAM [TITLE PROGRAM ...]\n");
        return 64;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<Program> programs;
    for (int i = 2; i + 1 < argc; i += 2)
        programs.push_back({argv[i], argv[i + 1], {}});
    Display display;
    if (!display.Connected()) {
        std::fprintf(stderr, "bench_window_shown: no X display (DISPLAY)\n");
        return 1;
    }
    for (int run = -1; run < runs; ++run) {
        for (Program& program : programs) {
            const std::optional<double> ms = display.TimeStart(program);
            if (!ms) {
                std::fprintf(stderr, "bench_window_shown: %s showed no window titled \"%s\"\n",
                             program.path.c_str(), program.title.c_str());
                return 1;
            }
            if (run >= 0)
                program.ms.push_back(*ms);
        }
    }
    const double yardstick = Median(programs.back().ms);
    for (const Program& program : programs) {
        std::printf("%-28s", program.path.substr(program.path.rfind('/') + 1).c_str());
        for (double ms : program.ms)
            std::printf(" %5.1f", ms);
        std::printf("  median %5.1f ms, min %5.1f ms, %.2f x the last\n", Median(program.ms),
                    *std::min_element(program.ms.begin(), program.ms.end()), Median(program.ms) / yardstick);
    }
    return 0;
}
