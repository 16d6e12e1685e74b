#include "platform/input_wait.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <initializer_list>

namespace platform::detail {

input_waiter::input_waiter() {
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
}

input_waiter::~input_waiter() {
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

bool input_waiter::wait(int display_fd, int also, int64_t timeout_ms) {
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {display_fd, also, pipe_[0]})
        if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    const int timeout = timeout_ms < 0 ? -1 : int(timeout_ms > INT_MAX ? INT_MAX : timeout_ms);
    const int ready = ::poll(fds, n, timeout);
    if (ready < 0) return errno == EINTR;  // a signal counts as a wake-up
    if (ready == 0) return false;
    // The wake-ups are used up: a later wait sleeps again.
    char drain[64];
    while (pipe_[0] >= 0 && ::read(pipe_[0], drain, sizeof drain) > 0) {
    }
    return true;
}

void input_waiter::wake() {
    if (pipe_[1] < 0) return;
    const char one = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &one, 1);
}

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

}  // namespace platform::detail
