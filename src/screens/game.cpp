// The match loop: one pass per frame of the tick, in a fixed order of duties, held keys and key
// presses, until the server or the player's own leave request ends the match.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "combat/player.h"
#include "combat/weapons.h"
#include "menus/menus.h"
#include "net/tick.h"
#include "platform/platform.h"
#include "screens/death.h"
#include "screens/match.h"
#include "screens/match_extras.h"
#include "screens/program.h"
#include "screens/replies.h"
#include "screens/screens.h"
#include "screens/services.h"
#include "sound_pool/sound_pool.h"
#include "state/key_constants.h"
#include "state/rotation.h"
#include "state/text.h"
#include "state/timer.h"
#include "state/utils.h"
#include "state/v.h"
#include "widgets/slider.h"
#include "widgets/ui.h"
#include "world/geometry.h"
#include "world/regions.h"

namespace screens {

namespace match {

// Keeps a map name from breaking the command it is spliced into. "|n|" joins commands within one
// send, so a name holding it would start a new command, and a blank would split one argument of
// own_sound in two. An empty name passes because the file name around it stays one word: an empty
// sub-tile gives "sounds\substep3.ogg".
bool safe_name(const std::string& name) {
    if (name.find("|n|") != std::string::npos || name.find("|end|") != std::string::npos) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return name.empty() || text::split(name) == std::vector<std::string>{name};
}

// Builds the command without sending it, so that callers can join several with "|n|" into one
// send; send_own_sound is for a sound on its own.
std::string own_sound(const std::string& file) { return "player_sound " + v::name + " " + file + " 0"; }

void send_own_sound(const std::string& file) { widgets::send(own_sound(file)); }

bool may_act() { return !v::stunned && !v::dieing; }

}  // namespace match

namespace {

namespace k = key_constants;
namespace kc = widgets::keycode;

int64_t draw(int64_t low, int64_t high) { return platform::random().uniform_int(low, high); }

// A position value moved by whole units keeps its whole form.
value::Number plus(const value::Number& n, int64_t d) {
    if (n.is_whole()) return value::Number(n.whole() + d);
    return value::Number(n.real() + static_cast<double>(d));
}

// The held keys of one pass: the reading that the pass's tick took together with the modifier
// flags, or, when the tick did not run (not connected), the keyboard as it is now.
using held_keys = widgets::keyboard_reading;

held_keys read_keys() {
    if (auto reading = widgets::take_pass_reading()) return *reading;
    return widgets::read_keyboard();
}

// An arrow or Page key that went down together with Shift or Alt was a press of the radar, the
// belt or the web-link music. It does not walk or climb until it is let go, also when the
// modifier is let go first, as players (and xdotool) often do.
struct chord_keys {
    // A set flag means that the key is held for a chord and free_to_move must hide it from walking
    // and climbing.
    bool up = false, down = false, left = false, right = false, page_up = false, page_down = false;
};

// Kept by game() for the length of one match. note_held_keys and note_key_down both write the
// chord flags; only note_held_keys moves the stored reading on.
struct movement_keys {
    held_keys before;  // the last pass's reading
    chord_keys chorded;
};

// In every pass, with the pass's held keys: a key that is up again is free, and a key that has
// gone down since the last pass while Shift or Alt is held belongs to that chord.
void note_held_keys(movement_keys& m, const held_keys& now) {
    const bool modified = v::shift || v::alt;
    // Shift and Up going down together give held, not was_held and modified, so Up is marked. If
    // Shift is let go first, Up is still held and was held before, so neither branch runs and the
    // mark stays until Up itself is released. Pressing Shift while already walking marks nothing
    // for the same reason.
    const auto one = [modified](bool held, bool was_held, bool& chorded) {
        if (!held) chorded = false;
        else if (!was_held && modified) chorded = true;
    };
    one(now.up, m.before.up, m.chorded.up);
    one(now.down, m.before.down, m.chorded.down);
    one(now.left, m.before.left, m.chorded.left);
    one(now.right, m.before.right, m.chorded.right);
    one(now.page_up, m.before.page_up, m.chorded.page_up);
    one(now.page_down, m.before.page_down, m.chorded.page_down);
    // Stored last, because the calls above compare with the reading of the previous pass.
    m.before = now;
}

// A key-down event tells best what was held when the key went down, even when the whole chord
// came and went between two passes.
void note_key_down(movement_keys& m, const platform::Event& ev) {
    // The modifiers come from the event, not from v::shift and v::alt, which describe the pass and
    // not the moment of the press. The flag is assigned both ways, so a press without a modifier
    // also frees a key that was marked before.
    const bool modified = (ev.mod & (kc::MOD_SHIFT | kc::MOD_ALT)) != 0;
    switch (ev.scancode) {
        case k::K_UP: m.chorded.up = modified; break;
        case k::K_DOWN: m.chorded.down = modified; break;
        case k::K_LEFT: m.chorded.left = modified; break;
        case k::K_RIGHT: m.chorded.right = modified; break;
        case k::K_PAGEUP: m.chorded.page_up = modified; break;
        case k::K_PAGEDOWN: m.chorded.page_down = modified; break;
        default: break;
    }
}

// The held keys that may walk and climb.
held_keys free_to_move(held_keys keys, const chord_keys& chorded) {
    keys.up = keys.up && !chorded.up;
    keys.down = keys.down && !chorded.down;
    keys.left = keys.left && !chorded.left;
    keys.right = keys.right && !chorded.right;
    keys.page_up = keys.page_up && !chorded.page_up;
    keys.page_down = keys.page_down && !chorded.page_down;
    return keys;
}

// The floor and sub-tile footsteps after a move; only names that stay one word are spliced.
std::string move_command() {
    return "move_player " + v::name + " " + text::number(v::x) + " " + text::number(v::y) + " " +
           text::number(v::z);
}

std::string move_with_footsteps() {
    // The new position must already be in v::x, v::y and v::z, since the command and both tile
    // lookups read them. The move and its two sounds go out in one send. If either tile name is
    // unfit for a command the move is still sent, only without footsteps.
    std::string cmd = move_command();
    const std::string floor = map::get_platform(v::x, v::y, v::z);
    const std::string sub = map::get_sub_tile(v::x, v::y, v::z);
    if (!match::safe_name(floor) || !match::safe_name(sub)) return cmd;
    cmd += "|n|" + match::own_sound("sounds\\" + floor + "step" + std::to_string(draw(1, 5)) + ".ogg");
    cmd += "|n|" + match::own_sound("sounds\\sub" + sub + "step" + std::to_string(draw(1, 8)) + ".ogg");
    return cmd;
}

void wall_bump(const std::string& wall) {
    // An unfit name only silences the bump; the callers refuse the move either way.
    if (match::safe_name(wall)) match::send_own_sound("sounds\\" + wall + ".ogg");
}

// ---- walking ----

void walk(bool held, int angle) {
    if (!held) return;
    // The four directions and climbing share walktimer, so holding two arrows does not double the
    // speed: the first direction that is due restarts the timer and the others wait. The refusals
    // below come before the restart, so a blocked key uses up no time. A bump into a wall does
    // restart it, which paces the bump sounds like steps.
    if (walktimer.elapsed() < v::walktime.real()) return;
    if (v::shift || v::alt || v::stunned || v::heavy_weapon || v::scoping) return;
    walktimer.restart();
    // The angle is relative to the facing and the sum is not wrapped here: facing 350 and walking
    // right gives 440.
    const auto [cx, cy] = rotation::move(v::x, v::y, static_cast<double>(v::facing) + angle);
    value::Number cz = v::z;
    // A value of -1 means no staircase. Only a player who already stands on one can change height
    // by walking; elsewhere cz stays at v::z.
    if (map::get_staircase(v::x, v::y, v::z) != -1) {
        v::steptimer.restart();
        const std::string ahead = map::get_platform(cx, cy, v::z);
        const bool stairs_ahead = map::get_staircase(cx, cy, v::z) != -1;
        const bool grounded = !v::jumping && !v::falling;
        const auto stair_sound = [] {
            match::send_own_sound("sounds\\stairmove" + std::to_string(draw(1, 5)) + ".ogg");
        };
        // Going down: nothing lies ahead at this height but the staircase goes on there, so a walk
        // at height 5 continues at 4. Jumping or falling players are left out because their height
        // is already changing.
        if ((ahead == "blank" || ahead.empty()) && stairs_ahead && grounded) {
            stair_sound();
            v::step = true;
            v::steptime = 75;
            cz = plus(cz, -1);
        }
        // Going up: a wall ahead that belongs to the staircase is the next step, so height 5
        // becomes 6. There must be room one unit higher both here and ahead. This cannot follow
        // the case above in the same step, since the tile ahead is either blank or "wall".
        if (ahead == "wall" && stairs_ahead && map::get_platform(v::x, v::y, v::z + 1) != "wall" &&
            map::get_platform(cx, cy, v::z + 1) != "wall" && grounded) {
            stair_sound();
            v::step = true;
            v::steptime = 100;
            cz = plus(cz, 1);
        }
    }
    // The wall is looked up at the new height: a step up from 5 tests 6, not the wall that caused
    // the step. The position is stored only after this test, so a blocked step leaves the player
    // in place and withdraws v::step.
    const std::string wall = map::get_wall(cx, cy, cz);
    if (!wall.empty()) {
        v::step = false;
        wall_bump(wall);
        return;
    }
    v::x = cx;
    v::y = cy;
    v::z = cz;
    // While v::step is set, the stair sound takes the place of the footsteps.
    widgets::send(v::step ? move_command() : move_with_footsteps());
}

// ---- climbing ----

void climb(bool held, int dir, double threshold) {
    if (!held) return;
    if (walktimer.elapsed() < threshold) return;
    // Climbing needs a tile at the target height; blank or empty means there is nothing to climb
    // on. As in walk, the refusals come before the timer restarts, and a wall still costs the
    // interval.
    const std::string floor = map::get_platform(v::x, v::y, v::z + dir);
    if (floor == "blank" || floor.empty()) return;
    if (v::jumping || v::shift || v::alt || v::stunned || v::heavy_weapon || v::scoping) return;
    walktimer.restart();
    const std::string wall = map::get_wall(v::x, v::y, v::z + dir);
    if (!wall.empty()) {
        wall_bump(wall);
        return;
    }
    v::z = plus(v::z, dir);
    widgets::send(move_with_footsteps());
}

void climbing(const held_keys& keys) {
    // The extra wait is added to the walking time. With walktime 180 and no skill, climbing up
    // takes 300 ms and down 280; an active skill of level 2 lowers the extra from 120 to 80,
    // giving 260 and 240.
    double climb_time = 120;
    const net::skill_state s = net::skill("Learn how to climb");
    if (s.active_true) climb_time -= 20 * s.level;
    const double walk = v::walktime.real();
    climb(keys.page_up, 1, walk + climb_time);
    climb(keys.page_down, -1, walk + climb_time - 20);
}

// ---- turning ----

void held_turning(const held_keys& keys) {
    const auto turn = [](int64_t delta) {
        // Smooth turning needs v::shift to equal v::precize_turning, while snap_allowed needs them
        // to differ. One press of e or q therefore either turns or snaps, and the setting swaps
        // which of the two takes Shift.
        if (turntimer.elapsed() <= 5 || v::shift != v::precize_turning || v::scopedistance != 0 || v::stunned)
            return false;
        turntimer.restart();
        int64_t f = static_cast<int64_t>(v::facing) + delta;
        // The wrap suits steps of one degree: 359 + 1 goes to 0 and 0 - 1 goes to 359. A larger
        // delta would lose its remainder here.
        if (f >= 360) f = 0;
        if (f < 0) f = 359;
        v::facing = static_cast<int>(f);
        update_turn(v::facing);
        return true;
    };
    // With both keys held e wins, because its turn restarts turntimer and q then finds too little
    // time elapsed.
    if (keys.e) turn(1);
    if (keys.q) turn(-1);
}

void snap_turn(const char* direction) {
    v::facing = rotation::snap_to_closest_angle(v::facing, direction);
    widgets::send("facing " + std::to_string(v::facing));
    play_turn_sound();
    speak(rotation::get_dir(v::facing));
}

void turn_around() {
    int64_t f = static_cast<int64_t>(v::facing) + 180;
    // Unlike the one-degree turn this keeps the remainder: 270 + 180 = 450 becomes 90.
    if (f >= 360) f -= 360;
    v::facing = static_cast<int>(f);
    widgets::send("facing " + std::to_string(v::facing));
    match::send_own_sound("sounds\\turnhalf" + std::to_string(draw(1, 3)) + ".ogg");
    speak(rotation::get_dir(v::facing));
}

std::string aim_word(int updown) {
    switch (updown) {
        case 2: return "straight up";
        case 1: return "half up";
        case 0: return "straight forward";
        case -1: return "half down";
        case -2: return "straight down";
        default: return "";
    }
}

void facing_key() {
    if (v::shift) {
        v::precize_turning = !v::precize_turning;
        speak(v::precize_turning ? "snapping without shift\u00a0keys" : "snapping with shift keys");
        return;
    }
    speak("facing " + rotation::get_dir(v::facing) + " at " + std::to_string(v::facing) + " degrees. You are facing " +
          aim_word(v::updown));
}

// ---- aiming ----

void aim(int delta) {
    // The range -2 to 2 is kept by the conditions in own_keys, not here. A new caller must test it
    // first, or aim_word gives an empty word and the sound name has no matching step.
    v::updown += delta;
    const std::string word = aim_word(v::updown);
    match::send_own_sound("sounds\\aim" + std::to_string(v::updown) + ".ogg");
    speak("facing " + word);
    widgets::send("updown " + std::to_string(v::updown));
}

// ---- firing ----

bool is_pistol(const std::string& weapon) {
    // The second list of v::sorts is the one searched; with fewer lists no weapon counts as a
    // pistol.
    if (v::sorts.size() < 2) return false;
    const auto& list = v::sorts[1];
    return std::find(list.begin(), list.end(), weapon) != list.end();
}

void firing(const held_keys& keys) {
    // Letting go of Ctrl rearms the weapon and ends the burst. v::firing makes sure that
    // stop_shooting is sent once per burst and not in every pass.
    if (!v::ctrl) {
        v::can_fire = true;
        if (v::firing) {
            widgets::send("stop_shooting");
            v::firing = false;
        }
    }
    if (!v::ctrl || v::alt || v::current_weapon.empty() || v::current_weapon == "nothing") return;
    // With v::right_ctrl at 1, whatever set v::ctrl fires. At 0 only the left key does, and not
    // while the right one is held too. Other values never fire.
    const bool key_fires = v::right_ctrl == 1 || (v::right_ctrl == 0 && !keys.rctrl && keys.lctrl);
    if (!key_fires) return;
    const weapons::weapon w(v::current_weapon);
    double firetime = static_cast<double>(w.firetime);
    // The bonus shortens the wait by a quarter, so 400 becomes 300, and needs the setting, the
    // active skill and a pistol together.
    if (v::rapid_fire && net::skill("rapid fire").active_true && is_pistol(v::current_weapon)) firetime *= 0.75;
    if (v::stunned || !v::can_fire || !(v::firetimer.elapsed() > firetime)) return;
    v::firetimer.restart();
    // The facing goes ahead of the shot in the same send, so the two cannot be separated by
    // another command.
    widgets::send("facing " + std::to_string(v::facing) + "|n|start_shooting|n|shoot");
    v::firing = true;
    // A weapon that is not automatic stays blocked until Ctrl is released, which gives one shot
    // per press; an automatic one fires again whenever firetime has passed.
    v::can_fire = w.automatic;
}

// ---- jumping ----

void jump_regain() {
    int64_t max_jumps = 3;
    const net::skill_state s = net::skill("jump endurance");
    // A level beyond any real skill cannot be added: the limit stays 3.
    if (s.active_true && std::isfinite(s.level) && std::fabs(s.level) < 1e9) max_jumps += static_cast<int64_t>(s.level);
    // jump_key needs more than 1 in the counter, so 1 means no jump left and the full count is
    // max_jumps + 1. With the limit at 3 the counter stops at 4, which is three jumps; a skill
    // level of 2 makes it five. One jump comes back every 3000 ms, and each jump restarts that
    // wait.
    if (jumps <= max_jumps && can_jumptimer.elapsed() >= 3000) {
        can_jumptimer.restart();
        jumps += 1;
    }
}

void jump_key() {
    if (v::jumping || v::falling || v::stunned || v::heavy_weapon || v::scoping) return;
    if (map::get_platform(v::x, v::y, v::z + 1) == "wall") return;
    const std::string& w = v::current_weapon;
    if (w == "SVD_Dragunov" || w == "hk_mg4" || w == "AR10") return;
    if (jumps > 1) {
        can_jumptimer.restart();
        jumps -= 1;
        const std::string floor = map::get_platform(v::x, v::y, v::z);
        std::string cmd = move_command();
        if (v::get_tile_type(floor, {"water"}) != "water") {
            cmd += "|n|" + match::own_sound("sounds\\jump" + std::to_string(draw(1, 3)) + ".ogg");
            cmd += "|n|" + match::own_sound("sounds\\" + v::get_tile_type(floor, {"water", "grass", "gravel", "dirt"}) +
                                            "jump.ogg");
        } else {
            cmd += "|n|" + match::own_sound("sounds\\waterjump.ogg");
        }
        widgets::send(cmd);
        // The height is not changed here. The flag refuses a second jump, climbing and stair steps
        // for as long as it is set.
        v::jumping = true;
        return;
    }
    // The clamp keeps the spoken wait from going negative once 3000 ms have passed. After 1200 ms
    // the rest is 1.8, spoken as 2 seconds.
    const double left = std::max<double>(0, static_cast<double>(3000 - can_jumptimer.elapsed()) / 1000.0);
    speak("you can't jump right now. Wait " + std::to_string(static_cast<int64_t>(std::nearbyint(left))) +
          " seconds.");
}

// ---- scope ----

bool look_point_free(double nx, double ny, double nz) {
    // Glass walls stop a walking player but not the view through the scope.
    return map::get_platform(nx, ny, nz) != "wall" || map::get_wall(nx, ny, nz) == "wallglass";
}

void zoom_step(int delta) {
    // Zoom steps can come every 20 ms, so the sound is limited to one in 700 ms while the distance
    // changes with each step.
    if (zoomtimer.elapsed() > 700) {
        zoomtimer.restart();
        match::send_own_sound("sounds\\scopezoom" + std::to_string(draw(1, 3)) + ".ogg");
    }
    v::scopedistance += delta;
}

void scope_point(const held_keys& keys) {
    if (!v::scoping || !v::scope_viewing) return;
    // Aiming straight up or down (2 or -2) moves the tested point only in height. At 1 or -1 both
    // the plane and the height move, and at 0 the plane alone. The point is only tested here:
    // v::lx, v::ly and v::lz are not written, just v::scopedistance.
    const bool level = v::updown >= -1 && v::updown <= 1;
    // walktimer can pace the zoom because walk and climb refuse to act while v::scoping is set.
    if (keys.up && v::scopedistance < v::max_scopedistance && walktimer.elapsed() >= 20) {
        walktimer.restart();
        double nx = v::lx, ny = v::ly;
        if (level) std::tie(nx, ny) = rotation::move(v::lx, v::ly, v::facing);
        const double nz = v::updown > 0 ? v::lz + 1 : v::updown < 0 ? v::lz - 1 : v::z.real();
        if (look_point_free(nx, ny, nz)) zoom_step(1);
    }
    if (keys.down && v::scopedistance > 0 && walktimer.elapsed() >= 20) {
        walktimer.restart();
        double nx = v::lx, ny = v::ly;
        if (level) std::tie(nx, ny) = rotation::move(v::lx, v::ly, static_cast<double>(v::facing) + 180);
        const double nz = v::updown > 0 ? v::lz - 1 : v::updown < 0 ? v::lz + 1 : v::lz.real();
        if (look_point_free(nx, ny, nz)) zoom_step(-1);
    }
}

void scope_key() {
    if (scopetimer.elapsed() <= 1000) return;
    // Starting only asks the server: v::scoping and scopetimer stay as they are until something
    // else sets them. Stopping is done at once on this side, with both distances back at 0 so that
    // turning and aiming work again.
    if (!v::scoping) {
        widgets::send("start_scoping");
        return;
    }
    scopetimer.restart();
    v::scoping = v::scope_viewing = false;
    v::scopedistance = v::max_scopedistance = 0;
    speak("you stop looking through the scope of your " + v::current_weapon);
    map::demper_zoneloop(v::x, v::y, v::z);
    match::send_own_sound("sounds\\scopelookstop.ogg");
}

void scope_view(bool through) {
    match::send_own_sound(through ? "sounds\\lookscope.ogg" : "sounds\\lookenvironment.ogg");
    speak(through ? "looking through the scope." : "looking by your self.");
    map::demper_zoneloop(v::x, v::y, v::z);
    v::scope_viewing = through;
}

// std::nearbyint follows the current rounding mode, by default ties to even: a zoom of 1 out of 8
// is 12.5 percent and is spoken as 12.
int64_t half_even(double d) { return static_cast<int64_t>(std::nearbyint(d)); }

void zoom_report() {
    const double percent =
        v::max_scopedistance == 0 ? 0.0 : static_cast<double>(v::scopedistance) / v::max_scopedistance * 100;
    speak(std::to_string(half_even(percent)) + "% zoomed in with your scope. your scope is focussed on " +
          std::to_string(half_even(v::lx)) + ", " + std::to_string(half_even(v::ly)) + ", " +
          std::to_string(half_even(v::lz)));
}

// ---- the duties of a pass ----

void c4_prompt() {
    if (!v::c4_use || v::stunned) return;
    // Cleared before the slider opens, so one request gives one prompt. While the player is
    // stunned the flag is kept and the prompt comes in a later pass.
    v::c4_use = false;
    slider::slider s(20, 120, "Set the time for the C4 detonation. Press f1 for help");
    s.player_sound = true;
    s.name = "c4timer";
    const std::optional<int> r = s.run(true, -1, 6, "time");
    // A slider closed by a lost connection gives no value: the timer is put away as on Escape.
    if (!r || *r == -1) {
        speak("canceled");
        match::send_own_sound("sounds\\c4remove.ogg");
        return;
    }
    speak("c4 detonation time set to " + std::to_string(*r) + " seconds");
    widgets::send("spawn_c4 " + std::to_string(*r));
}

void scanner_back() {
    // A false flag means that the scanner is out. Setting it here makes the sound play once for
    // each outage.
    if (v::infrared_scanner_timer.elapsed() >= v::infrared_scanner_time && !v::infraredscanner) {
        v::infraredscanner = true;
        match::send_own_sound("sounds\\infrared_scannerinterferencestop.ogg");
    }
}

// lobbytimer runs from the start of the match and holds Escape back for 15 seconds. exittimer
// counts only while v::exiting is set, from the moment the player has agreed to leave.
struct leave_state {
    timer::timer exittimer;
    timer::timer lobbytimer;
};

void escape_key(leave_state& st) {
    if (st.lobbytimer.elapsed() < 15000) {
        speak("you can't go back to the lobby immediately");
        return;
    }
    // With v::askexit at 1, any answer but 1 keeps the player in the match; with other values no
    // question is asked.
    if (v::askexit == 1 && menus::yesno("Do you really want to leave the map and return to the lobby?") != 1) return;
    widgets::send("disconnect_check");
    // The match goes on for now: game() ends it once exittimer has passed 2000 ms, and this value
    // then makes it return the lobby.
    v::which_menu = "lobby";
    st.exittimer.restart();
    v::exiting = true;
}

// One key test of this half of the loop, in the order the tests are made. Tests in the chain
// that begins with Escape exclude one another: within the chain only the first that matches acts.
struct key_row {
    int scancode;
    bool chain;
    bool (*when)();
    void (*act)(leave_state&);
};

bool snap_allowed() { return v::scopedistance == 0 && !v::stunned && v::shift != v::precize_turning; }

// Two rows for one key exclude each other through Shift: d reports the zoom with Shift while
// scoping and works the scope without it, and s turns around with Shift and aims up without. A new
// row for a key already listed needs such a split, or one press acts twice.
const key_row own_keys[] = {
    {k::K_LEFT, false, [] { return v::scoping && !v::scope_viewing && !v::alt && !v::shift; },
     [](leave_state&) { scope_view(true); }},
    {k::K_RIGHT, false, [] { return v::scoping && v::scope_viewing && !v::alt && !v::shift; },
     [](leave_state&) { scope_view(false); }},
    {k::K_d, false, [] { return v::scoping && v::shift; }, [](leave_state&) { zoom_report(); }},
    {k::K_SPACE, false, [] { return true; }, [](leave_state&) { jump_key(); }},
    {k::K_ESCAPE, true, [] { return v::shiftexit == 0 || (v::shift && v::shiftexit == 1); }, escape_key},
    {k::K_d, true, [] { return !v::shift; }, [](leave_state&) { scope_key(); }},
    {k::K_f, true, [] { return true; }, [](leave_state&) { facing_key(); }},
    {k::K_s, false, [] { return v::updown < 2 && v::scopedistance == 0 && !v::alt && !v::shift; },
     [](leave_state&) { aim(1); }},
    {k::K_x, false, [] { return v::updown > -2 && v::scopedistance == 0; }, [](leave_state&) { aim(-1); }},
    {k::K_e, false, snap_allowed, [](leave_state&) { snap_turn("right"); }},
    {k::K_s, false, [] { return v::shift && !v::scoping && !v::stunned; }, [](leave_state&) { turn_around(); }},
    {k::K_q, false, snap_allowed, [](leave_state&) { snap_turn("left"); }},
};

// The keys of this half of the loop; true when the press was taken.
bool own_key(const platform::Event& ev, leave_state& st) {
    bool taken = false, chain_done = false;
    for (const key_row& row : own_keys) {
        // The condition is tested only when its row is reached, so it sees what earlier rows have
        // just changed.
        if (row.scancode != ev.scancode || (row.chain && chain_done) || !row.when()) continue;
        row.act(st);
        taken = true;
        chain_done = chain_done || row.chain;
    }
    return taken;
}

void key_presses(leave_state& st, movement_keys& moves) {
    // The batch is taken whole first: keys pressed while a prompt of this batch is open are the
    // prompt's, and the batch's later keys are still the match's afterwards.
    std::vector<platform::Event> batch;
    for (platform::Event e; platform::events().poll(e);) batch.push_back(e);
    platform::BatchCuts cuts;
    for (const platform::Event& ev : batch) {
        if (ev.type != platform::Event::Type::key_down) continue;
        cuts.before(ev);
        // Noted before any handler runs. Walking has already been done in this pass, so the mark
        // first counts in the next one.
        note_key_down(moves, ev);
        // Alt+Shift+s is the belt's before it turns the player around.
        if (ev.scancode == k::K_s && v::alt) {
            // Both handlers get this press. With Alt held the aiming row refuses it, so own_key
            // acts only when Shift is held as well.
            match_extras_key(ev);
            own_key(ev, st);
            continue;
        }
        // A press taken by own_keys is not offered to the other half of the keys.
        if (!own_key(ev, st)) match_extras_key(ev);
    }
}

}  // namespace

// Resets the match state, runs the passes and picks the next screen. A lost connection and a
// declined respawn return from inside the loop; the end of the match falls out of it, stops the
// sounds and clears the leave request.
next game() {
    v::start_game = false;
    v::lobby = false;
    // A leave request of an earlier match never ends this one.
    v::exiting = false;
    leave_state st;
    widgets::send("set_name " + v::name);
    widgets::send("object_mapdata");
    st.lobbytimer.restart();
    v::players.clear();
    player::shooting_players.clear();
    if (v::sp) {
        v::sp->pan_step = 8.5;
        v::sp->volume_step = 0.85;
    }
    bool flag = true;
    v::can_fire = true;
    movement_keys moves;
    widgets::take_pass_reading();  // a reading of the screen before is not this match's

    while (flag) {
        pass_tick();                                                     // S1
        c4_prompt();                                                     // S2
        scanner_back();                                                  // S3
        if (v::exiting && st.exittimer.elapsed() > 2000) v::mainmenu = true;  // S4
        if (v::mainmenu) {
            v::mainmenu = false;
            // The loop is left only at its next test, so the rest of this pass still runs, and a
            // reconnection or a death in it decides the next screen first.
            flag = false;
        }
        match_radar_pass();                                              // S5
        // Tested before the death, because reconnect() drops a death still pending from the old
        // connection.
        if (v::reconnecting) return reconnect();                         // S6
        if (v::dieing) {                                                 // S7
            widgets::send("stop_shooting");
            // After a respawn the pass simply goes on. Otherwise death() has already stopped the
            // sounds and told the server, so nothing is left to do here.
            if (!death()) return next::lobby;
        }
        match_tracking_pass();                                           // S8
        jump_regain();                                                   // S9
        const held_keys keys = read_keys();                              // S10
        // Must stand between the reading and free_to_move, which relies on the marks of this pass.
        // Turning, scope and firing use the unfiltered keys, since a chord blocks only walking and
        // climbing.
        note_held_keys(moves, keys);
        const held_keys moving = free_to_move(keys, moves.chorded);
        held_turning(keys);                                              // S11
        scope_point(keys);                                               // S12
        climbing(moving);                                                // S13
        walk(moving.up, 0);                                              // S14
        walk(moving.right, 90);
        walk(moving.down, 180);
        firing(keys);                                                    // S15
        walk(moving.left, 270);                                          // S16
        key_presses(st, moves);                                          // S17
    }

    if (v::sp) v::sp->destroy_all();
    if (v::msp) v::msp->destroy_all();
    v::exiting = false;
    // Leaving by Escape has set "lobby"; with another value the main menu follows.
    return v::which_menu == "lobby" ? next::lobby : next::main_menu;
}

}  // namespace screens
