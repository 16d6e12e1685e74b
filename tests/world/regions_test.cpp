// Sound sources, ambiences, bounded sources, muffling zones and the muffling pass, heard
// through a recording pool.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "state/v.h"
#include "support/fakes.h"
#include "world/recording_pool.h"
#include "world/regions.h"

namespace {

using world_test::RecordingPool;
using Log = std::vector<std::string>;

// The tests spawn sounds and zones into the lists of map, move the player, run the muffling pass
// and compare the exact volume changes that reach the pool, in order. Position and facing live in
// globals of v, which the spawns read as the listener's place and walk_to hands to
// demper_zoneloop. The lists are global too, so the fixture clears them before and after each
// test. Spawns also write to the log, so a test takes those lines first when it wants to see a
// walk alone.
void place_player(double x, double y, double z) {
    v::x = x;
    v::y = y;
    v::z = z;
}

// The pool is a member, so it is in place before SetUp and until after TearDown; both calls to
// clear_regions therefore run against the recording pool.
class Regions : public ::testing::Test {
protected:
    void SetUp() override {
        map::clear_geometry();
        map::clear_regions();
        // Left of the boxes these tests put near the origin, so a spawn does not find the player
        // inside one unless the test moves the player there first.
        place_player(-50, 5, 0);
        v::facing = 0;
    }
    void TearDown() override {
        map::clear_geometry();
        map::clear_regions();
        place_player(0, 0, 0);
    }
    // Moves the player and runs the pass there; the volume changes the pool received.
    Log walk_to(double x, double y = 5, double z = 0) {
        // The returned log also holds changes left from earlier spawns that were not taken, so a
        // test that spawns and then walks sees both.
        place_player(x, y, z);
        map::demper_zoneloop(v::x, v::y, v::z);
        return pool->take_log();
    }
    world_test::ScopedRecordingPool pool;
};

TEST_F(Regions, SourceStartsLoopingOverItsBox) {
    place_player(1.5, 2.5, 3);
    v::facing = 90;
    // The sound sits at the low corner of the box, and its ranges reach from there to the high
    // corner: 14 - 10 = 4 to the right, 27 - 20 = 7 forward and 3 - 0 = 3 up.
    map::spawn_src(10, 14, 20, 27, 0, 3, "stream.ogg", -5, 7);
    ASSERT_EQ(pool->items.size(), 1u);
    const auto& item = *pool->items[0];
    EXPECT_EQ(item.filename, "sounds\\stream.ogg");
    EXPECT_EQ((std::vector<double>{item.lx, item.ly, item.lz}), (std::vector<double>{1.5, 2.5, 3}));
    EXPECT_EQ((std::vector<double>{item.sx, item.sy, item.sz}), (std::vector<double>{10, 20, 0}));
    EXPECT_EQ(item.behind_pitch_decrease, 0);
    // The decrease is set to 0 for the play and then put back to 4, so sounds started later by
    // others keep the pool's own setting.
    EXPECT_EQ(pool->decreases, (std::vector<double>{0, 4}));
    EXPECT_EQ(item.ranges, (std::vector<double>{0, 4, 0, 7, 0, 3}));
    EXPECT_EQ(item.volumes, (std::vector<double>{-5}));
    ASSERT_EQ(map::srcs.size(), 1u);
    EXPECT_EQ(map::srcs[0]->last_volume, -5);
    EXPECT_EQ(map::srcs[0]->id, 7);
    EXPECT_EQ(pool->listener_updates, (std::vector<std::vector<double>>{{1.5, 2.5, 3, 90}}));
}

TEST_F(Regions, SourceBeyondTheMapKeepsItsWholeBox) {
    // No side is cut to the map: the ranges are 700 + 20 = 720, 900 - 650 = 250 and 4 + 3 = 7, and
    // the stored box keeps its negative corners.
    map::spawn_src(-20, 700, 650, 900, -3, 4, "sea.ogg");
    ASSERT_EQ(pool->items.size(), 1u);
    const auto& item = *pool->items[0];
    EXPECT_EQ((std::vector<double>{item.sx, item.sy, item.sz}), (std::vector<double>{-20, 650, -3}));
    EXPECT_EQ(item.ranges, (std::vector<double>{0, 720, 0, 250, 0, 7}));
    const auto& s = *map::srcs[0];
    EXPECT_EQ((std::vector<double>{s.minx, s.maxx, s.miny, s.maxy, s.minz, s.maxz}),
              (std::vector<double>{-20, 700, 650, 900, -3, 4}));
}

TEST_F(Regions, AmbienceAndBoundedSourceStartSilentForAListenerAtTheOrigin) {
    place_player(5, 5, 0);
    map::spawn_ambience(0, 10, 0, 10, 0, 2, "birds1.ogg", -3);
    map::spawn_bounded_source(0, 10, 0, 10, 0, 2, "hum.ogg", -2, "0 10 0 10 0 2");
    ASSERT_EQ(pool->items.size(), 2u);
    for (auto& item : pool->items) {
        // The player stands at 5, 5, yet the play is given the origin. The volume starts at a
        // plain -100, whereas a pass that silences a sound later sets its own level less 100.
        EXPECT_EQ((std::vector<double>{item->lx, item->ly, item->lz}), (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(item->behind_pitch_decrease, 0);
        EXPECT_EQ(item->volumes, (std::vector<double>{-100}));
        EXPECT_EQ(item->ranges, (std::vector<double>{0, 10, 0, 10, 0, 2}));
    }
    // Only the ambience refreshes the listener; neither runs the pass.
    EXPECT_EQ(pool->listener_updates.size(), 1u);
    EXPECT_TRUE(map::ambiences[0]->muted);
    EXPECT_TRUE(map::bounded_sources[0]->muted);
    // -1 means no zone is open; once one is, this holds its index in bounded_zones, counted from
    // 0.
    EXPECT_EQ(map::bounded_sources[0]->current_zone_id, -1);
    pool->take_log();
    // The next pass opens both.
    EXPECT_EQ(walk_to(5), (Log{"sounds\\birds1.ogg -3", "sounds\\hum.ogg -2"}));
}

TEST_F(Regions, FailingPoolListsNothingAndRestoresThePitchDecrease) {
    // The flag clears itself after one play, so it is set again before each spawn. The null it
    // returns must become an exception before anything is listed or the listener refreshed, and
    // the decrease must be back at 4 even so.
    pool->fail_next = true;
    EXPECT_THROW(map::spawn_src(0, 1, 0, 1, 0, 1, "missing.ogg"), std::exception);
    EXPECT_TRUE(map::srcs.empty());
    EXPECT_EQ(pool->behind_pitch_decrease, 4);
    pool->fail_next = true;
    EXPECT_THROW(map::spawn_ambience(0, 1, 0, 1, 0, 1, "missing.ogg"), std::exception);
    pool->fail_next = true;
    EXPECT_THROW(map::spawn_bounded_source(0, 1, 0, 1, 0, 1, "missing.ogg", 0, ""), std::exception);
    EXPECT_TRUE(map::ambiences.empty());
    EXPECT_TRUE(map::bounded_sources.empty());
    EXPECT_EQ(pool->behind_pitch_decrease, 4);
    EXPECT_TRUE(pool->listener_updates.empty());
}

// Groups are split at || and need six whole numbers. A group with fewer is dropped unread, which
// is why "a b" does no harm, and fields after the sixth are ignored. A bad number among the six
// throws, and so does a double space between them, while a space beside || or at the end is
// accepted.
TEST_F(Regions, BoundedZonesText) {
    struct Case {
        const char* data;
        std::vector<std::vector<int64_t>> zones;  // empty inner vector: construction fails
        // This flag alone selects the throwing cases; an empty zones list without it means the
        // source is made with no zones, as for the empty text.
        bool fails;
    };
    const std::vector<Case> cases = {
        {"1 2 3 4 5 6||7 8 9 10 11 12", {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}, false},
        {"1 2 3 4 5 6 || -7 +8 9 10 11 12 ", {{1, 2, 3, 4, 5, 6}, {-7, 8, 9, 10, 11, 12}}, false},
        {"1 2 3 4 5", {}, false},
        {"1 2 3 4 5 6 7", {{1, 2, 3, 4, 5, 6}}, false},
        {"1 2 3 4 5 6 x", {{1, 2, 3, 4, 5, 6}}, false},
        {"", {}, false},
        {"||a b||", {}, false},
        {"1 2  3 4 5 6", {}, true},
        {"1 2 3 4 5 six", {}, true},
        {"1 2 3 4 5 99999999999999999999", {}, true},
        {"1 2 3 4 5 1.5", {}, true},
    };
    for (const Case& c : cases) {
        map::clear_regions();
        // Drops the events of the previous case, so the emptiness check below speaks for this text
        // alone.
        pool->take_events();
        if (c.fails) {
            EXPECT_THROW(map::spawn_bounded_source(0, 1, 0, 1, 0, 1, "b.ogg", 0, c.data),
                         std::exception)
                << c.data;
            EXPECT_TRUE(map::bounded_sources.empty());
            // There is not even a play event, so the text has to be read before the sound is
            // started.
            EXPECT_TRUE(pool->take_events().empty()) << "no sound is left behind: " << c.data;
            continue;
        }
        map::spawn_bounded_source(0, 1, 0, 1, 0, 1, "b.ogg", 0, c.data);
        ASSERT_EQ(map::bounded_sources.size(), 1u) << c.data;
        const auto& zones = map::bounded_sources[0]->bounded_zones;
        ASSERT_EQ(zones.size(), c.zones.size()) << c.data;
        for (size_t i = 0; i < zones.size(); ++i) {
            const auto& z = zones[i];
            EXPECT_EQ((std::vector<int64_t>{z.minx, z.maxx, z.miny, z.maxy, z.minz, z.maxz}),
                      c.zones[i])
                << c.data;
        }
        // The text is kept as given, including groups that were dropped.
        EXPECT_EQ(map::bounded_sources[0]->data, c.data);
    }
}

TEST_F(Regions, DemperZoneLookup) {
    EXPECT_TRUE(map::get_demper_zones(5, 5, 0).empty());
    map::spawn_demper_zone(0, 20, 0, 20, 0, 5, "a.ogg", 20);
    map::spawn_demper_zone(5, 15, 0, 20, 0, 5, "a.ogg", 10);
    map::spawn_demper_zone(0, 20, 0, 20, 0, 5, "b.ogg", 7, 4);
    using Dz = std::vector<std::pair<std::string, int64_t>>;
    // Two zones for a.ogg cover this point, with 20 and 10. The result has one entry for the name
    // with 10, neither the sum nor the first value, and it keeps its place ahead of b.ogg.
    EXPECT_EQ(map::get_demper_zones(10, 10, 0), (Dz{{"a.ogg", 10}, {"b.ogg", 7}}));
    EXPECT_EQ(map::get_demper_zones(2, 10, 0), (Dz{{"a.ogg", 20}, {"b.ogg", 7}}));
    // Coordinates are rounded with halves going to the even number, so 20.5 still counts as 20,
    // the inclusive edge, and 21.5 falls outside at 22.
    EXPECT_EQ(map::get_demper_zones(20.5, 10, 0), (Dz{{"a.ogg", 20}, {"b.ogg", 7}}));  // 20
    EXPECT_EQ(map::get_demper_zones(21.5, 10, 0), Dz{});                                 // 22
    EXPECT_EQ(map::demper_zones.back()->id, 4);
}

// The scripted walk: an ambience, a source, a bounded source with two zones and muffling zones
// that lower the source (by 20, then by 10 next door) and the ambience (by 15).
TEST_F(Regions, ScriptedWalkSetsExactlyTheseVolumes) {
    map::spawn_ambience(0, 20, 0, 10, 0, 5, "amb.ogg", -3);
    map::spawn_src(30, 35, 0, 5, 0, 0, "src.ogg", -5);
    map::spawn_bounded_source(80, 90, 0, 0, 0, 0, "bnd.ogg", -2,
                              "40 50 0 10 0 5 || 48 60 0 10 0 5");
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\amb.ogg -100", "sounds\\src.ogg -5",
                                     "sounds\\bnd.ogg -100"}));
    map::spawn_demper_zone(10, 25, 0, 10, 0, 5, "src.ogg", 20);
    map::spawn_demper_zone(26, 40, 0, 10, 0, 5, "src.ogg", 10);
    map::spawn_demper_zone(15, 30, 0, 10, 0, 5, "amb.ogg", 15);
    EXPECT_EQ(pool->take_log(), Log{});  // all far from the player

