// Walls and occlusion, zones, staircases and reverb zones.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "world/geometry.h"

namespace {

class Geometry : public ::testing::Test {
protected:
    void SetUp() override { map::clear_geometry(); }
    void TearDown() override { map::clear_geometry(); }
};

TEST_F(Geometry, WallLaysItsPlatformFirstAndIsFound) {
    map::spawn_wall(10, 12, 0, 20, 0, 5, "brick", 4, 3000);
    ASSERT_EQ(map::walls.size(), 1u);
    ASSERT_EQ(map::platforms.size(), 1u);
    EXPECT_EQ(map::platforms[0]->tile, "wall");
    EXPECT_EQ(map::platforms[0]->id, 4);
    EXPECT_EQ(map::walls[0]->strength, 3000);
    EXPECT_EQ(map::get_wall(11, 5, 2), "brick");
    EXPECT_EQ(map::get_walls_index(11, 5, 2), 0);
    EXPECT_EQ(map::get_wall(13, 5, 2), "");
    EXPECT_EQ(map::get_walls_index(13, 5, 2), -1);

    // A door: a later platform over part of the wall.
    map::spawn_platform(10, 12, 8, 10, 0, 2, "door");
    EXPECT_EQ(map::get_wall(11, 9, 1), "");
    EXPECT_EQ(map::get_walls_index(11, 9, 1), -1);
    EXPECT_EQ(map::get_wall(11, 9, 3), "brick");

    // A "wall" platform without a wall record.
    map::spawn_platform(50, 52, 0, 2, 0, 0, "wall");
    EXPECT_EQ(map::get_platform(51, 1, 0), "wall");
    EXPECT_EQ(map::get_wall(51, 1, 0), "");

    // Overlapping walls: the one entered last answers.
    map::spawn_wall(10, 12, 0, 3, 0, 5, "glass");
    EXPECT_EQ(map::get_wall(11, 2, 0), "glass");
    EXPECT_EQ(map::get_walls_index(11, 2, 0), 1);
}

// A wall of thickness 1 across x = at, over all y and z of the test paths.
void thin_wall(double at, const std::string& tile = "brick", int64_t id = 0,
               int64_t strength = 5000) {
    map::spawn_wall(at, at, -50, 50, -5, 5, tile, id, strength);
}

TEST_F(Geometry, OcclusionCases) {
    struct Case {
        const char* what;
        std::vector<double> walls;  // x positions of thin walls of strength 5000
        double x1, x2;
        int64_t standard;
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {"same point", {}, 0, 0, 15000, 0},
        {"same rounded point", {}, 0.4, -0.5, 15000, 0},
        {"no wall", {}, 0, 20, 15000, 0},
        {"one wall", {5}, 0, 20, 15000, 10000},
        {"two walls", {5, 8}, 0, 20, 15000, 5000},
        {"three walls reach the floor", {5, 8, 11}, 0, 20, 15000, 1200},
        {"four walls still the floor", {5, 8, 11, 14}, 0, 20, 15000, 1200},
        {"point 2 inside the wall is tested", {20}, 0, 20, 15000, 10000},
        {"point 1 inside the wall is not", {0}, 0, 20, 15000, 0},
        {"either direction", {5}, 20, 0, 15000, 10000},
        {"server standard, no wall", {}, 0, 20, 10000, 10000},
        {"server standard, one wall", {5}, 0, 20, 10000, 5000},
        {"other standard, equal points", {}, 3, 3, 10000, 10000},
        {"low standard walks to the floor", {}, 0, 1, 1000, 1200},
        {"low standard, no walk", {}, 1, 1, 1000, 1000},
    };
    for (const Case& c : cases) {
        map::clear_geometry();
        for (double x : c.walls) thin_wall(x);
        EXPECT_EQ(map::calculate_walls_from(c.standard, c.x1, 0, 0, c.x2, 0, 0), c.expected)
            << c.what;
    }
}

TEST_F(Geometry, OcclusionCountsEveryStepInsideAWall) {
    map::spawn_wall(5, 7, -5, 5, -5, 5, "thick", 0, 2000);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 20, 0, 0), 9000);
}

