// The world's geometry: platforms, sub-tiles, walls, zones, locations, staircases, muffling
// zones and reverb zones, each kept in a flat list in spawn order (which owns them) and, for the
// kinds that are found by position, in a 60 x 60 grid (see grid.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "world/grid.h"
#include "world/record_list.h"
#include "world/short_text.h"

namespace map {

// A floor box: what is at every point of the box ("wall" under every wall, "blank" for air).
struct platform {
    int64_t id = 0;
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    short_text tile;
    grid_cells cells;

    platform() = default;
    platform(double minx, double maxx, double miny, double maxy, double minz, double maxz,
             std::string_view tile, int64_t id);
};

// A second floor layer with its own step sound; no grid.
struct sub_tile {
    int64_t id = 0;
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    short_text tile;

    sub_tile() = default;
    sub_tile(double minx, double maxx, double miny, double maxy, double minz, double maxz,
             std::string_view tile, int64_t id);
};

// A wall record. Constructing one also spawns its "wall" platform over the same box.
struct wall {
    int64_t id = 0;
    double minx = 0, maxx = 0, miny = 0;
    int64_t strength = 5000;
    double maxy = 0, minz = 0, maxz = 0;
    short_text tile;
    grid_cells cells;

    wall(double minx, double maxx, double miny, double maxy, double minz, double maxz,
         std::string_view tile, int64_t id = 0, int64_t strength = 5000);
};

// A named area.
struct zone {
    int64_t id = 0;
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    short_text text;
    grid_cells cells;

    zone() = default;
    zone(double minx, double maxx, double miny, double maxy, double minz, double maxz,
         std::string_view text, int64_t id = 0);
};

// A named point that the player can track; its id is drawn at random.
struct location {
    int64_t x = 0, y = 0, z = 0;
    std::string name;
    int64_t id = 0;

    location(int64_t x, int64_t y, int64_t z, std::string name);
    // The route from the point (the player's position) to the location, turned by v.facing.
    std::string get_instructions(double x, double y, double z) const;
};

// A flight of steps; constructing one spawns its platforms, walls and zones.
struct staircase {
    std::string zonetext;
    int64_t dir = 0;
    std::string walltile;
    int64_t minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    std::string tile;
    grid_cells cells;

    staircase(int64_t minx, int64_t maxx, int64_t miny, int64_t maxy, int64_t minz, int64_t maxz,
              std::string tile, std::string walltile, int64_t dir, std::string zonetext = "");
};

// A box that lowers one named looping sound while the listener is inside it.
struct demper_zone {
    int64_t id = 0;
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    short_text name;
    int64_t volume = 0;
    grid_cells cells;

    demper_zone() = default;
    demper_zone(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                std::string_view name, int64_t volume, int64_t id = 0);
};

// A box with a reverb time (ms) and mix (dB).
struct reverb_zone {
    int64_t id = 0;
    int64_t mix = 0;
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
    int64_t reverb = 0;
    grid_cells cells;

