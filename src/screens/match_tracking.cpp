// Tracking: a beacon from the tracked location or corpse about once a second, the way to it,
// its arrival, the own coordinates and the corpses nearby.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menus/menus.h"
#include "screens/match_extras.h"
#include "screens/match_parts.h"
#include "screens/program.h"
#include "screens/services.h"
#include "sound_pool/sound_pool.h"
#include "state/rotation.h"
#include "state/text.h"
#include "state/v.h"
#include "world/geometry.h"
#include "world/objects.h"

namespace screens {

namespace {

// The map's own objects.
MapObjects map_objects() {
    auto box_of = [](const map::object& o) {
        return menus::tracked_object{o.name, o.minx, o.maxx, o.miny, o.maxy, o.minz, o.maxz};
    };
    return MapObjects{
        [box_of](int64_t id) -> std::optional<menus::tracked_object> {
            const int64_t i = map::get_objects_index(id);
            if (i < 0) return std::nullopt;
            return box_of(*map::objects[static_cast<size_t>(i)]);
        },
        [box_of] {
            std::vector<map_object> all;
            all.reserve(map::objects.size());
            for (const auto& o : map::objects)
                if (o) all.push_back({o->id, box_of(*o)});
            return all;
        }};
}

MapObjects& objects() {
    static MapObjects o = map_objects();
    return o;
}

PlacedSound& placed_sound() {
    static PlacedSound play = [](const std::string& file, double lx, double ly, double lz, double sx, double sy,
                                 double sz) {
        // Not kept in the pool after it ends: a beacon a second would grow it all match long.
        if (v::msp) v::msp->play_3d(file, lx, ly, lz, sx, sy, sz, false);
    };
    return play;
}

// The tracked target: its point, its name and its route text.
struct target {
    double x = 0, y = 0, z = 0;
    std::string name;
    const map::location* location = nullptr;
};

// The tracked target of the given kind, when it is present. Nothing is tracked under the id -1,
// whatever the server names so.
std::optional<target> find_target(const std::string& kind) {
    if (v::tracked == -1) return std::nullopt;
    if (kind == "location") {
        const int64_t i = map::get_locations_index(v::tracked);
        if (i < 0) return std::nullopt;
        const map::location& l = *map::locations[static_cast<size_t>(i)];
        return target{static_cast<double>(l.x), static_cast<double>(l.y), static_cast<double>(l.z), l.name, &l};
    }
    if (kind == "corpse") {
        if (!objects().find) return std::nullopt;
        const auto o = objects().find(v::tracked);
        if (!o) return std::nullopt;
        // The centre of the box taken down to whole units; a box without a finite centre is
        // nowhere.
        const double x = std::floor((o->minx + o->maxx) / 2);
        const double y = std::floor((o->miny + o->maxy) / 2);
        const double z = std::floor((o->minz + o->maxz) / 2);
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return std::nullopt;
        return target{x, y, z, o->name, nullptr};
    }
    return std::nullopt;
}

double rounded(const value::Number& n) { return std::nearbyint(n.real()); }

// A whole number as digits, without its sign.
std::string unsigned_whole(double d) {
    d = std::fabs(d);
    if (d < 9.0e18) return std::to_string(static_cast<int64_t>(d));
    return text::number(d);
}

// A whole number as digits; a zero never shows a minus sign.
std::string whole(double d) {
    std::string out = d < 0 ? "-" : "";
    out += unsigned_whole(d);
    return out;
}

// The way from the player's rounded position to a point, in the player's frame.
std::string route_to(double tx, double ty, double tz) {
    const double px = rounded(v::x), py = rounded(v::y), pz = rounded(v::z);
    const auto [nx, ny] = rotation::rotate_matrix(tx, ty, static_cast<double>(v::facing), px, py);
    const double side = std::nearbyint(nx) - px;
    const double ahead = std::nearbyint(ny) - py;
    const double up = tz - pz;
    std::string route = (side >= 0 ? "right " : "left ") + unsigned_whole(side);
    route += (ahead >= 0 ? ", in front " : ", behind ") + unsigned_whole(ahead);
    route += (up >= 0 ? " and up " : " and down ") + unsigned_whole(up);
    return route;
}

}  // namespace

MapObjects set_map_objects(MapObjects o) {
    // The corpses menu finds its objects the same way.
    menus::set_object_finder(o.find);
    return std::exchange(objects(), std::move(o));
}

PlacedSound set_placed_sound(PlacedSound play) { return std::exchange(placed_sound(), std::move(play)); }

void match_tracking_pass() {
    if (locationtimer.elapsed() > 1027) {
        locationtimer.restart();
        if (const auto t = find_target(v::track_thing); t && placed_sound())
            placed_sound()("sounds\\location.ogg", v::x.real(), v::y.real(), v::z.real(), t->x, t->y, t->z);
    }
    if (v::track_thing != "location" && v::track_thing != "corpse") return;
    const auto t = find_target(v::track_thing);
    if (!t) return;
    if (rounded(v::x) == t->x && rounded(v::y) == t->y && rounded(v::z) == t->z) {
        v::tracked = -1;
        speak(v::track_thing == "location" ? "location found!" : "corpse found!");
        play("sounds\\locationfind.ogg");
    }
}

void choose_location() {
    if (map::locations.empty())
        speak("there are no locations to track");
    else
        menus::locationsmenu();
}

void speak_route() {
    if (v::tracked == -1) {
        speak("you haven't tracked anything");
        return;
    }
    const std::string& kind = v::track_thing;
    if (kind != "location" && kind != "corpse") return;
    const auto t = find_target(kind);
    if (!t)
        speak(kind + " can't be found.");
    else if (t->location)
        speak(t->location->get_instructions(v::x.real(), v::y.real(), v::z.real()));
    else
        speak(route_to(t->x, t->y, t->z));
}

void stop_tracking() {
    const std::string kind = v::track_thing;
    if (kind != "location" && kind != "corpse") {
        speak("you haven't tracked anything");
        return;
    }
    const auto t = find_target(kind);
    if (!t) {
        speak(kind + " can't be found.");
        return;
    }
    speak("stopt tracking " + t->name);
    v::tracked = -1;
    v::track_thing.clear();
}

void speak_coordinates() {
    speak(whole(rounded(v::x)) + ",  " + whole(rounded(v::y)) + ",  " + whole(rounded(v::z)));
}

void list_corpses() {
    std::vector<int64_t> corpse_list;
    if (objects().all) {
        for (const map_object& o : objects().all()) {
            if (o.box.name.compare(0, 6, "corpse") != 0) continue;
            const double d = map::get_3d_distance(v::x.real(), v::y.real(), v::z.real(), (o.box.minx + o.box.maxx) / 2,
                                                  (o.box.miny + o.box.maxy) / 2, (o.box.minz + o.box.maxz) / 2);
            // A distance that is not a number is never near.
            if (d <= 30) corpse_list.push_back(o.id);
        }
    }
    if (corpse_list.empty())
        speak("there are no corpses around you");
    else
        menus::corpses_menu(corpse_list);
}

}  // namespace screens