TEST_F(Geometry, OcclusionForbidIdAndDoors) {
    thin_wall(5, "own", 9);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 20, 0, 0, 9), 0);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 20, 0, 0, 8), 10000);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 20, 0, 0), 10000);

    // Another wall under the forbidden one: the point still subtracts nothing.
    map::clear_geometry();
    thin_wall(5, "other", 1);
    thin_wall(5, "own", 9);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 20, 0, 0, 9), 0);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 20, 0, 0, 1), 10000);

    // A door in the wall lets the path through; beside it the wall muffles.
    map::clear_geometry();
    thin_wall(5);
    map::spawn_platform(5, 5, -1, 1, -5, 5, "door");
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 20, 0, 0), 0);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 3, 0, 20, 3, 0), 10000);

    // A "wall" platform with no wall record subtracts nothing.
    map::clear_geometry();
    map::spawn_platform(5, 5, -5, 5, -5, 5, "wall");
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 20, 0, 0), 0);
}

TEST_F(Geometry, OcclusionPathVisitsTheDiagonalThenStraight) {
    // Single-point walls with distinct strengths: the sum tells which points were tested.
    const int64_t standard = 1'000'000;
    struct P {
        double x, y;
        int64_t s;
    };
    const std::vector<P> points = {{1, 1, 1}, {2, 2, 10}, {3, 2, 100}, {4, 2, 1000},
                                   {1, 0, 10000}, {2, 1, 100000}, {0, 0, 200000}};
    for (auto p : points) map::spawn_wall(p.x, p.x, p.y, p.y, 0, 0, "w", 0, p.s);
    EXPECT_EQ(map::calculate_walls_from(standard, 0, 0, 0, 4, 2, 0), standard - 1111);
    // Rounded ends: (0.5, 0.4) is (0, 0) and (3.5, 2.5) is (4, 2).
    EXPECT_EQ(map::calculate_walls_from(standard, 0.5, 0.4, 0, 3.5, 2.5, 0), standard - 1111);
    // z moves in the same pass as x and y.
    map::spawn_wall(1, 1, 0, 0, 1, 1, "up", 0, 7);
    EXPECT_EQ(map::calculate_walls_from(standard, 0, 0, 0, 1, 0, 1), standard - 7);
}

TEST_F(Geometry, OcclusionOfNonFiniteOrHugeValuesEnds) {
    thin_wall(5);
    EXPECT_EQ(map::calculate_walls_from(15000, std::nan(""), 0, 0, 20, 0, 0), 0);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, HUGE_VAL, 0, 0), 0);
    map::spawn_wall(30, 30, -5, 5, -5, 5, "soft", 0, -9'000'000'000'000'000'000);
    map::spawn_wall(31, 31, -5, 5, -5, 5, "soft", 0, -9'000'000'000'000'000'000);
    EXPECT_EQ(map::calculate_walls_from(15000, 29, 0, 0, 32, 0, 0),
              std::numeric_limits<int64_t>::max());
}

// Occlusion by asking every platform and every wall at every step of the path, in spawn
// order (nothing here moves).
int64_t walk_every_step(int64_t standard, std::array<double, 3> a, std::array<double, 3> b,
                        int64_t forbid) {
    int64_t result = standard;
    auto toward = [](double c, double t) { return c < t ? c + 1 : c > t ? c - 1 : c; };
    while (a != b) {
        for (int c = 0; c < 3; ++c) a[c] = toward(a[c], b[c]);
        const map::platform* p = nullptr;
        for (auto& e : map::platforms)
            if (map::holds(*e, a[0], a[1], a[2])) p = e.get();
        if (p && p->tile == "wall") {
            const map::wall* w = nullptr;
            for (auto& e : map::walls)
                if (map::holds(*e, a[0], a[1], a[2])) w = e.get();
            if (w && w->id != forbid) result -= w->strength;
        }
        if (result <= 1200) return 1200;
    }
    return result == standard && standard == 15000 ? 0 : result;
}

