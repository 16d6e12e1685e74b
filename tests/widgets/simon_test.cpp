#include "widgets/simon.h"

#include "widget_fixture.h"

namespace {

using namespace widget_test;
using Strings = std::vector<std::string>;

class SimonTest : public WidgetTest {
protected:
    std::vector<std::pair<int64_t, std::string>> tones;  // when, which
    widgets::SoundHooks old;
    void SetUp() override {
        WidgetTest::SetUp();
        widgets::SoundHooks hooks;
        hooks.play = [this](const std::string& name, bool) { tones.emplace_back(now(), name); };
        old = widgets::set_sound_hooks(hooks);
    }
    void TearDown() override {
        widgets::set_sound_hooks(old);
        WidgetTest::TearDown();
    }
    void draw(std::initializer_list<int> sequence) {
        for (int t : sequence) fake.random->push_int(t);
    }
};

TEST_F(SimonTest, NothingToRepeatWinsOnTheFirstPass) {
    EXPECT_TRUE(simon::simon(0));
    EXPECT_TRUE(simon::simon(-3));
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(fake.speech->texts().empty());
    EXPECT_TRUE(journal.empty());  // it speaks nothing
}

TEST_F(SimonTest, ThreeRoundsRepeatedWin) {
    draw({3, 1, 4});
    // Round 1: the first tone comes at once.
    press_at(100, UP);
    // Round 2 begins on the pass after; its tone 800 ms later.
    press_at(1000, UP);
    press_at(1100, DOWN);
    press_at(2000, UP);
    press_at(2100, DOWN);
    press_at(2200, RIGHT);
    EXPECT_TRUE(simon::simon(3));
    Strings names;
    for (auto& [when, name] : tones) names.push_back(name);
    EXPECT_EQ(names, (Strings{"sounds\\simon3.ogg", "sounds\\simon3.ogg", "sounds\\simon1.ogg",
                              "sounds\\simon3.ogg", "sounds\\simon1.ogg", "sounds\\simon4.ogg",
                              "sounds\\simon3.ogg", "sounds\\simon1.ogg", "sounds\\simon4.ogg"}));
    EXPECT_EQ(tones[0].first, 1);
    EXPECT_EQ(tones[2].first, 100 + 1 + 801);  // 800 ms after the pass that follows the key
    EXPECT_EQ(now(), 2201);  // true on the pass after the completing key
}

TEST_F(SimonTest, AWrongKeyLosesAtOnce) {
    draw({2});
    press_at(100, RIGHT);
    EXPECT_FALSE(simon::simon(1));
    EXPECT_EQ(now(), 100);
    EXPECT_EQ(tones.size(), 1u);
}

TEST_F(SimonTest, WaitingMoreThan2000msLoses) {
    draw({2});
    EXPECT_FALSE(simon::simon(1));
    EXPECT_EQ(now(), 2001);
}

TEST_F(SimonTest, ArrowsDuringThePauseAreDroppedAndDoNotRestartTheLimit) {
    draw({2, 2});
    press_at(500, LEFT);   // round 1 complete
    press_at(900, LEFT);   // in the pause: dropped
    press_at(1600, LEFT);  // round 2, first tone
    // The second key never comes: 2000 ms after the last accepted key.
    EXPECT_FALSE(simon::simon(5));
    EXPECT_EQ(now(), 3601);
    EXPECT_EQ(tones.size(), 4u);  // two drawn, two echoed
}

TEST_F(SimonTest, TheLimitIsNotRestartedByANewRound) {
    draw({1, 1, 1});
    press_at(100, DOWN);
    press_at(1000, DOWN);
    press_at(1100, DOWN);
    // Third round: the tone comes at 1101 + 800; the limit ends at 1100 + 2000.
    EXPECT_FALSE(simon::simon(3));
    EXPECT_EQ(now(), 3101);
}

TEST_F(SimonTest, EscapeDuringThePauseLoses) {
    draw({1});
    press_at(100, DOWN);
    press_at(300, ESCAPE);
    EXPECT_FALSE(simon::simon(2));
    EXPECT_EQ(now(), 300);
}

TEST_F(SimonTest, OtherEventsChangeNothing) {
    draw({4});
    at(100, [this] {
        fake.events->key_up(RIGHT.sc, RIGHT.kc);
        fake.events->type_text("x");
        press(letter('a'));
        press(SPACE);
    });
    press_at(200, RIGHT);
    EXPECT_TRUE(simon::simon(1));
}

// A key after the one that completed the sequence, in the same batch, has no tone to match; the
// game never reads past the end of its sequence and still ends in success.
TEST_F(SimonTest, AKeyAfterTheLastToneInTheSameBatchIsLetGo) {
    draw({1});
    at(100, [this] {
        press(DOWN);
        press(UP);
        press(LEFT);
    });
    EXPECT_TRUE(simon::simon(1));
}

TEST_F(SimonTest, WithoutAConnectionItStillPlaysAndWaitsAMillisecondAPass) {
    tick_result = [] { return std::optional<int>(1); };
    draw({3});
    press_at(100, UP);
    EXPECT_TRUE(simon::simon(1));
    EXPECT_GT(fake.clock->sleeps.load(), 10);
}

}  // namespace
