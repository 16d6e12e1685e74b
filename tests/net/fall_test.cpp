// Jumping and falling on the manual clock: every packet with the time it was sent.
#include "net/tick.h"
#include "net_fixture.h"
#include "world/geometry.h"

namespace {

using net_test::NetFixture;

struct Sent {
    int64_t at;  // ms since the start of the run
    std::string text;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) { return os << s.at << ": " << s.text; }

class Falling : public NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        map::clear_geometry();
        server.accept();
        server.start();
        connect_client();
        v::name = "bob";
        v::lobby = false;
        // One floor of grass at z 0 over the whole test area.
        map::spawn_platform(0, 40, 0, 40, 0, 0, "grass");
    }
    void TearDown() override {
        map::clear_geometry();
        NetFixture::TearDown();
    }

    // Both timers have run for a while, as they do in play: the jump key does not restart
    // the jump timer, so the first jump step comes on the first call.
    void settle_timers() {
        v::jumptimer.restart();
        v::falltimer.restart();
        fake.clock->advance_ms(1000);
    }

    // Calls fallloop once per millisecond of the manual clock for ms milliseconds and gives
    // every packet sent, with its time.
    std::vector<Sent> run(int64_t ms) {
        std::vector<int64_t> times;
        uint64_t before = net::packets_sent;
        for (int64_t t = 0; t <= ms; ++t) {
            uint64_t n = net::packets_sent;
            net::fallloop();
            for (uint64_t k = n; k < net::packets_sent; ++k) times.push_back(elapsed_ + t);
            fake.clock->advance_ms(1);
        }
        elapsed_ += ms + 1;
        size_t total = static_cast<size_t>(net::packets_sent - base_);
        EXPECT_TRUE(server.wait_received(total));
        auto texts = server.received();
        std::vector<Sent> out;
        for (size_t i = 0; i < times.size(); ++i)
            out.push_back({times[i], texts.at(static_cast<size_t>(before - base_) + i)});
        return out;
    }

    uint64_t base_ = net::packets_sent;
    int64_t elapsed_ = 0;
};

TEST_F(Falling, JumpIntoOpenAirRisesFiveFallsFiveAndLandsSoftly) {
    v::x = 10;
    v::y = 10;
    v::z = 0;
    settle_timers();
    v::jumping = true;
    auto sent = run(800);
    std::vector<Sent> want = {
        {0, "move_player bob 10 10 1"},
        {100, "move_player bob 10 10 2"},
        {200, "move_player bob 10 10 3"},
        {300, "move_player bob 10 10 4"},
        {400, "move_player bob 10 10 5"},
        // The top: the first fall step 30 ms later, then one every 60 ms.
        {430, "move_player bob 10 10 4"},
        {490, "move_player bob 10 10 3"},
        {550, "move_player bob 10 10 2"},
        {610, "move_player bob 10 10 1"},
        {670, "move_player bob 10 10 0"},
        {670,
         "move_player bob 10 10 0|n|player_sound bob sounds\\grassland.ogg 0|n|player_sound bob "
         "sounds\\subland.ogg 0|n|player_sound bob sounds\\grasslandbass.ogg 0"},
    };
    EXPECT_EQ(sent, want);
    EXPECT_FALSE(v::jumping);
    EXPECT_FALSE(v::falling);
    EXPECT_EQ(v::falldist, 0);
}

TEST_F(Falling, CeilingTurnsTheJumpIntoAFallAtOnce) {
    map::spawn_platform(0, 40, 0, 40, 3, 3, "wall");
    map::spawn_sub_tile(0, 40, 0, 40, 0, 0, "carpet");
    map::spawn_platform(0, 40, 0, 40, 0, 0, "metal_plate");
    v::x = 10;
    v::y = 10;
    v::z = 0;
    settle_timers();
    v::jumping = true;
    auto sent = run(400);
    std::vector<Sent> want = {
        {0, "move_player bob 10 10 1"},
        {100, "move_player bob 10 10 2"},
        // The third step finds the wall above: no packet, and the first fall step at once.
        {200, "move_player bob 10 10 1"},
        {260, "move_player bob 10 10 0"},
        {260,
         "move_player bob 10 10 0|n|player_sound bob sounds\\metal_plateland.ogg 0|n|player_sound bob "
         "sounds\\subcarpetland.ogg 0|n|player_sound bob sounds\\metallandbass.ogg 0"},
    };
    EXPECT_EQ(sent, want);
}