TEST_F(Geometry, LongPathsEqualAWalkOfEveryStep) {
    map::spawn_wall(5, 5, -50, 50, -5, 5, "a", 0, 7);
    map::spawn_wall(-2500, -2490, -900, 900, -70, 70, "b", 1, 11);
    map::spawn_wall(3000, 3000, -3000, 3000, -100, 100, "c", 2, 13);
    map::spawn_platform(3000, 3000, 0, 10, -100, 100, "door");
    map::spawn_wall(4000, 4100, 2000, 2600, -60, -40, "d", 0, 17);
    map::spawn_wall(-800, 900, 1200, 1200, -100, 100, "e", 3, 19);
    const std::vector<std::pair<std::array<double, 3>, std::array<double, 3>>> paths = {
        {{-3000, -1000, 40}, {5000, 2500, -60}},
        {{5000, 2500, -60}, {-3000, -1000, 40}},
        {{-2600, 0, 0}, {3500, 5, 0}},
        {{4050, 2300, -50}, {-4000, -2000, 90}},
        {{0, 0, 0}, {10000, 0, 0}},
        {{3000, 500, -5000}, {3000, 500, 5000}},
        {{-4000.4, 1500.5, 2.5}, {3999.5, -3000.2, -1.5}},
        {{100, -3000, 0}, {-100, 4000, 10}},
    };
    for (const auto& [a, b] : paths)
        for (int64_t forbid : {-1, 0, 1, 2, 3})
            for (int64_t standard : {int64_t{15000}, int64_t{1'000'000}})
                EXPECT_EQ(map::calculate_walls_from(standard, a[0], a[1], a[2], b[0], b[1], b[2],
                                                    forbid),
                          walk_every_step(standard, {std::nearbyint(a[0]), std::nearbyint(a[1]),
                                                     std::nearbyint(a[2])},
                                          {std::nearbyint(b[0]), std::nearbyint(b[1]),
                                           std::nearbyint(b[2])},
                                          forbid))
                    << a[0] << "," << a[1] << "," << a[2] << " -> " << b[0] << "," << b[1] << ","
                    << b[2] << " forbid " << forbid << " standard " << standard;
}

TEST_F(Geometry, OcclusionFollowsWallsThatGoMoveOrChangeHeight) {
    auto across = [](double x, double z = 0) { return map::calculate_walls_from(15000, x - 5, 0, z, x + 15, 0, z); };
    map::spawn_wall(5, 5, -5, 5, -5, 5, "a", 1, 5000);
    EXPECT_EQ(across(0), 10000);
    map::remove_wall(map::walls[0].get());
    EXPECT_EQ(across(0), 0);
    map::spawn_wall(305, 305, -5, 5, -5, 5, "b", 2, 5000);
    EXPECT_EQ(across(300), 10000);
    EXPECT_EQ(across(0), 0);
    // Moved as an object moves it: new bounds, entered again.
    map::wall* w = map::walls[0].get();
    map::platform* floor = map::platforms.back().get();  // its "wall" floor
    w->minx += 200, w->maxx += 200, floor->minx += 200, floor->maxx += 200;
    map::walls_x.enter(w);
    map::platforms_x.enter(floor);
    EXPECT_EQ(across(500), 10000);
    EXPECT_EQ(across(300), 0);
    // Raised in place.
    w->minz += 50, w->maxz += 50, floor->minz += 50, floor->maxz += 50;
    EXPECT_EQ(across(500), 0);
    EXPECT_EQ(across(500, 50), 10000);
    // Straight up through it from far below to far above: eleven steps inside, and an end.
    EXPECT_EQ(map::calculate_walls_from(15000, 505, 0, -1e17, 505, 0, 1e17), 1200);
    EXPECT_EQ(map::calculate_walls_from(15000, 505, 30, -1e17, 505, 30, 1e17), 0);
    map::remove_owned_geometry(2);
    EXPECT_EQ(across(500, 50), 0);
    map::spawn_wall(-20, -20, -5, 5, -5, 5, "c", 3, 5000);
    EXPECT_EQ(across(-20), 10000);
    map::clear_geometry();
    EXPECT_EQ(across(-20), 0);
    map::spawn_wall(650, 650, -5, 5, -5, 5, "d", 4, 5000);
    EXPECT_EQ(across(650), 10000);
}

