// Zone announcements, locations and their route text, and occlusion from v's standard filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "state/v.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "state/translator.h"
#include "world/geometry.h"

namespace {

// Covers what the player is told about the surroundings: the zone underfoot, the route to a
// location, and how far walls muffle a sound. The code under test reads globals in v and map, so
// the fixture resets geometry, position, facing and filter both before and after each test. Speech
// and random draws go through the FakePlatform member, which records spoken text and hands out
// queued numbers.
class Locations : public ::testing::Test {
protected:
    void SetUp() override {
        map::clear_geometry();
        v::language = "English";
        v::current_zone = "";
        v::facing = 0;
        v::x = 0, v::y = 0, v::z = 0;
        v::standart_filter = 15000;
    }
    void TearDown() override {
        map::clear_geometry();
        v::current_zone = "";
        v::facing = 0;
        v::x = 0, v::y = 0, v::z = 0;
        v::standart_filter = 15000;
    }
    test_support::FakePlatform fake;
};

// zoneloop speaks when the zone text at the player's point differs from v::current_zone. SetUp
// leaves that string empty, so even the unnamed area counts as a change on the first pass. Going
// from x 5 to x 15 enters a different record, but both read yard, so nothing is said.
TEST_F(Locations, ZoneLoopSpeaksOnlyWhenTheTextChanges) {
    map::spawn_zone(0, 10, 0, 10, 0, 5, "yard");
    map::spawn_zone(11, 20, 0, 10, 0, 5, "yard");
    map::spawn_zone(21, 30, 0, 10, 0, 5, "shed");
    v::x = 50, v::y = 5;
    map::zoneloop();  // the first pass speaks even without a move
    EXPECT_EQ(fake.speech->texts(), (std::vector<std::string>{"unnamed area"}));
    map::zoneloop();
    v::x = 5.0;
    map::zoneloop();
    v::x = 15.0;  // another zone of the same name
    map::zoneloop();
    v::x = 25.0;
    map::zoneloop();
    v::x = 40.0;
    map::zoneloop();
    map::zoneloop();
    EXPECT_EQ(fake.speech->texts(),
              (std::vector<std::string>{"unnamed area", "yard", "shed", "unnamed area"}));
    EXPECT_EQ(v::current_zone, "unnamed area");
    for (auto& s : fake.speech->spoken()) EXPECT_FALSE(s.interrupt);
}

TEST_F(Locations, RouteTextByFacing) {
    struct Case {
        int facing;
        int64_t lx, ly, lz;
        double px, py, pz;
        const char* route;
    };
    // Offsets are location minus player, turned by the facing: at 90 the player looks along +x, so
    // 10 further in x is in front and 10 further in y is to the left. In the last row halves go to
    // the even number; rounding them up would give 101 and 1, hence right 2 and up 1.
    const std::vector<Case> cases = {
        {0, 103, 215, 2, 100, 200, 0, "right 3, in front 15 and up 2"},
        {0, 100, 200, 0, 100, 200, 0, "right 0, in front 0 and up 0"},
        {0, 97, 190, -4, 100, 200, 0, "left 3, behind 10 and down 4"},
        {90, 110, 200, 0, 100, 200, 0, "right 0, in front 10 and up 0"},
        {90, 100, 210, 0, 100, 200, 0, "left 10, in front 0 and up 0"},
        {180, 100, 205, -1, 100, 200, 0, "right 0, behind 5 and down 1"},
        {180, 104, 200, 0, 100, 200, 0, "left 4, in front 0 and up 0"},
        // The player's point is rounded first: 100.5 is 100, 199.5 is 200.
        {0, 103, 215, 2, 100.5, 199.5, 0.5, "right 3, in front 15 and up 2"},
    };
    for (const Case& c : cases) {
        v::facing = c.facing;
        map::location l(c.lx, c.ly, c.lz, "spot");
        EXPECT_EQ(l.get_instructions(c.px, c.py, c.pz), c.route) << c.facing << " " << c.route;
    }
}

TEST_F(Locations, IdsAndIndex) {
    // Queued values become ids in spawn order, so the first and third locations share id 42.
    fake.random->push_int(42);
    fake.random->push_int(7);
    fake.random->push_int(42);
    map::spawn_location(1, 2, 3, "well");
    map::spawn_location(4, 5, 6, "gate");
    map::spawn_location(7, 8, 9, "tower");
    EXPECT_EQ(map::locations[0]->id, 42);
    EXPECT_EQ(map::locations[1]->name, "gate");
    EXPECT_EQ(map::get_locations_index(7), 1);
    EXPECT_EQ(map::get_locations_index(42), 0);  // shared id: the earlier one
    EXPECT_EQ(map::get_locations_index(5), -1);
    // Drawn uniformly from 0..100000000: many draws stay inside and reach both ends' neighbourhoods.
    int64_t low = INT64_MAX, high = INT64_MIN;
    // Each checked end band is about 1% of the range, so 2000 uniform draws all miss one with a
    // chance near 2 in a billion.
    for (int i = 0; i < 2000; ++i) {
        map::spawn_location(0, 0, 0, "any");
        low = std::min(low, map::locations.back()->id);
        high = std::max(high, map::locations.back()->id);
    }
    EXPECT_GE(low, 0);
    EXPECT_LT(low, 1000000);
    EXPECT_LE(high, 100000000);
    EXPECT_GT(high, 99000000);
}

TEST_F(Locations, ZoneNamesAndRoutesAreSpokenInThePlayersLanguage) {
    test_support::TempDir home;
    const auto file = home / "Dutch.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // translator is built from it. The route's key is the whole phrase, numbers included.
    std::ofstream(file) << "unnamed area=onbekend gebied\nyard=tuin\n"
                           "right 3, in front 15 and up 2=rechts 3, voor 15 en omhoog 2\n";
    // SetUp resets v::language but not v::t, so the test must put the translator back itself.
    const translator::translator saved = v::t;
    v::language = "Dutch";
    v::t = translator::translator("Dutch", file.string());
    map::spawn_zone(0, 10, 0, 10, 0, 5, "yard");
    v::x = 50, v::y = 5;
    map::zoneloop();
    v::x = 5;
    map::zoneloop();
    // The untranslated text is what the next pass compares.
    EXPECT_EQ(v::current_zone, "yard");
    map::location l(103, 215, 2, "spot");
    const std::string route = l.get_instructions(100, 200, 0);
    v::t = saved;
    v::language = "English";
    EXPECT_EQ(fake.speech->texts(), (std::vector<std::string>{"onbekend gebied", "tuin"}));
    EXPECT_EQ(route, "rechts 3, voor 15 en omhoog 2");
}

TEST_F(Locations, OcclusionStartsFromTheServersStandardFilter) {
    map::spawn_wall(5, 5, -5, 5, -5, 5, "brick");
    // The result is what remains of the standard filter: 15000 less 5000 for the one wall crossed.
    // An untouched 15000 comes back as 0, as the path at y 30 shows.
    EXPECT_EQ(map::calculate_walls(0, 0, 0, 20, 0, 0), 10000);
    EXPECT_EQ(map::calculate_walls(0, 3, 0, 20, 3, 0), 10000);
    EXPECT_EQ(map::calculate_walls(0, 30, 0, 20, 30, 0), 0);
    v::standart_filter = 10000;
    // Below 15000 the starting value is returned even with no wall in the way.
    EXPECT_EQ(map::calculate_walls(0, 30, 0, 20, 30, 0), 10000);
    EXPECT_EQ(map::calculate_walls(0, 0, 0, 20, 0, 0), 5000);
}

}  // namespace
