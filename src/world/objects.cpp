/*
 * Keeps the count of what the world holds against its budgets, and makes, moves and removes map
 * objects. An object is a box with an id and a text, and the text's lines are placed by that box
 * and spawned as platforms, walls, zones, sources and the like, mostly under the object's id. That
 * id is the link afterwards: move and remove_object find the records through `owners`, or by
 * walking the lists for id 0. Lists, grids, `extra_bytes` and the sound pool are shared with the
 * rest of the map. A line is therefore checked against the budgets before it spawns, and a record
 * leaves its grid before it ends.
 */
#include "world/objects.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <unordered_map>
#include <numbers>
#include <tuple>

#include "state/fault_log.h"
#include "state/rotation.h"
#include "state/v.h"
#include "world/geometry.h"
#include "world/map_text.h"
#include "world/regions.h"

namespace map {

namespace {

// A whole number as plain digits, without its sign.
std::string unsigned_whole(double d) {
    // Below 9.0e18 the value fits int64_t, whose limit is about 9.22e18, and the cast cuts any
    // fraction: -3.0 gives "3". Larger values, infinity and NaN fail the test and go to the
    // general writer, since casting them would be undefined.
    d = std::fabs(d);
    if (d < 9.0e18) return std::to_string(static_cast<int64_t>(d));
    return text::number(d);
}

// Sets the pool's behind-pitch decrease back to 4 on every path.
struct behind_pitch_back {
    ~behind_pitch_back() { sounds().set_behind_pitch_decrease(4); }
};

// Sets the pool's wall filter back to 0 on every path.
struct filter_back {
    ~filter_back() { sounds().set_filter(0); }
};

}  // namespace

size_t grid_entries_in_use() {
    // Eight grids are summed. Sub tiles, locations and bounded sources add nothing here and count
    // only as records in memory_in_use.
    return platforms_x.entries() + walls_x.entries() + demper_zones_x.entries() +
           zones_x.entries() + reverb_zones_x.entries() + staircases_x.entries() +
           srcs_x.entries() + ambiences_x.entries();
}

namespace {
template <class T>
size_t list_bytes(const element_list<T>& list) {
    // Counts the record and its pointer in the list, by size and not by capacity. Texts held
    // outside the record are in extra_bytes.
    return list.size() * (sizeof(T) + sizeof(record_ptr<T>));
}
}  // namespace

size_t memory_in_use() {
    // Entries of every grid are priced as grid_entry<platform>. fits_budgets uses the same price,
    // so what it allows beforehand agrees with what is counted here afterwards.
    return list_bytes(platforms) + list_bytes(sub_tiles) + list_bytes(walls) +
           list_bytes(demper_zones) + list_bytes(zones) + list_bytes(reverb_zones) +
           list_bytes(locations) + list_bytes(staircases) + list_bytes(srcs) +
           list_bytes(ambiences) + list_bytes(bounded_sources) +
           grid_entries_in_use() * sizeof(grid_entry<platform>) + extra_bytes;
}

// Only answers; nothing is set aside. The sums are made in double because a box from a text can be
// wide enough to overflow whole numbers. Reaching a budget exactly still fits.
bool fits_budgets(double entries, double bytes) {
    if (static_cast<double>(grid_entries_in_use()) + entries > static_cast<double>(grid_entry_budget))
        return false;
    // New entries count twice: against the entry budget above and, as bytes, against the memory
    // budget. 20 entries and one record need the record's bytes plus 20 entry sizes.
    const double need = bytes + entries * static_cast<double>(sizeof(grid_entry<platform>));
    return static_cast<double>(memory_in_use()) + need <= static_cast<double>(memory_budget);
}

object::object(double minx_, double maxx_, double miny_, double maxy_, double minz_,
               double maxz_, std::string name_, int64_t dir_, int64_t id_)
    : id(id_), minx(minx_), maxx(maxx_), miny(miny_), maxy(maxy_), minz(minz_), maxz(maxz_),
      name(std::move(name_)), dir(dir_) {
    load_mapdata();  // "\n": nothing
}

// Starts a sound at the object's minimum corner and keeps it in the object's list, through which
// move places it again and remove_sound and remove_object end it.
void object::add_sound(const std::string& sound_name, int64_t pitch) {
    // The member list `sounds` hides the function of that name inside these methods, so the map::
    // is needed.
    sound_port& port = map::sounds();
    const auto [reverb, mix] = get_reverb_zone(minx, miny, minz);
    // Reverb and mix stay set for the sounds that follow, as every world sound leaves them.
    port.set_reverb(static_cast<double>(reverb), static_cast<double>(mix));
    // Declared before the change, so the value comes back at the early return and on an exception
    // too. It lives to the end of the method: the range and the first placement also run with the
    // decrease at 0.
    behind_pitch_back back;
    port.set_behind_pitch_decrease(0);
    auto item = port.play_3d("sounds\\" + sound_name, v::x, v::y, v::z, minx, miny, minz,
                             play_options{false, false, true, static_cast<double>(pitch)});
    if (!item) return;
    // The range is measured from the minimum corner, where the sound sits: minx 10 and maxx 14
    // give 0 to 4.
    port.update_sound_range_3d(*item, 0, maxx - minx, 0, maxy - miny, 0, maxz - minz);
    port.update_sound_3d(*item, minx, miny, minz, v::facing);
    sounds.push_back(std::move(item));
}

// Ends every sound of this name, not just the first. The list is replaced only after the loop, and
// the sounds that stay keep their order.
void object::remove_sound(const std::string& sound_name) {
    const std::string filename = "sounds\\" + sound_name;
    std::vector<std::shared_ptr<pool_sound>> kept;
    for (auto& s : sounds) {
        if (s->name() == filename) map::sounds().destroy_sound(*s);
        else kept.push_back(s);
    }
    sounds = std::move(kept);
}

// Builds the route as location::get_instructions does, but from the middle of the box, and returns
// it untranslated. With facing 0, a player at 10, 10, 0 and a middle of 13, 8, 0 give "right 3,
// behind 2 and up 0".
std::string object::get_instructions(double x, double y, double z) const {
    x = round_half_even(x);
    y = round_half_even(y);
    z = round_half_even(z);
    // The middle is rounded down, also below zero: 2 and 5 give 3, -5 and -2 give -4.
    const double cx = std::floor((minx + maxx) / 2);
    const double cy = std::floor((miny + maxy) / 2);
    const double cz = std::floor((minz + maxz) / 2);
    const auto [tx, ty] = rotation::rotate_matrix(cx, cy, static_cast<double>(v::facing), x, y);
    const double side = round_half_even(tx) - x;
    const double ahead = round_half_even(ty) - y;
    const double up = cz - z;
    std::string route = (side >= 0 ? "right " : "left ") + unsigned_whole(side);
    route += (ahead >= 0 ? ", in front " : ", behind ") + unsigned_whole(ahead);
    route += (up >= 0 ? " and up " : " and down ") + unsigned_whole(up);
    return route;
}

// Turns two opposite corners counter-clockwise about the middle of the object's box. They still
// span the whole rectangle after quarter turns, but not after other angles. About a middle of 5,
// 5, the rectangle x 6 to 8, y 5 to 5 turned by 90 becomes x 5 to 5, y 6 to 8, up to the rounding
// of sine and cosine.
std::array<double, 4> object::rotate(double direction, double x0, double x1, double y0,
                                     double y1) const {
    const double theta = direction * std::numbers::pi / 180.0;
    const double cx = (minx + maxx) / 2, cy = (miny + maxy) / 2;
    const double c = std::cos(theta), s = std::sin(theta);
    const double au = x0 - cx, aw = y0 - cy, bu = x1 - cx, bw = y1 - cy;
    double nminx = au * c - aw * s + cx, nminy = au * s + aw * c + cy;
    double nmaxx = bu * c - bw * s + cx, nmaxy = bu * s + bw * c + cy;
    // A turn can exchange the ends of an axis, so they are put back in order, minimum first.
    if (nminx > nmaxx) std::swap(nminx, nmaxx);
    if (nminy > nmaxy) std::swap(nminy, nmaxy);
    return {nminx, nmaxx, nminy, nmaxy};
}

// Plays a sound once from the object's minimum corner. It is not put in the object's list, so
// move, remove_sound and remove_object do not reach it.
void object::play_sound(const std::string& soundname) {
    sound_port& port = map::sounds();
    {
        filter_back back;
        // Walls are counted only within a distance of 40; farther away the filter is left as it
        // was.
        if (get_3d_distance(minx, miny, minz, v::x, v::y, v::z) <= 40)
            port.set_filter(static_cast<double>(calculate_walls(minx, miny, minz, v::x, v::y, v::z, id)));
        const auto [reverb, mix] = get_reverb_zone(minx, miny, minz);
        port.set_reverb(static_cast<double>(reverb), static_cast<double>(mix));
        auto item = port.play_3d("sounds\\" + soundname, v::lx, v::ly, v::lz, minx, miny, minz,
                                 play_options{false, false, false, 100});
        if (item) port.update_sound_range_3d(*item, 0, maxx - minx, 0, maxy - miny, 0, maxz - minz);
    }
    // The next pass of the tick places every sound for the player's facing.
    v::listener_facing = -1;
}

namespace {

template <class T>
void collect_static(const element_list<T>& list, std::vector<T*>& out) {
    out.clear();
    for (const auto& p : list)
        if (p->id == 0) out.push_back(p.get());
}

// The records of an owner id (none when it owns nothing). Those of the static map (0) are not
// noted as they are made: they are gathered from the lists into `gathered`.
const owned_records& owned_by(int64_t id, owned_records& gathered) {
    // The result refers to `gathered`, to the entry in owners or to this shared empty one. The
    // caller must keep `gathered` alive, and must copy the result before changing the owner's
    // entry, as remove_object does.
    static const owned_records none;
    if (id == 0) {
        collect_static(platforms, gathered.platforms);
        collect_static(reverb_zones, gathered.reverb_zones);
        collect_static(srcs, gathered.srcs);
        collect_static(zones, gathered.zones);
        collect_static(walls, gathered.walls);
        collect_static(demper_zones, gathered.demper_zones);
        return gathered;
    }
    auto it = owners.find(id);
    return it == owners.end() ? none : it->second;
}

template <class T>
void move_records(const std::vector<T*>& records, grid<T>& g, double dir) {
    for (T* r : records) {
        // Both old coordinates are passed to the call before either is overwritten, so the new
        // miny is not worked out from the new minx.
        std::tie(r->minx, r->miny) = rotation::move(r->minx, r->miny, dir);
        std::tie(r->maxx, r->maxy) = rotation::move(r->maxx, r->maxy, dir);
        // Out of its old cells, into those of its new box, as the newest entry there.
        g.enter(r);
    }
}

// Takes the records out of their grid and their list (the others keep their order), looking
// at the list's pointers only. With keep, the records taken are handed back, in list order;
// else they end.
template <class T>
std::vector<std::unique_ptr<T>> take_out(element_list<T>& list, grid<T>& g,
                                         std::vector<T*> records, bool keep = false) {
    // The records must all belong to one owner, since the first one's id stands for them all
    // below. An empty list has no first record and returns here.
    if (records.empty()) return {};
    // The grid goes first: its entries point at the records and would dangle once the list ends
    // them.
    for (T* r : records) g.leave(r);
    // Read now, because without `keep` the records no longer exist when the id is needed.
    const int64_t id = records.front()->id;
    // Sorted by address for the binary search, so the list is passed over once however many
    // records go. std::less orders pointers into unrelated blocks, which a plain < does not
    // promise.
    std::sort(records.begin(), records.end(), std::less<T*>());
    const std::less<const T*> before;
    auto listed = [&](const T& e) {
        const T* q = &e;
        // Most of a long list can be turned away by these two comparisons, without a search.
        if (before(q, records.front()) || before(records.back(), q)) return false;
        return std::binary_search(records.begin(), records.end(), q, before);
    };
    std::vector<std::unique_ptr<T>> taken;
    if (keep) taken = list.extract_if(listed);
    else list.erase_if(listed);
    // The null pointer only tells the call which kind is meant. The owner's entry must not keep
    // pointers to records that have left the list.
    forget_owned_kind(static_cast<const T*>(nullptr), id);
    return taken;
}

}  // namespace

// Moves the box, then the object's own sounds, then the records of its id with the sounds of its
// sources. An object with id 0 takes the static map's records along.
void object::move(double direction) {
    std::tie(minx, miny) = rotation::move(minx, miny, direction);
    std::tie(maxx, maxy) = rotation::move(maxx, maxy, direction);
    sound_port& port = map::sounds();
    for (auto& s : sounds) port.update_sound_3d(*s, minx, miny, minz, v::facing);
    owned_records gathered;
    const owned_records& own = owned_by(id, gathered);
    move_records(own.platforms, platforms_x, direction);
    move_records(own.reverb_zones, reverb_zones_x, direction);
    move_records(own.srcs, srcs_x, direction);
    move_records(own.zones, zones_x, direction);
    move_records(own.walls, walls_x, direction);
    // Comes after the sources were moved, so their loops are placed at the new corners. A source
    // may have no sound.
    for (src* s : own.srcs)
        if (s->sound) port.update_sound_3d(*s->sound, s->minx, s->miny, s->minz, v::facing);
}

// The id is not checked for duplicates: several objects may share one, and with it the same
// records.
void spawn_object(double minx, double maxx, double miny, double maxy, double minz, double maxz,
                  const std::string& name, int64_t dir, int64_t id) {
    objects.push_back(std::make_unique<object>(minx, maxx, miny, maxy, minz, maxz, name, dir, id));
}

// Finds the first object of the id, or -1. The index holds only until an earlier object is
// removed, which shifts the rest down.
int64_t get_objects_index(int64_t id) {
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->id == id) return static_cast<int64_t>(i);
    return -1;
}

