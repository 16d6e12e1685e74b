// Map objects: route text, turning, their own map text, one-shot and looping sounds, moves and
// removal with everything they made.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "state/v.h"
#include "support/fakes.h"
#include "world/map.h"
#include "world/recording_pool.h"

namespace {

using V = std::vector<std::string>;
using D = std::vector<double>;

// Exercises map objects directly, without the network. An object is a box with an id, a direction
// and its own map text; load_mapdata turns that text into platforms, walls, zones, sources and the
// like, placed relative to the box and tagged with the id. Moving or removing the object then acts
// on those tagged records and on its looping sounds. The tests read results from the global lists
// in map and from a recording sound pool, both emptied before each test.
class Objects : public ::testing::Test {
protected:
    void SetUp() override {
        map::load_map("");
        v::srclist = v::default_srclist();
        v::x = 0, v::y = 0, v::z = 0;
        v::lx = 0, v::ly = 0, v::lz = 0;
        v::facing = 0;
        v::listener_facing = 0;
        pool->take_events();
    }
    void TearDown() override {
        map::load_map("");
        v::facing = 0;
    }
    // Returns the newest object itself, not its slot in the list, so a later spawn does not
    // invalidate the reference. It must not be used once remove_object has taken the object out.
    map::object& spawn(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                       int64_t dir, int64_t id, const std::string& name = "crate") {
        map::spawn_object(minx, maxx, miny, maxy, minz, maxz, name, dir, id);
        return *map::objects.back();
    }
    test_support::FakePlatform fake;
    world_test::ScopedRecordingPool pool;
};

// Default stream formatting drops trailing zeros and keeps six significant digits, so 10.0 prints
// as 10 and 10.5 as 10.5.
std::string n(double d) {
    std::ostringstream s;
    s << d;
    return s.str();
}

template <class T>
std::string box(const T& e) {
    return n(e.minx) + " " + n(e.maxx) + " " + n(e.miny) + " " + n(e.maxy) + " " + n(e.minz) + " " + n(e.maxz);
}

// Lists records grouped by kind, not in the order of the text, so a wall's own floor appears ahead
// of the wall. The number after # is the owner's id, with 0 for a permanent record. Muffling zones
// are cut down to a count, the first box and the first and last names, because a single row makes
// 57 of them.
V made() {
    V out;
    for (auto& p : map::platforms) out.push_back("platform " + box(*p) + " " + p->tile + " #" + std::to_string(p->id));
    for (auto& p : map::sub_tiles) out.push_back("sub_tile " + box(*p) + " " + p->tile + " #" + std::to_string(p->id));
    for (auto& w : map::walls) out.push_back("wall " + box(*w) + " " + w->tile + " " + std::to_string(w->strength) + " #" + std::to_string(w->id));
    for (auto& z : map::zones) out.push_back("zone " + box(*z) + " [" + z->text + "] #" + std::to_string(z->id));
    for (auto& s : map::srcs) out.push_back("src " + box(*s) + " " + s->soundname + " " + std::to_string(s->volume) + " #" + std::to_string(s->id));
    for (auto& r : map::reverb_zones) out.push_back("rv " + box(*r) + " " + std::to_string(r->mix) + " " + std::to_string(r->reverb) + " #" + std::to_string(r->id));
    if (!map::demper_zones.empty())
        out.push_back("dz x" + std::to_string(map::demper_zones.size()) + " " + box(*map::demper_zones[0]) + " " +
                      map::demper_zones.front()->name + ".." + map::demper_zones.back()->name + " " +
                      std::to_string(map::demper_zones[0]->volume) + " #" + std::to_string(map::demper_zones[0]->id));
    return out;
}

TEST_F(Objects, RouteTextAtTheFourFacings) {
    auto& o = spawn(0, 10, 0, 10, 0, 4, 1, 1);
    // The route leads to the box's centre, (5, 5, 2). From (2.5, 8.4, 0) that is 3 towards +x and
    // 3 towards -y. Facing 90 looks along +x, so the x part becomes in front and the y part right;
    // each further quarter turn swaps them again.
    const std::pair<int, const char*> cases[] = {{0, "right 3, behind 3 and up 2"},
                                                 {90, "right 3, in front 3 and up 2"},
                                                 {180, "left 3, in front 3 and up 2"},
                                                 {270, "left 3, behind 3 and up 2"}};
    for (auto [facing, route] : cases) {
        v::facing = facing;
        EXPECT_EQ(o.get_instructions(2.5, 8.4, 0), route) << facing;
    }
    v::facing = 0;
    EXPECT_EQ(o.get_instructions(5, 5, 2), "right 0, in front 0 and up 0");
    // Odd sizes put the centre on halves, at (4.5, 4.5, 1.5). Half a unit sideways reads as 0,
    // while 3.5 below reads as down 4.
    auto& tall = spawn(0, 9, 0, 9, 0, 3, 1, 2);
    EXPECT_EQ(tall.get_instructions(4, 4, 5), "right 0, in front 0 and down 4");
}

TEST_F(Objects, RotateTurnsTheBoxAboutTheObjectsCentre) {
    auto& o = spawn(5, 15, 5, 15, 0, 1, 1, 1);
    // Positive angles turn counterclockwise about (10, 10), and the result is minx, maxx, miny,
    // maxy. At 90 the offsets x 2..4, y 0..1 become x -1..0, y 2..4. At 45 only the low and high
    // corners are turned: (2, 0) goes to (1.414, 1.414) and (4, 1) to (2.121, 3.536). The answer
    // is therefore not the bounding box of all four corners.
    const std::pair<double, D> cases[] = {{0, {12, 14, 10, 11}},
                                          {90, {9, 10, 12, 14}},
                                          {180, {6, 8, 9, 10}},
                                          {270, {10, 11, 6, 8}},
                                          {45, {11.414, 12.121, 11.414, 13.536}}};
    for (auto& [angle, want] : cases) {
        const auto got = o.rotate(angle, 12, 14, 10, 11);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << angle << " edge " << i;
    }
}

TEST_F(Objects, ObjectMapTextRowsOnOneObject) {
    struct Case {
        std::string text;
        V made;
        // True when the row must throw map_text_error; made then lists what the rows before it had
        // already built.
        bool stops = false;
    };
    // Numbers are offsets from the object's matching edge: 2 -2 on 10..20 gives 12..18. A percent
    // sign measures from the opposite edge instead, so %2 as maximum gives 10..12 and %-2 as
    // minimum gives 18..20. A wall row with an extra last word accepts fractions and strips the
    // permanent suffix; without it both are refused or kept as text. The extra word's value is not
    // used: strength stays 5000. Short or unknown rows are skipped, but a bad number throws,
    // including the empty word left by a double space.
    const std::vector<Case> cases = {
        {"platform 0 0 0 0 0 0 wood", {"platform 10 20 30 40 0 5 wood #7"}},
        {"platform 2 -2 0 0 1 0 wood", {"platform 12 18 30 40 1 5 wood #7"}},
        {"platform 0 %2 0 0 0 0 wood", {"platform 10 12 30 40 0 5 wood #7"}},
        {"platform %-2 0 0 0 0 0 wood", {"platform 18 20 30 40 0 5 wood #7"}},
        {"platform -2% 0 0 0 0 0 wood", {"platform 18 20 30 40 0 5 wood #7"}},
        {"platform 0 0 0 0 %0 0 roof", {"platform 10 20 30 40 5 5 roof #7"}},
        {"platform 0 0 0 0 0 0 woodpermanent", {"platform 10 20 30 40 0 5 wood #0"}},
        {"flex_platform 0 0 0 0 0 0 woodpermanent", {"platform 10 20 30 40 0 5 woodpermanent #7"}},
        {"sub_tile 0 0 0 0 0 0 rug", {"sub_tile 10 20 30 40 0 5 rug #7"}},
        {"wall 0 0 0 0 0 0 brick", {"platform 10 20 30 40 0 5 wall #7", "wall 10 20 30 40 0 5 brick 5000 #7"}},
        {"wall 0.5 0 0 0 0 0 brick 900", {"platform 10.5 20 30 40 0 5 wall #7", "wall 10.5 20 30 40 0 5 brick 5000 #7"}},
        {"wall 0.5 0 0 0 0 0 brick", {}, true},
        {"wall nan 0 0 0 0 0 brick 900", {}, true},
        {"wall 0 0 0 0 0 0 brickpermanent", {"platform 10 20 30 40 0 5 wall #7", "wall 10 20 30 40 0 5 brickpermanent 5000 #7"}},
        {"wall 0 0 0 0 0 0 brickpermanent 1", {"platform 10 20 30 40 0 5 wall #0", "wall 10 20 30 40 0 5 brick 5000 #0"}},
        {"flex_wall 0 0 0 0 0 0 glass", {"platform 10 20 30 40 0 5 wall #7", "wall 10 20 30 40 0 5 glass 5000 #7"}},
        {"rv 0 0 0 0 0 0 -20", {}},
        {"rv 0 0 0 0 0 0 -20 500", {"rv 10 20 30 40 0 5 -20 500 #7"}},
        {"src 0 0 0 0 0 0 birds1.ogg 10", {"src 10 20 30 40 0 5 birds1.ogg -5 #7"}},
        {"zone 0 0 0 0 0 0 Main hall", {"zone 10 20 30 40 0 5 [Main hall] #7"}},
        {"zone 0 0 0 0 0 0 permanent Main hall", {"zone 10 20 30 40 0 5 [ Main hall] #0"}},
        {"flex_zone 0 0 0 0 0 0 Deck", {"zone 10 20 30 40 0 5 [Deck] #7"}},
        {"mute_sounds 0 0 0 0 0 0 30", {"dz x57 10 20 30 40 0 5 abandoned_place2.ogg..largepipe.ogg 30 #7"}},
        {"platform 0 0 0 0 0 0", {}},
        {"staircase 0 0 0 0 0 0 wood wall 1", {}},
        {"music calm", {}},
        {"platform 0  0 0 0 0 0 wood", {}, true},
        {"platform % 0 0 0 0 0 wood", {}, true},
        {"platform 0 0 0 0 0 0 a\nplatform x 0 0 0 0 0 b\nplatform 0 0 0 0 0 0 c", {"platform 10 20 30 40 0 5 a #7"}, true},
        {"", {}},
        {"\n", {}},
    };
    for (const Case& c : cases) {
        // Each case reuses id 7, so the records of the previous one must go first.
        map::load_map("");
        auto& o = spawn(10, 20, 30, 40, 0, 5, 1, 7);
        o.mapdata = c.text;
        if (c.stops) EXPECT_THROW(o.load_mapdata(), map::map_text_error) << c.text;
        else EXPECT_NO_THROW(o.load_mapdata()) << c.text;
        // Checked after a throw as well: rows before the bad one stay and rows after it are not
        // built.
        EXPECT_EQ(made(), c.made) << c.text;
    }
}

TEST_F(Objects, FlexRowsTurnWithTheObjectsDirection) {
    auto& o = spawn(0, 10, 0, 20, 0, 1, 2, 3);
    // The row is a strip at x 0..2 along the full y 0..20. Direction 1 leaves flex rows unturned
    // and direction 2 turns them 90 degrees about the centre (5, 10), so the strip ends up at x
    // -5..15, y 5..7.
    o.mapdata = "flex_platform 0 %2 0 0 0 0 wood";
    o.load_mapdata();
    ASSERT_EQ(map::platforms.size(), 1u);
    const auto& p = *map::platforms[0];
    EXPECT_NEAR(p.minx, -5, 1e-9);
    EXPECT_NEAR(p.maxx, 15, 1e-9);
    EXPECT_NEAR(p.miny, 5, 1e-9);
    EXPECT_NEAR(p.maxy, 7, 1e-9);
    // A direction far beyond a whole number's range turns in floating point.
    auto& far = spawn(0, 10, 0, 20, 0, 1, INT64_MAX, 4);
    far.mapdata = "flex_platform 0 0 0 0 0 0 wood";
    // Only the absence of an exception is checked, as the angle itself has no useful precision at
    // this size.
    EXPECT_NO_THROW(far.load_mapdata());
}

TEST_F(Objects, ObjectMapTextStaysWithinTheBudget) {
    // Both budgets are globals that SetUp does not reset, so the test puts each back by hand. A
    // 600 by 600 floor needs more grid entries than 1000 and is refused whole.
    map::grid_entry_budget = 1000;
    auto& o = spawn(0, 600, 0, 600, 0, 1, 1, 3);
    o.mapdata = "platform 0 0 0 0 0 0 wood";
    EXPECT_THROW(o.load_mapdata(), map::map_text_error);
    EXPECT_TRUE(map::platforms.empty());
    map::grid_entry_budget = 4'000'000;

    // The same for the memory budget: the lines before the one past it stay.
    const std::string two = "platform 0 0 0 0 0 0 wood\nsub_tile 0 0 0 0 0 0 rug";
    auto& small = spawn(0, 10, 0, 10, 0, 1, 1, 4);
    const size_t before = map::memory_in_use();
    small.mapdata = two;
    small.load_mapdata();
    // Measures what the two rows cost, so the limit below does not depend on record sizes.
    const size_t both = map::memory_in_use() - before;
    EXPECT_GT(both, 0u);
    // Leaves room for the same two rows and 8 bytes more. The second object's first two rows fit,
    // and its third is the one that goes over.
    map::memory_budget = map::memory_in_use() + both + 8;
    auto& again = spawn(0, 10, 0, 10, 0, 1, 1, 5);
    again.mapdata = two + "\nsub_tile 0 0 0 0 0 0 rug";
    EXPECT_THROW(again.load_mapdata(), map::map_text_error);
    EXPECT_EQ(map::platforms.size(), 2u);
    EXPECT_EQ(map::sub_tiles.size(), 2u);
    EXPECT_LE(map::memory_in_use(), map::memory_budget);
    map::memory_budget = size_t(256) << 20;
}

TEST_F(Objects, LoopingSoundsFillTheBoxAndEndByName) {
    map::load_map("rv 0 10 0 10 0 5 -12 700");
    pool->take_events();
    // The player's point differs from the listener's, which SetUp put at 0, so the check below
    // shows that looping sounds start from the player's.
    v::x = 1, v::y = 2, v::z = 3;
    v::facing = 90;
    auto& o = spawn(4, 8, 4, 10, 0, 2, 1, 9);
    o.add_sound("hum.ogg", 150);
    o.add_sound("hum.ogg", 100);
    o.add_sound("fan.ogg", 100);
    ASSERT_EQ(o.sounds.size(), 3u);
    const auto& item = *pool->items[0];
    EXPECT_EQ(item.filename, "sounds\\hum.ogg");
    EXPECT_EQ((D{item.lx, item.ly, item.lz}), (D{1, 2, 3}));
    // The sound sits at the box's low corner, and the ranges stretch it over the box's size: 4 by
    // 6 by 2.
    EXPECT_EQ((D{item.sx, item.sy, item.sz}), (D{4, 4, 0}));
    EXPECT_TRUE(item.options.looping);
    EXPECT_FALSE(item.options.persistent);
    EXPECT_EQ(item.options.pitch, 150);
    // The pool's decrease is 0 only while the sound starts; afterwards the pool is back at 4.
    EXPECT_EQ(item.behind_pitch_decrease, 0);
    EXPECT_EQ(item.ranges, (D{0, 4, 0, 6, 0, 2}));
    // Starting a loop moves it once to its own place, to apply the player's facing of 90.
    EXPECT_EQ(item.moves, (std::vector<D>{{4, 4, 0, 90}}));
    EXPECT_EQ((D{item.reverb, item.mix}), (D{700, -12}));
    EXPECT_EQ(pool->behind_pitch_decrease, 4);

    // A sound the pool cannot start adds nothing and sets the decrease back.
    pool->fail_next = true;
    EXPECT_NO_THROW(o.add_sound("missing.ogg", 100));
    EXPECT_EQ(o.sounds.size(), 3u);
    EXPECT_EQ(pool->behind_pitch_decrease, 4);

    pool->take_events();
    // Removal takes out each sound of that name, so both hums go. The comparison is
    // case-sensitive, as HUM.ogg shows.
    o.remove_sound("hum.ogg");
    EXPECT_EQ(pool->take_events(), (V{"destroy sounds\\hum.ogg", "destroy sounds\\hum.ogg"}));
    ASSERT_EQ(o.sounds.size(), 1u);
    EXPECT_EQ(o.sounds[0]->name(), "sounds\\fan.ogg");
    o.remove_sound("HUM.ogg");
    EXPECT_EQ(o.sounds.size(), 1u);
}

TEST_F(Objects, OneShotSoundIsMuffledByOthersWallsWithin40Units) {
    map::load_map("wall 5 5 -10 10 0 5 brick 3000\nrv 0 100 0 100 -5 5 -10 900");
    auto& o = spawn(10, 12, 0, 2, 0, 1, 1, 4);
    // The offset -1 puts the wall's near side at x 9, so the line from the player crosses it as
    // well as the static wall at x 5.
    o.mapdata = "wall -1 %1 0 0 0 0 own";  // its own wall, between it and the player
    o.load_mapdata();
    v::x = 0, v::y = 0, v::z = 0;
    v::lx = 1, v::ly = 1, v::lz = 1;
    v::listener_facing = 90;
    o.play_sound("bang.ogg");
    ASSERT_EQ(pool->items.size(), 1u);
    auto item = pool->items[0];
    EXPECT_EQ(item->filename, "sounds\\bang.ogg");
    EXPECT_EQ((D{item->lx, item->ly, item->lz}), (D{1, 1, 1})) << "heard from the listener";
    EXPECT_EQ((D{item->sx, item->sy, item->sz}), (D{10, 0, 0}));
    // 15000 less the static wall's 3000. Counting the object's own wall would take off another
    // 5000.
    EXPECT_EQ(item->filter, 12000) << "the static wall counts, the object's own does not";
    EXPECT_EQ((D{item->reverb, item->mix}), (D{900, -10}));
    EXPECT_FALSE(item->options.persistent);
    EXPECT_FALSE(item->options.looping);
    EXPECT_EQ(item->ranges, (D{0, 2, 0, 2, 0, 1}));
    EXPECT_EQ(pool->filter, 0);
    EXPECT_EQ(v::listener_facing, -1);
    EXPECT_TRUE(o.sounds.empty());

    // Exactly 40 units away still muffled; farther keeps the filter the pool holds.
    v::x = 10, v::y = 40;
    pool->filters.clear();
    o.play_sound("bang.ogg");
    // Within range the filter is set once for the sound and once more to put it back; out of range
    // only the final 0 is written.
    EXPECT_EQ(pool->filters.size(), 2u);
    // Distance runs from the player to the box's low corner at (10, 0, 0). Measured to the nearest
    // edge, at y 2, this would still be only 38.5 and would be muffled.
    v::y = 40.5;
    pool->filters.clear();
    o.play_sound("bang.ogg");
    EXPECT_EQ(pool->filters, D{0});

    // A sound the pool cannot start: nothing dereferenced, the filter still goes back.
    v::x = 0, v::y = 0;
    v::listener_facing = 0;
    pool->fail_next = true;
    EXPECT_NO_THROW(o.play_sound("missing.ogg"));
    EXPECT_EQ(pool->filter, 0);
    EXPECT_EQ(v::listener_facing, -1);
}

TEST_F(Objects, RemovalByOwnerIdWithDestroySounds) {
    map::load_map("platform 0 600 0 600 0 0 grass\nwall 50 60 50 50 0 5 brick\nsrc 0 5 0 5 0 1 sea.ogg");
    auto& a = spawn(10, 20, 10, 20, 0, 5, 1, 7);
    // One row of each kind that can belong to an object, plus a permanent floor. That floor gets
    // id 0, so removing id 7 passes it by.
    a.mapdata =
        "platform 0 0 0 0 0 0 wood\nwall 0 0 0 0 0 0 brick\nzone 0 0 0 0 0 0 Hut\nrv 0 0 0 0 0 0 -9 300\n"
        "mute_sounds 0 0 0 0 0 0 10\nsrc 0 0 0 0 0 0 radio.ogg.ogg\nsub_tile 0 0 0 0 0 0 rug\n"
        "platform 0 0 0 0 0 0 stonepermanent";
    a.load_mapdata();
    a.add_sound("hum.ogg", 100);
    spawn(30, 31, 30, 31, 0, 1, 1, 8).add_sound("tick.ogg", 100);
    // A second object with id 7, to show that removal takes out each object sharing the id and not
    // just the first.
    spawn(40, 41, 40, 41, 0, 1, 1, 7).add_sound("buzz.ogg", 100);
    const auto radio = pool->named("sounds\\radio.ogg.ogg");
    ASSERT_EQ(radio.size(), 1u);
    pool->take_events();

    EXPECT_EQ(map::get_objects_index(7), 0);
    EXPECT_EQ(map::get_objects_index(8), 1);
    map::remove_object(7);
    // Each source plays its destroy sound before it is stopped. The name is built by dropping
    // every .ogg and adding destroy.ogg, so radio.ogg.ogg gives radiodestroy.ogg. The objects'
    // looping sounds end after that.
    EXPECT_EQ(pool->take_events(), (V{"play sounds\\radiodestroy.ogg", "destroy sounds\\radio.ogg.ogg",
                                      "destroy sounds\\hum.ogg", "destroy sounds\\buzz.ogg"}));
    const auto destroy = pool->named("sounds\\radiodestroy.ogg");
    ASSERT_EQ(destroy.size(), 1u);
    // The destroy sound takes over the source's own box: low corner (10, 10, 0) and size 10 by 10
    // by 5.
    EXPECT_EQ((D{destroy[0]->sx, destroy[0]->sy, destroy[0]->sz}), (D{10, 10, 0}));
    EXPECT_EQ(destroy[0]->ranges, (D{0, 10, 0, 10, 0, 5}));
    EXPECT_FALSE(destroy[0]->options.looping);
    ASSERT_EQ(map::objects.size(), 1u);
    EXPECT_EQ(map::objects[0]->id, 8);
    EXPECT_EQ(map::get_objects_index(7), -1);
    EXPECT_EQ(map::get_objects_index(8), 0);
    // The static map, the permanent floor and the object's rug stay; the rest of id 7 is gone.
    V left;
    for (auto& p : map::platforms) left.push_back(p->tile);
    // The entry named wall is the floor laid by the static wall, which has no owner among the
    // objects.
    EXPECT_EQ(left, (V{"grass", "wall", "stone"}));
    EXPECT_EQ(map::walls.size(), 1u);
    EXPECT_TRUE(map::zones.empty());
    EXPECT_TRUE(map::reverb_zones.empty());
    EXPECT_TRUE(map::demper_zones.empty());
    EXPECT_EQ(map::srcs.size(), 1u);
    EXPECT_EQ(map::sub_tiles.size(), 1u);
    EXPECT_EQ(map::get_platform(15, 15, 0), "stone");
    EXPECT_EQ(map::get_zone(15, 15, 1), "unnamed area");

    // An unknown id changes nothing and plays nothing.
    const size_t entries = map::grid_entries_in_use();
    map::remove_object(99);
    EXPECT_EQ(map::grid_entries_in_use(), entries);
    EXPECT_TRUE(pool->take_events().empty());
    EXPECT_EQ(map::objects.size(), 1u);
}

TEST_F(Objects, AFailingRemovalStepStillFinishesEveryStep) {
    auto& o = spawn(10, 20, 10, 20, 0, 5, 1, 7);
    o.mapdata = "src 0 0 0 0 0 0 a.ogg\nsrc 0 0 0 0 0 0 b.ogg\nplatform 0 0 0 0 0 0 wood";
    o.load_mapdata();
    o.add_sound("hum.ogg", 100);
    pool->take_events();
    pool->throw_next = true;  // the first destroy sound fails
    // The error still reaches the caller, but only after the other steps have run.
    EXPECT_THROW(map::remove_object(7), std::runtime_error);
    // There is no play event for a's destroy sound, since that call threw. Source a is stopped all
    // the same, and b gets its full sequence.
    EXPECT_EQ(pool->take_events(), (V{"destroy sounds\\a.ogg", "play sounds\\bdestroy.ogg",
                                      "destroy sounds\\b.ogg", "destroy sounds\\hum.ogg"}));
    EXPECT_TRUE(map::objects.empty());
    EXPECT_TRUE(map::srcs.empty());
    EXPECT_TRUE(map::platforms.empty());
    EXPECT_EQ(map::grid_entries_in_use(), 0u);
}

TEST_F(Objects, AThousandMovesKeepEveryGridsEntriesAndTakeTheRecordsAlong) {
    map::load_map("platform 0 600 0 600 0 0 grass\nwall 100 110 100 100 0 5 brick\nzone 0 50 0 50 0 5 Yard");
    auto& o = spawn(200.5, 210.5, 200, 205, 0, 3, 1, 5);
    // %0 as the low z puts the deck at the top, z 3..3, and -1 lowers the hull's top to 2.
    o.mapdata = "platform 0 0 0 0 %0 0 deck\nwall 0 0 0 0 0 -1 hull\nzone 0 0 0 0 0 0 Boat\n"
                "rv 0 0 0 0 0 0 -10 400\nsrc 0 0 0 0 0 0 engine.ogg\nmute_sounds 0 0 0 0 0 0 5\n"
                "sub_tile 0 0 0 0 0 0 rug\nplatform 0 0 0 0 0 0 pierpermanent";
    o.load_mapdata();
    o.add_sound("hum.ogg", 100);
    auto entries = [] {
        return std::vector<size_t>{map::platforms_x.entries(), map::walls_x.entries(), map::zones_x.entries(),
                                   map::reverb_zones_x.entries(), map::srcs_x.entries(), map::demper_zones_x.entries()};
    };
    const auto before = entries();
    // In each round the steps at 90 and 270 cancel. What remains is one unit of y from the step at
    // 0 and about 0.707 in both x and y from the one at 45.
    for (int i = 0; i < 250; ++i) {
        o.move(90);
        o.move(0);
        o.move(270);
        o.move(45);
    }
    // A move that added new grid entries without dropping the old ones would show up here as a
    // growing total.
    EXPECT_EQ(entries(), before);
    // 250 steps of 45 degrees: about 176.8 units east and north.
    const double d = 250 * std::sqrt(0.5);
    EXPECT_NEAR(o.minx, 200.5 + d, 1e-6);
    EXPECT_NEAR(o.miny, 200 + 250 + d, 1e-6);
    // Index 2 because the grass and the static wall's own floor come first.
    EXPECT_NEAR(map::platforms[2]->minx, o.minx, 1e-9) << "the deck moved with it";
    // The deck floor stands at its new cell only; the old place is grass again.
    const double nx = std::round(o.minx + 5), ny = std::round(o.miny + 2);
    EXPECT_EQ(map::get_platform(nx, ny, 3), "deck");
    EXPECT_EQ(map::get_platform(205, 202, 3), "pier") << "the permanent floor stayed";
    size_t cells_with_deck = 0;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j)
            for (auto& e : map::platforms_x.at(i, j))
                if (e.element->tile == "deck") ++cells_with_deck;
    // A record is entered in each cell its box touches. Equality means no stale entry is left
    // along the path and none is missing at the end.
    EXPECT_EQ(cells_with_deck, map::cell_count(o.minx, o.maxx, o.miny, o.maxy));
    EXPECT_EQ(map::get_wall(nx, ny, 1), "hull");
    EXPECT_EQ(map::get_zone(nx, ny, 1), "Boat");
    // The lookup returns reverb first and mix second, the reverse of the order in the row.
    EXPECT_EQ(map::get_reverb_zone(nx, ny, 1), (std::pair<int64_t, int64_t>{400, -10}));
    // Muffling zones and sub-tiles stay where the text made them.
    EXPECT_EQ(map::demper_zones[0]->minx, 200.5);
    EXPECT_EQ(map::sub_tiles[0]->minx, 200.5);
    // The looping sounds followed, each step, for the player's facing.
    const auto hum = pool->named("sounds\\hum.ogg")[0];
    // One placing when the loop started plus one for each of the 1000 moves. The source made from
    // map text has no such first placing, hence 1000 below.
    EXPECT_EQ(hum->moves.size(), 1001u);
    EXPECT_NEAR(hum->moves.back()[0], o.minx, 1e-9);
    const auto engine = pool->named("sounds\\engine.ogg")[0];
    EXPECT_EQ(engine->moves.size(), 1000u);
    EXPECT_NEAR(engine->moves.back()[1], o.miny, 1e-9);
    // The static map's records did not move.
    EXPECT_EQ(map::walls[0]->minx, 100);
    EXPECT_EQ(map::get_zone(10, 10, 1), "Yard");
}

}  // namespace

