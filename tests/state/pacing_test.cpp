// How a loop's passes tell whether they may rest: what a stopwatch comparison notes, when a pass
// counts as settled, and how long a settled pass rests.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "state/timer.h"
#include "support/fakes.h"
#include "support/resting_events.h"

namespace {

using test_support::ManualClock;
using test_support::RestingEvents;
using test_support::Scoped;

class Pacing : public ::testing::Test {
protected:
    void SetUp() override { timer::end_pass(); }
    Scoped<ManualClock> clock;
    Scoped<RestingEvents> events;
};

// A stopwatch at `at` ms compared with a threshold: how it comes out, and from which reading on
// it would come out the other way (never: readings only grow).
TEST_F(Pacing, AComparisonNotesTheReadingAtWhichItTurns) {
    struct Row {
        const char* what;
        std::function<bool(const timer::reading&)> compare;
        int64_t at;
        bool outcome;
        int64_t turns_at;
    };
    constexpr int64_t never = std::numeric_limits<int64_t>::min();
    const std::vector<Row> rows = {
        {"r > 300", [](const timer::reading& r) { return r > 300; }, 100, false, 301},
        {"r > 300", [](const timer::reading& r) { return r > 300; }, 300, false, 301},
        {"r > 300", [](const timer::reading& r) { return r > 300; }, 301, true, never},
        {"r >= 10", [](const timer::reading& r) { return r >= 10; }, 3, false, 10},
        {"r >= 10", [](const timer::reading& r) { return r >= 10; }, 10, true, never},
        {"r < 180.0", [](const timer::reading& r) { return r < 180.0; }, 0, true, 180},
        {"r < 180.5", [](const timer::reading& r) { return r < 180.5; }, 0, true, 181},
        {"r <= 320", [](const timer::reading& r) { return r <= 320; }, 320, true, 321},
        {"r <= 320", [](const timer::reading& r) { return r <= 320; }, 321, false, never},
        {"r > 83.3 (a real interval)", [](const timer::reading& r) { return r > 83.3; }, 50, false, 84},
        {"2000 < r", [](const timer::reading& r) { return 2000 < r; }, 0, false, 2001},
        {"50 > r", [](const timer::reading& r) { return 50 > r; }, 7, true, 50},
        {"r > -5 (set below zero)", [](const timer::reading& r) { return r > -5; }, -30, false, -4},
        {"r > nan", [](const timer::reading& r) { return r > std::nan(""); }, 0, false, never},
        {"r < infinity", [](const timer::reading& r) { return r < std::numeric_limits<double>::infinity(); }, 0, true, never},
    };
    for (const Row& row : rows) {
        timer::timer t;
        t.set(row.at);
        timer::end_pass();
        EXPECT_EQ(row.compare(t.elapsed()), row.outcome) << row.what << " at " << row.at;
        const timer::pass_summary pass = timer::end_pass();
        if (row.turns_at == never) {
            EXPECT_EQ(pass.due_us, timer::pass_summary::no_due) << row.what << " at " << row.at;
        } else {
            clock->set_ms(0);
            clock->advance_us(pass.due_us);
            EXPECT_EQ(int64_t(t.elapsed()), row.turns_at) << row.what;
            EXPECT_NE(row.compare(t.elapsed()), row.outcome) << row.what << ": it turns at the due instant";
            clock->advance_us(-1);
            EXPECT_EQ(row.compare(t.elapsed()), row.outcome) << row.what << ": not a microsecond before";
        }
    }
}

// A reading turned into a real number before it is compared would be compared unnoted, and a
// loop would rest past the comparison's turn: the conversion does not compile.
static_assert(!std::is_convertible_v<timer::reading, double>);
static_assert(!std::is_convertible_v<timer::reading, float>);
static_assert(std::is_convertible_v<timer::reading, int64_t>);

TEST_F(Pacing, ArithmeticWithWholeNumbersGivesWholeMilliseconds) {
    timer::timer t;
    t.set(1250);
    EXPECT_EQ(3000 - t.elapsed(), 1750);
    EXPECT_EQ(t.elapsed() + 5, 1255);
    EXPECT_EQ(std::to_string(int64_t(t.elapsed())), "1250");
    timer::timer later;
    EXPECT_LT(later.elapsed(), t.elapsed());
}

TEST_F(Pacing, TheEarliestTurnOfThePassCountsAndAPausedStopwatchNeverTurns) {
    timer::timer soon, late, frozen;
    frozen.pause();
    timer::end_pass();
    EXPECT_FALSE(late.elapsed() > 2500);
    EXPECT_FALSE(soon.elapsed() >= 75);
    EXPECT_FALSE(frozen.elapsed() > 10);
    EXPECT_EQ(timer::end_pass().due_us, soon.elapse + 75 * 1000 - 499);
    EXPECT_FALSE(frozen.elapsed() > 10);
    EXPECT_EQ(timer::end_pass().due_us, timer::pass_summary::no_due);
}

// A pass is settled when it changed nothing and its comparisons came out as in the pass before.
TEST_F(Pacing, APassSettlesOnlyWhenItRepeatsThePassBeforeAndChangedNothing) {
    timer::timer t;
    auto same_pass = [&] { (void)(t.elapsed() > 300); };
    struct Row {
        const char* what;
        std::function<void()> second_pass;
        bool settled;
    };
    const std::vector<Row> rows = {
        {"the same comparison, the same outcome", same_pass, true},
        {"a stopwatch restarted", [&] { same_pass(); t.restart(); }, false},
        {"a stopwatch set", [&] { same_pass(); t.set(10); }, false},
        {"a change noted (a packet, a send)", [&] { same_pass(); timer::note_change(); }, false},
        {"one comparison more", [&] { same_pass(); (void)(t.elapsed() > 5000); }, false},
        {"no comparison", [] {}, false},
        {"another threshold", [&] { (void)(t.elapsed() > 301); }, false},
        {"the outcome turned", [&] { clock->advance_ms(400); same_pass(); }, false},
    };
    for (const Row& row : rows) {
        t.restart();
        timer::end_pass();
        same_pass();
        timer::end_pass();
        row.second_pass();
        EXPECT_EQ(timer::end_pass().settled, row.settled) << row.what;
    }
}

TEST_F(Pacing, ASettledPassRestsUntilItsEarliestTurnAndNoLongerThanTheLongestRest) {
    struct Row {
        int64_t threshold;
        int64_t rest_ms;
    };
    // A stopwatch at 0 compared with "> threshold" turns at threshold + 1.
    const std::vector<Row> rows = {{0, 1}, {8, 9}, {40, 41}, {98, 99}, {99, 100}, {2500, 100}};
    for (const Row& row : rows) {
        timer::timer t;
        timer::end_pass();
        for (int pass = 0; pass < 2; ++pass) {
            (void)(t.elapsed() > row.threshold);
            events->rests.clear();
            const bool rested = timer::rest_after_pass(7);
            EXPECT_EQ(rested, pass == 1) << "the first pass has no pass before it to match";
        }
        ASSERT_EQ(events->rests.size(), 1u);
        EXPECT_EQ(events->rests[0].timeout_ms, row.rest_ms) << "> " << row.threshold;
        EXPECT_EQ(events->rests[0].also, 7) << "the descriptor is handed to the wait";
    }
    // Nothing to turn: the longest rest.
    timer::end_pass();
    timer::end_pass();
    events->rests.clear();
    EXPECT_TRUE(timer::rest_after_pass());
    ASSERT_EQ(events->rests.size(), 1u);
    EXPECT_EQ(events->rests[0].timeout_ms, timer::longest_rest_ms);
}

TEST_F(Pacing, InputTakenOrEndingARestKeepsTheNextPassAwake) {
    auto settle = [] {
        timer::end_pass();
        timer::end_pass();
    };
    // An event taken in the pass: no rest after it, and the one after that rests again.
    settle();
    events->press(41, 27);
    platform::Event e;
    ASSERT_TRUE(platform::events().poll(e));
    EXPECT_FALSE(timer::rest_after_pass());
    EXPECT_TRUE(timer::rest_after_pass());

    // A rest that ends for input: the pass after it does not rest.
    settle();
    events->on_rest = [this](const RestingEvents::Rest&) { events->press(41, 27); };
    EXPECT_TRUE(timer::rest_after_pass());
    events->on_rest = nullptr;
    events->clear();
    EXPECT_FALSE(timer::rest_after_pass()) << "woken by input";
    EXPECT_TRUE(timer::rest_after_pass());
}

}  // namespace
