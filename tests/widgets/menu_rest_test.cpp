// The list menu with nothing to do rests until its next timer is due or a key comes, and keeps
// every pacing rule while it does: the waits take the time they ask for here.
#include "widgets/menu.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/platform.h"
#include "support/fakes.h"
#include "support/resting_events.h"
#include "widget_fixture.h"

namespace {

using namespace widget_test;
using test_support::RestingEvents;

class RestingMenu : public WidgetTest {
protected:
    test_support::Scoped<RestingEvents> events;
    menu::Menu m;
    int64_t start = 0;

    void SetUp() override {
        WidgetTest::SetUp();
        m.click_sound = "sounds\\click.ogg";
        m.add_item("log in");
        m.add_item("lobby");
        m.add_item("settings");
        start = fake.clock->now_ms();
    }
    void queue(Key k) { events->press(k.sc, k.kc); }
};

TEST_F(RestingMenu, AnIdleMenuRestsUntilTheSearchIsDueAndActsOnAKeyAtOnce) {
    int64_t pressed_at = -1;
    size_t heard_before = 0;
    events->on_rest = [&](const RestingEvents::Rest& r) {
        if (r.at_ms - start >= 1000 && pressed_at < 0) {
            pressed_at = r.at_ms;
            heard_before = journal.size();
            queue(DOWN);
        } else if (pressed_at >= 0 && r.at_ms - start >= 2000) {
            queue(ESCAPE);
        }
    };
    m.loop("main menu");
    // Rests last the longest rest, or less where the search is due to clear first (every
    // 300 ms); between them come the passes that settle again (a millisecond each).
    int long_rests = 0;
    for (const auto& r : events->rests) {
        EXPECT_LE(r.timeout_ms, timer::longest_rest_ms) << "at " << r.at_ms - start;
        if (r.timeout_ms == timer::longest_rest_ms) ++long_rests;
    }
    EXPECT_GE(long_rests, 10) << "two seconds of rests";
    EXPECT_LE(events->rests.size(), 40u) << "not a pass a millisecond";
    // The key queued in a rest was taken by the very next pass, with no time gone by.
    ASSERT_GE(pressed_at, 0);
    ASSERT_GT(journal.size(), heard_before);
    EXPECT_EQ(journal[heard_before], "say:log in");
    bool found = false;
    for (size_t i = 0; i + 1 < events->rests.size(); ++i) {
        if (events->rests[i].at_ms != pressed_at) continue;
        found = true;
        EXPECT_LE(events->rests[i + 1].at_ms - pressed_at, 2) << "the passes after the key";
    }
    EXPECT_TRUE(found);
}

// The type-ahead search is cleared 300 ms after the last key, as it is with a pass a millisecond:
// "l" then "l" again 250 ms later finds the next item with an l (the search went on from "l"
// to "ll", which nothing matches, so the focus stays); 350 ms later it starts afresh.
TEST_F(RestingMenu, TheSearchClearsOnTimeWhileTheMenuRests) {
    for (const int64_t gap : {250, 350}) {
        m.pos = -1;
        m.search.clear();
        int typed = 0;
        int64_t first_at = 0;
        events->rests.clear();
        events->on_rest = [&](const RestingEvents::Rest& r) {
            if (typed == 0 && r.at_ms - start > 5) {
                first_at = r.at_ms;
                queue(letter('l'));
                ++typed;
            } else if (typed == 1 && r.at_ms + r.timeout_ms >= first_at + gap) {
                // The rest would go past the second key's time: the key comes then.
                fake.clock->advance_ms(first_at + gap - r.at_ms);
                queue(letter('l'));
                ++typed;
            } else if (typed == 2) {
                queue(ESCAPE);
                ++typed;
            }
        };
        m.loop("menu");
        EXPECT_EQ(m.pos, gap < 300 ? 0 : 1) << "second l " << gap << " ms after the first";
        start = fake.clock->now_ms();
    }
}

TEST_F(RestingMenu, PageDownHeldStepsTheMusicEvery10msWhileTheMenuRestsBetween) {
    m.music = "menumusic";
    v::musicvolume = -15;
    int64_t held_at = -1;
    events->on_rest = [&](const RestingEvents::Rest& r) {
        if (held_at < 0 && r.at_ms - start >= 20) {
            held_at = r.at_ms;
            events->key_down(PAGEDOWN.sc, PAGEDOWN.kc);
        } else if (held_at >= 0 && r.at_ms + r.timeout_ms > held_at + 205) {
            fake.clock->advance_ms(std::max<int64_t>(0, held_at + 205 - r.at_ms));
            events->key_up(PAGEDOWN.sc, PAGEDOWN.kc);
            queue(ESCAPE);
        }
    };
    m.loop();
    ASSERT_TRUE(track);
    // Held for 205 ms: a step at once and one every 10 ms after it, 21 in all.
    EXPECT_EQ(track->vol, -15 - 21);
    EXPECT_EQ(v::musicvolume, track->vol);
    for (const auto& r : events->rests) {
        if (r.at_ms > held_at && r.at_ms < held_at + 200) {
            EXPECT_LE(r.timeout_ms, 10) << "at " << r.at_ms - held_at;
        }
    }
}

// The same idle menu on the game's own input wait and the real clock: its rests really pass, so
// a second of it is about ten passes (a rest of 100 ms and the pass that settles after it). A
// wait that returns at once, or a loop that stops resting, makes it a thousand or far more.
class RealClock : public platform::Clock {
public:
    using Seam = platform::Clock;
    int64_t now_ms() override { return real_->now_ms(); }
    int64_t now_us() override { return real_->now_us(); }
    void sleep_ms(int64_t ms) override { real_->sleep_ms(ms); }

private:
    std::unique_ptr<platform::Clock> real_ = platform::make_real_clock();
};

// Scripted keys, but every wait is the real events' wait.
class RealWaitEvents : public test_support::ScriptedEvents {
public:
    int64_t waits = 0;
    bool wait(int64_t timeout_ms, int also) override {
        ++waits;
        return real_->wait(timeout_ms, also);
    }
    bool poll(platform::Event& event) override {
        const bool got = ScriptedEvents::poll(event);
        taken_ = taken_ || got;
        return got;
    }
    bool took_input() override { return std::exchange(taken_, false); }

private:
    std::unique_ptr<platform::Events> real_ = platform::make_real_events();
    bool taken_ = false;
};

TEST_F(RestingMenu, AnIdleMenuOnTheRealWaitMakesAFewPassesASecond) {
    test_support::Scoped<RealClock> real_clock;
    test_support::Scoped<RealWaitEvents> real_events;
    int64_t empty_polls = 0;
    const int64_t begun = real_clock->now_ms();
    int64_t escaped_at = -1;
    real_events->on_idle = [&] {
        ++empty_polls;
        if (escaped_at < 0 && real_clock->now_ms() - begun >= 1000) {
            escaped_at = real_clock->now_ms();
            real_events->press(ESCAPE.sc, ESCAPE.kc);
        }
    };
    m.loop("main menu");
    ASSERT_GE(escaped_at, 0) << "the menu ended before its second was up";
    const int64_t seconds = std::max<int64_t>(1, (escaped_at - begun + 999) / 1000);
    // Ten rests a second and the pass after each; a busy machine makes fewer, never more.
    EXPECT_LE(empty_polls, 60 * seconds) << "passes in " << escaped_at - begun << " ms";
    EXPECT_LE(real_events->waits, 30 * seconds) << "rests in " << escaped_at - begun << " ms";
    EXPECT_GE(real_events->waits, 1) << "the menu never rested";
}

}  // namespace
