// Map objects: named boxes that the server places, changes and removes during a match. Each
// carries its own map text (whose elements carry the object's id as their owner), looping
// sounds that fill its box, one-shot sounds, and moves one unit at a time with what it made.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "world/sound_port.h"

namespace map {

// A line of an object's map text that cannot be read: reading stops there.
struct map_text_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class object {
public:
    int64_t id = 0;
    double minx = 0, maxx = 0;
    std::string mapdata = "\n";
    double miny = 0, maxy = 0, minz = 0, maxz = 0;
    std::string name;  // one word; "corpse..." is a corpse
    int64_t dir = 0;   // quarter turns: its map text's turned rows turn by dir * 90 - 90 degrees
    std::vector<std::shared_ptr<pool_sound>> sounds;  // looping sounds, oldest first

    object(double minx, double maxx, double miny, double maxy, double minz, double maxz,
           std::string name, int64_t dir, int64_t id);

    // A looping sound filling the box, at pitch per cent. A sound the pool cannot start adds
    // nothing and is no error.
    void add_sound(const std::string& sound_name, int64_t pitch);
    // Ends every looping sound started from sound_name.
    void remove_sound(const std::string& sound_name);
    // "right 3, behind 3 and up 2": the box's centre from the point, turned by v::facing;
    // untranslated.
    std::string get_instructions(double x, double y, double z) const;
    // The box edges (minx, maxx, miny, maxy) turned counter-clockwise by direction degrees
    // about the centre of the object's box, each pair put in order.
    std::array<double, 4> rotate(double direction, double minx, double maxx, double miny,
                                 double maxy) const;
    // Makes the elements of mapdata. Raises map_text_error at a line it cannot read (the
    // elements of the lines before it stay).
    void load_mapdata();
    // A one-shot sound at the box, muffled by the walls of others within 40 units, with the
    // reverb of its corner.
    void play_sound(const std::string& soundname);
    // One unit along the facing dir (degrees), with the looping sounds and the platforms,
    // reverb zones, sources, zones and walls the object owns.
    void move(double dir);
};

// The registry, in spawn order. Ids need not be unique.
inline std::vector<std::unique_ptr<object>> objects;

void spawn_object(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                  const std::string& name, int64_t dir, int64_t id);
// The position of the first object with the id, or -1.
int64_t get_objects_index(int64_t id);
// Takes out everything of the owner id: its geometry, its sources (each sounding its destroy
// sound), every object of the id with its looping sounds. Every step is carried out even when
// one fails; the first failure then reaches the caller.
void remove_object(int64_t id);

// What a map text may make the client hold: the grid entries of the whole world, the bytes of
// its records, grid entries and texts together, and the steps of one staircase. A line beyond
// any of them is refused before anything of it is made, so memory stays within them while a
// map that would pass them is loaded.
inline size_t grid_entry_budget = 4'000'000;  // tests lower it
inline size_t memory_budget = size_t(256) << 20;  // bytes; tests lower it
inline constexpr int64_t staircase_step_limit = 10'000;
// The grid entries the world holds now, over all its grids.
size_t grid_entries_in_use();
// The bytes the world holds now, as the budget counts them: each listed record with its place in
// its list, each grid entry, and the room made since the last map text outside the records
// (texts too long to be kept in them, a bounded source's zones): that is counted as made, and
// taking a record away does not give it back.
size_t memory_in_use();
inline size_t extra_bytes = 0;
// The bytes a text of this length takes beyond its record.
inline size_t text_cost(size_t length) { return length > 15 ? length + 1 : 0; }
// Whether elements taking this many more grid entries and bytes (records and texts) fit both
// budgets.
bool fits_budgets(double entries, double bytes);

}  // namespace map