// Maps of walls, doors, bare "wall" floors, removals, moves and height changes, against the walk
// of every step: the walk may skip only what cannot change its answer.
TEST_F(Geometry, RandomMapsEqualAWalkOfEveryStep) {
    std::mt19937 rng(1313);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int span = 0;  // the side of the square the map is drawn in, and a little beyond
    auto coordinate = [&] { return pick(-40, span + 40) + (pick(0, 3) == 0 ? 0.5 : 0.0); };
    int checked = 0, subtracted = 0, floored = 0;
    for (int round = 0; round < 60; ++round) {
        map::clear_geometry();
        span = std::array<int, 3>{120, 250, 640}[size_t(round % 3)];
        const int walls = pick(0, 24);
        for (int i = 0; i < walls; ++i) {
            const double x = pick(-20, span), y = pick(-20, span), z = pick(-10, 10);
            map::spawn_wall(x, x + pick(0, 30), y, y + pick(0, 30), z, z + pick(0, 20), "w", pick(0, 4),
                            std::array<int64_t, 5>{1, 90, 300, 1100, 5000}[size_t(pick(0, 4))]);
        }
        for (int i = pick(0, 6); i > 0; --i) {
            // Doors over walls, and floors called "wall" where no wall stands.
            const double x = pick(-20, span), y = pick(-20, span), z = pick(-10, 10);
            map::spawn_platform(x, x + pick(0, 30), y, y + pick(0, 30), z, z + pick(0, 10), pick(0, 1) ? "wall" : "door",
                                pick(0, 4));
        }
        if (!map::walls.empty() && pick(0, 1)) map::remove_wall(map::walls[size_t(pick(0, int(map::walls.size()) - 1))].get());
        if (!map::platforms.empty() && pick(0, 2) == 0)
            map::remove_platform(map::platforms[size_t(pick(0, int(map::platforms.size()) - 1))].get());
        if (pick(0, 3) == 0) map::remove_owned_geometry(pick(0, 4));
        if (!map::walls.empty() && pick(0, 2) == 0) {
            // Moved as an object moves its records: new bounds, entered again.
            map::wall* w = map::walls[size_t(pick(0, int(map::walls.size()) - 1))].get();
            const double dx = pick(-200, 200), dy = pick(-200, 200);
            w->minx += dx, w->maxx += dx, w->miny += dy, w->maxy += dy;
            map::walls_x.enter(w);
        }
        if (!map::walls.empty() && pick(0, 2) == 0) {
            // Heights change in place.
            map::wall* w = map::walls[size_t(pick(0, int(map::walls.size()) - 1))].get();
            const double dz = pick(-30, 30);
            w->minz += dz, w->maxz += dz;
        }
        for (int path = 0; path < 40; ++path) {
            std::array<double, 3> a{coordinate(), coordinate(), double(pick(-12, 25))};
            std::array<double, 3> b{coordinate(), coordinate(), double(pick(-12, 25))};
            if (pick(0, 2) == 0) {
                // Short walks near the first point.
                b = {a[0] + pick(-60, 60), a[1] + pick(-60, 60), a[2] + pick(-5, 5)};
            }
            const int64_t forbid = pick(-1, 4);
            const int64_t standard = std::array<int64_t, 4>{15000, 10000, 1300, 1200}[size_t(pick(0, 3))];
            const int64_t expected = walk_every_step(
                standard, {std::nearbyint(a[0]), std::nearbyint(a[1]), std::nearbyint(a[2])},
                {std::nearbyint(b[0]), std::nearbyint(b[1]), std::nearbyint(b[2])}, forbid);
            ASSERT_EQ(map::calculate_walls_from(standard, a[0], a[1], a[2], b[0], b[1], b[2], forbid), expected)
                << "round " << round << ": " << a[0] << "," << a[1] << "," << a[2] << " -> " << b[0] << "," << b[1]
                << "," << b[2] << " forbid " << forbid << " standard " << standard;
            ++checked;
            if (expected != (standard == 15000 ? 0 : standard) && expected != 1200) ++subtracted;
            if (expected == 1200 && standard > 1200) ++floored;
        }
    }
    // The maps are busy enough to matter.
    EXPECT_EQ(checked, 60 * 40);
    EXPECT_GT(subtracted, 50) << floored;
    EXPECT_GT(floored, 20) << subtracted;
}

