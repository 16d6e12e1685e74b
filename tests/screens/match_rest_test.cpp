// The match loop rests between passes while a held key has nothing to do before its interval is
// up, and keeps the walking interval and the turning steps exactly (the waits take their time).
#include "screen_fixture.h"
#include "screens/match.h"
#include "screens/screens.h"
#include "support/resting_events.h"
#include "world/geometry.h"

namespace {

using namespace screen_flow_test;
using test_support::RestingEvents;

class RestingMatch : public ScreenTest {
protected:
    test_support::Scoped<RestingEvents> events;
    std::vector<std::pair<int64_t, std::string>> timed_sends;

    void SetUp() override {
        ScreenTest::SetUp();
        // A tick that paces as the real one does: a rest after a settled pass, a frame otherwise.
        widgets::set_net_hooks({
            [this] {
                ++ticks;
                if (!timer::rest_after_pass()) fake.clock->advance_ms(1);
                return std::optional<int>(0);
            },
            [this](const std::string& cmd) {
                journal.push_back("send:" + cmd);
                timed_sends.emplace_back(now(), cmd);
            },
        });
        map::clear_geometry();
        v::x = v::y = v::z = value::Number(0);
        v::facing = 0;
        v::walktime = 180;
        v::step = v::jumping = v::falling = v::stunned = v::heavy_weapon = v::scoping = false;
        v::exiting = false;
        v::c4_use = false;
        v::infraredscanner = true;
        v::current_weapon.clear();
        v::skill_data = value::Dict{};
        v::precize_turning = true;
        screens::jumps = 3;
        for (timer::timer* t : {&screens::walktimer, &screens::turntimer, &screens::scopetimer, &screens::zoomtimer,
                                &screens::can_jumptimer, &v::firetimer, &v::steptimer, &v::infrared_scanner_timer})
            *t = timer::timer();
        t0 = fake.clock->now_ms();
    }
    void TearDown() override {
        map::clear_geometry();
        ScreenTest::TearDown();
    }
};

TEST_F(RestingMatch, AWallIsBumpedOncePerWalkingIntervalWhileTheLoopRestsBetween) {
    map::spawn_platform(-5, 5, -5, 5, 0, 0, "grass");
    map::spawn_wall(-5, 5, 1, 1, 0, 0, "brickwall");
    bool held = false;
    events->on_rest = [&](const RestingEvents::Rest&) {
        if (!held) {
            events->key_down(UP.sc, UP.kc);
            held = true;
        }
        size_t bumps = 0;
        for (const auto& [at, cmd] : timed_sends) bumps += cmd.find("brickwall") != std::string::npos;
        if (bumps == 5) v::mainmenu = true;
    };
    EXPECT_EQ(screens::game(), screens::next::main_menu);
    std::vector<int64_t> bumps;
    for (const auto& [at, cmd] : timed_sends)
        if (cmd == "player_sound tester sounds\\brickwall.ogg 0") bumps.push_back(at);
    EXPECT_EQ(bumps, (std::vector<int64_t>{180, 360, 540, 720, 900}));
    EXPECT_LT(ticks, 100) << "rested between the steps, not a pass a millisecond";
    for (const auto& r : events->rests) EXPECT_LE(r.timeout_ms, 180);
}

}  // namespace
