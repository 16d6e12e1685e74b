// World geometry and regions on a generated dense map: 20,000 boxes over five storeys, grid
// cells holding up to 50 entries. Prints `name: value unit` lines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "state/v.h"
#include "world/geometry.h"
#include "world/regions.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ns_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
}

// Whether entering a box would push one of its cells past the cap.
template <class T>
bool fits(const map::grid<T>& g, double minx, double maxx, double miny, double maxy, size_t cap) {
    auto c = map::cells_for(map::clamp_to_grid(minx), map::clamp_to_grid(maxx),
                            map::clamp_to_grid(miny), map::clamp_to_grid(maxy));
    for (int i = c.i_first; i <= c.i_last; ++i)
        for (int j = c.j_first; j <= c.j_last; ++j)
            if (g.at((i + 60) % 60, (j + 60) % 60).size() + 1 > cap) return false;
    return true;
}

void build_dense_map(std::mt19937& rng) {
    map::clear_geometry();
    std::uniform_real_distribution<double> pos(-20, 620);
    std::uniform_int_distribution<int> size(0, 14), storey(0, 4), kind(0, 99);
    size_t boxes = 0;
    const std::string tiles[] = {"grass", "dirt", "wood", "metal", "gravel", "concrete", "sand"};
    while (boxes < 20000) {
        const double x0 = std::round(pos(rng)), y0 = std::round(pos(rng));
        const double x1 = x0 + size(rng), y1 = y0 + size(rng);
        const double z0 = storey(rng) * 8.0;
        const int k = kind(rng);
        if (k < 50) {
            if (!fits(map::platforms_x, x0, x1, y0, y1, 50)) continue;
            map::spawn_platform(x0, x1, y0, y1, z0, z0, tiles[k % 7]);
            boxes += 1;
        } else if (k < 80) {
            // Thin walls, with a door in some.
            const bool along_x = k % 2;
            const double wx1 = along_x ? x1 : x0, wy1 = along_x ? y0 : y1;
            if (!fits(map::platforms_x, x0, wx1, y0, wy1, 50)) continue;
            map::spawn_wall(x0, wx1, y0, wy1, z0, z0 + 6, "brick", 1, 2000);
            boxes += 2;
        } else if (k < 90) {
            map::spawn_zone(x0, x1 + 20, y0, y1 + 20, z0, z0 + 7, tiles[k % 7]);
            boxes += 1;
        } else {
            map::spawn_reverb_zone(x0, x1 + 20, y0, y1 + 20, z0, z0 + 7, -10, 1500);
            boxes += 1;
        }
    }
}

size_t largest_cell(const map::grid<map::platform>& g) {
    size_t m = 0;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j) m = std::max(m, g.at(i, j).size());
    return m;
}

}  // namespace

