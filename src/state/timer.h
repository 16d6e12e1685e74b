// Stopwatches in whole milliseconds, read against one shared clock that a background thread
// refreshes every millisecond, so polling many timers costs no call to the system clock.
//
// Times are kept as whole microseconds of the monotonic clock (platform::clock()), so that
// differences are exact and ties round the same way every time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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

class timer {
public:
    timer();

    Clock* clock;
    int64_t elapse;          // the clock instant (microseconds) from which the stopwatch counts
    int64_t pause_time = -1; // -1 while running; else the value frozen by pause()
    // Whether pause() froze the value: kept apart from pause_time so that a stopwatch paused
    // while it read -1 stays paused.
    bool paused = false;

    int64_t elapsed() const;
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
