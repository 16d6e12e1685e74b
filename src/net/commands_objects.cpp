// The server's map objects and map text: spawning, moving, lifting and removing objects, their
// sounds and their own map text, and the whole map text.
#include <cmath>

#include "net/commands.h"
#include "net/words.h"
#include "state/v.h"
#include "world/map.h"

namespace net::commands {

namespace {

// A coordinate of the server's: "inf" and "nan" fail the command.
double finite(const command& c, size_t i) {
    const double d = c.number(i);
    if (!std::isfinite(d)) throw CommandError("not a finite number: '" + c.word(i) + "'");
    return d;
}

// The object that word 1 names, or nullptr.
map::object* named_object(const command& c) {
    const int64_t i = map::get_objects_index(c.whole(1));
    return i < 0 ? nullptr : map::objects[static_cast<size_t>(i)].get();
}

}  // namespace

void spawn_object(const command& c) {
    const double minx = finite(c, 1), maxx = finite(c, 2), miny = finite(c, 3);
    const double maxy = finite(c, 4), minz = finite(c, 5), maxz = finite(c, 6);
    map::spawn_object(minx, maxx, miny, maxy, minz, maxz, c.word(7), c.whole(8), c.whole(9));
}

void remove_object(const command& c) {
    const int64_t id = c.whole(1);
    if (map::get_objects_index(id) != -1) map::remove_object(id);
}

void change_objects_z(const command& c) {
    map::object* o = named_object(c);
    if (!o) return;
    const double dz = static_cast<double>(c.whole(2));
    o->minz += dz;
    o->maxz += dz;
    const int64_t id = o->id;
    for (auto& p : map::platforms)
        if (p->id == id) p->minz += dz, p->maxz += dz;
    for (auto& w : map::walls)
        if (w->id == id) w->minz += dz, w->maxz += dz;
    for (auto& z : map::zones)
        if (z->id == id) z->minz += dz, z->maxz += dz;
}

void add_object_sound(const command& c) {
    if (map::object* o = named_object(c)) o->add_sound(c.word(2), c.whole(3));
}

void remove_object_sound(const command& c) {
    if (map::object* o = named_object(c)) o->remove_sound(c.word(2));
}

void set_object_mapdata(const command& c) {
    map::object* o = named_object(c);
    if (!o) return;
    o->mapdata = c.rest(2);
    o->load_mapdata();
    v::listener_facing = -1;
}

void object_sound(const command& c) {
    if (map::object* o = named_object(c)) o->play_sound(c.word(2));
}

void move_object(const command& c) {
    map::object* o = named_object(c);
    if (!o) return;
    // The direction turns in floating point, whatever whole number the server gives.
    o->move(static_cast<double>(c.whole(2)));
}

void mapdata(const command& c) { map::load_map(c.rest(1)); }

}  // namespace net::commands