    EXPECT_EQ(walk_to(5), (Log{"sounds\\amb.ogg -3"}));
    EXPECT_EQ(walk_to(5), Log{});
    // Each reduction comes off the sound's own level: -3 - 15 = -18 and -5 - 20 = -25. The source
    // is muffled though the player is outside its box of 30 to 35, because just the player's place
    // in the zone counts.
    EXPECT_EQ(walk_to(15), (Log{"sounds\\amb.ogg -18", "sounds\\src.ogg -25"}));
    // Out of the ambience's box, still under both zones.
    EXPECT_EQ(walk_to(22), (Log{"sounds\\amb.ogg -103"}));
    // Into the next zone for the source: straight from -25 to -15.
    EXPECT_EQ(walk_to(28), (Log{"sounds\\src.ogg -15"}));
    // Its zone stops applying while it is outside its box: it stays silent.
    EXPECT_EQ(walk_to(33), Log{});
    // x = 45 is past the source's last zone, which ends at 40, and inside zone 0 of the bounded
    // source, 40..50.
    EXPECT_EQ(walk_to(45), (Log{"sounds\\src.ogg -5", "sounds\\bnd.ogg -2"}));
    EXPECT_EQ(map::bounded_sources[0]->current_zone_id, 0);
    // 49 lies in both bounded zones, 40..50 and 48..60. The one already open stays current, so
    // nothing is sent, and the same holds on the way back with zone 1 open.
    EXPECT_EQ(walk_to(49), Log{});
    // Zone A closes, zone B opens it again in the same pass.
    EXPECT_EQ(walk_to(55), (Log{"sounds\\bnd.ogg -102", "sounds\\bnd.ogg -2"}));
    EXPECT_EQ(map::bounded_sources[0]->current_zone_id, 1);
    EXPECT_EQ(walk_to(49), Log{});
    // Back into A alone: B closes it and A opens it again at once, for a listener standing there.
    EXPECT_EQ(walk_to(45), (Log{"sounds\\bnd.ogg -102", "sounds\\bnd.ogg -2"}));
    EXPECT_EQ(map::bounded_sources[0]->current_zone_id, 0);
    EXPECT_EQ(walk_to(45), Log{});
    EXPECT_EQ(walk_to(70), (Log{"sounds\\bnd.ogg -102"}));
    // Back into the ambience under its zone: heard at once at its muffled level.
    EXPECT_EQ(walk_to(17), (Log{"sounds\\amb.ogg -18", "sounds\\src.ogg -25"}));
    EXPECT_TRUE(map::ambiences[0]->demped);
    EXPECT_FALSE(map::ambiences[0]->muted);
    // Out of its box while still under its zone, then out of the zone: silent throughout.
    EXPECT_EQ(walk_to(26), (Log{"sounds\\amb.ogg -103", "sounds\\src.ogg -15"}));
    EXPECT_EQ(walk_to(33), Log{});
    EXPECT_EQ(walk_to(5), (Log{"sounds\\amb.ogg -3", "sounds\\src.ogg -5"}));
    // Rounding: 20.5 is 20 (inside the box), 21.5 is 22.
    EXPECT_EQ(walk_to(20.5), (Log{"sounds\\amb.ogg -18", "sounds\\src.ogg -25"}));
    // The source stays at -25 and is not logged: 22 is still inside its zone of 10..25.
    EXPECT_EQ(walk_to(21.5), (Log{"sounds\\amb.ogg -103"}));
}