int main() {
    std::mt19937 rng(1216);
    auto pool = std::make_unique<bench::world_pool>();
    bench::world_pool* bp = pool.get();
    auto previous = map::set_sounds(std::move(pool));

    build_dense_map(rng);
    std::printf("map_boxes: %zu boxes\n", map::platforms.size() + map::walls.size() +
                                              map::zones.size() + map::reverb_zones.size());
    std::printf("largest_platform_cell: %zu entries\n", largest_cell(map::platforms_x));
    std::printf("mean_platform_cell: %.1f entries\n", map::platforms_x.entries() / 3600.0);

    // get_platform at random real points of the map, all storeys.
    {
        std::uniform_real_distribution<double> p(0, 600), zz(0, 36);
        std::vector<std::array<double, 3>> points(4096);
        for (auto& q : points) q = {p(rng), p(rng), std::round(zz(rng))};
        size_t found = 0;
        const int rounds = 500;
        auto t0 = clock_type::now();
        for (int r = 0; r < rounds; ++r)
            for (auto& q : points) found += map::get_platform(q[0], q[1], q[2]).size();
        const double ns = ns_since(t0) / (rounds * points.size());
        std::printf("get_platform_ns: %.1f ns\n", ns);
        // As the game asks: around a walking player, one unit a step.
        std::vector<std::array<double, 3>> walk(4096);
        double wx = 300, wy = 300, facing = 0;
        for (auto& q : walk) {
            facing += std::uniform_real_distribution<double>(-20, 20)(rng);
            wx = std::clamp(wx + std::sin(facing * M_PI / 180), 5.0, 595.0);
            wy = std::clamp(wy + std::cos(facing * M_PI / 180), 5.0, 595.0);
            q = {wx, wy, 8.0};
        }
        t0 = clock_type::now();
        for (int r = 0; r < rounds; ++r)
            for (auto& q : walk) found += map::get_platform(q[0], q[1], q[2]).size();
        std::printf("get_platform_walk_ns: %.1f ns\n", ns_since(t0) / (rounds * walk.size()));
        if (found == 1) std::puts("");  // keeps the loops
    }

    // calculate_walls over 150-unit paths. The walls belong to owner 1 and are forbidden, so
    // every walk runs its full 150 steps with every lookup (the slowest case).
    {
        std::uniform_real_distribution<double> p(150, 450), a(0, 2 * M_PI);
        struct path {
            double x1, y1, z, x2, y2;
        };
        std::vector<path> paths(512);
        for (auto& q : paths) {
            const double ang = a(rng);
            q.x1 = p(rng), q.y1 = p(rng), q.z = 8.0 * (rng() % 5) + 2;
            q.x2 = q.x1 + 150 * std::cos(ang), q.y2 = q.y1 + 150 * std::sin(ang);
            if (std::fabs(std::round(q.x2) - std::round(q.x1)) < 150 &&
                std::fabs(std::round(q.y2) - std::round(q.y1)) < 150)
                q.x2 = q.x1 + 150;  // make the longest coordinate distance exactly 150
        }
        int64_t sum = 0;
        const int rounds = 40;
        auto t0 = clock_type::now();
        for (int r = 0; r < rounds; ++r)
            for (auto& q : paths)
                sum += map::calculate_walls_from(15000, q.x1, q.y1, q.z, q.x2, q.y2, q.z, 1);
        std::printf("calculate_walls_150_ns: %.0f ns\n", ns_since(t0) / (rounds * paths.size()));
        // The same paths heard through the walls (they stop at the floor of 1200).
        t0 = clock_type::now();
        for (int r = 0; r < rounds; ++r)
            for (auto& q : paths)
                sum += map::calculate_walls_from(15000, q.x1, q.y1, q.z, q.x2, q.y2, q.z, -1);
        std::printf("calculate_walls_150_counted_ns: %.0f ns\n",
                    ns_since(t0) / (rounds * paths.size()));
        int muffled = 0;
        for (auto& q : paths) muffled += map::calculate_walls_from(15000, q.x1, q.y1, q.z, q.x2, q.y2, q.z, -1) != 0;
        std::printf("paths_through_walls: %d of %zu\n", muffled, paths.size());
        if (sum == 42) std::puts("");
    }

    // The muffling pass with 60 sources and ambiences and 500 muffling zones, the listener
    // walking between points so that every pass looks at every record.
    {
        map::clear_regions();
        v::x = 300, v::y = 300, v::z = 0;
        std::uniform_real_distribution<double> p(0, 560);
        const char* names[] = {"birds1.ogg", "stream.ogg", "wind.ogg", "waves.ogg", "road.ogg"};
        for (int i = 0; i < 30; ++i) {
            const double x = p(rng), y = p(rng);
            map::spawn_src(x, x + 20, y, y + 20, 0, 5, names[i % 5], -5);
            map::spawn_ambience(x, x + 60, y, y + 60, 0, 10, names[(i + 2) % 5], -3);
        }
        for (int i = 0; i < 500; ++i) {
            const double x = p(rng), y = p(rng);
            map::spawn_demper_zone(x, x + 40, y, y + 40, 0, 10, names[i % 5], 5 + i % 20);
        }
        std::vector<std::array<double, 3>> walk(1000);
        for (auto& q : walk) q = {p(rng), p(rng), 1};
        const int rounds = 50;
        auto t0 = clock_type::now();
        for (int r = 0; r < rounds; ++r)
            for (auto& q : walk) map::demper_zoneloop(q[0], q[1], q[2]);
        std::printf("demper_zoneloop_us: %.2f us\n", ns_since(t0) / 1000.0 / (rounds * walk.size()));
    }

    // A map text's run of 10,000 sources (each runs the muffling pass and asks for a listener
    // refresh), inside the 500 muffling zones above.
    {
        map::clear_regions();
        bp->items.clear();
        v::x = 300, v::y = 300, v::z = 1;
        std::uniform_real_distribution<double> p(0, 590);
        std::vector<std::array<double, 2>> at(10000);
        for (auto& q : at) q = {p(rng), p(rng)};
        auto t0 = clock_type::now();
        {
            map::spawn_batch batch;
            for (auto& q : at) map::spawn_src(q[0], q[0] + 10, q[1], q[1] + 10, 0, 3, "stream.ogg", -5);
        }
        std::printf("spawn_10000_ms: %.1f ms\n", ns_since(t0) / 1e6);

        // The same run spawned one by one, with a refresh of the whole pool after each source.
        map::clear_regions();
        bp->items.clear();
        t0 = clock_type::now();
        for (auto& q : at) map::spawn_src(q[0], q[0] + 10, q[1], q[1] + 10, 0, 3, "stream.ogg", -5);
        std::printf("spawn_10000_unbatched_ms: %.1f ms\n", ns_since(t0) / 1e6);
    }

    map::clear_regions();
    map::clear_geometry();
    map::set_sounds(std::move(previous));
    return 0;
}
