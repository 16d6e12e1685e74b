// The grid's cell rule and an oracle check: every grid query must equal a brute-force scan of
// the elements in the order they were (last) entered.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "world/geometry.h"

namespace {

// Checks the map's cell arithmetic, its spawn, move, remove and clear calls, and its point and
// path queries. The fixture's tests share global lists and cell grids, so these are emptied both
// before and after each test. Small hand-worked cases fix the rule first. The oracle test then
// keeps its own entry-order lists beside the map and compares each answer with a plain scan of
// them. Those lists hold raw pointers into the map's lists, so a move or removal must be mirrored
// in both, in matching order.
class GridTest : public ::testing::Test {
protected:
    void SetUp() override { map::clear_geometry(); }
    void TearDown() override { map::clear_geometry(); }
};

TEST(CellRule, CellNumbersAndIndices) {
    struct Case {
        double c;
        int n;
    };
    // Whole numbers 0..5 give 0, 6..14 give 1, 15..25 give 2, 26..34 give 3, 35..45 give 4.
    for (Case k : {Case{0, 0}, {5, 0}, {6, 1}, {14, 1}, {15, 2}, {25, 2}, {26, 3}, {34, 3},
                   {35, 4}, {45, 4}, {594, 59}, {595, 60}, {600, 60}, {-20, 0}, {700, 60},
                   {2.5, 0}, {25.4, 3}}) {
        EXPECT_EQ(map::cell_number(k.c), k.n) << k.c;
    }
    // A cell index is the number less one, and number 0 wraps round to 59. Numbers 0 and 60
    // therefore share index 59, which is why the low and high edges of the map meet in the same
    // cells in the tests below.
    EXPECT_EQ(map::cell_index(0), 59);
    EXPECT_EQ(map::cell_index(1), 0);
    EXPECT_EQ(map::cell_index(60), 59);
    // NaN has no defined conversion to int in C++, so the rule has to settle on a number for it;
    // that number is 0.
    EXPECT_EQ(map::cell_number(std::nan("")), 0);
}

TEST(CellRule, RoundingIsHalfToEvenLikeNearbyint) {
    // The list picks out values where shortcuts fail. 0.49999999999999994 plus 0.5 rounds up to 1
    // in a double, so a floor(d + 0.5) would answer 1 instead of 0. Near 4503599627370496 doubles
    // stop having fractions at all. The comparison treats -0.0 and 0.0 as equal, so the sign of a
    // zero is not checked.
    for (double d : {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 3.5, 0.49999999999999994, 4503599627370495.5,
                     4503599627370497.0, -4503599627370495.5, 1e300, -1e300, 2251799813685248.5,
                     1234.5678, -0.0, 599.5, 600.5}) {
        EXPECT_EQ(map::round_half_even(d), std::nearbyint(d)) << d;
    }
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000; ++i) {
        const double d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
        // A random real almost never lands on a tie, so one is built from each draw. At this size
        // floor(d) + 0.5 is exact.
        const double half = std::floor(d) + 0.5;
        ASSERT_EQ(map::round_half_even(d), std::nearbyint(d)) << d;
        ASSERT_EQ(map::round_half_even(half), std::nearbyint(half)) << half;
    }
    // NaN compares unequal even to itself, so EXPECT_EQ cannot be used here.
    EXPECT_TRUE(std::isnan(map::round_half_even(std::nan(""))));
    EXPECT_EQ(map::round_half_even(HUGE_VAL), HUGE_VAL);
}