TEST_F(Regions, AmbienceTakesTheReductionOfTheZoneItIsIn) {
    place_player(5, 5, 0);
    map::spawn_ambience(0, 100, 0, 10, 0, 5, "amb.ogg", 0);
    map::spawn_demper_zone(10, 19, 0, 10, 0, 5, "amb.ogg", 20);
    map::spawn_demper_zone(20, 30, 0, 10, 0, 5, "amb.ogg", 10);
    // The first zone's pass opens the ambience around the player.
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\amb.ogg -100", "sounds\\amb.ogg 0"}));
    EXPECT_EQ(walk_to(5), Log{});
    EXPECT_EQ(walk_to(15), (Log{"sounds\\amb.ogg -20"}));
    EXPECT_EQ(walk_to(25), (Log{"sounds\\amb.ogg -10"}));
    // With no zone left over the player the own level of 0 returns. Going from one zone straight
    // to the next, as above, replaces 20 by 10 without passing through 0.
    EXPECT_EQ(walk_to(50), (Log{"sounds\\amb.ogg 0"}));
    EXPECT_EQ(walk_to(15), (Log{"sounds\\amb.ogg -20"}));
    EXPECT_EQ(walk_to(150), (Log{"sounds\\amb.ogg -100"}));
    EXPECT_EQ(walk_to(150), Log{});
    // Names must match exactly.
    map::spawn_demper_zone(40, 60, 0, 10, 0, 5, "AMB.ogg", 30);
    map::spawn_demper_zone(40, 60, 0, 10, 0, 5, "amb", 30);
    pool->take_log();
    EXPECT_EQ(walk_to(50), (Log{"sounds\\amb.ogg 0"}));
}