namespace {

TEST_F(Objects, RecordsTakenOutElsewhereAreNotMovedOrRemovedAgain) {
    auto& o = spawn(10, 20, 10, 20, 0, 5, 1, 7);
    o.mapdata = "platform 0 0 0 0 0 0 a\nplatform 0 0 0 0 0 0 b\nwall 0 0 0 0 0 0 c\nsrc 0 0 0 0 0 0 d.ogg";
    o.load_mapdata();
    // Takes records away behind the object's back. Its later move and removal must then skip them
    // and still handle the rest of id 7.
    ASSERT_TRUE(map::remove_platform(map::platforms[0].get()));
    ASSERT_TRUE(map::remove_src(map::srcs[0].get()));
    map::remove_owned_geometry(99);  // another owner: nothing of 7 goes
    o.move(90);
    V tiles;
    for (auto& p : map::platforms) tiles.push_back(p->tile + " " + n(p->minx));
    // The wall row's floor moved along with the wall, so both remaining platforms went from 10 to
    // 11.
    EXPECT_EQ(tiles, (V{"b 11", "wall 11"}));
    EXPECT_EQ(map::walls[0]->minx, 11);
    map::remove_object(7);
    EXPECT_TRUE(map::platforms.empty());
    EXPECT_TRUE(map::walls.empty());
    EXPECT_EQ(map::grid_entries_in_use(), 0u);
    // The owner entry has to go with the object, so that a new object with the same id starts with
    // no records from the old one.
    EXPECT_EQ(map::owners.count(7), 0u);
    // Records of the id spawned after the object went belong to a new object of that id.
    auto& again = spawn(0, 1, 0, 1, 0, 1, 1, 7);
    again.mapdata = "platform 0 0 0 0 0 0 e";
    again.load_mapdata();
    again.move(0);
    // Heading 0 is one unit of +y, so the new object's floor goes from 0 to 1.
    EXPECT_EQ(map::platforms[0]->miny, 1);
}

}  // namespace