TEST_F(GridTest, SpawnEntersCellsByTheRule) {
    map::spawn_platform(25, 35, 40, 40, 0, 0, "a");
    auto* p = map::platforms.back().get();
    // Rows 1..3 (N(25)=2, N(35)=4), column 3 (N(40)=4).
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j) {
            // The indices are one below the cell numbers: x numbers 2..4 become rows 1..3, and y
            // number 4 becomes column 3.
            bool expected = i >= 1 && i <= 3 && j == 3;
            EXPECT_EQ(map::platforms_x.at(i, j).size(), expected ? 1u : 0u) << i << "," << j;
        }
    EXPECT_EQ(p->cells.i_first, 1);
    EXPECT_EQ(p->cells.i_last, 3);
    EXPECT_EQ(map::walls_x.entries(), 0u);

    // x 0..20 covers numbers 0, 1 and 2, and number 0 folds to row 59. y 100 is number 10, so
    // column 9.
    map::spawn_platform(0, 20, 100, 100, 0, 0, "b");
    // Rows 59, 0 and 1.
    EXPECT_EQ(map::platforms_x.at(59, 9).size(), 1u);
    EXPECT_EQ(map::platforms_x.at(0, 9).size(), 1u);
    EXPECT_EQ(map::platforms_x.at(1, 9).size(), 1u);
    EXPECT_EQ(map::platforms_x.at(2, 9).size(), 0u);
    EXPECT_EQ(map::get_platform(2, 100, 0), "b");

    // Both x bounds are held to number 60, so the box lands in row 59 beside "b", which got there
    // through number 0. The query at 750 is held to the same cell, and the exact box then decides.
    map::spawn_platform(700, 800, 100, 100, 0, 0, "c");
    EXPECT_EQ(map::platforms_x.at(59, 9).size(), 2u);
    EXPECT_EQ(map::get_platform(750, 100, 0), "c");
}

TEST_F(GridTest, WholeMapBoxIsEnteredTwiceAtTheEdgesAndAnswersOnce) {
    // Each axis runs over numbers 0..60, which is 61 steps over 60 indices, so index 59 is visited
    // twice. The corner cell gets 2 x 2 = 4 entries, other cells of an edge row or column get 2,
    // and the sizes add up to 61 x 61 = 3721.
    map::spawn_platform(0, 600, 0, 600, 0, 3, "floor");
    EXPECT_EQ(map::platforms_x.at(59, 59).size(), 4u);
    EXPECT_EQ(map::platforms_x.at(59, 10).size(), 2u);
    EXPECT_EQ(map::platforms_x.at(10, 59).size(), 2u);
    EXPECT_EQ(map::platforms_x.at(10, 10).size(), 1u);
    EXPECT_EQ(map::get_platform(0, 0, 0), "floor");
    EXPECT_EQ(map::get_platform(600, 600, 3), "floor");
    EXPECT_EQ(map::get_platform(300, 300, 4), "");
    // Taking it out empties every cell, the edge cells included.
    map::remove_platform(map::platforms.back().get());
    EXPECT_EQ(map::platforms_x.entries(), 0u);
}

TEST_F(GridTest, PlatformEdgeCases) {
    EXPECT_EQ(map::get_platform(10, 10, 0), "");
    EXPECT_EQ(map::get_sub_tile(10, 10, 0), "");

    map::spawn_platform(3, 20, 0, 20, 0, 0, "p");
    EXPECT_EQ(map::get_platform(3.5, 5, 0), "p");   // tested as 4
    EXPECT_EQ(map::get_platform(2.5, 5, 0), "");    // tested as 2
    EXPECT_EQ(map::get_platform(4, 5, 0.5), "p");   // z 0.5 is 0
    EXPECT_EQ(map::get_platform(4, 5, 1.5), "");    // z 1.5 is 2

    map::spawn_platform(0, 10, 30, 40, 0, 0, "low");
    EXPECT_EQ(map::get_platform(3, 35, 0), "low");
    // 598 has number 60 and 3 has number 0, and both fold to row 59. Sharing a cell proves nothing
    // about position, so the exact bounds must still be tested.
    EXPECT_EQ(map::get_platform(598, 35, 0), "");  // same cell, not in the box

    map::spawn_platform(650, 750, 0, 10, 0, 0, "far");
    map::spawn_platform(-30, -10, 0, 10, 0, 0, "neg");
    EXPECT_EQ(map::get_platform(700, 5, 0), "far");
    EXPECT_EQ(map::get_platform(-20, 5, 0), "neg");

    map::spawn_platform(5, 10, 5, 10, 0, 0, "later");
    // Both "p" and "later" hold (6, 6), and the one entered last wins. At x 4 only "p" is left,
    // because "later" starts at 5.
    EXPECT_EQ(map::get_platform(6, 6, 0), "later");
    EXPECT_EQ(map::get_platform(4, 6, 0), "p");
    // A box with min above max holds nothing.
    map::spawn_platform(10, 5, 0, 20, 0, 0, "inverted");
    EXPECT_EQ(map::get_platform(7, 6, 0), "later");
}

