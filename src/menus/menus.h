// The game's menus: the server's list menus and forms, the client's own menus (settings, rules,
// language, sound learning, admin, builder, line editor, tracking) and the yes/no question.
// Every list menu of the module runs on the one shared list menu `m`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "widgets/menu.h"

namespace menus {

// The one shared list menu and the one shared online list menu.
extern menu::Menu m;
extern menu::online_menu om;

// Translates text into the player's language and speaks it.
void speak(const std::string& text);

// Asks the question on the shared list menu; 1 for "yes", 0 for "no", Escape or a lost
// connection. Online: the per-frame tick runs on every pass.
int yesno(const std::string& message, bool online = true);

// Names in natural order (numbers inside names compare by value); word_list is not changed.
std::vector<std::string> custom_sort(const std::vector<std::string>& word_list);
double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2);

// The client's own menus.
void rules_menu();
void language_menu(bool online = false);
void learn_sounds_menu();
// start_pos: the item focused when the form first opens; later passes reopen on the item used.
void settings_menu(bool online = false, int start_pos = 0);
// A language name that can only name a file of the languages folder (no folder parts).
bool plain_language_name(const std::string& name);

// Menus the server opens.
void server_menu(const std::string& name, const std::string& itemlist, bool backup = false);
void server_mega_menu(const std::string& name, const std::string& data);
void table_menu(const std::string& itemlist);
std::string code_menu(const std::string& question);
void admin_menu(const std::string& name);

// The interface sounds that a server's online list menu plays for everyone ("" = none).
struct online_sounds {
    std::string edge_sound, click_sound, enter_sound, close_sound, open_sound;
};
// The phone, tool-box and locker menus: a server list menu whose sounds other players hear.
void online_menu(const std::string& name, const std::string& itemlist, bool backup = false,
                 const online_sounds& kwargbs = {});
// The server-menu history step of a cancelled form or prompt: drops the newest step and asks the
// server for the menu one level up, or sends v::first_sm (then cleared) when none is left.
void history_back_form();
// "last_server_menu": reopens the last server list menu in backup mode; false (nothing opened)
// when the history is empty.
bool reopen_last_server_menu();
// Forgets the last server list menu, so the next "last_server_menu" finds nothing kept (for
// tests and the fuzz target, which start every case from the same state).
void forget_last_server_menu();
// Most entries a server list, form or table may hold.
constexpr size_t max_server_entries = 10000;

// The map builder, its line editor and the tracking menus.
void buildermenu();
// What the builder offers: floor tiles, sub-tiles and wall kinds (a wall's tile is "wall" and its
// kind), in the builder's order. The game's sound list names each one's sounds.
const std::vector<std::string>& platform_tiles();
const std::vector<std::string>& sub_tiles();
const std::vector<std::string>& wall_kinds();
void lines_menu(const std::string& data, const std::string& mode);
void locationsmenu();
void corpses_menu(const std::vector<int64_t>& corpses);
// What the corpses menu needs of a map object: its name and box.
struct tracked_object {
    std::string name;
    double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
};
// How the corpses menu finds a map object by id (none: no such object): the map's objects,
// unless a test puts another lookup in place (an empty one puts the map's back).
void set_object_finder(std::function<std::optional<tracked_object>(int64_t)> finder);

}  // namespace menus
