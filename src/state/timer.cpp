#include "state/timer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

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
    // Refreshes on a fixed grid of instants, each sleep ending at the next one, so that a late
    // wake-up is not carried into the next period.
    const int64_t period = std::max<int64_t>(1, static_cast<int64_t>(_interval * 1e6 + 0.5));
    int64_t next = platform::monotonic_us();
    while (_running.load(std::memory_order_relaxed)) {
        refresh();
        next += period;
        const int64_t now = platform::monotonic_us();
        // After a stall (a suspended machine) the grid starts again from now.
        if (next < now - period) next = now + period;
        platform::sleep_until_monotonic_us(next);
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

reading timer::elapsed() const {
    if (paused) return reading(pause_time, elapse, false);
    return reading(us_to_ms(clock->now.load(std::memory_order_relaxed) - elapse), elapse, true);
}

void timer::set(int64_t new_time) {
    elapse = platform::clock().now_us() - new_time * 1000;
    note_change();
}

void timer::restart() {
    elapse = platform::clock().now_us();
    pause_time = -1;
    paused = false;
    note_change();
}

void timer::pause() {
    if (paused) return;
    pause_time = elapsed();
    paused = true;
    note_change();
}

void timer::resume() {
    if (!paused) return;
    set(pause_time);
    pause_time = -1;
    paused = false;
}

// ---- Pacing ----

namespace {

// One thread's pass log: what the comparisons of the current pass came out as (mixed into a
// fingerprint, in order), the earliest instant at which one of them turns, and whether a change
// was noted.
struct pass_log {
    uint64_t fingerprint = 0;
    uint64_t comparisons = 0;
    int64_t due_us = pass_summary::no_due;
    bool changed = false;
};

struct pass_logs {
    pass_log current;
    uint64_t last_fingerprint = 0;
    uint64_t last_comparisons = ~uint64_t(0);  // no pass before the first
};

thread_local pass_logs logs;

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

}  // namespace

namespace detail {
void note_comparison(bool outcome, double threshold, bool turns, int64_t due_us) {
    pass_log& p = logs.current;
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof threshold);
    std::memcpy(&bits, &threshold, sizeof bits);
    p.fingerprint = mix(mix(p.fingerprint, bits), outcome ? 2 : 1);
    ++p.comparisons;
    if (turns && due_us < p.due_us) p.due_us = due_us;
}
}  // namespace detail

void note_change() { logs.current.changed = true; }

pass_summary end_pass() {
    pass_logs& l = logs;
    pass_summary s;
    s.settled = !l.current.changed && l.current.fingerprint == l.last_fingerprint &&
                l.current.comparisons == l.last_comparisons;
    s.due_us = l.current.due_us;
    l.last_fingerprint = l.current.fingerprint;
    l.last_comparisons = l.current.comparisons;
    l.current = pass_log{};
    return s;
}

bool rest_after_pass(int also) {
    // Asked on every pass, so that an event taken in one pass never counts for a later one.
    const bool took_input = platform::events().took_input();
    const pass_summary pass = end_pass();
    if (!pass.settled || took_input) return false;
    int64_t timeout = longest_rest_ms;
    if (pass.due_us != pass_summary::no_due) {
        // At least a millisecond: a pass that comes at its due instant before the clock's
        // refresh shows it finds nothing turned yet, and looks again after the next refresh.
        const int64_t left_us = pass.due_us - platform::clock().now_us();
        timeout = std::clamp<int64_t>(left_us <= 0 ? 1 : (left_us + 999) / 1000, 1, longest_rest_ms);
    }
    // What happens in the waiting counts for the next pass.
    if (platform::events().wait(timeout, also)) note_change();
    return true;
}

void speak(const std::string& text) { platform::speech().speak(text, false); }

}  // namespace timer