TEST_F(GridTest, SubTiles) {
    // A sub tile is reported only where the topmost platform is something other than "blank". The
    // same rug goes from unseen to seen as platforms are laid over the point, without being
    // touched itself.
    map::spawn_sub_tile(0, 50, 0, 50, 0, 0, "rug");
    EXPECT_EQ(map::get_sub_tile(5, 5, 0), "");  // no platform there
    map::spawn_platform(0, 20, 0, 20, 0, 0, "blank");
    EXPECT_EQ(map::get_sub_tile(5, 5, 0), "");  // air
    map::spawn_platform(0, 20, 0, 20, 0, 0, "wood");
    EXPECT_EQ(map::get_sub_tile(5, 5, 0), "rug");
    map::spawn_sub_tile(0, 10, 0, 10, 0, 0, "mat");
    EXPECT_EQ(map::get_sub_tile(5, 5, 0), "mat");
    EXPECT_EQ(map::get_sub_tile(15, 5, 0), "rug");
    EXPECT_EQ(map::get_sub_tile(15, 5, 1), "");
}

TEST(Mmmm, ClampsWithoutChangingTheElement) {
    // This platform is built directly and never entered in the grid. The returned bounds are held
    // to 0..600 in the order min x, max x, min y, max y, while the element keeps its real ones.
    map::platform p(-10, 700, 20, 30, 0, 0, "x", 0);
    auto m = map::get_mmmm(p);
    EXPECT_EQ(m, (std::array<double, 4>{0, 600, 20, 30}));
    EXPECT_EQ(p.minx, -10);
    EXPECT_EQ(p.maxx, 700);
}

// Brute force in entry order: the last element entered whose box holds the rounded point.
template <class T>
const T* oracle(const std::vector<const T*>& order, double x, double y, double z) {
    x = std::nearbyint(x);
    y = std::nearbyint(y);
    z = std::nearbyint(z);
    // Scanning from the back makes the first hit the last element entered, which is the winner
    // where boxes overlap. A box with min above max fails its own test and needs no special case.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if ((*it)->minx <= x && x <= (*it)->maxx && (*it)->miny <= y && y <= (*it)->maxy &&
            (*it)->minz <= z && z <= (*it)->maxz)
            return *it;
    return nullptr;
}

// The elements, in order, whose boxes reach the box lo..hi: no element left out can hold a
// point of it.
template <class T>
std::vector<const T*> reaching(const std::vector<const T*>& order, const std::array<double, 3>& lo,
                               const std::array<double, 3>& hi) {
    std::vector<const T*> out;
    // Elements are copied front to back so their relative order survives. Without that, a scan of
    // the shortened list could pick another winner than a scan of the full one.
    for (const T* e : order)
        if (e->minx <= hi[0] && lo[0] <= e->maxx && e->miny <= hi[1] && lo[1] <= e->maxy &&
            e->minz <= hi[2] && lo[2] <= e->maxz)
            out.push_back(e);
    return out;
}

