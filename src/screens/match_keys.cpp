// The match's key presses after the loop's own: the buffer and chat keys, the radar keys, the
// tracking keys and the keys that ask the server for something. Each key-down goes through the
// separate tests first (each one that holds acts), then through one chain where only the first
// row that holds acts.
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "combat/weapon_menu.h"
#include "menus/buffer_keys.h"
#include "screens/match_extras.h"
#include "screens/match_parts.h"
#include "screens/program.h"
#include "screens/replies.h"
#include "screens/services.h"
#include "state/key_constants.h"
#include "state/utils.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "world/geometry.h"

namespace screens {

namespace {

namespace k = key_constants;

WeaponMenu& weapon_menu_hook() {
    static WeaponMenu menu = [] { weaponmenu::weapon_menu(); };
    return menu;
}

// Starts a fresh server-menu history that backs out to `first_sm`, then sends the command.
void request(const char* first_sm, const std::string& command) {
    v::new_sm = 1;
    v::first_sm = first_sm;
    widgets::send(command);
}

void master_volume(int mode) {
    v::change_master_volume(mode);
    play("sounds\\\\mastervolume.ogg");
}

void ping() {
    play("sounds\\ping.ogg");
    v::pingtimer.restart();
    v::pinging = true;
    widgets::send("ping");
}

void holster() {
    if (v::alt) {
        // The next shot waits a whole fire interval.
        v::firetimer.restart();
        widgets::send("holster_put " + v::current_weapon);
    } else if (v::shift) {
        widgets::send("holster_information");
    } else {
        widgets::send("holster_take");
    }
}

void infrared_report() {
    speak("your last scan with the infra red scanner found " + std::to_string(v::infrascanninglist.size()) +
          " players: " + v::get_list_in_text(v::infrascanninglist));
}

void infrared_sweep() {
    if (!v::infraredscanner) {
        speak("you cannot use your infrared scanner due to some interference.");
        return;
    }
    if (v::infrascannerusetimer.elapsed() > 4000) {
        v::infrascannerusetimer.restart();
        play("sounds\\infrared_scannerclick.ogg");
        v::infrascanning = true;
        v::infrascannertimer.restart();
        v::infrascanninglist.clear();
        return;
    }
    const double left = static_cast<double>(4000 - v::infrascannerusetimer.elapsed()) / 1000.0;
    speak("you still need to wait " + std::to_string(static_cast<int64_t>(std::nearbyint(left))) +
          " seconds to use the infra red scanner");
}

// A row of a key table: the key's scancode, when it counts and what it does.
struct key_row {
    int scancode;
    std::function<bool()> when;
    std::function<void()> act;
};

bool always() { return true; }
bool shift() { return v::shift; }
bool no_shift() { return !v::shift; }
bool alt() { return v::alt; }

// Each row that holds acts, in order.
const std::vector<key_row>& separate_rows() {
    static const std::vector<key_row> rows = {
        {k::K_HOME, always, [] { master_volume(1); }},
        {k::K_i, alt, [] { widgets::send("belt_information"); }},
        {k::K_s, alt, [] { request("", "belt_store"); }},
        {k::K_1, alt, [] { widgets::send("belt_category_move 0"); }},
        {k::K_2, alt, [] { widgets::send("belt_category_move 1"); }},
        {k::K_3, alt, [] { widgets::send("belt_category_move 2"); }},
        {k::K_4, alt, [] { widgets::send("belt_category_move 3"); }},
        {k::K_5, alt, [] { widgets::send("belt_category_move 4"); }},
        {k::K_g, alt, [] { request("", "belt_give"); }},
        {k::K_LEFT, alt, [] { widgets::send("belt_move 0"); }},
        {k::K_RIGHT, alt, [] { widgets::send("belt_move 1"); }},
        {k::K_RETURN, [] { return v::shift && !v::stunned; }, [] { request("", "push_object"); }},
        {k::K_RETURN, [] { return !v::shift && !v::stunned && !v::ctrl; }, [] { request("", "use_item"); }},
        {k::K_UP, shift, [] { radar_key(1); }},
        {k::K_RIGHT, shift, [] { radar_key(2); }},
        {k::K_DOWN, shift, [] { radar_key(3); }},
        {k::K_LEFT, shift, [] { radar_key(4); }},
        {k::K_PAGEUP, shift, [] { radar_key(5); }},
        {k::K_PAGEDOWN, shift, [] { radar_key(6); }},
    };
    return rows;
}

// Only the first row that holds acts, of these or of the buffer and chat keys (buffer_keys).
const std::vector<key_row>& chain_rows() {
    static const std::vector<key_row> rows = {
        {k::K_BACKQUOTE, always, holster},
        {k::K_F1, [] { return !v::pinging; }, ping},
        // Without Shift, F2 is the buffer and chat keys' player menu.
        {k::K_F2, shift, [] { widgets::send("who_on_my_map"); }},
        {k::K_l, always, choose_location},
        {k::K_n, no_shift, speak_route},
        {k::K_n, shift, stop_tracking},
        {k::K_c, no_shift, speak_coordinates},
        {k::K_c, shift, list_corpses},
        {k::K_a, always, [] { widgets::send("check_ammo"); }},
        {k::K_r, [] { return !v::stunned && !v::ctrl; }, [] { widgets::send(v::shift ? "unload" : "reload"); }},
        {k::K_b, always,
         [] { speak("current location: " + map::get_zone(v::x.real(), v::y.real(), v::z.real())); }},
        {k::K_p, always,
         [] {
             v::objlist = {};
             widgets::send("builder_menu");
         }},
        {k::K_TAB, [] { return !v::ctrl; },
         [] {
             if (weapon_menu_hook()) weapon_menu_hook()();
         }},
        {k::K_h, always, [] { widgets::send("health"); }},
        {k::K_w, always,
         [] {
             if (v::shift)
                 widgets::send("scanner_mode");
             else
                 widgets::send("facing " + std::to_string(v::facing) + "|n|scanner " +
                               std::to_string(v::scopedistance));
         }},
        {k::K_z, always, [] { request("locker_menu", "interact"); }},
        {k::K_v, shift, infrared_report},
        {k::K_v, no_shift, infrared_sweep},
        {k::K_i, [] { return !v::alt; }, [] { request("", "player_info " + v::name); }},
        {k::K_g, [] { return !v::stunned && !v::alt; },
         [] { widgets::send(v::shift ? "use_skill 2" : "use_skill 1"); }},
    };
    return rows;
}

}  // namespace

WeaponMenu set_weapon_menu(WeaponMenu menu) { return std::exchange(weapon_menu_hook(), std::move(menu)); }

bool match_extras_key(const platform::Event& ev) {
    if (ev.type != platform::Event::Type::key_down) return false;
    bool handled = false;
    // Backspace is known by its character, whatever key makes it.
    bool reply = false;
    if (ev.keycode == widgets::keycode::BACKSPACE) {
        if (v::shift) {
            reply_to_focused_buffer_message();
            reply = true;
        } else {
            buffer_keys::sender_information(screen_voice());
        }
        handled = true;
    }
    if (ev.scancode == k::K_END && !reply) {
        master_volume(0);
        handled = true;
    }
    for (const auto& row : separate_rows()) {
        if (row.scancode == ev.scancode && row.when()) {
            row.act();
            handled = true;
        }
    }
    for (const auto& row : chain_rows()) {
        if (row.scancode == ev.scancode && row.when()) {
            row.act();
            return true;
        }
    }
    return buffer_keys::handle(ev.scancode, screen_voice()) || handled;
}

}  // namespace screens
