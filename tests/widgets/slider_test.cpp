/*
 * Feeds slider::slider key presses on a fake clock and checks both the value run() returns and the
 * journal, which keeps speech, local sounds and sent packets in order. Keys are queued before
 * run() or scheduled to arrive while it waits. The modifiers come from v::shift and v::ctrl, so a
 * test sets them itself before the press. A chosen value, the -1 of Escape and the empty result
 * without a connection are told apart.
 */
#include "widgets/slider.h"

#include "widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class SliderTest : public WidgetTest {};

// The C4 timer: 20..120 seconds, large steps of 60, sounds sent as the own player's.
TEST_F(SliderTest, StepsClampAndAnswerOnline) {
    slider::slider s(20, 120, "set the timer");
    s.player_sound = true;
    // The name goes between the folder and the event, giving sounds\c4timeropen.ogg; sliders
    // without one use sounds\open.ogg.
    s.name = "c4timer";
    struct Row {
        bool shift, ctrl;
        Key key;
        std::string heard;
    };
    const std::vector<Row> rows = {
        {false, false, DOWN, "say:20"},  // at the bound: spoken again
        {true, true, UP, "say:80"},
        {true, true, UP, "say:120"},  // not 140
        {true, false, DOWN, "say:110"},
        {false, true, DOWN, "say:109"},  // Ctrl alone steps by 1
        {false, false, UP, "say:110"},
    };
    int64_t t = 5;
    // The modifiers change inside the scheduled action, together with the key; set directly in
    // this loop, all rows would run with the last row's values.
    for (const auto& r : rows) {
        at(t, [this, r] {
            v::shift = r.shift;
            v::ctrl = r.ctrl;
            press(r.key);
        });
        t += 5;
    }
    at(t, [this] {
        v::shift = v::ctrl = false;
        press(RETURN);
    });
    auto result = s.run(true, -1, 6, "time");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 110);
    Strings expected = {"say:set the timer", "send:player_sound tester sounds\\c4timeropen.ogg 0"};
    // Each step speaks first and clicks after, even when the value stays at its bound.
    for (const auto& r : rows) {
        expected.push_back(r.heard);
        expected.push_back("send:player_sound tester sounds\\c4timerclick.ogg 0");
    }
    expected.push_back("send:player_sound tester sounds\\c4timerenter.ogg 0");
    EXPECT_EQ(journal, expected);
    EXPECT_GT(ticks, 0);
}

TEST_F(SliderTest, F1SpeaksTheHelpWithTheValueWordAndTheLargeStep) {
    slider::slider s(20, 120, "t");
    at(5, [this] {
        press(F1);
        press(ESCAPE);
        press(RETURN);  // after Escape in the same pass: dropped
    });
    EXPECT_EQ(s.run(false, -1, 6, "time"), std::optional<int>(-1));
    EXPECT_EQ(journal, (Strings{"say:t", "play:sounds\\open.ogg",
                                "say:Use the arrow keys to adjust the time by 1. Shift + arrow keys to adjust the time "
                                "by 10. Control + shift + arrow keys to adjust the time by 60."}));
}

TEST_F(SliderTest, TheHelpByDefaultNamesTheValueAndStepsOf100) {
    slider::slider s(0, 5, "t");
    press(F1);
    press_at(5, ESCAPE);
    EXPECT_EQ(s.run(), std::optional<int>(-1));
    EXPECT_EQ(journal.back(), "say:Use the arrow keys to adjust the value by 1. Shift + arrow keys to adjust the value by "
                              "10. Control + shift + arrow keys to adjust the value by 100.");
}

TEST_F(SliderTest, TheStartIsNotClampedUntilAKeyMovesIt) {
    slider::slider s(20, 120, "t");
    press(UP);
    press(RETURN);
    EXPECT_EQ(s.run(false, 500), std::optional<int>(120));

    journal.clear();
    press(UP);
    press(RETURN);
    EXPECT_EQ(s.run(false, 0), std::optional<int>(1));  // below min, yet answered
    press(DOWN);
    press(RETURN);
    // Down checks the minimum: 0 - 1 is -1, which becomes 20, while Up from 0 left 1 alone.
    EXPECT_EQ(s.run(false, 0), std::optional<int>(20));
    EXPECT_EQ(count("play:sounds\\enter.ogg"), 2u);
}

TEST_F(SliderTest, EscapePlaysNothingAndOtherKeysAreIgnored) {
    slider::slider s(0, 10, "t");
    s.name = "c4timer";
    for (Key k : {LEFT, RIGHT, HOME, END, letter('a')}) press(k);
    fake.events->type_text("5");
    press_at(10, ESCAPE);
    EXPECT_EQ(s.run(), std::optional<int>(-1));
    EXPECT_EQ(journal, (Strings{"say:t", "play:sounds\\c4timeropen.ogg"}));
    EXPECT_GT(fake.clock->sleeps.load(), 5);  // offline: a millisecond a pass
}

TEST_F(SliderTest, OnlineWithoutConnectionItSpeaksOpensAndReturnsNone) {
    slider::slider s(20, 120, "t");
    tick_result = [] { return std::optional<int>(1); };
    press(RETURN);
    // Return is already queued, but the tick's 1 ends the run before the key counts, so no enter
    // sound follows.
    EXPECT_FALSE(s.run(true));
    EXPECT_EQ(journal, (Strings{"say:t", "play:sounds\\open.ogg"}));
}

TEST_F(SliderTest, HugeJumpsClampWithoutOverflow) {
    slider::slider s(0, 2000000000, "t");
    v::shift = v::ctrl = true;
    press(UP);
    press(RETURN);
    // The third argument times 10 is the large step, as 6 gave 60. Here that is 20000000000, too
    // big for a 32-bit int, and the answer must still stop at the maximum.
    EXPECT_EQ(s.run(false, 2000000000 - 5, 2000000000), std::optional<int>(2000000000));
}

}  // namespace
