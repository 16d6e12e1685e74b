#include "world/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace map {

platform::platform(double minx_, double maxx_, double miny_, double maxy_, double minz_,
                   double maxz_, std::string_view tile_, int64_t id_)
    : id(id_), minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_),
      tile(tile_) {}

sub_tile::sub_tile(double minx_, double maxx_, double miny_, double maxy_, double minz_,
                   double maxz_, std::string_view tile_, int64_t id_)
    : id(id_), minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_),
      tile(tile_) {}

wall::wall(double minx_, double maxx_, double miny_, double maxy_, double minz_, double maxz_,
           std::string_view tile_, int64_t id_, int64_t strength_)
    : id(id_), minx(minx_), maxx(maxx_), miny(miny_), strength(strength_), maxy(maxy_),
      minz(minz_), maxz(maxz_), tile(tile_) {
    // Every wall is solid ground for the platform queries.
    spawn_platform(minx, maxx, miny, maxy, minz, maxz, "wall", id);
}

zone::zone(double minx_, double maxx_, double miny_, double maxy_, double minz_, double maxz_,
           std::string_view text_, int64_t id_)
    : id(id_), minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_),
      text(text_) {}

demper_zone::demper_zone(double minx_, double maxx_, double miny_, double maxy_, double minz_,
                         double maxz_, std::string_view name_, int64_t volume_, int64_t id_)
    : id(id_), minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_),
      name(name_), volume(volume_) {}

reverb_zone::reverb_zone(double minx_, double maxx_, double miny_, double maxy_, double minz_,
                         double maxz_, int64_t mix_, int64_t reverb_, int64_t id_)
    : id(id_), mix(mix_), minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_),
      maxz(maxz_), reverb(reverb_) {}

staircase::staircase(int64_t minx_, int64_t maxx_, int64_t miny_, int64_t maxy_, int64_t minz_,
                     int64_t maxz_, std::string tile_, std::string walltile_, int64_t dir_,
                     std::string zonetext_)
    : zonetext(std::move(zonetext_)), dir(dir_), walltile(std::move(walltile_)), minx(minx_),
      maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_), tile(std::move(tile_)) {
    // One step per unit along the direction of rise: its floor, the wall one unit below it and,
    // when named, its zone. Step k lies at height minz + k.
    const bool along_y = dir == 1 || dir == 2;
    if (dir < 1 || dir > 4) return;
    const int64_t first = along_y ? miny : minx;
    const int64_t last = along_y ? maxy : maxx;
    if (last < first) return;
    int64_t span = 0, top_step = 0;
    if (__builtin_sub_overflow(last, first, &span) || __builtin_add_overflow(minz, span, &top_step))
        throw std::length_error("staircase too large");
    const double top = static_cast<double>(maxz);
    for (int64_t k = 0; k <= span; ++k) {
        int64_t row = 0;
        switch (dir) {
            case 1: row = miny + k; break;
            case 2: row = maxy - k; break;
            case 3: row = minx + k; break;
            default: row = maxx - k; break;
        }
        const double r = static_cast<double>(row);
        const double x0 = along_y ? static_cast<double>(minx) : r;
        const double x1 = along_y ? static_cast<double>(maxx) : r;
        const double y0 = along_y ? r : static_cast<double>(miny);
        const double y1 = along_y ? r : static_cast<double>(maxy);
        const double h = static_cast<double>(minz + k);
        spawn_platform(x0, x1, y0, y1, h, h, tile, 0);
        spawn_wall(x0, x1, y0, y1, h - 1, h - 1, walltile, 0, 5000);
        if (!zonetext.empty()) spawn_zone(x0, x1, y0, y1, h - 1, top, zonetext, 0);
    }
}

void spawn_platform(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                    std::string_view tile, int64_t id) {
    platform& p = platforms.emplace_back(minx, maxx, miny, maxy, minz, maxz, tile, id);
    platforms_x.enter(&p);
    note_owned(&p);
}

void spawn_sub_tile(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                    std::string_view tile, int64_t id) {
    sub_tiles.emplace_back(minx, maxx, miny, maxy, minz, maxz, tile, id);
}

void spawn_wall(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                std::string_view tile, int64_t id, int64_t strength) {
    wall& w = walls.emplace_back(minx, maxx, miny, maxy, minz, maxz, tile, id, strength);
    walls_x.enter(&w);
    note_owned(&w);
}

void spawn_zone(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                std::string_view text, int64_t id) {
    zone& z = zones.emplace_back(minx, maxx, miny, maxy, minz, maxz, text, id);
    zones_x.enter(&z);
    note_owned(&z);
}