TEST_F(GridTest, OracleEveryQueryEqualsABruteForceScan) {
    // A fixed seed repeats the same sequence of draws on each run, so a failure can be reproduced.
    // Adding or removing a draw shifts everything after it.
    std::mt19937 rng(20261216);
    auto half = [&](int lo, int hi) {
        // Drawing whole numbers over twice the range and halving them gives exact multiples of
        // 0.5, so ties in the rounding come up often instead of almost never.
        return std::uniform_int_distribution<int>(lo * 2, hi * 2)(rng) / 2.0;
    };
    auto any_coord = [&]() {
        // Mostly inside the map, often at its edges, sometimes far beyond either side.
        int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        if (kind == 0) return half(-150, 0);
        if (kind == 1) return half(600, 800);
        if (kind == 2) return half(-5, 15);
        if (kind == 3) return half(585, 605);
        return half(0, 600);
    };
    auto any_point = [&]() {
        std::uniform_real_distribution<double> d(-1, 1);
        double x = any_coord(), y = any_coord();
        // Exact halves half of the time, arbitrary reals otherwise.
        if (rng() % 2) x += d(rng) * 0.49, y += d(rng) * 0.49;
        return std::array<double, 3>{x, y, half(-2, 6)};
    };

    // Rounds 0 and 1 only spawn, round 2 also moves elements, and round 3 moves them and then
    // removes one owner's.
    for (int round = 0; round < 4; ++round) {
        map::clear_geometry();
        std::vector<const map::platform*> plat_order;
        std::vector<const map::zone*> zone_order;
        std::vector<const map::reverb_zone*> rv_order;
        std::vector<const map::wall*> wall_order;
        for (int n = 0; n < 400; ++n) {
            // The width can be negative, and the swap below turns some boxes round as well, so
            // boxes that hold nothing are mixed in with the rest.
            double x0 = any_coord(), x1 = x0 + half(-3, 120);
            double y0 = any_coord(), y1 = y0 + half(-3, 120);
            double z0 = half(-2, 4), z1 = z0 + half(-1, 3);
            if (rng() % 7 == 0) std::swap(x0, x1);
            switch (rng() % 4) {
                case 0:
                    map::spawn_platform(x0, x1, y0, y1, z0, z1, "t" + std::to_string(n), n % 5);
                    plat_order.push_back(map::platforms.back().get());
                    break;
                case 1:
                    map::spawn_zone(x0, x1, y0, y1, z0, z1, "z" + std::to_string(n), n % 5);
                    zone_order.push_back(map::zones.back().get());
                    break;
                case 2:
                    map::spawn_reverb_zone(x0, x1, y0, y1, z0, z1, -n, n, n % 5);
                    rv_order.push_back(map::reverb_zones.back().get());
                    break;
                default:
                    // Spawning a wall lists a platform too, so both orders take an element.
                    // Missing the platform here would leave its order one short and break the size
                    // check below.
                    map::spawn_wall(x0, x1, y0, y1, z0, z1, "w" + std::to_string(n), n % 5);
                    wall_order.push_back(map::walls.back().get());
                    plat_order.push_back(map::platforms.back().get());
                    break;
            }
        }
        // In later rounds, move some elements (re-entered last) and remove one owner's.
        if (round >= 2) {
            for (auto& p : map::platforms)
                if (rng() % 5 == 0) {
                    // The box is changed first and then entered again, since the grid sees the new
                    // bounds only through enter. The order list mirrors this by moving the element
                    // to its end.
                    p->minx += 7.5, p->maxx += 7.5, p->miny -= 13, p->maxy -= 13;
                    map::platforms_x.enter(p.get());
                    std::erase(plat_order, p.get());
                    plat_order.push_back(p.get());
                }
            for (auto& z : map::zones)
                if (rng() % 5 == 0) {
                    z->minx -= 40, z->maxx -= 40;
                    map::zones_x.enter(z.get());
                    std::erase(zone_order, z.get());
                    zone_order.push_back(z.get());
                }
        }
        if (round == 3) {
            auto drop = [](auto& order) {
                // This reads id through the raw pointers, so the lists must be pruned while the
                // elements still exist, before the map removes them.
                std::erase_if(order, [](auto* e) { return e->id == 3; });
            };
            drop(plat_order), drop(zone_order), drop(rv_order), drop(wall_order);
            map::remove_owned_geometry(3);
            for (auto& p : map::platforms) ASSERT_NE(p->id, 3);
        }
        ASSERT_EQ(map::platforms.size(), plat_order.size());

        for (int q = 0; q < 8000; ++q) {
            auto [x, y, z] = any_point();
            const map::platform* p = oracle(plat_order, x, y, z);
            ASSERT_EQ(map::find_platform(x, y, z), p) << x << " " << y << " " << z;
            ASSERT_EQ(map::get_platform(x, y, z), p ? p->tile.str() : "");
            const map::zone* zn = oracle(zone_order, x, y, z);
            ASSERT_EQ(map::get_zone(x, y, z), zn ? zn->text.str() : "unnamed area") << x << " " << y;
            const map::reverb_zone* rv = oracle(rv_order, x, y, z);
            const std::pair<int64_t, int64_t> rv_pair =
                rv ? std::make_pair(rv->reverb, rv->mix) : std::pair<int64_t, int64_t>(0, 0);
            ASSERT_EQ(map::get_reverb_zone(x, y, z), rv_pair);
            const map::wall* w = oracle(wall_order, x, y, z);
            // A wall answers only where the topmost platform's tile is "wall". A platform with
            // another tile entered later over the same point hides it, and so does a wall's
            // platform having moved away.
            if (!p || p->tile != "wall") w = nullptr;
            ASSERT_EQ(map::find_wall(x, y, z), w);
            ASSERT_EQ(map::get_wall(x, y, z), w ? w->tile.str() : "");
            // The index stays -1 when no wall answers, and that is also what the query must
            // return.
            int64_t wi = -1;
            for (size_t i = 0; i < map::walls.size(); ++i)
                if (map::walls[i].get() == w) wi = static_cast<int64_t>(i);
            ASSERT_EQ(map::get_walls_index(x, y, z), wi);
        }

        // Occlusion along random paths (long, vertical, across the folded edge cells) equals a
        // walk that asks the brute-force scans at every step.
        for (int q = 0; q < 3000; ++q) {
            auto a = any_point();
            auto b = any_point();
            if (q % 5 == 0) b = {a[0], a[1], a[2] + half(-150, 150)};
            // x 2 and x 598 both fold to row 59, so this path starts and ends in the same row of
            // cells after crossing the whole map.
            if (q % 7 == 0) a[0] = 2, b[0] = 598;
            const int64_t standard = q % 3 ? 15000 : 1'000'000;
            // Every fourth path exempts the walls of one id from 0 to 4. The other paths pass -1,
            // which no wall here carries.
            const int64_t forbid = q % 4 ? -1 : q % 5;
            int64_t expected = standard;
            double px = std::nearbyint(a[0]), py = std::nearbyint(a[1]), pz = std::nearbyint(a[2]);
            const double tx = std::nearbyint(b[0]), ty = std::nearbyint(b[1]), tz = std::nearbyint(b[2]);
            // Each axis moves one unit per step until it arrives, so a path runs diagonally and
            // then straight: (0,0,0) to (3,1,0) visits (1,1,0), (2,1,0) and (3,1,0). Both ends are
            // rounded to whole numbers first, so the steps hit the target exactly and the loop
            // ends. The starting point is never tested.
            auto toward = [](double c, double t) { return c < t ? c + 1 : c > t ? c - 1 : c; };
            // The path's points, a stretch at a time: each stretch first narrows the entry-order
            // lists to the elements whose boxes reach its bounding box (keeping their order),
            // then asks the brute-force scans of those at every point.
            std::vector<std::array<double, 3>> path;
            while (px != tx || py != ty || pz != tz) {
                px = toward(px, tx), py = toward(py, ty), pz = toward(pz, tz);
                path.push_back({px, py, pz});
            }
            bool floor = false;
            constexpr size_t stretch = 40;
            for (size_t first = 0; first < path.size() && !floor; first += stretch) {
                const size_t last = std::min(path.size(), first + stretch);
                std::array<double, 3> lo = path[first], hi = path[first];
                for (size_t i = first; i < last; ++i)
                    for (int c = 0; c < 3; ++c)
                        lo[c] = std::min(lo[c], path[i][c]), hi[c] = std::max(hi[c], path[i][c]);
                const auto plats = reaching(plat_order, lo, hi);
                const auto walls = reaching(wall_order, lo, hi);
                for (size_t i = first; i < last; ++i) {
                    const auto [sx, sy, sz] = path[i];
                    const map::platform* p = oracle(plats, sx, sy, sz);
                    if (p && p->tile == "wall") {
                        const map::wall* w = oracle(walls, sx, sy, sz);
                        // Strength is taken off at every step inside a wall, not once per wall:
                        // three steps through a strength of 1000 bring 15000 down to 12000.
                        if (w && w->id != forbid) expected -= w->strength;
                    }
                    // Once the value is at or below 1200 the walk ends, and the result is exactly
                    // 1200 however far below it went.
                    if (expected <= 1200) {
                        floor = true;
                        break;
                    }
                }
            }
            if (floor) expected = 1200;
            else if (expected == standard && standard == 15000) expected = 0;
            ASSERT_EQ(map::calculate_walls_from(standard, a[0], a[1], a[2], b[0], b[1], b[2], forbid),
                      expected)
                << a[0] << "," << a[1] << "," << a[2] << " -> " << b[0] << "," << b[1] << "," << b[2];
        }
    }
}

