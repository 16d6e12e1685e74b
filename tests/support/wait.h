// Waiting in tests for something that will happen: a server's answer, a thread's or a child
// program's work, the display. A slow or busy machine only makes it come later, so the wait is
// bounded by a generous deadline and returns as soon as the thing has happened; only a hang
// reaches the deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace test_support {

// How long a test waits for something that will happen before it calls it a hang.
inline constexpr std::chrono::milliseconds generous_wait{60000};

// Real monotonic time in microseconds (not the platform clock, which tests fake).
int64_t real_now_us();

// Calls done() until it gives true or the deadline has passed, pausing `pause` between calls;
// done()'s last answer.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds deadline = generous_wait,
                std::chrono::microseconds pause = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace test_support