TEST_F(Geometry, OcclusionTowardAFarPointEnds) {
    // A server may place a sound, or a player, absurdly far away: the walk still ends, with
    // the walls it passes on the way.
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 1e17, 5, 0), 0);
    thin_wall(5);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 1e15, 0, 0), 10000);
    EXPECT_EQ(map::calculate_walls_from(15000, 1e15, 0, 0, 0, 0, 0), 10000);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 1e17, 3, 0), 10000);
    EXPECT_EQ(map::calculate_walls_from(15000, -1e18, 0, 0, 1e18, 0, 0), 10000);
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 60, 0, 1e17, 60, 0), 0);  // passes beside it
    // Walks planned in 64-bit steps and in wider ones meet the same wall alike, on both sides of
    // the size where the one gives way to the other.
    for (double far : {1.0e12, 1.09e12, 0x1p40, 1.2e12, 3.0e12}) {
        EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, far, 0, 0), 10000) << far;
        EXPECT_EQ(map::calculate_walls_from(15000, far, 0, 0, 0, 0, 0), 10000) << far;
        EXPECT_EQ(map::calculate_walls_from(15000, -far, 0, 0, far, 0, 0), 10000) << far;
        EXPECT_EQ(map::calculate_walls_from(15000, 0, 60, 0, far, 60, 0), 0) << far;
        EXPECT_EQ(map::calculate_walls_from(1000, 0, 0, 0, far, 0, 0), 1200) << far;
    }
    thin_wall(-7);
    EXPECT_EQ(map::calculate_walls_from(15000, 9e18, 0, 0, -9e18, 0, 0), 5000);
    // Beyond what can be walked a unit at a time, like an endless coordinate: no walk.
    EXPECT_EQ(map::calculate_walls_from(15000, 0, 0, 0, 1e300, 0, 0), 0);
}

TEST_F(Geometry, Zones) {
    EXPECT_EQ(map::get_zone(5, 5, 0), "unnamed area");
    map::spawn_zone(0, 10, 0, 10, 0, 5, "hall");
    map::spawn_zone(5, 20, 0, 10, 0, 5, "kitchen", 3);
    EXPECT_EQ(map::get_zone(3, 3, 0), "hall");
    EXPECT_EQ(map::get_zone(7, 3, 0), "kitchen");
    EXPECT_EQ(map::get_zone(10.5, 3, 6), "unnamed area");  // z 6 outside
    EXPECT_EQ(map::zones.back()->id, 3);
    map::clear_geometry();
    map::spawn_zone(0, 10, 0, 10, 0, 5, "hall");
    EXPECT_EQ(map::get_zone(10, 3, 0), "hall");
    EXPECT_EQ(map::get_zone(10.5, 3, 0), "hall");          // 10
    EXPECT_EQ(map::get_zone(11.5, 3, 0), "unnamed area");  // 12
}

TEST_F(Geometry, Distance) { EXPECT_DOUBLE_EQ(map::get_3d_distance(0, 0, 0, 3, 4, 12), 13.0); }

struct StairCase {
    int64_t dir;
    // (x, y, z) of each floor in spawn order
    std::vector<std::array<double, 3>> floors;
};

TEST_F(Geometry, StaircaseDirections) {
    // Box x 0..1, y 10..12 (or x 10..12, y 0..1), minz 0.
    const std::vector<StairCase> cases = {
        {1, {{0, 10, 0}, {0, 11, 1}, {0, 12, 2}}},
        {2, {{0, 12, 0}, {0, 11, 1}, {0, 10, 2}}},
        {3, {{10, 0, 0}, {11, 0, 1}, {12, 0, 2}}},
        {4, {{12, 0, 0}, {11, 0, 1}, {10, 0, 2}}},
    };
    for (const auto& c : cases) {
        map::clear_geometry();
        if (c.dir <= 2)
            map::spawn_staircase(0, 1, 10, 12, 0, 5, "stone", "rock", c.dir, "stairs");
        else
            map::spawn_staircase(10, 12, 0, 1, 0, 5, "stone", "rock", c.dir, "stairs");
        // Per step: platform, wall (its own "wall" platform), zone.
        ASSERT_EQ(map::platforms.size(), 6u) << c.dir;
        ASSERT_EQ(map::walls.size(), 3u);
        ASSERT_EQ(map::zones.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            const auto& f = map::platforms[2 * k];
            const auto [x, y, h] = c.floors[k];
            EXPECT_EQ(f->tile, "stone");
            EXPECT_EQ(f->minz, h);
            EXPECT_EQ(f->maxz, h);
            EXPECT_EQ(map::platforms[2 * k + 1]->tile, "wall");
            const auto& w = map::walls[k];
            EXPECT_EQ(w->minz, h - 1);
            EXPECT_EQ(w->tile, "rock");
            EXPECT_EQ(w->strength, 5000);
            EXPECT_EQ(map::zones[k]->minz, h - 1);
            EXPECT_EQ(map::zones[k]->maxz, 5);
            // The step spans the other horizontal extent of the box.
            EXPECT_EQ(map::get_platform(x, y, h), "stone") << c.dir << " step " << k;
            EXPECT_EQ(map::get_platform(x + (c.dir <= 2 ? 1 : 0), y + (c.dir > 2 ? 1 : 0), h),
                      "stone");
            EXPECT_EQ(map::get_wall(x, y, h - 1), "rock");
            EXPECT_EQ(map::get_zone(x, y, h), "stairs");
        }
        EXPECT_GE(map::get_staircase(0.4, 10.4, 0), c.dir <= 2 ? 0 : -1);
        EXPECT_EQ(map::get_staircase(c.floors[0][0], c.floors[0][1], 6), -1);  // above maxz
    }
}