// Entries keep a coarse copy of each box; boxes far beyond the map, huge, infinite or with
// fractional bounds must still be found exactly where they hold the point, and nowhere else.
TEST_F(GridTest, FarHugeAndFractionalBoxesAreFoundExactly) {
    const double inf = HUGE_VAL;
    struct Box {
        double minx, maxx, miny, maxy;
    };
    // Points are rounded before the test, so 2.3..2.7 holds none at all, -0.5..0.5 holds only 0,
    // and 32766.5..32767.5 holds only 32767. Every comparison with the NaN bound is false, so that
    // box holds nothing either.
    const std::vector<Box> boxes = {
        {-1e9, 1e9, -1e9, 1e9},         {40000, 50000, 40000, 50000}, {-inf, -40000, 0, 10},
        {32767, 32768, 32767, 32768},   {-32769, -32768, 5, 5},       {2.3, 2.7, 0, 10},
        {60000, inf, -inf, -60000},     {-0.5, 0.5, -0.5, 0.5},       {32766.5, 32767.5, 0, 0},
        {std::nan(""), 10, 0, 10},
    };
    const std::vector<double> coords = {0,      2,      3,       10,      32766,  32767,  32768,
                                        32769,  -32767, -32768,  -32769,  -40000, -40001, 40000,
                                        45000,  50000,  50001,   60000,   1e8,    -1e8,   1e9,
                                        1e9 + 1, -1e9 - 1, 1e300, -1e300, 0.4,    -0.6};
    // Each box alone, then all of them together (the later ones winning where they overlap).
    for (size_t only = 0; only <= boxes.size(); ++only) {
        map::clear_geometry();
        std::vector<const map::platform*> order;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (only < boxes.size() && b != only) continue;
            const Box& k = boxes[b];
            map::spawn_platform(k.minx, k.maxx, k.miny, k.maxy, 0, 0, "b" + std::to_string(b));
            order.push_back(map::platforms.back().get());
        }
        for (double x : coords)
            for (double y : coords)
                ASSERT_EQ(map::find_platform(x, y, 0), oracle(order, x, y, 0))
                    << "box " << only << " at " << x << ", " << y;
    }
}

