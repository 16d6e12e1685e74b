#include "combat/radar.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "state/rotation.h"
#include "state/v.h"
#include "world/geometry.h"
#include "world/sound_port.h"

namespace radar {

namespace {

constexpr int steps = 29;

// Takes the probe out of the list when the walk ends, whichever way it ends: a probe that a
// failure left behind would be walked again by the next call, ahead of the new one.
struct probe_removal {
    const radar* r;
    ~probe_removal() { remove_radar(r); }
};

}  // namespace

radar::radar(double x_, double y_, double z_, double facing_, int updown_)
    : updown(updown_), x(x_), y(y_), z(z_), facing(facing_) {}

void spawn_radar(double x, double y, double z, double facing, int updown) {
    radars.push_back(std::make_unique<radar>(x, y, z, facing, updown));
    radarloop();
}

void radarloop() {
    if (radars.empty()) return;
    radar& r = *radars.front();
    probe_removal removal{&r};
    map::sound_port& pool = map::sounds();
    for (int i = 0; i < steps; ++i) {
        if (r.updown == 0) std::tie(r.x, r.y) = rotation::move(r.x, r.y, r.facing);
        else if (r.updown == 1) r.z += 1;
        else if (r.updown == -1) r.z -= 1;
        const std::string wall = map::get_wall(r.x, r.y, r.z);
        const std::string floor = map::get_platform(r.x, r.y, r.z);
        if (!wall.empty() && floor == "wall") {
            pool.play_3d("sounds\\" + wall + ".ogg", v::lx, v::ly, v::lz, r.x, r.y, r.z,
                         map::play_options{false, false, false, 200});
            return;
        }
        if ((floor.empty() || floor == "blank") && r.air == 0 && r.updown == 0 && !v::jumping &&
            !v::falling) {
            // Not persistent: the pool lets it go once it has played.
            pool.play_3d("sounds\\radarair.ogg", v::lx, v::ly, v::lz, r.x, r.y, r.z,
                         map::play_options{false, false, false, 100});
            r.air = 1;
        }
        ++r.dist;
    }
}

void remove_radar(const radar* r) {
    auto it = std::find_if(radars.begin(), radars.end(), [r](const auto& p) { return p.get() == r; });
    if (it != radars.end()) radars.erase(it);
}

}  // namespace radar
