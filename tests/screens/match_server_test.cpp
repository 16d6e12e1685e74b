// The match loop against the scripted server with the real tick: the exact packets of a step
// and the footstep that the tick sends after a stair.
#include "net/net_fixture.h"
#include "net/tick.h"
#include "screens/program.h"
#include "screens/screens.h"
#include "state/text.h"
#include "widgets/ui.h"
#include "world/geometry.h"

namespace {

// Each test queues the commands the server must receive, connects, and runs screens::game() until
// the scripted "disconnect" brings it back with main_menu. Meanwhile every idle call moves the
// manual clock 1 ms, counts a pass and calls on_pass, where the test works the keys and samples
// the match state. server.finish() then tells whether the script was met.
constexpr int UP_SC = 82, UP_KC = widgets::keycode::scancode_mask | 82;

class MatchServer : public net_test::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        v::name = "bob";
        net::speedhacktimer.set(-100'000'000);
        reset_state();
        // Only on_idle moves the clock, so one pass is exactly 1 ms and the delays can be compared
        // for equality.
        fake.clock->advance_on_sleep = false;
        fake.events->on_idle = [this] {
            fake.clock->advance_ms(1);
            // A short real pause, because manual time does not wait for the connection's traffic.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ++pass;
            if (on_pass) on_pass();
        };
    }
    void reset_state() {
        map::clear_geometry();
        v::x = v::y = v::z = value::Number(0);
        v::facing = 0;
        v::step = v::jumping = v::falling = v::scoping = v::stunned = false;
        v::exiting = false;
        v::which_menu.clear();
        pass = 0;
        // The stair test's callback refers to locals of one loop round, so it must be gone before
        // the next round.
        on_pass = nullptr;
        fake.events->release_all();
        screens::walktimer = timer::timer();
        v::steptimer = timer::timer();
    }
    void TearDown() override {
        map::clear_geometry();
        NetFixture::TearDown();
    }
    int64_t pass = 0;
    std::function<void()> on_pass;
};

TEST_F(MatchServer, FirstStepNorthReachesTheServerAsOnePacket) {
    map::spawn_platform(-5, 5, -5, 5, 0, 0, "grass");
    // Queued values are taken in order: 3 picks grassstep3, then 7 picks substep7.
    fake.random->push_int(3);
    fake.random->push_int(7);
    server.accept()
        .expect("set_name bob")
        .expect("object_mapdata")
        .expect("move_player bob 0.0 1.0 0|n|player_sound bob sounds\\grassstep3.ogg 0|n|player_sound bob "
                "sounds\\substep7.ogg 0")
        .send("disconnect");
    server.start();
    connect_client();
    on_pass = [this] {
        // Held for 189 passes, so 189 ms: enough for one step, too short for a second.
        if (pass == 1) fake.events->hold(UP_SC, UP_KC);
        if (pass == 190) fake.events->release(UP_SC, UP_KC);
    };
    EXPECT_EQ(screens::game(), screens::next::main_menu);
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(MatchServer, TheFootstepFollowsAStairAfterItsDelay) {
    struct Case {
        const char* name;
        int y, z, facing;
        std::string move;
        int64_t delay;
    };
    // Going down, x is the floating-point sine of 180 degrees instead of 0, and y is 2 - 1 = 1.
    const std::vector<Case> cases = {
        {"up", 0, 0, 0, "move_player bob 0.0 1.0 1", 101},
        {"down", 2, 2, 180, "move_player bob 1.2246467991473532e-16 1.0 1", 76},
    };
    // One script per connection, in the order in which the loop below connects.
    for (const Case& c : cases)
        server.accept()
            .expect("set_name bob")
            .expect("object_mapdata")
            .expect("player_sound bob sounds\\stairmove4.ogg 0")
            .expect(c.move)
            .expect("player_sound bob sounds\\stairsstep2.ogg 0")
            .send("disconnect")
            .wait_client_close();
    server.start();
    for (const Case& c : cases) {
        reset_state();
        map::spawn_staircase(0, 0, 0, 4, 0, 5, "stairs", "stairwall", 1);
        v::y = value::Number(c.y);
        v::z = value::Number(c.z);
        v::facing = c.facing;
        fake.random->push_int(4);  // the stair sound
        fake.random->push_int(2);  // the footstep
        connect_client();
        int64_t stepped = -1, footstep = -1;
        on_pass = [&] {
            if (pass == 1) fake.events->hold(UP_SC, UP_KC);
            // Both times are sampled at the same point of a pass, so their difference is the exact
            // delay. Releasing the key once the step is seen prevents another step.
            if (stepped < 0 && v::step) stepped = fake.clock->now_ms();
            if (stepped >= 0 && footstep < 0 && !v::step) footstep = fake.clock->now_ms();
            if (stepped >= 0) fake.events->release(UP_SC, UP_KC);
        };
        EXPECT_EQ(screens::game(), screens::next::main_menu) << c.name;
        ASSERT_GE(stepped, 0) << c.name;
        ASSERT_GE(footstep, 0) << c.name;
        // The first pass in which the footstep's stopwatch shows more than the delay.
        EXPECT_EQ(footstep - stepped, c.delay) << c.name;
        EXPECT_EQ(text::number(v::z), "1") << c.name;
        // The script's wait_client_close needs this before the next case connects.
        net::disconnect();
    }
    ASSERT_TRUE(server.finish()) << server.failure();
}

}  // namespace