TEST_F(Regions, NewSourceOrZoneAtThePlayerAppliesAtOnce) {
    place_player(5, 5, 0);
    map::spawn_demper_zone(0, 10, 0, 10, 0, 5, "s.ogg", 12);
    map::spawn_src(100, 110, 0, 5, 0, 0, "s.ogg", -1);
    // The source is started at its own level first and the pass of the same spawn then muffles it,
    // -1 - 12 = -13, so two changes are expected rather than one.
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\s.ogg -1", "sounds\\s.ogg -13"}));
    EXPECT_EQ(map::srcs[0]->last_volume, -13);
    map::spawn_src(100, 110, 0, 5, 0, 0, "t.ogg", -1);
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\t.ogg -1"}));
    map::spawn_demper_zone(0, 10, 0, 10, 0, 5, "t.ogg", 3);
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\t.ogg -4"}));
    // The player is outside this zone, so s.ogg keeps the 12 of the first one and nothing is sent.
    map::spawn_demper_zone(200, 210, 0, 10, 0, 5, "s.ogg", 50);
    EXPECT_EQ(pool->take_log(), Log{});
    // A new ambience stays silent until a pass runs, even with the player inside it.
    map::spawn_ambience(0, 10, 0, 10, 0, 5, "a.ogg", -2);
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\a.ogg -100"}));
    map::spawn_src(100, 110, 0, 5, 0, 0, "u.ogg");  // whose pass opens the ambience
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\u.ogg 0", "sounds\\a.ogg -2"}));
}

