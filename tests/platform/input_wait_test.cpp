// Waiting for input in one poll: the display's descriptor, one more descriptor and wake-ups from
// other threads and signal handlers each end a wait at once; with none of them it lasts its time.
#include "platform/input_wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/platform.h"

namespace {

using platform::detail::input_waiter;
using std::chrono::steady_clock;

// A connected pair of local sockets: what is written to one end can be read at the other.
struct socket_pair {
    int fd[2] = {-1, -1};
    socket_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~socket_pair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void write_one() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
};

// A wait that should end for input is given a minute: it passes when it ends early with true.
constexpr int64_t kMinute = 60000;

// A waiter with no wake-up pending: the pipe is the process's own, and an earlier test (the
// end of a session wakes every wait) may have left one in it.
struct fresh_waiter : input_waiter {
    fresh_waiter() { wait(-1, -1, 0); }
};

TEST(InputWait, DataOnEitherDescriptorEndsTheWait) {
    for (int which = 0; which < 2; ++which) {
        fresh_waiter waiter;
        socket_pair display, also;
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            (which == 0 ? display : also).write_one();
        });
        const auto t0 = steady_clock::now();
        EXPECT_TRUE(waiter.wait(display.fd[0], also.fd[0], kMinute)) << (which == 0 ? "display" : "also");
        EXPECT_LT(steady_clock::now() - t0, std::chrono::seconds(30));
        writer.join();
    }
}

TEST(InputWait, AWakeUpFromAnotherThreadEndsTheWaitAndIsUsedUp) {
    fresh_waiter waiter;
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiter.wake();
    });
    EXPECT_TRUE(waiter.wait(-1, -1, kMinute));
    waker.join();
    EXPECT_FALSE(waiter.wait(-1, -1, 20)) << "the wake-up was used up";

    // Two wake-ups before the waiter looks are one.
    std::thread twice([&] {
        waiter.wake();
        waiter.wake();
    });
    twice.join();
    EXPECT_TRUE(waiter.wait(-1, -1, kMinute));
    EXPECT_FALSE(waiter.wait(-1, -1, 20)) << "both wake-ups were used up";
}

TEST(InputWait, AWakeUpBeforeTheWaitEndsItAtOnce) {
    fresh_waiter waiter;
    waiter.wake();
    EXPECT_TRUE(waiter.wait(-1, -1, kMinute));
}

extern "C" void wake_on_signal(int) { platform::wake_input_wait(); }

TEST(InputWait, ASignalHandlerCanWakeTheWait) {
    fresh_waiter waiter;
    struct sigaction action {}, previous {};
    action.sa_handler = wake_on_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    errno = EDOM;
    ASSERT_EQ(std::raise(SIGUSR2), 0);
    EXPECT_EQ(errno, EDOM) << "the handler kept errno";
    EXPECT_TRUE(waiter.wait(-1, -1, kMinute));
    ::sigaction(SIGUSR2, &previous, nullptr);
}

TEST(InputWait, WithNothingToReadTheWaitLastsItsTime) {
    fresh_waiter waiter;
    socket_pair display, also;
    const auto t0 = steady_clock::now();
    EXPECT_FALSE(waiter.wait(display.fd[0], also.fd[0], 30));
    EXPECT_GE(steady_clock::now() - t0, std::chrono::milliseconds(30));
    EXPECT_FALSE(waiter.wait(-1, -1, 0)) << "a look without waiting";
}

}  // namespace