TEST_F(Geometry, StaircaseOddCases) {
    // One row: one step at minz, its wall one lower.
    map::spawn_staircase(0, 3, 7, 7, 4, 9, "stone", "rock", 1);
    EXPECT_EQ(map::platforms.size(), 2u);
    EXPECT_EQ(map::walls[0]->minz, 3);
    EXPECT_TRUE(map::zones.empty());  // empty zone text
    // An unknown direction builds nothing but is listed and found.
    map::clear_geometry();
    map::spawn_staircase(0, 3, 0, 3, 0, 2, "stone", "rock");
    EXPECT_TRUE(map::platforms.empty());
    EXPECT_EQ(map::staircases.size(), 1u);
    EXPECT_EQ(map::get_staircase(1, 1, 1), 0);
    EXPECT_EQ(map::get_staircase(1, 1, 3), -1);
    // maxz below the top step: steps are built but not found above maxz.
    map::clear_geometry();
    map::spawn_staircase(0, 0, 0, 4, 0, 2, "stone", "rock", 1, " ");
    EXPECT_EQ(map::walls.size(), 5u);
    EXPECT_EQ(map::zones.size(), 5u);  // a single blank still names zones
    EXPECT_EQ(map::get_platform(0, 4, 4), "stone");
    EXPECT_EQ(map::get_staircase(0, 4, 4), -1);
    EXPECT_EQ(map::get_staircase(0, 2, 2), 0);
    EXPECT_EQ(map::get_zone(0, 4, 3), "unnamed area");  // zone from 3 to 2: empty
}

TEST_F(Geometry, StaircaseBeyondWholeNumbersIsAnErrorForItAlone) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    EXPECT_THROW(map::spawn_staircase(0, 0, -big, big, 0, 5, "s", "w", 1), std::length_error);
    EXPECT_THROW(map::spawn_staircase(0, 3, 0, 0, big - 1, big, "s", "w", 3), std::length_error);
    EXPECT_TRUE(map::staircases.empty());
    EXPECT_TRUE(map::platforms.empty());
    map::spawn_staircase(0, 0, 0, 1, 0, 5, "s", "w", 1);
    EXPECT_EQ(map::platforms.size(), 4u);
}

TEST_F(Geometry, ReverbZones) {
    EXPECT_EQ(map::get_reverb_zone(5, 5, 0), (std::pair<int64_t, int64_t>(0, 0)));
    map::spawn_reverb_zone(0, 100, 0, 100, 0, 10, -10, 2000);  // hall: mix -10, reverb 2000
    map::spawn_reverb_zone(10, 20, 10, 20, 0, 10, -5, 800);    // room inside it
    EXPECT_EQ(map::get_reverb_zone(15, 15, 1), (std::pair<int64_t, int64_t>(800, -5)));
    EXPECT_EQ(map::get_reverb_zone(50, 50, 1), (std::pair<int64_t, int64_t>(2000, -10)));
    map::spawn_reverb_zone(30, 40, 30, 40, 0, 10, -7, 300);
    map::spawn_reverb_zone(0, 100, 0, 100, 0, 10, -1, 0);  // covers the one before
    EXPECT_EQ(map::get_reverb_zone(35, 35, 1), (std::pair<int64_t, int64_t>(0, -1)));
    map::spawn_reverb_zone(600, 700, 0, 10, 0, 0, -3, 100);
    EXPECT_EQ(map::get_reverb_zone(650, 5, 0), (std::pair<int64_t, int64_t>(100, -3)));
}

}  // namespace