TEST_F(Regions, PauseResumeAndTheLastVolumeRule) {
    place_player(5, 5, 0);
    map::spawn_demper_zone(0, 10, 0, 10, 0, 5, "m.ogg", 10);
    map::spawn_src(0, 1, 0, 1, 0, 0, "m.ogg", -5);
    map::spawn_src(0, 1, 0, 1, 0, 0, "n.ogg", -5);
    map::spawn_ambience(0, 10, 0, 10, 0, 5, "a.ogg", -1);
    map::spawn_ambience(50, 60, 0, 10, 0, 5, "b.ogg", -1);
    map::spawn_bounded_source(0, 1, 0, 1, 0, 0, "c.ogg", -4, "0 10 0 10 0 5");
    // Settles every sound at its level for this spot and empties the log, so the pauses below are
    // seen alone. The pass leaves m.ogg at -5 - 10 = -15.
    walk_to(5);
    map::pause_all_sources(30);
    // The pause counts from the own level, -5 - 30 = -35, for both sources; the zone's 10 on m.ogg
    // is not added.
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\m.ogg -35", "sounds\\n.ogg -35"}));
    map::pause_all_ambiences();
    map::pause_all_bounded_sources();
    // b.ogg gets the change too, though the player is outside its box and it was already silent.
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\a.ogg -101", "sounds\\b.ogg -101",
                                     "sounds\\c.ogg -104"}));
    map::resume_all_sources();
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\m.ogg -5", "sounds\\n.ogg -5"}));
    // The muffled source stays at its own level while the muffled level does not change.
    EXPECT_EQ(walk_to(5), Log{});
    // Leaving the zone sets the source's own level again, since its last muffled level differs.
    EXPECT_EQ(walk_to(20), (Log{"sounds\\a.ogg -101", "sounds\\m.ogg -5", "sounds\\c.ogg -104"}));
    EXPECT_EQ(walk_to(5), (Log{"sounds\\a.ogg -1", "sounds\\m.ogg -15", "sounds\\c.ogg -4"}));
    map::resume_all_ambiences();
    // Resuming sends b.ogg its own level even though the player is not in its box.
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\a.ogg -1", "sounds\\b.ogg -1"}));
    map::resume_all_bounded_sources();
    EXPECT_EQ(pool->take_log(), (Log{"sounds\\c.ogg -4"}));
}