// Removes all objects of the id with their records and sounds. A failure does not stop the
// clearing: later steps still run, and the first exception is thrown again at the end.
void remove_object(int64_t id) {
    std::exception_ptr first;
    auto step = [&](auto&& fn) {
        try {
            fn();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    sound_port& port = map::sounds();
    owned_records gathered;
    // A copy, not a reference: take_out changes the owner's entry kind by kind, while the lists of
    // the later kinds are still needed.
    const owned_records own = owned_by(id, gathered);
    std::vector<std::unique_ptr<src>> gone;
    step([&] {
        take_out(platforms, platforms_x, own.platforms);
        take_out(reverb_zones, reverb_zones_x, own.reverb_zones);
        take_out(zones, zones_x, own.zones);
        take_out(demper_zones, demper_zones_x, own.demper_zones);
        take_out(walls, walls_x, own.walls);
    });
    // Sources are taken out with `keep`, because their names, boxes and loops are used below after
    // they have left the list.
    step([&] { gone = take_out(srcs, srcs_x, own.srcs, true); });
    for (auto& s : gone) {
        step([&] {
            // The name loses every ".ogg" before the ending is added: "door.ogg" gives
            // "sounds\doordestroy.ogg".
            const std::string destroy =
                "sounds\\" + map_text::remove_all(s->soundname, ".ogg") + "destroy.ogg";
            auto item = port.play_3d(destroy, v::x, v::y, v::z, s->minx, s->miny, s->minz,
                                     play_options{false, false, false, 100});
            if (item)
                port.update_sound_range_3d(*item, 0, s->maxx - s->minx, 0, s->maxy - s->miny, 0,
                                           s->maxz - s->minz);
        });
        // The source's own loop ends with it.
        step([&] {
            // A step of its own, so the loop is ended even when playing the destroy sound threw.
            if (s->sound) port.destroy_sound(*s->sound);
        });
    }
    // Every object of the id goes, and so do the sounds of each.
    for (auto& o : objects) {
        if (o->id != id) continue;
        for (auto& snd : o->sounds) step([&] { port.destroy_sound(*snd); });
        o->sounds.clear();
    }
    std::erase_if(objects, [id](const std::unique_ptr<object>& o) { return o->id == id; });
    // The entry goes only when all six lists are empty. After a failed step it may still name
    // living records, and dropping it would leave them without an owner to be found by.
    if (auto it = owners.find(id); it != owners.end()) {
        const owned_records& r = it->second;
        if (r.platforms.empty() && r.reverb_zones.empty() && r.srcs.empty() && r.zones.empty() &&
            r.walls.empty() && r.demper_zones.empty())
            owners.erase(it);
    }
    if (first) std::rethrow_exception(first);
}

// ---- Object map text -------------------------------------------------------------------------

namespace {

using map_text::bad_word;
using map_text::over_budget;
using words_t = std::vector<std::string_view>;

// Bounds in world coordinates, since read_box has already added the object's own.
struct rel_box {
    double minx, maxx, miny, maxy, minz, maxz;
};

// Real numbers are read only for wall lines of nine words or more; every other line takes whole
// ones.
enum class number_kind { whole, real };

// The box rule: a word counts from its own end of the object's box on its axis, from the other
// end when it holds a "%".
rel_box read_box(const object& o, const words_t& w, number_kind kind) {
    // Words 1 to 6 follow this order, so the caller must have checked that they exist. For an
    // object from x 10 to 20, "2" and "-3" give 12 and 17, while "-4%" as word 1 counts from 20
    // and gives 16.
    const double own[6] = {o.minx, o.maxx, o.miny, o.maxy, o.minz, o.maxz};
    const double other[6] = {o.maxx, o.minx, o.maxy, o.miny, o.maxz, o.minz};
    double out[6];
    for (int i = 0; i < 6; ++i) {
        const std::string_view word = w[static_cast<size_t>(i) + 1];
        const bool from_other = word.find('%') != std::string_view::npos;
        double n;
        if (from_other) {
            const std::string bare = map_text::remove_all(word, "%");
            n = kind == number_kind::whole ? static_cast<double>(map_text::whole(bare))
                                           : map_text::real(bare);
        } else {
            n = kind == number_kind::whole ? static_cast<double>(map_text::whole(word))
                                           : map_text::real(word);
        }
        out[i] = (from_other ? other[i] : own[i]) + n;
        // Each number may be finite and the sum still overflow, so the sum is checked as well.
        if (!std::isfinite(out[i])) throw bad_word{};
    }
    return {out[0], out[1], out[2], out[3], out[4], out[5]};
}

rel_box turned(const object& o, rel_box b) {
    // dir 1 leaves the box as written, 2 turns it by 90 degrees, 3 by 180 and 4 by 270. Heights
    // stay.
    const double angle = static_cast<double>(o.dir) * 90.0 - 90.0;
    const auto r = o.rotate(angle, b.minx, b.maxx, b.miny, b.maxy);
    b.minx = r[0], b.maxx = r[1], b.miny = r[2], b.maxy = r[3];
    return b;
}

// The bytes a record of this kind takes with its place in its list.
template <class T>
constexpr double cost() {
    // The same sum that list_bytes makes for one element, so the check before spawning matches the
    // count after it.
    return static_cast<double>(sizeof(T) + sizeof(record_ptr<T>));
}

// Refuses the line when its elements (per_cell grid entries in each cell of the box, records
// and texts of these bytes) would take the world beyond its budgets; else counts the texts.
void reserve(const rel_box& b, double per_cell, double records, size_t texts = 0) {
    // A wall line uses two entries a cell, so 12 cells ask for 24.
    const double need =
        per_cell * static_cast<double>(cell_count(b.minx, b.maxx, b.miny, b.maxy));
    if (!fits_budgets(need, records + static_cast<double>(texts))) throw over_budget{};
    // Only texts are added by hand. Records and entries count themselves once they are in their
    // lists and grids.
    extra_bytes += texts;
}

// Word 7 marked "permanent": the tile without the mark, for the static map (owner 0).
std::pair<std::string, int64_t> tile_and_owner(const object& o, std::string_view word) {
    // The mark may stand anywhere in the word: "grasspermanent" gives "grass" and owner 0. Such a
    // tile neither moves nor goes with the object.
    if (word.find("permanent") == std::string_view::npos) return {std::string(word), o.id};
    return {map_text::remove_all(word, "permanent"), 0};
}

// Makes what one line describes. Numbers are read and the budget checked before anything is
// spawned, so a line with a bad word or over the budget makes nothing. Unknown keywords and lines
// with too few words are passed over silently.
void read_line(object& o, std::string_view line, const words_t& w) {
    // split_words gives at least one word even for an empty line, so word 0 exists.
    const std::string_view key = w[0];
    const size_t n = w.size();
    using K = number_kind;
    if (key == "mute_sounds" && n >= 8) {
        const rel_box b = read_box(o, w, K::whole);
        const int64_t volume = map_text::whole(w[7]);
        const auto& names = v::srclist;
        size_t texts = 0;
        // The 4 is for the ".ogg" added to each name when its zone is spawned.
        for (const std::string& name : names) texts += text_cost(name.size() + 4);
        // Each name gets a zone over the whole box: 3 names on 12 cells need 36 entries. With no
        // names nothing is made.
        reserve(b, static_cast<double>(names.size()),
                static_cast<double>(names.size()) * cost<demper_zone>(), texts);
        for (const std::string& name : names)
            spawn_demper_zone(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, name + ".ogg",
                              volume, o.id);
    } else if (key == "rv" && n >= 9) {
        const rel_box b = read_box(o, w, K::whole);
        // The text gives mix before reverb, while get_reverb_zone hands them back the other way
        // round.
        const int64_t mix = map_text::whole(w[7]), reverb = map_text::whole(w[8]);
        reserve(b, 1, cost<reverb_zone>());
        spawn_reverb_zone(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, mix, reverb, o.id);
    } else if (key == "platform" && n >= 8) {
        const rel_box b = read_box(o, w, K::whole);
        const auto [tile, owner] = tile_and_owner(o, w[7]);
        reserve(b, 1, cost<platform>(), text_cost(tile.size()));
        spawn_platform(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, tile, owner);
    } else if (key == "flex_platform" && n >= 8) {
        // The flex lines turn the box by the object's dir. They do not look for the permanent
        // mark, so the record belongs to the object.
        const rel_box b = turned(o, read_box(o, w, K::whole));
        reserve(b, 1, cost<platform>(), text_cost(w[7].size()));
        spawn_platform(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, w[7], o.id);
    } else if (key == "sub_tile" && n >= 8) {
        const rel_box b = read_box(o, w, K::whole);
        // Sub tiles take no grid entries, hence 0 a cell.
        reserve(b, 0, cost<sub_tile>(), text_cost(w[7].size()));
        spawn_sub_tile(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, w[7], o.id);
    } else if (key == "flex_sub_tile" && n >= 8) {
        const rel_box b = turned(o, read_box(o, w, K::whole));
        reserve(b, 0, cost<sub_tile>(), text_cost(w[7].size()));
        spawn_sub_tile(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, w[7], o.id);
    } else if (key == "flex_wall" && n >= 8) {
        const rel_box b = turned(o, read_box(o, w, K::whole));
        // A wall comes with its floor: two records and two entries a cell.
        reserve(b, 2, cost<wall>() + cost<platform>(), text_cost(w[7].size()));
        spawn_wall(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, w[7], o.id);
    } else if (key == "wall" && n >= 9) {
        // This form must be tested before the shorter one, whose condition a nine-word line also
        // meets. It reads real numbers and the permanent mark; the ninth word itself is not used.
        const rel_box b = read_box(o, w, K::real);
        const auto [tile, owner] = tile_and_owner(o, w[7]);
        reserve(b, 2, cost<wall>() + cost<platform>(), text_cost(tile.size()));
        spawn_wall(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, tile, owner);
    } else if (key == "wall" && n >= 8) {
        const rel_box b = read_box(o, w, K::whole);
        reserve(b, 2, cost<wall>() + cost<platform>(), text_cost(w[7].size()));
        spawn_wall(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, w[7], o.id);
    } else if (key == "src" && n >= 8) {
        const rel_box b = read_box(o, w, K::whole);
        reserve(b, 1, cost<src>(), text_cost(w[7].size()));
        try {
            // The line's own volume is not read: a ninth word is ignored and -5 is passed in its
            // place.
            spawn_src(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, std::string(w[7]), -5, o.id);
        } catch (const std::exception&) {
            // A sound the pool cannot start makes no source; the rest of the text still counts.
        }
    } else if (key == "zone" && n >= 8) {
        const rel_box b = read_box(o, w, K::whole);
        std::string text;
        int64_t owner = o.id;
        if (w[7].find("permanent") != std::string_view::npos) {
            text = map_text::remove_all(line, "zone " + map_text::joined(w, 1, 6) + " permanent");
            owner = 0;
        } else {
            // The name may hold blanks, so it is cut from the line rather than taken from word 7:
            // "zone 0 5 0 5 0 3 north hall" leaves "north hall".
            text = map_text::remove_all(line, "zone " + map_text::joined(w, 1, 6) + " ");
        }
        reserve(b, 1, cost<zone>(), text_cost(text.size()));
        spawn_zone(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, text, owner);
    } else if (key == "flex_zone" && n >= 8) {
        const rel_box b = turned(o, read_box(o, w, K::whole));
        // The prefix is built from the words as written, such as "2%", not from the turned
        // numbers, or it would not be found in the line.
        const std::string text =
            map_text::remove_all(line, "flex_zone " + map_text::joined(w, 1, 6) + " ");
        reserve(b, 1, cost<zone>(), text_cost(text.size()));
        spawn_zone(b.minx, b.maxx, b.miny, b.maxy, b.minz, b.maxz, text, o.id);
    }
}

}  // namespace

// Spawns the elements of the object's text in order. Unlike load_map, it stops at the first line
// it cannot take; what earlier lines made stays. Nothing is emptied first, so a second call makes
// the elements again.
void object::load_mapdata() {
    const std::string_view text(mapdata);
    words_t words;
    size_t number = 0;
    // With <=, the empty piece after a final line feed counts as a line. "\n" gives two empty
    // lines, and their one empty word matches no keyword.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // The words are views into mapdata, which must not change while its lines are read.
        map_text::split_words(line, words);
        try {
            read_line(*this, line, words);
        } catch (const bad_word&) {
            throw map_text_error("object " + std::to_string(id) + ": line " +
                                 std::to_string(number) + " has a word that is not its number");
        } catch (const over_budget&) {
            const std::string why = "object " + std::to_string(id) + ": line " +
                                    std::to_string(number) +
                                    " refused, beyond what a map may hold";
            // A refused line is also written to the log; a bad word is reported by the exception
            // alone.
            fault_log::report("map text: " + why);
            throw map_text_error(why);
        }
    }
}

}  // namespace map