void spawn_staircase(int64_t minx, int64_t maxx, int64_t miny, int64_t maxy, int64_t minz,
                     int64_t maxz, const std::string& tile, const std::string& walltile,
                     int64_t dir, const std::string& zonetext) {
    staircase& s =
        staircases.emplace_back(minx, maxx, miny, maxy, minz, maxz, tile, walltile, dir, zonetext);
    staircases_x.enter(&s);
}

void spawn_reverb_zone(double minx, double maxx, double miny, double maxy, double minz,
                       double maxz, int64_t mix, int64_t reverb, int64_t id) {
    reverb_zone& r = reverb_zones.emplace_back(minx, maxx, miny, maxy, minz, maxz, mix, reverb, id);
    reverb_zones_x.enter(&r);
    note_owned(&r);
}

const platform* find_platform(double x, double y, double z) { return platforms_x.find(x, y, z); }

std::string get_platform(double x, double y, double z) {
    const platform* p = platforms_x.find(x, y, z);
    return p ? p->tile : std::string();
}

std::string get_sub_tile(double x, double y, double z) {
    const platform* p = platforms_x.find(x, y, z);
    if (!p || p->tile.empty() || p->tile == "blank") return {};
    x = round_half_even(x);
    y = round_half_even(y);
    z = round_half_even(z);
    for (auto it = sub_tiles.rbegin(); it != sub_tiles.rend(); ++it)
        if (holds(**it, x, y, z)) return (*it)->tile;
    return {};
}

const wall* find_wall(double x, double y, double z) {
    const wall* w = walls_x.find(x, y, z);
    if (!w) return nullptr;
    // A platform laid over a wall after it (a door) makes the wall passable there.
    const platform* p = platforms_x.find(x, y, z);
    if (!p || p->tile != "wall") return nullptr;
    return w;
}

std::string get_wall(double x, double y, double z) {
    const wall* w = find_wall(x, y, z);
    return w ? w->tile : std::string();
}

template <class T>
static int64_t position_in(const element_list<T>& list, const T* e) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == e) return static_cast<int64_t>(i);
    return -1;
}

int64_t get_walls_index(double x, double y, double z) {
    const wall* w = find_wall(x, y, z);
    return w ? position_in(walls, w) : -1;
}

std::string get_zone(double x, double y, double z) {
    const zone* found = zones_x.find(x, y, z);
    return found ? found->text : std::string("unnamed area");
}

int64_t get_locations_index(int64_t id) {
    for (size_t i = 0; i < locations.size(); ++i)
        if (locations[i]->id == id) return static_cast<int64_t>(i);
    return -1;
}

int64_t get_staircase(double x, double y, double z) {
    const staircase* s = staircases_x.find(x, y, z);
    return s ? position_in(staircases, s) : -1;
}

std::pair<int64_t, int64_t> get_reverb_zone(double x, double y, double z) {
    const reverb_zone* r = reverb_zones_x.find(x, y, z);
    if (!r) return {0, 0};
    return {r->reverb, r->mix};
}

double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2) {
    return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1) + (z2 - z1) * (z2 - z1));
}

// One unit toward the target; whole coordinates stay whole.
static inline double step_toward(double c, double target) {
    if (c < target) return c + 1;
    if (c > target) return c - 1;
    return c;
}

namespace {

struct whole_point {
    double x, y, z;
};

// The grid index of a whole point's cell, as one number.
inline int cell_key(double x, double y) {
    return cell_index(cell_number(x)) * grid_size + cell_index(cell_number(y));
}

// The entries of a cell that can hold any point of the box lo..hi, in cell order.
template <class T>
void entries_meeting(const typename grid<T>::cell& c, const whole_point& lo,
                     const whole_point& hi, std::vector<const T*>& out) {
    out.clear();
    const int lx = grid_coord(lo.x), hx = grid_coord(hi.x), ly = grid_coord(lo.y), hy = grid_coord(hi.y);
    for (const auto& e : c) {
        const bool meets = (e.minx <= hx) & (lx <= e.maxx) & (e.miny <= hy) & (ly <= e.maxy);
        if (meets && e.element->minz <= hi.z && lo.z <= e.element->maxz) out.push_back(e.element);
    }
}

template <class T>
const T* last_holding(const std::vector<const T*>& list, const whole_point& p) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (holds(**it, p.x, p.y, p.z)) return *it;
    return nullptr;
}

// Exact whole numbers for the walk's step arithmetic, far beyond what a double steps through.
using wide = __int128;

// Beyond this size a coordinate has no unit steps to walk.
constexpr double walk_limit = 0x1p100;
// Coordinates below this plan their walk in 64-bit numbers: twice it, and differences of such
// numbers, stay far inside them.
constexpr double near_reach = 0x1p40;

// A walk longer than this is also cut to the heights of the walls, read from the walls
// themselves (heights may change without the grid knowing).
constexpr wide long_walk = 2048;