TEST_F(Regions, GetSounds) {
    map::spawn_src(0, 10, 0, 10, 0, 5, "w.ogg");
    map::spawn_src(5, 10, 0, 10, 0, 5, "w.ogg");
    map::spawn_src(0, 10, 0, 10, 0, 5, "m.ogg");
    map::spawn_ambience(0, 10, 0, 10, 0, 5, "m.ogg");
    map::spawn_ambience(20, 30, 0, 10, 0, 5, "far.ogg");
    // Sources come before ambiences, names lack the folder prefix, and a name is repeated for each
    // sound found. far.ogg is left out because its box starts at 20.
    EXPECT_EQ(map::get_sounds(7, 5, 0), (Log{"w.ogg", "w.ogg", "m.ogg", "m.ogg"}));
    map::spawn_demper_zone(0, 10, 0, 10, 0, 5, "m.ogg", 5);
    // The point rounds to 7, 5, 0. With m.ogg under a zone there, one of its two entries is gone,
    // while the unmuffled w.ogg is still listed twice.
    EXPECT_EQ(map::get_sounds(7.4, 5, 0.5), (Log{"w.ogg", "w.ogg", "m.ogg"}));
    EXPECT_EQ(map::get_sounds(2, 5, 0), (Log{"w.ogg", "m.ogg"}));
    EXPECT_EQ(map::get_sounds(50, 5, 0), Log{});
}

TEST_F(Regions, OwnedSourcesAreTakenOutOfTheListAndTheirCells) {
    map::spawn_src(0, 30, 0, 30, 0, 0, "a.ogg", 0, 5);
    map::spawn_src(0, 30, 0, 30, 0, 0, "b.ogg", 0, 6);
    map::spawn_src(0, 30, 0, 30, 0, 0, "c.ogg", 0, 5);
    // The three boxes are identical, so each source has the same number of cell entries and a
    // third of the total belongs to one.
    const size_t per_source = map::srcs_x.entries() / 3;
    auto taken = map::take_owned_sources(5);
    // The returned records stay usable after they leave the list, and they come in list order. The
    // cell entries must go with them, or the index would still lead to sources that are no longer
    // listed.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]->soundname, "a.ogg");
    EXPECT_EQ(taken[1]->soundname, "c.ogg");
    ASSERT_EQ(map::srcs.size(), 1u);
    EXPECT_EQ(map::srcs[0]->soundname, "b.ogg");
    EXPECT_EQ(map::srcs_x.entries(), per_source);
    EXPECT_TRUE(map::take_owned_sources(5).empty());
    EXPECT_TRUE(map::remove_src(map::srcs[0].get()));
    EXPECT_EQ(map::srcs_x.entries(), 0u);
}