    reverb_zone() = default;
    reverb_zone(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                int64_t mix, int64_t reverb, int64_t id = 0);
};

// These records hold numbers and strings only: a new map ends each where it takes its slot.
template <>
inline constexpr bool ended_on_reuse<platform> = true;
template <>
inline constexpr bool ended_on_reuse<sub_tile> = true;
template <>
inline constexpr bool ended_on_reuse<wall> = true;
template <>
inline constexpr bool ended_on_reuse<zone> = true;
template <>
inline constexpr bool ended_on_reuse<location> = true;
template <>
inline constexpr bool ended_on_reuse<staircase> = true;
template <>
inline constexpr bool ended_on_reuse<demper_zone> = true;
template <>
inline constexpr bool ended_on_reuse<reverb_zone> = true;

template <class T>
using element_list = record_list<T>;

// Module state: flat lists in spawn order (owning) and the grids (non-owning references).
inline element_list<platform> platforms;
inline grid<platform> platforms_x;
inline element_list<sub_tile> sub_tiles;
inline element_list<wall> walls;
inline grid<wall> walls_x;
inline element_list<demper_zone> demper_zones;
inline grid<demper_zone> demper_zones_x;
inline grid<zone> zones_x;
inline element_list<zone> zones;
inline element_list<reverb_zone> reverb_zones;
inline grid<reverb_zone> reverb_zones_x;
inline element_list<location> locations;
inline element_list<staircase> staircases;
inline grid<staircase> staircases_x;

struct src;

// The records of one owner id, kind by kind, in list order: what an object's move and removal
// work on, without searching the whole map. Kept by the spawns and removals of this module
// (which every change of the lists goes through), for every owner but 0 (see note_owned).
struct owned_records {
    std::vector<platform*> platforms;
    std::vector<reverb_zone*> reverb_zones;
    std::vector<src*> srcs;
    std::vector<zone*> zones;
    std::vector<wall*> walls;
    std::vector<demper_zone*> demper_zones;
};
inline std::unordered_map<int64_t, owned_records> owners;

inline std::vector<platform*>& owned_of(owned_records& r, const platform*) { return r.platforms; }
inline std::vector<reverb_zone*>& owned_of(owned_records& r, const reverb_zone*) { return r.reverb_zones; }
inline std::vector<src*>& owned_of(owned_records& r, const src*) { return r.srcs; }
inline std::vector<zone*>& owned_of(owned_records& r, const zone*) { return r.zones; }
inline std::vector<wall*>& owned_of(owned_records& r, const wall*) { return r.walls; }
inline std::vector<demper_zone*>& owned_of(owned_records& r, const demper_zone*) { return r.demper_zones; }

// Notes a new record under its owner id. The static map's own records (owner 0, nearly every
// record of a map) are not noted: a list of them would cost a pointer a record for an owner that
// only an object of id 0 ever asks for, and that asking searches the flat lists instead.
template <class T>
void note_owned(T* e) {
    if (e->id == 0) return;
    owned_of(owners[e->id], e).push_back(e);
}
// Forgets one record (taken out of its list).
template <class T>
void forget_owned(const T* e) {
    auto it = owners.find(e->id);
    if (it != owners.end()) std::erase(owned_of(it->second, e), e);
}
// Forgets every record of one kind (pass a null pointer of the kind), or of one kind and id.
template <class T>
void forget_owned_kind(const T* kind) {
    for (auto& [id, r] : owners) owned_of(r, kind).clear();
}
template <class T>
void forget_owned_kind(const T* kind, int64_t id) {
    auto it = owners.find(id);
    if (it != owners.end()) owned_of(it->second, kind).clear();
}

// Spawns: construct, append to the flat list, enter into the grid.
void spawn_platform(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                    std::string_view tile, int64_t id = 0);
void spawn_sub_tile(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                    std::string_view tile, int64_t id = 0);
void spawn_wall(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                std::string_view tile, int64_t id = 0, int64_t strength = 5000);
void spawn_zone(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                std::string_view text, int64_t id = 0);
void spawn_location(int64_t x, int64_t y, int64_t z, const std::string& name);
void spawn_staircase(int64_t minx, int64_t maxx, int64_t miny, int64_t maxy, int64_t minz,
                     int64_t maxz, const std::string& tile, const std::string& walltile,
                     int64_t dir = 0, const std::string& zonetext = "");
void spawn_reverb_zone(double minx, double maxx, double miny, double maxy, double minz,
                       double maxz, int64_t mix, int64_t reverb, int64_t id = 0);
// Also runs the muffling pass at the player's position (see regions.h).
void spawn_demper_zone(double minx, double maxx, double miny, double maxy, double minz,
                       double maxz, std::string_view name, int64_t volume, int64_t id = 0);

// Queries. Every point is first rounded to whole units, halves to the even neighbour.
std::string get_platform(double x, double y, double z);
std::string get_sub_tile(double x, double y, double z);
std::string get_wall(double x, double y, double z);
int64_t get_walls_index(double x, double y, double z);
std::string get_zone(double x, double y, double z);
int64_t get_locations_index(int64_t id);
int64_t get_staircase(double x, double y, double z);
// (reverb, mix); (0, 0) where no reverb zone holds the point.
std::pair<int64_t, int64_t> get_reverb_zone(double x, double y, double z);
double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2);

// The element itself, for callers that need more than its name (nullptr where none).
const platform* find_platform(double x, double y, double z);
// The wall that get_wall answers for, honouring doors (nullptr where none).
const wall* find_wall(double x, double y, double z);

// The muffling frequency in Hz for a sound path from point 1 to point 2 (0: no muffling),
// starting from v.standart_filter.
int64_t calculate_walls(double x1, double y1, double z1, double x2, double y2, double z2,
                        int64_t forbidid = -1);
// The same walk from a given standard value.
int64_t calculate_walls_from(int64_t standard, double x1, double y1, double z1, double x2,
                             double y2, double z2, int64_t forbidid = -1);

// Announces the zone at the player's position when its text changed.
void zoneloop();
// The module's own speech: translated, not interrupting.
void speak(const std::string& text);

// Takes an element out of its flat list and out of every cell of its grid; the others keep
// their order. False when the element is not in the list.
bool remove_platform(const platform* p);
bool remove_wall(const wall* w);
bool remove_zone(const zone* z);
bool remove_demper_zone(const demper_zone* d);
bool remove_reverb_zone(const reverb_zone* r);
// Takes every element of one owner id out of the five owned kinds (platforms, walls, zones,
// muffling zones, reverb zones), touching only the cells those elements occupy.
void remove_owned_geometry(int64_t id);

// Empties every list and grid of the geometry (a new map text starts from here).
void clear_geometry();

}  // namespace map
