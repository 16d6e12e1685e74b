// The real clock (steady_clock) and random numbers (mt19937 seeded from the system).
#include "platform/platform.h"
#include "platform/session_end.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>

namespace platform {
namespace {

class SteadyClock : public Clock {
public:
    int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    int64_t now_us() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // A sleep ends early when the session starts ending: the loop that slept then polls for
    // events, and the end unwinds it.
    void sleep_ms(int64_t ms) override { sleep_unless_session_ends(ms); }
};

class SystemRandom : public Random {
public:
    SystemRandom() {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        engine_.seed(seed);
    }
    int64_t uniform_int(int64_t low, int64_t high) override {
        if (high < low) std::swap(low, high);
        std::lock_guard<std::mutex> g(lock_);
        return std::uniform_int_distribution<int64_t>(low, high)(engine_);
    }
    double uniform_real(double low, double high) override {
        if (!(high > low)) return low;
        std::lock_guard<std::mutex> g(lock_);
        double x = std::uniform_real_distribution<double>(low, high)(engine_);
        return x < high ? x : low;  // the distribution may round up to high
    }

private:
    std::mutex lock_;
    std::mt19937 engine_;
};

}  // namespace

int64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void sleep_until_monotonic_us(int64_t deadline_us) {
    // An absolute deadline: a late wake-up is not added to the next period.
    timespec t{};
    t.tv_sec = time_t(deadline_us / 1000000);
    t.tv_nsec = long(deadline_us % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

std::unique_ptr<Clock> make_real_clock() { return std::make_unique<SteadyClock>(); }
std::unique_ptr<Random> make_real_random() { return std::make_unique<SystemRandom>(); }

}  // namespace platform