TEST(Formule, LineThroughTwoPoints) {
    // The pair is slope and intercept: (5 - 1) / (2 - 0) = 2, and the line meets x = 0 at 1. For a
    // vertical line, where that division would be by zero, the result is slope 0 and the first
    // point's y.
    EXPECT_EQ(map::create_formule(0, 1, 2, 5), (std::pair<double, double>(2, 1)));
    EXPECT_EQ(map::create_formule(3, 1, 3, 5), (std::pair<double, double>(0, 1)));
    map::intercepting_source s(0, 1, 0, 1, 0, 1);
    EXPECT_EQ(s.filter, 0);
    EXPECT_TRUE(s.sources.empty());
}

TEST_F(Regions, FadesStepToSilenceAndZeroStepsDoNothing) {
    // Replaces the clock for this test, so the fades run on time that the test itself moves on.
    test_support::Scoped<test_support::ManualClock> clock;
    place_player(5, 5, 0);
    map::spawn_src(0, 1, 0, 1, 0, 0, "s.ogg", -20);
    map::spawn_ambience(0, 10, 0, 10, 0, 5, "in.ogg");
    map::spawn_ambience(50, 60, 0, 10, 0, 5, "out.ogg");
    walk_to(5);
    pool->take_log();
    // A step count of 0 must return before the time is divided by it, and must leave the volumes
    // untouched.
    EXPECT_NO_THROW(map::fade_all_sources(1000, 0));
    EXPECT_NO_THROW(map::fade_all_ambiences(1000, 0));
    EXPECT_NO_THROW(map::fade_all_bounded_sources(1000, 0));
    EXPECT_EQ(pool->take_log(), Log{});

    // The fade waits on the clock; a helper moves the manual clock on until it ends.
    std::atomic<bool> done{false};
    // The fade blocks the calling thread until the clock has moved far enough, so the time has to
    // come from another thread. done is atomic because both threads use it, and the join keeps the
    // ticker from touching the clock after the test ends.
    std::thread ticker([&] {
        while (!done) {
            clock->advance_ms(1);
            std::this_thread::yield();
        }
    });
    map::fade_all_sources(300, 100);  // a step every 3 ms
    map::fade_all_ambiences(100, 100);
    done = true;
    ticker.join();
    Log expected;
    // The steps count down from 0 and not from the source's own -20: -1, -2 and so on to -100. The
    // first fade ends before the second begins, so the two runs of lines do not mix.
    for (int i = 1; i <= 100; ++i) expected.push_back("sounds\\s.ogg " + std::to_string(-i));
    for (int i = 1; i <= 100; ++i) expected.push_back("sounds\\in.ogg " + std::to_string(-i));
    EXPECT_EQ(pool->take_log(), expected);  // the silent ambience is left alone
}

