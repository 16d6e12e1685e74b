// The server's object and map text commands, through the command table and through a packet
// of the scripted server.
#include <gtest/gtest.h>

#include "net/dispatch.h"
#include "net/net_fixture.h"
#include "net/words.h"
#include "world/map.h"
#include "world/recording_pool.h"

namespace {

using V = std::vector<std::string>;
using D = std::vector<double>;

// Drives map objects the way the server does, with text commands run as a batch or sent in a
// packet by a scripted server, then checks the map, the v flags and the sounds asked of a
// recording pool. The base fixture supplies server and client, so it is set up first and torn down
// last. Each test starts on an empty map, with the state flags off and the event log drained.
class ObjectCommands : public net_test::NetFixture {
protected:
    void SetUp() override {
        NetFixture::SetUp();
        map::load_map("");
        v::lobby = false;
        v::death = false;
        v::dieing = false;
        v::start_game = false;
        // Any value but -1 will do here, so that a later -1 shows a command really wrote it.
        v::listener_facing = 0;
        pool->take_events();
    }
    void TearDown() override {
        map::load_map("");
        NetFixture::TearDown();
    }
    world_test::ScopedRecordingPool pool;
};

TEST_F(ObjectCommands, MapdataPacketBuildsTheWorldAndStartsTheGame) {
    // The |n| mark separates commands, while plain newlines stay inside the mapdata text and
    // separate its rows. Location and zone names run to the end of their row, spaces included.
    server.accept()
        .send("mapdata platform 0 100 0 100 0 0 grass\nwall 10 20 10 10 0 5 brick\nlocation 5 6 0 The gate\n"
              "zone 0 50 0 50 0 5 Court yard|n|start_game");
    server.start();
    connect_client();
    // The packet is handled inside netloop, so it has to be polled. start_game is the last
    // command, so once its flag is set the map text has been dealt with.
    ASSERT_TRUE(poll_until([] {
        net::netloop();
        return v::start_game;
    }));
    EXPECT_EQ(v::mapdata,
              "platform 0 100 0 100 0 0 grass\nwall 10 20 10 10 0 5 brick\nlocation 5 6 0 The gate\n"
              "zone 0 50 0 50 0 5 Court yard");
    EXPECT_EQ(map::get_platform(50, 50, 0), "grass");
    EXPECT_EQ(map::get_wall(15, 10, 2), "brick");
    ASSERT_EQ(map::locations.size(), 1u);
    EXPECT_EQ(map::locations[0]->name, "The gate");
    EXPECT_EQ(map::get_zone(10, 10, 1), "Court yard");
    ASSERT_TRUE(server.finish()) << server.failure();
}

TEST_F(ObjectCommands, SpawnChangeAndRemove) {
    // The words after the box are name, direction and id, here direction 2 and id 7.
    net::run_commands({"spawn_object 1.5 11.5 0 10 0 3 corpse_of_ann 2 7",
                       "spawn_object 0 1 0 1 0 1 crate 1",  // too few words: ignored
                       "set_object_mapdata 7 platform 0 0 0 0 0 0 wood\nwall 0 0 0 0 0 -2 brick\nzone 0 0 0 0 0 0 Crate",
                       "change_objects_z 7 -2"});
    ASSERT_EQ(map::objects.size(), 1u);
    const auto& o = *map::objects[0];
    EXPECT_EQ(o.name, "corpse_of_ann");
    EXPECT_EQ(o.dir, 2);
    // Only z moves, by -2: the object's 0..3 becomes -2..1. The wall's top was set 2 below the
    // object's, so its 0..1 becomes -2..-1. The stored text keeps its offsets unchanged.
    EXPECT_EQ((D{o.minx, o.maxx, o.miny, o.maxy, o.minz, o.maxz}), (D{1.5, 11.5, 0, 10, -2, 1}));
    EXPECT_EQ(o.mapdata, "platform 0 0 0 0 0 0 wood\nwall 0 0 0 0 0 -2 brick\nzone 0 0 0 0 0 0 Crate");
    EXPECT_EQ(v::listener_facing, -1);
    // A wall row also lays a floor of its own, which is the second platform.
    ASSERT_EQ(map::platforms.size(), 2u);
    EXPECT_EQ((D{map::platforms[0]->minz, map::platforms[0]->maxz}), (D{-2, 1}));
    EXPECT_EQ((D{map::walls[0]->minz, map::walls[0]->maxz}), (D{-2, -1}));
    EXPECT_EQ((D{map::zones[0]->minz, map::zones[0]->maxz}), (D{-2, 1}));

    // Unknown ids and short commands change nothing.
    net::run_commands({"remove_object 8", "remove_object", "change_objects_z 8 5", "move_object 8 90"});
    EXPECT_EQ(map::objects.size(), 1u);
    net::run_commands({"remove_object 7", "start_game"});
    EXPECT_TRUE(map::objects.empty());
    EXPECT_TRUE(map::platforms.empty());
    EXPECT_TRUE(v::start_game);
}

// Unlike a command with too few words, which is skipped, an unreadable number throws and ends the
// batch, so the start_game behind it does not run. The third case fails because the direction must
// be a whole number.
TEST_F(ObjectCommands, NonFiniteOrBadNumbersFailTheCommand) {
    for (const char* bad : {"spawn_object inf 1 0 1 0 1 crate 1 3", "spawn_object 0 1 nan 1 0 1 crate 1 3",
                            "spawn_object 0 1 0 1 0 1 crate 1.5 3"}) {
        EXPECT_THROW(net::run_commands({bad, "start_game"}), net::CommandError) << bad;
        EXPECT_TRUE(map::objects.empty()) << bad;
        EXPECT_FALSE(v::start_game);
    }
}

TEST_F(ObjectCommands, SoundsFollowTheStateConditions) {
    net::run_commands({"spawn_object 0 10 0 10 0 3 crate 1 4"});
    v::death = true;
    // While dead, neither the looping nor the one-shot sound starts. While dieing, the loop starts
    // but the one-shot stays silent.
    net::run_commands({"add_object_sound 4 hum.ogg 100", "object_sound 4 bang.ogg"});
    EXPECT_TRUE(pool->take_events().empty());
    v::death = false;
    v::dieing = true;
    net::run_commands({"add_object_sound 4 hum.ogg 120", "object_sound 4 bang.ogg"});
    EXPECT_EQ(pool->take_events(), V{"play sounds\\hum.ogg"});
    EXPECT_EQ(pool->items.back()->options.pitch, 120);
    v::dieing = false;
    v::lobby = true;
    // In the lobby both the one-shot and the object's map text are dropped, so no platform
    // appears.
    net::run_commands({"object_sound 4 bang.ogg", "set_object_mapdata 4 platform 0 0 0 0 0 0 wood"});
    EXPECT_TRUE(pool->take_events().empty());
    EXPECT_TRUE(map::platforms.empty());
    v::lobby = false;
    net::run_commands({"object_sound 4 bang.ogg", "remove_object_sound 4 hum.ogg"});
    EXPECT_EQ(pool->take_events(), (V{"play sounds\\bang.ogg", "destroy sounds\\hum.ogg"}));
    EXPECT_TRUE(map::objects[0]->sounds.empty());
}

TEST_F(ObjectCommands, ASoundThePoolCannotStartKeepsTheRestOfThePacket) {
    net::run_commands({"spawn_object 0 10 0 10 0 3 crate 1 4"});
    // fail_name refuses this file on each attempt, which lets one batch cover the looping sound,
    // the one-shot and the src row.
    pool->fail_name = "sounds\\missing.ogg";
    net::run_commands({"add_object_sound 4 missing.ogg 100", "object_sound 4 missing.ogg",
                       "set_object_mapdata 4 src 0 0 0 0 0 0 missing.ogg\nplatform 0 0 0 0 0 0 wood",
                       "start_game"});
    EXPECT_TRUE(v::start_game);
    EXPECT_TRUE(map::objects[0]->sounds.empty());
    EXPECT_TRUE(map::srcs.empty());
    EXPECT_EQ(map::platforms.size(), 1u) << "the object's text goes on after the failed source";
    // Both pool settings are changed around a play call, so they must return to 4 and 0 on the
    // failing path too.
    EXPECT_EQ(pool->behind_pitch_decrease, 4);
    EXPECT_EQ(pool->filter, 0);
}

TEST_F(ObjectCommands, MoveObjectStepsAlongItsDirection) {
    net::run_commands({"spawn_object 10 20 10 20 0 3 crate 1 4", "set_object_mapdata 4 platform 0 0 0 0 0 0 wood",
                       "move_object 4 90", "move_object 4 90"});
    const auto& o = *map::objects[0];
    // Each move is one unit, and 90 points along +x, so two moves take 10 to 12.
    EXPECT_DOUBLE_EQ(o.minx, 12);
    // The cosine of 90 degrees comes out near 6e-17, too small to alter a double holding 10, so
    // the exact comparison holds. Added to 0 it would remain.
    EXPECT_EQ(o.miny, 10) << "a tiny cosine leaves a whole y other than 0 as it was";
    EXPECT_DOUBLE_EQ(map::platforms[0]->maxx, 22);
    // x 21 lay outside the platform's first span of 10..20, so this finds it only if the lookup
    // grid followed the move.
    EXPECT_EQ(map::get_platform(21, 15, 0), "wood");
    EXPECT_THROW(net::run_commands({"move_object 4 east"}), net::CommandError);
    net::run_commands({"move_object 4 9223372036854775807"});  // turns in floating point
    EXPECT_TRUE(std::isfinite(map::objects[0]->minx));
}

}  // namespace