// The coordinate after s unit steps from a toward b.
template <class I>
inline I step_position(I a, I b, I s) {
    return b >= a ? a + std::min(s, b - a) : a - std::min(s, a - b);
}

// The steps 1..total at which a coordinate walking from a toward b (total >= |b - a|) lies
// within lo..hi. The coordinate only ever moves toward b, so they form one run, first..last
// (empty when first exceeds last).
template <class I>
void steps_within(I a, I b, I lo, I hi, I total, I& first, I& last) {
    if (b >= a) {
        // At step s the coordinate is min(a + s, b).
        first = b < lo ? total + 1 : std::max<I>(1, lo - a);
        last = b <= hi ? total : std::max<I>(0, hi - a);
    } else {
        // At step s it is max(a - s, b).
        first = b > hi ? total + 1 : std::max<I>(1, a - hi);
        last = b >= lo ? total : std::max<I>(0, a - lo);
    }
}

// Where the walk from p toward t starts and how many steps it takes (see calculate_walls_from),
// in the integer type I; reach bounds every coordinate and the walls' bounds are cut to twice
// it. Returns false when a standard at the floor ends the walk at once.
template <class I>
bool plan_walk(double& x, double& y, double& z, double tx, double ty, double tz, int64_t result,
               double reach, wide& steps_left) {
    const I from[3] = {I(x), I(y), I(z)};
    const I to[3] = {I(tx), I(ty), I(tz)};
    I total = 0;
    for (int c = 0; c < 3; ++c)
        total = std::max(total, from[c] > to[c] ? from[c] - to[c] : to[c] - from[c]);
    // A standard at the floor already gives the floor at the first step.
    if (total > 0 && result <= 1200) return false;
    const auto& box = walls_x.bounds();
    I first = 1, last = total;
    if (!box.any()) {
        first = 1, last = 0;
    } else {
        double lo[3] = {box.minx, box.miny, -HUGE_VAL}, hi[3] = {box.maxx, box.maxy, HUGE_VAL};
        int cut = 2;
        if (total > I(long_walk)) {
            lo[2] = HUGE_VAL, hi[2] = -HUGE_VAL;
            for (const auto& w : walls) {
                if (w->minz < lo[2]) lo[2] = w->minz;
                if (w->maxz > hi[2]) hi[2] = w->maxz;
            }
            if (!(lo[2] <= hi[2])) first = 1, last = 0;  // no wall holds any height
            cut = 3;
        }
        for (int c = 0; c < cut && first <= last; ++c) {
            // Points are whole; bounds beyond the walk's reach are as good as the limit.
            const double l = std::ceil(std::max(lo[c], -2 * reach));
            const double h = std::floor(std::min(hi[c], 2 * reach));
            I f = 0, t = 0;
            steps_within(from[c], to[c], I(l), I(h), total, f, t);
            first = std::max(first, f);
            last = std::min(last, t);
        }
    }
    if (first > last) {
        steps_left = 0;
    } else {
        x = double(step_position(from[0], to[0], first - 1));
        y = double(step_position(from[1], to[1], first - 1));
        z = double(step_position(from[2], to[2], first - 1));
        steps_left = wide(last - (first - 1));
    }
    return true;
}

}  // namespace