// The pass remembers the last point so that runs of spawns cost linear time; a random script of
// spawns and walks must reach the pool exactly as it does when every pass looks at everything.
TEST_F(Regions, RememberedPassReachesThePoolExactlyAsAFullPass) {
    // Both calls play the same script, since the generator starts from the same seed. The one
    // difference is that forget drops the remembered point before each step and so forces a full
    // pass.
    auto run = [&](bool forget) {
        map::clear_geometry();
        map::clear_regions();
        pool->take_log();
        std::mt19937 rng(77);
        // Multiples of 5 from 0 to 55: so coarse a grid makes boxes overlap often and brings the
        // player back to the same points.
        auto coord = [&] { return static_cast<double>(rng() % 12) * 5.0; };
        const char* names[] = {"a.ogg", "b.ogg", "c.ogg"};
        for (int step = 0; step < 600; ++step) {
            if (forget) map::forget_last_pass();
            double x0 = coord(), y0 = coord();
            const std::string name = names[rng() % 3];
            // Values 0 to 3 spawn something and 4 to 6 walk, so about three steps in seven run the
            // pass directly.
            switch (rng() % 7) {
                case 0:
                    map::spawn_src(x0, x0 + 3, y0, y0 + 3, 0, 0, name, -(int)(rng() % 5));
                    break;
                case 1:
                    map::spawn_ambience(x0, x0 + 15, y0, y0 + 15, 0, 3, name, -1);
                    break;
                case 2: {
                    double x1 = coord(), y1 = coord();
                    map::spawn_bounded_source(
                        0, 1, 0, 1, 0, 1, name, -2,
                        std::to_string((int)x0) + " " + std::to_string((int)x0 + 12) + " " +
                            std::to_string((int)y0) + " " + std::to_string((int)y0 + 12) +
                            " 0 3 || " + std::to_string((int)x1) + " " +
                            std::to_string((int)x1 + 12) + " " + std::to_string((int)y1) + " " +
                            std::to_string((int)y1 + 12) + " 0 3");
                    break;
                }
                case 3:
                    map::spawn_demper_zone(x0, x0 + 12, y0, y0 + 12, 0, 3, name, rng() % 30);
                    break;
                default:
                    // Walk, often staying where the player is.
                    if (rng() % 2) place_player(coord(), coord(), 0);
                    map::demper_zoneloop(v::x, v::y, v::z);
                    break;
            }
        }
        return pool->take_log();
    };
    place_player(20, 20, 0);
    const Log full = run(true);
    // The first run leaves the player wherever its last walk ended, and the lambda does not reset
    // that, so the start is set again.
    place_player(20, 20, 0);
    const Log remembered = run(false);
    // Two empty logs would be equal as well; this makes sure the script really moved volumes.
    EXPECT_GT(full.size(), 500u);
    EXPECT_EQ(remembered, full);
}

TEST_F(Regions, SpawnBatchRefreshesTheListenerOnceAtTheEnd) {
    place_player(3, 4, 0);
    v::facing = 180;
    {
        map::spawn_batch batch;
        for (int i = 0; i < 5; ++i) map::spawn_src(i, i, 0, 0, 0, 0, "s.ogg");
        map::spawn_ambience(0, 10, 0, 10, 0, 0, "a.ogg");
        {
            // Ending an inner batch does not refresh the listener, as the check after it shows;
            // that is left to the outermost one.
            map::spawn_batch inner;
            map::spawn_src(9, 9, 0, 0, 0, 0, "t.ogg");
        }
        EXPECT_TRUE(pool->listener_updates.empty());
        v::facing = 90;
    }
    // One refresh stands for seven spawns. It uses the facing at the moment the batch ends, 90,
    // and not the 180 in force when the sounds were spawned.
    EXPECT_EQ(pool->listener_updates, (std::vector<std::vector<double>>{{3, 4, 0, 90}}));
    // Without a batch every source refreshes it.
    map::spawn_src(9, 9, 0, 0, 0, 0, "t.ogg");
    EXPECT_EQ(pool->listener_updates.size(), 2u);
    // A batch of nothing refreshes nothing; an error still ends with the refresh.
    { map::spawn_batch empty; }
    EXPECT_EQ(pool->listener_updates.size(), 2u);
    try {
        // Declared inside the try block, so the exception ends the batch before the catch runs.
        // The first spawn succeeded and still needs its refresh, which brings the count from 2 to
        // 3.
        map::spawn_batch batch;
        map::spawn_src(9, 9, 0, 0, 0, 0, "t.ogg");
        pool->fail_next = true;
        map::spawn_src(9, 9, 0, 0, 0, 0, "missing.ogg");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(pool->listener_updates.size(), 3u);
}

}  // namespace
