#include "platform/input_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <initializer_list>

#include "platform/platform.h"

namespace platform {
namespace {

// The one wake-up pipe: signal handlers write to it, at any time, so its ends are kept in atomics.
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};

void make_wake_pipe() {
    static const bool made = [] {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
        wake_read.store(fds[0]);
        wake_write.store(fds[1]);
        return true;
    }();
    (void)made;
}

}  // namespace

void wake_input_wait() {
    const int fd = wake_write.load(std::memory_order_relaxed);
    if (fd < 0) return;
    const int saved = errno;  // a signal handler leaves errno as it found it
    const char one = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, 1);
    errno = saved;
}

namespace detail {

input_waiter::input_waiter() { make_wake_pipe(); }

bool input_waiter::wait(int display_fd, int also, int64_t timeout_ms) {
    const int pipe = wake_read.load(std::memory_order_relaxed);
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {display_fd, also, pipe})
        if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    const int timeout = timeout_ms < 0 ? -1 : int(timeout_ms > INT_MAX ? INT_MAX : timeout_ms);
    const int ready = ::poll(fds, n, timeout);
    if (ready < 0) return errno == EINTR;  // a signal counts as a wake-up
    if (ready == 0) return false;
    // The wake-ups are used up: a later wait sleeps again.
    char drain[64];
    while (pipe >= 0 && ::read(pipe, drain, sizeof drain) > 0) {
    }
    return true;
}

void input_waiter::wake() { wake_input_wait(); }

int x11_connection_fd(void* sdl_window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl_window || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl_window), &info)) return -1;
    if (info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return -1;
    return ConnectionNumber(info.info.x11.display);
#else
    (void)sdl_window;
    return -1;
#endif
}

}  // namespace detail
}  // namespace platform
