// The per-frame tick: every screen loop and every online widget calls it once per pass.
#include <algorithm>
#include <set>

#include "combat/player.h"
#include "combat/weapons.h"
#include "media/url_music.h"
#include "net/dispatch.h"
#include "net/net.h"
#include "net/tick.h"
#include "platform/platform.h"
#include "platform/session_end.h"
#include "sound_pool/sound_pool.h"
#include "state/fault_log.h"
#include "state/rotation.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "world/geometry.h"
#include "world/regions.h"

namespace net {
namespace {

// Kinds not tested here count as true whatever they hold. Among the tested ones, none, false, zero
// and the empty text are false.
bool truthy(const value::Value& v) {
    if (v.is_none()) return false;
    if (auto b = v.get_if<bool>()) return *b;
    if (auto i = v.get_if<int64_t>()) return *i != 0;
    if (auto d = v.get_if<double>()) return *d != 0;
    if (auto s = v.get_if<std::string>()) return !s->empty();
    return true;
}

// The value compares equal to true, as the boolean true and the numbers equal to 1 do.
bool equals_true(const value::Value& v) {
    if (auto b = v.get_if<bool>()) return *b;
    if (auto i = v.get_if<int64_t>()) return *i == 1;
    if (auto d = v.get_if<double>()) return *d == 1.0;
    return false;
}

// Takes the result of a dictionary find directly: a null pointer reads as 0, and so does a value
// that is neither a number nor a boolean, such as a text.
double number_of(const value::Value* v) {
    if (!v) return 0;
    if (auto i = v->get_if<int64_t>()) return static_cast<double>(*i);
    if (auto d = v->get_if<double>()) return *d;
    if (auto b = v->get_if<bool>()) return *b ? 1 : 0;
    return 0;
}

// The floor decides first: in "swim" neither weapon nor sprint counts. Elsewhere the weapon sets
// the base and an active sprint may replace it.
value::Number walking_interval() {
    const std::string floor = map::get_platform(v::x, v::y, v::z);
    if (floor == "swim") {
        skill_state swim = skill("Learn how to swim");
        // Each swim level takes a tenth off: level 5 gives 400 * (1 - 0.5) = 200.
        if (swim.active) return value::Number(400 * (1 - swim.level / 10));
        return value::Number(400);
    }
    value::Number interval(180);
    if (v::current_weapon == "SVD_Dragunov" || v::current_weapon == "hk_mg4") interval = value::Number(260);
    else if (v::current_weapon == "AR10") interval = value::Number(220);
    // This replaces the weapon's interval instead of adjusting it: at sprint stage 5 the result is
    // 180 - 60 = 120, even with a weapon that set 260 above.
    if (skill("sprint").active && v::sprinting) interval = value::Number(int64_t{180} - 12 * v::sprint_stage);
    return interval;
}

// Sets v::lx, v::ly and v::lz, the point from which the rest of the pass listens. It is the
// player's own position unless a scope is in use and viewing.
void look_point() {
    if (v::scoping && v::scope_viewing) {
        std::pair<double, double> at;
        // Looking down at stage -2 with a wall one unit below, the point moves a single step ahead
        // and not the whole scope distance.
        if (v::updown == -2 && map::get_platform(v::x, v::y, v::z - 1.0) == "wall")
            at = rotation::move(v::x, v::y, v::facing, 1);
        else
            at = rotation::move(v::x, v::y, v::facing, v::scopedistance);
        v::lx = at.first;
        v::ly = at.second;
        // Only the sign of v::updown matters here; the height changes by the full scope distance
        // either way.
        if (v::updown > 0) v::lz = v::z + static_cast<double>(v::scopedistance);
        else if (v::updown < 0) v::lz = v::z - static_cast<double>(v::scopedistance);
        else v::lz = v::z;
        map::demper_zoneloop(v::lx, v::ly, v::lz);
    } else {
        v::lx = v::x;
        v::ly = v::y;
        v::lz = v::z;
    }
}

void move_listener() {
    // The last position sent is kept in the v::listener_ fields, so outside scoping the sound pool
    // is called only after a move or a turn.
    bool changed = v::listener_x.real() != v::lx.real() || v::listener_y.real() != v::ly.real() ||
                   v::listener_z.real() != v::lz.real() || v::listener_facing != v::facing;
    if (changed && !v::lobby && !v::scoping) {
        v::listener_x = v::lx;
        v::listener_y = v::ly;
        v::listener_z = v::lz;
        v::listener_facing = v::facing;
        if (v::sp) v::sp->update_listener_3d(v::listener_x, v::listener_y, v::listener_z, v::listener_facing);
    }
    // Scoping skips the comparison: the listener goes to the look point on every pass, and the
    // record carrying the player's own name moves there with it, while v::x, v::y and v::z stay
    // where the body is.
    if (v::scoping) {
        if (v::sp) v::sp->update_listener_3d(v::lx, v::ly, v::lz, v::facing);
        for (auto& [key, p] : v::players)
            if (p->name == v::name) p->move(v::lx, v::ly, v::lz);
    }
}

// Reports at most one new player per scan, with scans more than 250 ms apart, and stops at the
// first scan that finds nobody new. With three players in range, three scans report one each and a
// fourth ends the search.
void infrared_scan() {
    if (!v::infrascanning || v::infrascannertimer.elapsed() <= 250) return;
    v::infrascannertimer.restart();
    std::string found;
    auto& seen = v::infrascanninglist;
    for (auto& [key, p] : v::players) {
        // Range is measured from the body, while the sound below is placed relative to the look
        // point.
        if (get_3d_distance(v::x, v::y, v::z, p->x, p->y, p->z) > 40) continue;
        if (std::find(seen.begin(), seen.end(), p->name) != seen.end() || p->name == v::name) continue;
        seen.push_back(p->name);
        found = p->name;
        auto own = player::find(v::name);
        if (own && v::sp) {
            // The filter belongs to the shared sound pool, so the wall count set for this one
            // sound must be put back to 0 afterwards. The catch block does so on failure too,
            // because mainloop swallows the exception and later sounds would keep the filter.
            v::sp->filter = static_cast<double>(map::calculate_walls(p->x, p->y, p->z, v::lx, v::ly, v::lz));
            // An empty team never counts as a shared one: two players without a team get the
            // ordinary found sound.
            std::string sound = own->team != p->team || own->team.empty() ? "sounds\\infrared_scannerfound.ogg"
                                                                            : "sounds\\infrared_scannerteamfound.ogg";
            try {
                v::sp->play_3d(sound, v::lx, v::ly, v::lz, p->x, p->y, p->z);
            } catch (...) {
                v::sp->filter = 0;
                throw;
            }
            v::sp->filter = 0;
        }
        break;
    }
    // The failure sound is for a search that has found no one at all; a search that ends after
    // some finds stops silently.
    if (found.empty()) {
        v::infrascanning = false;
        if (seen.empty() && v::msp) v::msp->play_stationary("sounds\\infrared_scannerfailed.ogg");
    }
}

std::string shot(const std::string& weapon, const std::string& what) { return "sounds\\" + weapon + what; }

void automatic_fire() {
    // Records that have left the registry leave the list, all in one pass.
    std::erase_if(player::shooting_players, [](const auto& p) {
        // The comparison is by record, not just by name: if the name now leads to a different
        // record, the old one is dropped as well.
        const auto* under_name = v::players.find(p->name);
        return !under_name || *under_name != p;
    });
    // Looping over a copy keeps the iteration valid even if the list changes meanwhile; the
    // entries still point to the same records, so timers and flags are updated in place.
    auto snapshot = player::shooting_players;
    for (auto& p : snapshot) {
        if (!p->weapon.empty() && p->shooting == 1) {
            weapons::weapon w(p->weapon);
            if (w.automatic && p->firetimer.elapsed() > w.firetime) {
                // The timer restarts even when the shot is too far away or the player is dead, so
                // the firing rhythm is already right when the sounds become audible again.
                p->firetimer.restart();
                if (!v::death && get_3d_distance(v::lx, v::ly, v::lz, p->x, p->y, p->z) <= 150) {
                    std::string n = std::to_string(platform::random().uniform_int(1, 3));
                    if (!p->silenced) {
                        p->add_sound(shot(w.name, "fire" + n + ".ogg"));
                        p->add_sound(shot(w.name, "dist.ogg"));
                    } else {
                        p->add_sound(shot(w.name, "supressedfire" + n + ".ogg"));
                        p->add_sound(shot(w.name, "supresseddist.ogg"));
                    }
                }
            }
        }
        // The closing sound waits one fire time after the last timer restart. A shot made just
        // above in this pass therefore delays it, and clearing the flag makes it play once.
        if (p->tailing && !p->weapon.empty()) {
            weapons::weapon w(p->weapon);
            if (p->firetimer.elapsed() > w.firetime) {
                p->firetimer.restart();
                p->tailing = false;
                if (!v::death) {
                    if (!p->silenced) {
                        p->add_sound(shot(w.name, "firetail.ogg"));
                        p->add_sound(shot(w.name, "taildist.ogg"));
                    } else {
                        p->add_sound(shot(w.name, "supressedfiretail.ogg"));
                        p->add_sound(shot(w.name, "supressedtaildist.ogg"));
                    }
                }
            }
        }
    }
}

}  // namespace

skill_state skill(const std::string& name) {
    skill_state s;
    const value::Value* entry = v::skill_data.find(value::Value(name));
    if (!entry) return s;
    const auto* fields = entry->get_if<value::Dict>();
    if (!fields) return s;
    if (const value::Value* active = fields->find(value::Value("active"))) {
        s.active = truthy(*active);
        s.active_true = equals_true(*active);
    }
    s.level = number_of(fields->find(value::Value("level")));
    return s;
}

// Gives 1 when not connected or when v::dieing is set, 0 after an ordinary pass, and no value when
// a step threw. In that last case the remaining steps were skipped, so anything they set keeps its
// earlier value.
std::optional<int> mainloop() {
    if (!connected) return 1;
    // Packets already received are carried out one a pass, without a rest between.
    if (total_data.unread_packets() > 0) timer::note_change();
    // This stands outside the try block, so an exception from the pacing reaches the caller
    // instead of becoming an empty result.
    v::clock.tick(600, socket()->descriptor());
    try {
        // Walking interval: floor, swim skill, weapon, sprint.
        v::walktime = walking_interval();

        // Sprint stage: one step per 400 ms up to 5 while sprinting, back down afterwards.
        if (v::sprinting && v::sprint_stagetimer.elapsed() > 400 && v::sprint_stage < 5) {
            // Climbing and falling back share this timer. Going from stage 0 to 5 takes five
            // steps, so a little over two seconds.
            v::sprint_stagetimer.restart();
            v::sprint_stage += 1;
        }
        if (v::sprint_stage > 0 && !v::sprinting && v::sprint_stagetimer.elapsed() > 400) {
            v::sprint_stagetimer.restart();
            v::sprint_stage -= 1;
        }

        // Each level adds 300 ms to a base of one second: level 2 lasts 1600 ms.
        if (v::rapid_fire && v::rapid_firetimer.elapsed() >= 1000 + 300 * skill("rapid fire").level) {
            v::rapid_fire = false;
            send("player_sound " + v::name + " sounds\\rapidfirestop.ogg 0");
        }
        // Sprint level 4 lasts 3000 + 2000 = 5000 ms. The stage is left alone here and steps down
        // on later passes.
        if (v::sprinting && v::sprinttimer.elapsed() >= 3000 + 500 * skill("sprint").level) v::sprinting = false;

        netloop();
        fault_log::flush();
        // A web-link stream that failed after it was started is reported here, once.
        url_music::poll();

        // Chat tokens: one back every 2500 ms, up to 3.
        if (v::messages < 3 && v::messagetimer.elapsed() > 2500) {
            v::messagetimer.restart();
            if (v::messages < 3) v::messages += 1;
        }

        if (v::sp) v::sp->facing = v::facing;
        widgets::refresh_modifier_flags();

        // A footstep that the match loop left for later (on stairs).
        if (v::step && v::steptimer.elapsed() > v::steptime) {
            // The floor is looked up when the step sounds, not when it was put off. Its name
            // becomes part of the file name: a floor called "wood" with n = 3 gives
            // "woodstep3.ogg".
            std::string floor = map::get_platform(v::x, v::y, v::z);
            int64_t n = platform::random().uniform_int(1, 5);
            send("player_sound " + v::name + " sounds\\" + floor + "step" + std::to_string(n) + ".ogg 0");
            v::step = false;
        }

        // This must come before the listener, the infrared scan, the reverb lookup and the
        // automatic fire, which all read the look point; run later, they would use the previous
        // pass's point.
        look_point();
        move_listener();
        infrared_scan();
        if (fallchecktimer.elapsed() >= 50) fallloop();
        if (!v::lobby) map::zoneloop();
        auto [reverb, mix] = map::get_reverb_zone(v::lx, v::ly, v::lz);
        if (v::sp) {
            v::sp->reverb = static_cast<double>(reverb);
            v::sp->mix = static_cast<double>(mix);
        }

        if (v::stunned && v::stuntimer.elapsed() > v::stuntime) v::stunned = false;

        if (speedhacktimer.elapsed() >= 1000) {
            speedhacktimer.restart();
            send("speedhackcheck");
        }

        // The weapon change takes effect once the holster time is over. Clearing v::holster last
        // keeps the name available for the command and stops the block from running again on the
        // next pass.
        if (!v::holster.empty() && v::holstertimer.elapsed() > v::holstertime) {
            v::current_weapon = v::holster;
            v::scoping = false;
            send("draw_weapon " + v::holster);
            v::holster.clear();
        }

        if (!v::can_fire) {
            auto own = player::find(v::name);
            // The command goes out again on every pass until the player's own record no longer
            // shows shooting as 1 or firing is allowed.
            if (own && own->shooting == 1) send("stop_shooting");
        }

        automatic_fire();

        // Worked out after the holster step, so a weapon drawn in this pass counts at once; the
        // walking interval, set earlier, follows on the next pass.
        v::heavy_weapon = v::current_weapon == "barrett_M107A1" || v::current_weapon == "m2_browning" ||
                          v::current_weapon == "dsr50";
        return v::dieing ? 1 : 0;
    } catch (const platform::session_end&) {
        // Not a failure of the pass: the program is ending.
        throw;
    } catch (...) {
        // A failed step ends the pass; the next pass starts afresh.
        return std::nullopt;
    }
}

// The wait depends on the given time alone, not on the sound's length, and a time of 0 or less
// returns without a pass.
void play_sound_dlg(const std::string& sound, int64_t time, bool online) {
    if (v::msp) v::msp->play_stationary(sound);
    timer::timer waited;
    while (waited.elapsed() < time) {
        platform::Event e;
        // Emptying the queue on each pass means keys pressed during the wait are lost and do not
        // act on whatever follows.
        while (platform::events().poll(e)) {
        }
        // The connection is checked anew each time, so if it drops during the wait, the rest of
        // the time passes in idle_pass. The result of mainloop is ignored, but a session_end it
        // throws still ends the wait.
        if (online && connected) {
            mainloop();
        } else {
            // Nothing else paces this loop: it rests until its time is up or input comes.
            widgets::idle_pass();
        }
    }
}

}  // namespace net
