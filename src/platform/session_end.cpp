// The session's end requested by a signal. The handler does only what a signal handler may:
// it stores the signal number in a lock-free atomic and writes one byte to a pipe. A thread of
// this module reads the pipe and does the rest: it wakes the sleepers of the clock and the wait
// of the event seam. The display's loss is reported by Xlib on the main thread instead, which
// then leaves from where it is.
#include "platform/session_end.h"

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/platform.h"

// Last: its macros (None, Bool, Status ...) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace platform {
namespace {

std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Written by the handler, read by the watcher thread; both ends close-on-exec.
int wake_pipe[2] = {-1, -1};
// The bytes the handler wrote and the watcher has handled: equal when no wake-up is on its way.
std::atomic<uint64_t> reports_written{0};
std::atomic<uint64_t> reports_handled{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal handler needs a lock-free count");

// What the watcher thread shares with the rest of the game. The watcher is never joined (it
// waits in read() for a signal that may never come), so this is never destroyed: the main
// thread's exit must not tear it down while the watcher still wakes a sleeper with it.
struct shared_state {
    std::mutex lock;
    std::condition_variable sleepers;
    std::function<void()> wake_hook;      // under lock
    std::function<void()> display_leave;  // under lock
};
shared_state& shared() {
    static shared_state* const state = new shared_state;
    return *state;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[3];
bool installed = false;

extern "C" void on_signal(int number) {
    const int saved_errno = errno;
    int none = 0;
    requested.compare_exchange_strong(none, number);  // the first signal is the one reported
    if (wake_pipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up: nothing is lost when this write fails.
        if (::write(wake_pipe[1], &byte, 1) == 1) reports_written.fetch_add(1);
    }
    errno = saved_errno;
}

// Wakes the sleepers and the event seam's wait; returns the wake-up hook.
std::function<void()> wake_sleepers() {
    shared_state& s = shared();
    std::function<void()> hook;
    {
        // Taking the lock orders this after a sleeper's look at the flag, so none misses it.
        std::lock_guard<std::mutex> guard(s.lock);
        hook = s.wake_hook;
    }
    s.sleepers.notify_all();
    wake_input_wait();  // a loop resting in the event seam's wait takes its next pass at once
    return hook;
}

void wake_everyone() {
    if (auto hook = wake_sleepers()) hook();
}

std::atomic<bool> display_gone{false};
// The status the program is exiting with once the display's report was handled; -1 before.
std::atomic<int> exiting_with{-1};

// Xlib calls this on the thread whose call found the connection broken, with the display
// locked for that thread, and exits with status 1 if it returns. The main thread is in the
// middle of a call into SDL: nothing may unwind through Xlib and SDL, and returning to the
// game's loop is impossible, so the leaving runs here and the program exits from here. The
// leaving touches neither SDL's video nor the display: the event seam stops using it once
// display_gone is set, and its poll throws session_end, which ends any dialog that a step of
// the leaving opens.
extern "C" int on_display_io_error(Display*) {
    // A second report (a call on the dead connection while the program exits) must not run
    // exit() again: the program ends at once, with the status it was exiting with.
    if (const int status = exiting_with.load(); status >= 0) ::_exit(status);
    std::fputs("harrowmere: the display went away (the desktop session ended): leaving\n", stderr);
    display_gone.store(true);
    // The wake-up hook pushes an SDL event: not from inside SDL; the main thread is awake anyway.
    wake_sleepers();
    std::function<void()> leave;
    {
        std::lock_guard<std::mutex> guard(shared().lock);
        leave = shared().display_leave;
    }
    exiting_with.store(1);
    if (!leave) return 0;  // nothing of the game's to keep: Xlib exits with status 1
    try {
        leave();
    } catch (...) {
        std::fputs("harrowmere: an error while leaving\n", stderr);
    }
    exiting_with.store(0);
    std::exit(0);
}

void watch() {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(wake_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        wake_everyone();
        reports_handled.fetch_add(1);
    }
}

bool start_watcher() {
    if (wake_pipe[0] >= 0) return true;
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0) {
        std::perror("harrowmere: cannot make the pipe that reports the end of the session");
        wake_pipe[0] = wake_pipe[1] = -1;
        return false;
    }
    // The handler must never block on a full pipe.
    ::fcntl(wake_pipe[1], F_SETFL, ::fcntl(wake_pipe[1], F_GETFL) | O_NONBLOCK);
    std::thread(watch).detach();
    return true;
}

}  // namespace

void catch_session_end_signals() {
    std::lock_guard<std::mutex> guard(shared().lock);
    if (installed) return;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    start_watcher();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        // A signal ignored by whoever started the game (nohup ignores SIGHUP, a shell ignores
        // SIGINT for a job in the background) stays ignored, as the starter asked.
        if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
        if (previous[i].sa_handler == SIG_IGN) continue;
        if (::sigaction(kSignals[i], &action, nullptr) != 0)
            std::perror("harrowmere: cannot catch the signals that end the session");
    }
    installed = true;
}

void release_session_end_signals() {
    std::lock_guard<std::mutex> guard(shared().lock);
    if (!installed) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed = false;
}

bool session_end_requested() { return requested.load() != 0 || display_gone.load(); }

int session_end_signal() { return requested.load(); }

void check_session_end() {
    if (session_end_requested() && std::uncaught_exceptions() == 0) throw session_end{requested.load()};
}

void forget_session_end() {
    requested.store(0);
    display_gone.store(false);
}

void catch_display_loss() {
    static const bool caught = [] {
        XSetIOErrorHandler(on_display_io_error);
        return true;
    }();
    (void)caught;
}

bool display_lost() { return display_gone.load(); }

std::function<void()> on_display_lost(std::function<void()> leave) {
    shared_state& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    return std::exchange(s.display_leave, std::move(leave));
}

bool session_end_reports_handled() { return reports_handled.load() == reports_written.load(); }

std::function<void()> on_session_end(std::function<void()> wake) {
    shared_state& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    return std::exchange(s.wake_hook, std::move(wake));
}

bool sleep_unless_session_ends(int64_t ms) {
    shared_state& s = shared();
    std::unique_lock<std::mutex> guard(s.lock);
    if (ms <= 0) return session_end_requested();
    return s.sleepers.wait_for(guard, std::chrono::milliseconds(ms), [] { return session_end_requested(); });
}

}  // namespace platform
