// The radar probe: walls and gaps along its line, heard through a recording pool.
#include <gtest/gtest.h>

#include "combat/radar.h"
#include "state/v.h"
#include "support/fakes.h"
#include "world/map.h"
#include "world/recording_pool.h"

namespace {

using V = std::vector<std::string>;
using D = std::vector<double>;

// Puts the player at (5, 5, 0) on a grass floor at height 0 and swaps in a pool that records plays
// instead of sounding them. A test adds walls or gaps, calls probe, and reads the events and the
// points at which sounds were placed. The whole walk happens inside probe, so the list of radars
// is empty again when it returns.
class Radar : public ::testing::Test {
protected:
    void SetUp() override {
        map::load_map("platform 0 200 0 200 0 0 grass");
        v::x = 5, v::y = 5, v::z = 0;
        v::lx = 5, v::ly = 5, v::lz = 0;
        v::jumping = v::falling = false;
        // Drops anything recorded during set-up, so a test sees only the sounds of its own probes.
        pool->take_events();
    }
    void TearDown() override {
        map::load_map("");
        v::jumping = v::falling = false;
        radar::radars.clear();
    }
    void probe(double facing, int updown = 0) { radar::spawn_radar(v::x, v::y, v::z, facing, updown); }
    D point(size_t i) {
        auto& it = *pool.get().items.at(i);
        return {it.sx, it.sy, it.sz};
    }
    test_support::FakePlatform fake;
    world_test::ScopedRecordingPool pool;
};

TEST_F(Radar, EmptyListDoesNothing) {
    radar::radarloop();
    EXPECT_TRUE(pool->take_events().empty());
}

TEST_F(Radar, WallAtTheFirstAndTheLastStep) {
    map::spawn_wall(0, 20, 6, 6, 0, 5, "brick");
    // Moves the listener away from the player, to show that the sound is placed at the wall and
    // heard from the listener, while the walk starts from the player.
    v::lx = 1, v::ly = 2, v::lz = 3;
    probe(0);
    EXPECT_EQ(pool->take_events(), V{"play sounds\\brick.ogg"});
    EXPECT_EQ(point(0), (D{5, 6, 0}));
    const auto& item = *pool->items[0];
    EXPECT_EQ((D{item.lx, item.ly, item.lz}), (D{1, 2, 3}));
    EXPECT_EQ(item.options.pitch, 200);
    EXPECT_FALSE(item.options.persistent);
    EXPECT_FALSE(item.options.looping);
    EXPECT_TRUE(radar::radars.empty());

    // East: a wall 29 units away is heard, one 30 away is not.
    map::spawn_wall(34, 34, 0, 20, 0, 5, "metal");
    probe(90);
    EXPECT_EQ(pool->take_events(), V{"play sounds\\metal.ogg"});
    map::spawn_wall(5, 5, 35, 35, 0, 5, "far");
    map::spawn_platform(0, 20, 6, 6, 0, 5, "door");  // opens the first wall
    probe(0);
    EXPECT_TRUE(pool->take_events().empty());
    EXPECT_TRUE(radar::radars.empty());
    // A facing of 450 walks the line of 90.
    probe(450);
    EXPECT_EQ(pool->take_events(), V{"play sounds\\metal.ogg"});
}

TEST_F(Radar, AGapThenAWallBothSoundInOrderAndOnlyOneGap) {
    // A "blank" platform laid over the grass makes a gap. The probe reports the first one at y 8
    // and walks on, whereas a wall ends the walk.
    map::spawn_platform(0, 20, 8, 8, 0, 0, "blank");
    map::spawn_platform(0, 20, 10, 12, 0, 0, "blank");  // a second gap: no second sound
    map::spawn_wall(0, 20, 15, 15, 0, 5, "stone");
    probe(0);
    EXPECT_EQ(pool->take_events(), (V{"play sounds\\radarair.ogg", "play sounds\\stone.ogg"}));
    EXPECT_EQ(point(0), (D{5, 8, 0}));
    EXPECT_FALSE(pool->items[0]->options.persistent) << "the gap sound goes when it has played";
    EXPECT_EQ(pool->items[0]->options.pitch, 100);
    EXPECT_EQ(point(1), (D{5, 15, 0}));

    v::jumping = true;
    probe(0);
    EXPECT_EQ(pool->take_events(), V{"play sounds\\stone.ogg"}) << "no gap while jumping";
    v::jumping = false;
    v::falling = true;
    probe(0);
    EXPECT_EQ(pool->take_events(), V{"play sounds\\stone.ogg"}) << "no gap while falling";
}

TEST_F(Radar, VerticalProbes) {
    map::spawn_wall(0, 20, 0, 20, 7, 7, "ceiling");
    // This wall lies on the 29th step down. The empty space passed on the way there must not count
    // as a gap.
    map::spawn_wall(0, 20, 0, 20, -29, -29, "bedrock");
    probe(0, 1);
    EXPECT_EQ(pool->take_events(), V{"play sounds\\ceiling.ogg"});
    EXPECT_EQ(point(0), (D{5, 5, 7}));
    probe(0, -1);
    EXPECT_EQ(pool->take_events(), V{"play sounds\\bedrock.ogg"}) << "no gap sound on the way down";
    // take_events clears the events but not the items, so the second probe's sound has index 1.
    EXPECT_EQ(point(1), (D{5, 5, -29}));
    map::spawn_wall(5, 5, 5, 5, 0, 0, "here");
    probe(0, 7);  // stays at its start
    EXPECT_EQ(pool->take_events(), V{"play sounds\\here.ogg"});
}

TEST_F(Radar, AFailureLeavesNoProbeBehind) {
    map::spawn_wall(0, 20, 6, 6, 0, 5, "brick");
    // Makes one play throw. The probe must leave the list even as the exception passes through,
    // and the next one must work as usual.
    pool->throw_next = true;
    EXPECT_THROW(probe(0), std::runtime_error);
    EXPECT_TRUE(radar::radars.empty());
    probe(0);
    EXPECT_EQ(pool->take_events(), V{"play sounds\\brick.ogg"});
    EXPECT_TRUE(radar::radars.empty());
}

TEST_F(Radar, RemoveRadarTakesOnlyThatProbe) {
    radar::radars.push_back(std::make_unique<radar::radar>(0, 0, 0, 0, 0));
    radar::radars.push_back(std::make_unique<radar::radar>(0, 0, 0, 0, 0));
    // Holds the same values as the listed probes but is not in the list, so removal has to go by
    // address and leave both in place.
    const radar::radar other(0, 0, 0, 0, 0);
    radar::remove_radar(&other);
    EXPECT_EQ(radar::radars.size(), 2u);
    const radar::radar* second = radar::radars[1].get();
    radar::remove_radar(second);
    ASSERT_EQ(radar::radars.size(), 1u);
    EXPECT_NE(radar::radars[0].get(), second);
    // The walk takes the oldest probe only.
    radar::radars.push_back(std::make_unique<radar::radar>(0, 0, 0, 0, 0));
    radar::radarloop();
    EXPECT_EQ(radar::radars.size(), 1u);
}

}  // namespace
