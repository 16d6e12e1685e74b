// The match loop's radar, tracking, buffer and chat keys and command keys: what the match loop
// hands each pass and each key press to, after its own movement, turning, aiming, firing,
// jumping and scope.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menus/menus.h"
#include "platform/platform.h"

namespace screens {

// Once per pass of the match loop, after its own steps: the radar probe, the tracking beacon
// and arrival. Same as match_radar_pass() then match_tracking_pass(); a loop that wants the
// probe before its reconnection and death hand-overs and the beacon after them calls the two
// apart instead.
void match_extras_pass();
// A radar probe when one is due.
void match_radar_pass();
// The tracking beacon when due, then the arrival test.
void match_tracking_pass();

// One key-down of the pass's batch that the match loop's own keys did not take; true when it
// was handled.
bool match_extras_key(const platform::Event& ev);

// ---- What the radar and tracking need from the map, until the map's modules are joined ----

// One radar probe from (x, y, z): a horizontal one along `facing` (degrees, not brought below
// 360) when updown is 0, else straight up (1) or down (-1); it plays out before returning.
using RadarProbe = std::function<void(double x, double y, double z, double facing, int updown)>;
// Sets the probe (empty: no probe) and returns the one it replaces.
RadarProbe set_radar_probe(RadarProbe probe);

// A dynamic object of the map as tracking sees it.
struct map_object {
    int64_t id = -1;
    menus::tracked_object box;  // name and bounds
};
struct MapObjects {
    // The first object of the map's list with the id, if any.
    std::function<std::optional<menus::tracked_object>(int64_t id)> find;
    // Every object, in the map's list order.
    std::function<std::vector<map_object>()> all;
};
// Sets the map's objects (empty functions: the map has none) and returns the ones replaced.
MapObjects set_map_objects(MapObjects objects);

// Plays a sound once at (sx, sy, sz) heard from (lx, ly, lz) on the shared pool, not kept after
// it ends. Tests put a recorder in place.
using PlacedSound = std::function<void(const std::string& file, double lx, double ly, double lz,
                                       double sx, double sy, double sz)>;
PlacedSound set_placed_sound(PlacedSound play);

// The weapon menu, which tests replace.
using WeaponMenu = std::function<void()>;
WeaponMenu set_weapon_menu(WeaponMenu menu);

}  // namespace screens

namespace screens {

// The web-link music that Shift+Page Up and Down step, which tests replace.
struct LinkMusic {
    std::function<bool()> is_active;
    std::function<int(int step)> change_volume;
};
LinkMusic set_link_music(LinkMusic music);

}  // namespace screens
