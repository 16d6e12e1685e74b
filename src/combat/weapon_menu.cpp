/*
 * Runs a spoken weapon menu as a blocking loop that turns key presses into cursor moves or server
 * commands. The cursor is a column x in v::sorts, one category each, and a row y, where row 0 is
 * the category's name and the weapons start at row 1. Lists are read again at each key, so the
 * cursor can point past a list that has shrunk; position() then gives "" and the weapon keys do
 * nothing. Commands leave through send(), and removal first asks the question installed with
 * set_question().
 */
#include "combat/weapon_menu.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "net/tick.h"
#include "platform/platform.h"
#include "state/key_constants.h"
#include "state/v.h"
#include "widgets/menu.h"
#include "widgets/ui.h"

namespace weaponmenu {

namespace kc = key_constants;

void speak(const std::string& text) { platform::speech().speak(v::vertaal_tekst(text, v::language), false); }

// Negative indexes must be refused before the casts to size_t, which would turn them into huge
// values.
std::string position(int x, int y) {
    if (x < 0 || y < 0 || x >= static_cast<int>(v::sorts.size())) return "";
    const auto& category = v::sorts[static_cast<size_t>(x)];
    if (y >= static_cast<int>(category.size())) return "";
    return category[static_cast<size_t>(y)];
}

// The flail is refused before the category test, since melee otherwise fits. An active skill at
// level 2 admits shotguns and assault rifles but not sniper rifles.
bool fits_holster(const std::string& category, const std::string& weapon) {
    if (weapon == "flail") return false;
    if (category == "pistols" || category == "revolvers" || category == "sub_machine_guns" || category == "melee")
        return true;
    const net::skill_state skill = net::skill("holster augmentation");
    if (category == "shotguns") return skill.active_true && skill.level >= 1;
    if (category == "assault_rifles") return skill.level >= 2 && skill.active_true;
    if (category == "sniper_rifles") return skill.level >= 3 && skill.active_true;
    return false;
}

namespace {

// A function-local static is built on first use, so a question can be installed whatever the order
// of static initialisation.
question& removal_question() {
    static question ask;
    return ask;
}

// With no question installed the answer is 0, which the menu takes as a refusal.
int ask_removal(const std::string& text) { return removal_question() ? removal_question()(text) : 0; }

void play(const std::string& name) { widgets::play_ui_sound(name); }

// The weapon's name goes back to the server inside a command: it must not split the packet.
void send(const std::string& word, const std::string& weapon) {
    // Nothing is put between the two parts, so word must end in its own space.
    const std::string command = word + weapon;
    if (widgets::safe_to_send(command)) widgets::send(command);
}

int category_count() { return static_cast<int>(v::sorts.size()); }
// Row 0 is the name, so this is also the number of weapons. An empty category gives -1, which
// blocks a step right from row 0.
int last_entry(int x) {
    if (x < 0 || x >= category_count()) return 0;
    return static_cast<int>(v::sorts[static_cast<size_t>(x)].size()) - 1;
}

}  // namespace

// Hands back the previous question, so a caller can restore it later.
question set_question(question ask) { return std::exchange(removal_question(), std::move(ask)); }

void weapon_menu() {
    int x = 0, y = 0;
    bool flag = true;
    play("sounds\\wpnmenuopen.ogg");
    speak("weapon menu: " + position(x, y));
    auto move_to_category = [&](int to) {
        x = to;
        y = 0;
        play("sounds\\wpnmenuclick.ogg");
        speak(position(x, y));
    };
    while (flag) {
        const auto r = widgets::tick();
        // A tick result of 1 closes the menu at once, without the closing sound.
        if (r && *r == 1) return;
        widgets::refresh_modifier_flags();
        std::vector<platform::Event> batch;
        platform::Event ev;
        while (platform::events().poll(ev)) batch.push_back(ev);
        platform::BatchCuts cuts;
        for (const auto& e : batch) {
            if (e.type != platform::Event::Type::key_down) continue;
            cuts.before(e);
            const int key = e.scancode;
            // The weapon under the cursor as the key is pressed; "" on a category's name, or
            // where the list has shrunk below the cursor.
            const std::string weapon = y >= 1 ? position(x, y) : "";
            const bool shift = v::shift;
            const std::string typed = menu::key_character(e);
            // '3' needs at least three categories and selects column 2.
            if (typed.size() == 1 && typed[0] >= '1' && typed[0] - '0' <= category_count()) {
                move_to_category(typed[0] - '1');
            }
            if (key == kc::K_a && !weapon.empty()) {
                send("weapon_menu_ammo_check ", weapon);
                play("sounds\\wpnmenuinfo.ogg");
            }
            if (key == kc::K_s && !weapon.empty()) {
                send("weapon_store ", weapon);
                // Returning here also drops the keys left in the batch.
                return;
            }
            if (key == kc::K_g && !weapon.empty()) {
                v::new_sm = 1;
                v::first_sm = "";
                send("give_weapon ", weapon);
                return;
            }
            if (key == kc::K_i && !weapon.empty()) {
                send(shift ? "weapon_spesific_info " : "weapon_info ", weapon);
                play("sounds\\wpnmenuinfo.ogg");
            }
            if (key == kc::K_BACKSPACE && !weapon.empty()) {
                // Any answer but 1 keeps the weapon and the menu open.
                if (ask_removal("are you sure you want to remove this weapon? This can't be undone.") == 1) {
                    send("delete_weapon ", weapon);
                    return;
                }
            }
            if (key == kc::K_SPACE && !weapon.empty()) {
                if (!shift) {
                    send("weapon_amount ", weapon);
                    play("sounds\\wpnmenuinfo.ogg");
                } else {
                    send("rotate_weapon ", weapon);
                    play("sounds\\wpnmenuclick.ogg");
                }
            }
            // Row 0 supplies the category for the holster test; a misfit is only spoken and sends
            // nothing.
            if (key == kc::K_RETURN && !weapon.empty() && !v::stunned) {
                if (!shift) {
                    v::scoping = false;
                    send("draw_weapon ", weapon);
                } else if (fits_holster(position(x, 0), weapon)) {
                    send("holster_put ", weapon);
                } else {
                    speak("this weapon doesn't fit in your holster");
                }
            }
            // No wrap at either end; with no categories, 0 < -1 fails and x stays.
            if (key == kc::K_DOWN && !shift && x < category_count() - 1) move_to_category(x + 1);
            if (key == kc::K_UP && !shift && x > 0) move_to_category(x - 1);
            // From row 5 in a list cut to three entries, min(4, 2) lands on row 2.
            if (key == kc::K_LEFT && y > 0) {
                // Back inside the list when it shrank below the cursor.
                y = std::min(y - 1, last_entry(x));
                play("sounds\\wpnmenuclick.ogg");
                speak(position(x, y));
            }
            if (key == kc::K_RIGHT && y < last_entry(x)) {
                ++y;
                play("sounds\\wpnmenuclick.ogg");
                speak(position(x, y));
            }
            // The rest of the batch is still handled before the loop ends and the closing sound
            // plays.
            if (key == kc::K_ESCAPE) flag = false;
        }
    }
    play("sounds\\wpnmenuclose.ogg");
}

}  // namespace weaponmenu