int64_t calculate_walls_from(int64_t standard, double x1, double y1, double z1, double x2,
                             double y2, double z2, int64_t forbidid) {
    int64_t result = standard;
    double x = round_half_even(x1), y = round_half_even(y1), z = round_half_even(z1);
    const double tx = round_half_even(x2), ty = round_half_even(y2), tz = round_half_even(z2);
    // A path with a coordinate that is not a finite number has no steps to walk (and would
    // never arrive).
    bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(z) &&
                  std::isfinite(tx) && std::isfinite(ty) && std::isfinite(tz);
    // Nor has one whose coordinates are too large to step through one unit at a time.
    for (double c : {x, y, z, tx, ty, tz})
        if (!(std::fabs(c) < walk_limit)) finite = false;
    // The walk takes as many steps as the largest coordinate distance. A step subtracts only
    // where a wall holds its point, inside the x and y bounds of all walls; those steps form one
    // run (every coordinate moves toward its target only), so the walk starts just before that
    // run and ends with it: the answer is that of the whole walk, without walking through open
    // ground. A long walk is cut to the walls' heights as well, so that a walk toward a point
    // far above or below ends.
    wide steps_left = 0;
    if (finite) {
        // Nearly every walk is between points of a map, well inside 64-bit steps: it is planned
        // in them, and only a walk with a far coordinate takes the wide numbers.
        bool near = true;
        for (double c : {x, y, z, tx, ty, tz})
            if (!(std::fabs(c) < near_reach)) near = false;
        const bool walks = near ? plan_walk<int64_t>(x, y, z, tx, ty, tz, result, near_reach, steps_left)
                                : plan_walk<wide>(x, y, z, tx, ty, tz, result, walk_limit, steps_left);
        if (!walks) return 1200;
    }
    // The walk tests one point per unit step. Consecutive points share a grid cell, so the
    // points are taken a run at a time: the cell's entries that can hold any point of the run
    // are picked out once (in cell order), and each point scans only those. The answers are
    // those of a lookup per point.
    constexpr int max_run = 64;
    whole_point run[max_run];
    std::vector<const platform*> floors;
    std::vector<const wall*> near_walls;
    bool pending = false;
    whole_point next{};
    while (finite) {
        int n = 0, key = -1;
        while (n < max_run) {
            if (!pending) {
                if (steps_left == 0 || (x == tx && y == ty && z == tz)) break;
                --steps_left;
                x = step_toward(x, tx);
                y = step_toward(y, ty);
                z = step_toward(z, tz);
                next = {x, y, z};
                pending = true;
            }
            const int k = cell_key(next.x, next.y);
            if (n > 0 && k != key) break;
            key = k;
            run[n++] = next;
            pending = false;
        }
        if (n == 0) break;
        whole_point lo = run[0], hi = run[0];
        for (int i = 1; i < n; ++i) {
            lo = {std::min(lo.x, run[i].x), std::min(lo.y, run[i].y), std::min(lo.z, run[i].z)};
            hi = {std::max(hi.x, run[i].x), std::max(hi.y, run[i].y), std::max(hi.z, run[i].z)};
        }
        const int ci = key / grid_size, cj = key % grid_size;
        // No wall of the cell near the run: nothing to subtract, whatever the floors say.
        const auto wall_cell = walls_x.at(ci, cj);
        if (wall_cell.empty()) continue;
        entries_meeting<wall>(wall_cell, lo, hi, near_walls);
        if (near_walls.empty()) continue;
        entries_meeting<platform>(platforms_x.at(ci, cj), lo, hi, floors);
        for (int i = 0; i < n; ++i) {
            const platform* p = last_holding(floors, run[i]);
            if (p && p->tile == "wall") {
                const wall* w = last_holding(near_walls, run[i]);
                if (w && w->id != forbidid) {
                    int64_t reduced;
                    if (__builtin_sub_overflow(result, w->strength, &reduced))
                        reduced = w->strength > 0 ? std::numeric_limits<int64_t>::min()
                                                  : std::numeric_limits<int64_t>::max();
                    result = reduced;
                }
            }
            if (result <= 1200) return 1200;
        }
    }
    if (result == standard && standard == 15000) return 0;
    return result;
}

template <class T>
static bool remove_from(element_list<T>& list, grid<T>& g, const T* e) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == e; });
    if (it == list.end()) return false;
    forget_owned(e);
    g.leave(it->get());
    list.erase(it);
    return true;
}

bool remove_platform(const platform* p) { return remove_from(platforms, platforms_x, p); }
bool remove_wall(const wall* w) { return remove_from(walls, walls_x, w); }
bool remove_zone(const zone* z) { return remove_from(zones, zones_x, z); }
bool remove_demper_zone(const demper_zone* d) {
    return remove_from(demper_zones, demper_zones_x, d);
}
bool remove_reverb_zone(const reverb_zone* r) {
    return remove_from(reverb_zones, reverb_zones_x, r);
}

template <class T>
static void remove_owned(element_list<T>& list, grid<T>& g, int64_t id) {
    forget_owned_kind(static_cast<const T*>(nullptr), id);
    for (auto& e : list)
        if (e->id == id) g.leave(e.get());
    list.erase_if([id](const T& e) { return e.id == id; });
}

void remove_owned_geometry(int64_t id) {
    remove_owned(platforms, platforms_x, id);
    remove_owned(walls, walls_x, id);
    remove_owned(zones, zones_x, id);
    remove_owned(demper_zones, demper_zones_x, id);
    remove_owned(reverb_zones, reverb_zones_x, id);
}

void clear_geometry() {
    for (auto& [id, r] : owners) {
        r.platforms.clear();
        r.walls.clear();
        r.zones.clear();
        r.demper_zones.clear();
        r.reverb_zones.clear();
    }
    platforms_x.clear();
    platforms.clear();
    sub_tiles.clear();
    walls_x.clear();
    walls.clear();
    demper_zones_x.clear();
    demper_zones.clear();
    zones_x.clear();
    zones.clear();
    reverb_zones_x.clear();
    reverb_zones.clear();
    locations.clear();
    staircases_x.clear();
    staircases.clear();
}

}  // namespace map
