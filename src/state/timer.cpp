#include "state/timer.h"

#include <chrono>
#include <cmath>

#include "platform/platform.h"

namespace timer {

Clock::Clock(double interval) : _interval(interval) {
    refresh();
    _running = true;
    _thread = std::thread([this] { _run(); });
}

Clock::~Clock() { stop(); }

void Clock::refresh() {
    std::lock_guard<std::mutex> g(refresh_lock_);
    now.store(platform::clock_now_us_locked());
}

void Clock::_run() {
    const auto pause = std::chrono::duration<double>(_interval);
    while (_running.load()) {
        refresh();
        std::this_thread::sleep_for(pause);
    }
}

void Clock::stop() {
    _running = false;
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

Clock& clock() {
    // Deliberately never destroyed: like a daemon thread, it runs until the process ends.
    static Clock* shared = new Clock();
    return *shared;
}

int64_t _ms(double seconds) { return static_cast<int64_t>(std::nearbyint(seconds * 1000.0)); }

double _seconds(int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000.0; }

namespace {
// Whole milliseconds from whole microseconds, ties to even, exactly.
int64_t us_to_ms(int64_t us) {
    int64_t q = us / 1000, r = us % 1000;
    if (r < 0) { r += 1000; q -= 1; }
    if (r > 500 || (r == 500 && (q & 1))) ++q;
    return q;
}
}  // namespace

timer::timer() : clock(&::timer::clock()), elapse(platform::clock().now_us()) {}

int64_t timer::elapsed() const {
    if (paused) return pause_time;
    return us_to_ms(clock->now.load(std::memory_order_relaxed) - elapse);
}

void timer::set(int64_t new_time) { elapse = platform::clock().now_us() - new_time * 1000; }

void timer::restart() {
    elapse = platform::clock().now_us();
    pause_time = -1;
    paused = false;
}

void timer::pause() {
    if (paused) return;
    pause_time = elapsed();
    paused = true;
}

void timer::resume() {
    if (!paused) return;
    set(pause_time);
    pause_time = -1;
    paused = false;
}

void speak(const std::string& text) { platform::speech().speak(text, false); }

}  // namespace timer
