// Waiting for input in one poll(2): the display's connection, one more descriptor (the game's
// socket) and a pipe that wake() writes to, so that a loop with nothing to do sleeps until
// something arrives or its next timer is due.
#pragma once

#include <cstdint>

namespace platform::detail {

class input_waiter {
public:
    // Makes the process's wake-up pipe when there is none yet (it lives to the end).
    input_waiter();

    // Waits until display_fd, also (each when it is a descriptor) or the wake-up pipe has
    // something to read, or timeout_ms has passed (negative: no limit). True when something can
    // be read, or a signal came.
    bool wait(int display_fd, int also, int64_t timeout_ms);
    // Ends the wait going on, or the next one (platform::wake_input_wait).
    void wake();
};

// The descriptor of the X connection that the SDL window uses; -1 when the window is not on X.
int x11_connection_fd(void* sdl_window);

}  // namespace platform::detail
