/*
 * Drives a stopwatch through set, pause, resume and restart on a clock moved by hand, and checks
 * what it reads in whole milliseconds. Time reaches it in two steps: the manual clock moves, then
 * the timers' shared clock copies it into now, a cached count of microseconds that elapsed reads.
 * The tests count on that cache being current once advance_ms returns, and a few write to it
 * directly to tell the steps apart. The others cover the rounding helpers, the clock's own thread
 * and the speech helper.
 */
#include "state/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fakes.h"

namespace {

using test_support::ManualClock;
using test_support::Scoped;

class TimerTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test before its body runs, so every stopwatch
    // starts with the manual clock already in place.
    Scoped<ManualClock> clock;
};

TEST_F(TimerTest, NewStopwatchReadsZeroAndCountsWithTheClock) {
    timer::timer t;
    EXPECT_EQ(t.elapsed(), 0);
    EXPECT_EQ(t.pause_time, -1);
    clock->advance_ms(1);
    EXPECT_EQ(t.elapsed(), 1);
    clock->advance_ms(74);
    EXPECT_EQ(t.elapsed(), 75);
}

TEST_F(TimerTest, ElapsedUsesTheRefreshedTimeNotAFreshReading) {
    timer::timer t;
    clock->advance_ms(40);
    // Put the cached time back to where it was, as if the thread had not refreshed yet:
    // elapsed must read the cache, not the clock.
    int64_t fresh = timer::clock().now.load();
    // now counts microseconds, so 40'000 takes back exactly the 40 ms.
    timer::clock().now.store(fresh - 40'000);
    EXPECT_EQ(t.elapsed(), 0);
    timer::clock().refresh();
    EXPECT_EQ(t.elapsed(), 40);
}

TEST_F(TimerTest, SetReadsTheNewValueAndCountsOn) {
    timer::timer t;
    clock->advance_ms(10);
    // The new value replaces the 10 ms already counted: 2500, not 2510.
    t.set(2500);
    EXPECT_EQ(t.elapsed(), 2500);
    clock->advance_ms(100);
    EXPECT_EQ(t.elapsed(), 2600);
}

TEST_F(TimerTest, NegativeSetCountsUpThroughZero) {
    timer::timer t;
    t.set(-30);
    EXPECT_EQ(t.elapsed(), -30);
    clock->advance_ms(30);
    EXPECT_EQ(t.elapsed(), 0);
    clock->advance_ms(5);
    EXPECT_EQ(t.elapsed(), 5);
}

TEST_F(TimerTest, RestartRunsFromZero) {
    timer::timer t;
    clock->advance_ms(500);
    t.restart();
    EXPECT_EQ(t.elapsed(), 0);
    clock->advance_ms(20);
    EXPECT_EQ(t.elapsed(), 20);
}

TEST_F(TimerTest, PauseFreezesTheValueAndResumeRunsOnFromIt) {
    timer::timer t;
    clock->advance_ms(120);
    t.pause();
    // pause_time holds the frozen reading in milliseconds, not the moment of the pause.
    EXPECT_EQ(t.pause_time, 120);
    clock->advance_ms(10'000);
    EXPECT_EQ(t.elapsed(), 120);
    t.resume();
    EXPECT_EQ(t.pause_time, -1);
    EXPECT_EQ(t.elapsed(), 120);
    clock->advance_ms(30);
    // 120 before the pause plus 30 after it; the 10 seconds in between are left out.
    EXPECT_EQ(t.elapsed(), 150);
}

TEST_F(TimerTest, PausingTwiceKeepsTheFirstFrozenValue) {
    timer::timer t;
    clock->advance_ms(50);
    t.pause();
    clock->advance_ms(70);
    // By now 120 ms have gone by, and a second pause that took a new reading would lose the 50.
    t.pause();
    EXPECT_EQ(t.elapsed(), 50);
    t.resume();
    clock->advance_ms(1);
    EXPECT_EQ(t.elapsed(), 51);
}

// The -1 in pause_time must not be taken as a frozen value to go on from.
TEST_F(TimerTest, ResumeWithoutPauseLeavesARunningStopwatchAlone) {
    timer::timer t;
    clock->advance_ms(80);
    t.resume();
    EXPECT_EQ(t.elapsed(), 80);
    clock->advance_ms(20);
    EXPECT_EQ(t.elapsed(), 100);
}

TEST_F(TimerTest, SetWhilePausedChangesNothingShownAndResumeStartsFromTheFrozenValue) {
    timer::timer t;
    clock->advance_ms(300);
    t.pause();
    // The 5000 is never seen: resume counts on from the frozen 300.
    t.set(5000);
    EXPECT_EQ(t.elapsed(), 300);
    clock->advance_ms(100);
    EXPECT_EQ(t.elapsed(), 300);
    t.resume();
    EXPECT_EQ(t.elapsed(), 300);
    clock->advance_ms(10);
    EXPECT_EQ(t.elapsed(), 310);
}

TEST_F(TimerTest, RestartWhilePausedRunsAgainFromZero) {
    timer::timer t;
    clock->advance_ms(300);
    t.pause();
    clock->advance_ms(300);
    t.restart();
    EXPECT_EQ(t.elapsed(), 0);
    clock->advance_ms(7);
    EXPECT_EQ(t.elapsed(), 7);
}

// pause_time alone cannot tell the two states apart here, so the paused state has to be known in
// another way.
TEST_F(TimerTest, PausedAtMinusOneStaysPaused) {
    // -1 is also the "running" mark of pause_time; a stopwatch frozen at -1 must stay frozen.
    timer::timer t;
    t.set(-1);
    t.pause();
    clock->advance_ms(500);
    EXPECT_EQ(t.elapsed(), -1);
    t.resume();
    clock->advance_ms(3);
    EXPECT_EQ(t.elapsed(), 2);
}

TEST_F(TimerTest, HalfMillisecondsRoundToEven) {
    struct Case {
        int64_t us;
        int64_t ms;
    };
    // Only exact halves go to the even side: 12'500 gives 12 and 13'500 gives 14, while 12'501 is
    // past the half and gives 13. Negative rows move the clock backwards.
    const Case cases[] = {{12'500, 12}, {13'500, 14}, {12'499, 12}, {12'501, 13}, {500, 0},
                          {1'500, 2},   {-500, 0},    {-1'500, -2}, {-2'500, -2}, {999, 1}};
    for (const Case& c : cases) {
        // The clock is reset before the stopwatch is made, so each row starts from the same
        // moment.
        clock->set_ms(1'000'000);
        timer::timer t;
        clock->advance_us(c.us);
        EXPECT_EQ(t.elapsed(), c.ms) << c.us << " us";
    }
}

TEST(TimerHelpers, MillisecondsAndSeconds) {
    // _ms takes seconds and treats halves as elapsed does: 12.5 ms gives 12.
    EXPECT_EQ(timer::_ms(0.0125), 12);
    EXPECT_EQ(timer::_ms(0.0135), 14);
    EXPECT_EQ(timer::_ms(-0.25), -250);
    EXPECT_DOUBLE_EQ(timer::_seconds(2500), 2.5);
    EXPECT_DOUBLE_EQ(timer::_seconds(-30), -0.03);
}

// The two start 300 us apart, so their halves fall at different steps; rounding must still not put
// the later one ahead.
TEST_F(TimerTest, ALaterStopwatchNeverReadsMoreThanAnEarlierOne) {
    timer::timer first;
    clock->advance_us(300);
    timer::timer second;
    for (int i = 0; i < 50; ++i) {
        clock->advance_us(170);
        EXPECT_LE(second.elapsed(), first.elapsed());
    }
}

TEST_F(TimerTest, EveryStopwatchSharesTheOneClock) {
    timer::timer a, b;
    EXPECT_EQ(a.clock, &timer::clock());
    EXPECT_EQ(a.clock, b.clock);
}

TEST_F(TimerTest, ClockThreadKeepsTheCachedTimeFresh) {
    // Move the manual clock behind the timers' back (no refresh): the clock thread must bring
    // the cache up to date on its own.
    int64_t before = timer::clock().now.load();
    // The manual clock stands still, so now returns to before only if the thread copies it again.
    timer::clock().now.store(before - 1);
    test_support::wait_until([&] { return timer::clock().now.load() == before; });
    EXPECT_EQ(timer::clock().now.load(), before);
}

TEST(TimerClock, StopEndsTheThread) {
    Scoped<ManualClock> clock;
    // A separate clock with its own thread, so stopping it leaves the shared one running.
    timer::Clock own(0.001);
    EXPECT_TRUE(own._running.load());
    EXPECT_TRUE(own._thread.joinable());
    own.stop();
    EXPECT_FALSE(own._running.load());
    // A std::thread that is still joinable when destroyed ends the program, so stop must leave it
    // joined.
    EXPECT_FALSE(own._thread.joinable());
    EXPECT_EQ(own.now.load(), platform::clock().now_us());
}

TEST(TimerSpeech, SpeaksUntranslatedWithoutInterrupting) {
    Scoped<test_support::SpeechRecorder> speech;
    timer::speak("timer text");
    // This must stop the test on failure, as the next lines index the first entry.
    ASSERT_EQ(speech->count(), 1u);
    EXPECT_EQ(speech->spoken()[0].text, "timer text");
    EXPECT_FALSE(speech->spoken()[0].interrupt);
}

}  // namespace