TEST_F(Falling, LandingSoftOrHardByHeight) {
    struct Case {
        int height;
        std::string landing;
    } cases[] = {
        {10,
         "move_player bob 8 10 0|n|player_sound bob sounds\\grassland.ogg 0|n|player_sound bob "
         "sounds\\subland.ogg 0|n|player_sound bob sounds\\grasslandbass.ogg 0"},
        {11,
         "move_player bob 8 10 0|n|player_sound bob sounds\\grassfall.ogg 0|n|player_sound bob "
         "sounds\\hardfall3.ogg 0|n|falling_damage 220|n|player_sound bob sounds\\subfall.ogg 0|n|"},
        {12,
         "move_player bob 8 10 0|n|player_sound bob sounds\\grassfall.ogg 0|n|player_sound bob "
         "sounds\\hardfall1.ogg 0|n|falling_damage 240|n|player_sound bob sounds\\subfall.ogg 0|n|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        if (c.height > 10) fake.random->push_int(c.height == 11 ? 3 : 1);
        // Walked off a ledge: standing at the height with no floor under the point.
        v::x = 8;
        v::y = 10;
        v::z = c.height;
        settle_timers();
        auto sent = run(60 * c.height + 10);
        ASSERT_EQ(sent.size(), static_cast<size_t>(c.height) + 2);
        EXPECT_EQ(sent[0], (Sent{sent[0].at, "move_player bob 8 10 " + std::to_string(c.height) +
                                                 "|n|player_sound bob sounds\\fall.ogg 0|n|"}));
        // The first fall step in the same call, then one every 60 ms.
        for (int k = 1; k <= c.height; ++k)
            EXPECT_EQ(sent[k], (Sent{sent[0].at + 60 * (k - 1), "move_player bob 8 10 " + std::to_string(c.height - k)}));
        EXPECT_EQ(sent.back().text, c.landing);
        EXPECT_EQ(sent.back().at, sent[c.height].at);
        EXPECT_EQ(v::falldist, 0);
    }
}

TEST_F(Falling, FifthJumpStepOntoAFloorEndsWithoutLandingSounds) {
    map::spawn_platform(0, 40, 0, 40, 5, 5, "metal");
    v::x = 10;
    v::y = 10;
    v::z = 0;
    settle_timers();
    v::jumping = true;
    auto sent = run(700);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent.back(), (Sent{400, "move_player bob 10 10 5"}));
    EXPECT_FALSE(v::jumping);
    EXPECT_FALSE(v::falling);
}

TEST_F(Falling, InsideAWallStandingIsPushedAlongTheFacingWithoutPackets) {
    map::spawn_platform(0, 40, 0, 40, 2, 2, "wall");
    v::x = 10;
    v::y = 10;
    v::z = 2;
    v::facing = 90;
    settle_timers();
    net::fallloop();
    net::fallloop();
    EXPECT_NEAR(v::x.real(), 12.0, 1e-9);
    EXPECT_NEAR(v::y.real(), 10.0, 1e-9);
    EXPECT_EQ(net::packets_sent, base_);
}

TEST_F(Falling, NothingHappensInTheLobbyOrWithoutAMap) {
    v::x = 10;
    v::y = 10;
    v::z = 20;
    settle_timers();
    fake.clock->advance_ms(500);
    v::jumping = true;
    v::lobby = true;
    net::fallloop();
    EXPECT_TRUE(v::jumping);
    EXPECT_EQ(v::z.real(), 20.0);
    v::lobby = false;
    map::clear_geometry();
    net::fallloop();
    EXPECT_TRUE(v::jumping);
    EXPECT_FALSE(v::falling);
    EXPECT_EQ(net::packets_sent, base_);
}

}  // namespace
