// Stopwatches in whole milliseconds, read against one shared clock that a background thread
// refreshes every millisecond, so polling many timers costs no call to the system clock.
//
// Times are kept as whole microseconds of the monotonic clock (platform::clock()), so that
// differences are exact and ties round the same way every time.
#pragma once

#include <atomic>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>

namespace timer {

// The refreshed clock.
class Clock {
public:
    explicit Clock(double interval = 0.001);
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // The clock's time (microseconds) as last refreshed.
    std::atomic<int64_t> now{0};
    std::atomic<bool> _running{false};
    double _interval = 0.001;  // seconds between two refreshes
    std::thread _thread;

    // Reads the clock in use into now at once. The thread calls it every interval; tests call
    // it after moving a manual clock so that elapsed() sees the move straight away.
    void refresh();
    // Ends the thread and waits for it. Nothing in the game stops the shared clock.
    void stop();

private:
    void _run();
    std::mutex refresh_lock_;  // keeps one read-and-store from overtaking another
};

// The one shared clock, made (and its thread started) on first use; it lives until the
// process ends.
Clock& clock();

// Whole milliseconds from seconds, ties to even.
int64_t _ms(double seconds);
// Seconds from milliseconds.
double _seconds(int64_t milliseconds);

// How the passes of a loop pace themselves. A loop polls its stopwatches on every pass; a pass
// that changed nothing and found the same as the pass before it will be repeated, unchanged,
// until one of the comparisons it made with a stopwatch's reading comes out the other way, or
// until input or another change arrives. Such a loop can wait for that instead of looking again
// every millisecond. Comparisons note themselves in the calling thread's pass log as they are
// made; end_pass() reads and clears it.
struct pass_summary {
    // Nothing noted a change, and the comparisons came out as in the pass before.
    bool settled = false;
    // The earliest instant (clock microseconds) at which a comparison of the pass turns;
    // no_due when none will.
    int64_t due_us = no_due;
    static constexpr int64_t no_due = std::numeric_limits<int64_t>::max();
};
pass_summary end_pass();
// Something that may change what the next pass does happened in this pass (a packet carried
// out, a command sent, input taken). Stopwatches that are started or set over note it themselves.
void note_change();
// Ends a pass of the calling loop. When the pass was settled and no input was taken, waits for
// input (an event, data on the descriptor `also`, a wake-up) or the pass's earliest due
// instant, at most longest_rest_ms; true when it waited.
bool rest_after_pass(int also = -1);
inline constexpr int64_t longest_rest_ms = 100;

namespace detail {
void note_comparison(bool outcome, double threshold, bool turns, int64_t due_us);
}

// A stopwatch's reading in whole milliseconds, used as the number it is. Compared with a
// number, it also notes in the pass log when that comparison will come out the other way.
class reading {
public:
    constexpr reading(int64_t ms, int64_t start_us, bool running) : ms_(ms), start_us_(start_us), running_(running) {}
    constexpr operator int64_t() const { return ms_; }
    // A reading made a real number first would be compared unnoted, and the loop would rest past
    // the comparison's turn: compare the reading itself (with a real number if need be).
    operator double() const = delete;
    operator float() const = delete;

    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator<(const reading& r, T k) { return r.note(r.ms_ < k, k, up(k)); }
    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator<=(const reading& r, T k) { return r.note(r.ms_ <= k, k, above(k)); }
    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator>(const reading& r, T k) { return r.note(r.ms_ > k, k, above(k)); }
    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator>=(const reading& r, T k) { return r.note(r.ms_ >= k, k, up(k)); }
    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator==(const reading& r, T k) { return r.note(r.ms_ == k, k, up(k)); }
    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator<(T k, const reading& r) { return r > k; }
    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator<=(T k, const reading& r) { return r >= k; }
    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator>(T k, const reading& r) { return r < k; }
    template <class T>
        requires std::is_arithmetic_v<T>
    friend bool operator>=(T k, const reading& r) { return r <= k; }
    // Two running stopwatches keep their difference: their comparison never turns by itself.
    friend bool operator==(const reading& a, const reading& b) { return a.ms_ == b.ms_; }
    friend auto operator<=>(const reading& a, const reading& b) { return a.ms_ <=> b.ms_; }
    // Sums and differences with whole numbers are whole milliseconds.
    template <class T>
        requires std::is_integral_v<T>
    friend int64_t operator+(const reading& r, T k) { return r.ms_ + k; }
    template <class T>
        requires std::is_integral_v<T>
    friend int64_t operator+(T k, const reading& r) { return k + r.ms_; }
    template <class T>
        requires std::is_integral_v<T>
    friend int64_t operator-(const reading& r, T k) { return r.ms_ - k; }
    template <class T>
        requires std::is_integral_v<T>
    friend int64_t operator-(T k, const reading& r) { return k - r.ms_; }
    friend std::ostream& operator<<(std::ostream& out, const reading& r) { return out << r.ms_; }

private:
    // The first whole reading at or above k, and the first above it: where a comparison with k
    // can come out differently from how it comes out now (readings only grow).
    template <class T>
    static double up(T k) { return std::ceil(static_cast<double>(k)); }
    template <class T>
    static double above(T k) { return std::floor(static_cast<double>(k)) + 1; }
    template <class T>
    bool note(bool outcome, T k, double turn) const {
        const double threshold = static_cast<double>(k);
        const bool turns = running_ && turn > static_cast<double>(ms_) && turn < 1e12;
        // The reading shows turn from half a millisecond before it on (readings round half to
        // even: the half itself counts for an even turn).
        const int64_t t = static_cast<int64_t>(turn);
        const int64_t due = turns ? start_us_ + t * 1000 - ((t & 1) == 0 ? 500 : 499) : 0;
        detail::note_comparison(outcome, threshold, turns, due);
        return outcome;
    }
    int64_t ms_;
    int64_t start_us_;
    bool running_;
};

class timer {
public:
    timer();

    Clock* clock;
    int64_t elapse;          // the clock instant (microseconds) from which the stopwatch counts
    int64_t pause_time = -1; // -1 while running; else the value frozen by pause()
    // Whether pause() froze the value: kept apart from pause_time so that a stopwatch paused
    // while it read -1 stays paused.
    bool paused = false;

    reading elapsed() const;
    void set(int64_t new_time);
    void restart();
    // Freezes the value; pausing a paused stopwatch keeps the first frozen value.
    void pause();
    // Runs on from the frozen value; does nothing to a running stopwatch.
    void resume();
};

// Speaks text, untranslated.
void speak(const std::string& text);

}  // namespace timer