// A map is entered again into the room the last one needed, without growing; a huge map grows
// the cells, and the next maps do not keep that room for the rest of the session.
TEST_F(GridTest, ClearingKeepsTheRoomTheMapNeededAndGivesBackTheRest) {
    auto big_map = [] {
        // Each layer takes 3721 entries, so a hundred of them dwarf the 121 that "late" adds over
        // cell numbers 10..20.
        for (int n = 0; n < 100; ++n) map::spawn_platform(0, 600, 0, 600, n, n, "big" + std::to_string(n));
        map::spawn_platform(100, 200, 100, 200, 0, 0, "late");
    };
    big_map();
    const size_t entries = map::platforms_x.entries();
    EXPECT_GE(map::platforms_x.room(), entries);
    map::clear_geometry();
    // The room is read after the clear because that is when it is laid out for the map just
    // dropped. Filling the same map again must then leave it unchanged.
    const size_t room = map::platforms_x.room();
    EXPECT_GE(room, entries);
    big_map();
    EXPECT_EQ(map::platforms_x.room(), room) << "the same map again fits the room laid out for it";
    EXPECT_EQ(map::get_platform(150, 150, 0), "late");
    EXPECT_EQ(map::get_platform(50, 50, 0), "big0");
    EXPECT_EQ(map::get_platform(50, 50, 99), "big99");
    map::clear_geometry();
    map::spawn_platform(0, 10, 0, 10, 0, 0, "small");
    // It takes this second clear to shrink the room: the first one still sizes it for the big map,
    // and this one for the small map that followed.
    map::clear_geometry();
    EXPECT_LT(map::platforms_x.room(), room / 100);
    map::spawn_platform(0, 10, 0, 10, 0, 0, "small");
    EXPECT_EQ(map::get_platform(5, 5, 0), "small");
}

TEST_F(GridTest, MovingReentersLastAndLeavesNoStaleReference) {
    map::spawn_platform(0, 10, 0, 10, 0, 0, "moving", 7);
    map::spawn_platform(20, 30, 0, 10, 0, 0, "resting");
    auto* m = map::platforms.front().get();
    m->minx = 20, m->maxx = 30;
    // The old bounds are already overwritten at this point, so the entries to take out must be
    // found from the cells remembered at the last entry, not from the box.
    map::platforms_x.enter(m);
    EXPECT_EQ(map::get_platform(25, 5, 0), "moving");  // entered last there now
    EXPECT_EQ(map::get_platform(5, 5, 0), "");
    EXPECT_EQ(map::platforms_x.at(59, 0).size(), 0u);
    EXPECT_EQ(map::platforms.front().get(), m);  // its place in the list stays
    // x 20..30 covers numbers 2 and 3, and y 0..10 covers 0 and 1, which makes 4 entries per box.
    // Entries left over from the old position would push the total above 8.
    EXPECT_EQ(map::platforms_x.entries(), 8u);  // two boxes, 2 x 2 cells each
}

}  // namespace
