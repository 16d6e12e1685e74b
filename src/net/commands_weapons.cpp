// Weapons and shooting: the local player's weapon and scope, what other players hold, and the
// start and stop of their fire with the sound of a single shot.
#include <algorithm>

#include "combat/player.h"
#include "combat/weapons.h"
#include "net/commands.h"
#include "net/commands_util.h"
#include "net/net.h"
#include "platform/platform.h"
#include "state/v.h"

namespace net::commands {

void start_scoping(const command& c) {
    v::scope_viewing = true;
    v::scoping = true;
    v::max_scopedistance = small_whole(c, 1);
}

void set_weapon(const command& c) {
    v::scoping = false;
    v::scope_viewing = false;
    v::scopedistance = 0;
    v::current_weapon = c.word(1);
    v::firetimer.restart();
}

void set_player_weapon(const command& c) {
    if (auto record = player::find(c.view(1))) record->weapon = c.word(2);
}

void set_players_silencer(const command& c) {
    auto record = player::find(c.view(1));
    if (!record) return;
    record->silenced = c.whole(2) == 1;
}

void block_fire(const command&) {
    net::send("stop_shooting");
    v::can_fire = false;
}

// Within this distance of the local player a single shot is heard at all; the revolver's near
// shot only within the shorter one, farther out its distant shot alone.
constexpr double single_shot_range = 150;
constexpr double revolver_near_range = 50;

void set_shooting(const command& c) {
    auto record = player::find(c.view(1));
    if (!record) return;
    player::player& r = *record;
    const int status = small_whole(c, 2);
    r.shooting = status;
    auto& listed = player::shooting_players;
    const bool is_listed = std::find(listed.begin(), listed.end(), record) != listed.end();
    if (status == 1 && !is_listed) listed.push_back(record);
    if (status != 1 && is_listed) return;
    weapons::weapon we(r.weapon);
    if (c.word_count() > 3) {
        try {
            if (c.whole(3) == 1) r.empty = true;
        } catch (const CommandError&) {
            // The optional empty flag is read only when it is a whole number.
        }
    }
    if (we.automatic && !r.empty) r.tailing = true;
    if (status == 1) r.empty = false;

    if (status != 1 || v::dieing || v::death || we.automatic) return;
    const double distance = player::get_3d_distance(v::x, v::y, v::z, r.x, r.y, r.z);
    if (distance > single_shot_range) return;
    const std::string n = std::to_string(platform::random().uniform_int(1, 3));
    const std::string base = "sounds\\\\" + r.weapon;
    if (!r.silenced) {
        if (r.weapon == "ruger_security_6_revolver") {
            r.add_sound(distance <= revolver_near_range ? base + "fire" + n + ".ogg" : base + "dist.ogg", false);
        } else {
            r.add_sound(base + "fire" + n + ".ogg", false);
            r.add_sound(base + "dist.ogg", false);
        }
    } else {
        r.add_sound(base + "supressedfire" + n + ".ogg", false);
        r.add_sound(base + "supresseddist.ogg", false);
    }
    r.firetimer.restart();
}

}  // namespace net::commands
