// The game's menus: the server's list menus and forms, the client's own menus (settings, rules,
// language, sound learning, admin, builder, line editor, tracking) and the yes/no question.
// Every list menu of the module runs on the one shared list menu `m`.
#pragma once

#include <cstdint>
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
void settings_menu(bool online = false, int start_pos = 0);

// Menus the server opens.
void server_menu(const std::string& name, const std::string& itemlist, bool backup = false);
void server_mega_menu(const std::string& name, const std::string& data);
void table_menu(const std::string& itemlist);
std::string code_menu(const std::string& question);
void admin_menu(const std::string& name);

// The map builder, its line editor and the tracking menus.
void buildermenu();
void lines_menu(const std::string& data, const std::string& mode);
void locationsmenu();
void corpses_menu(const std::vector<int64_t>& corpses);

}  // namespace menus
