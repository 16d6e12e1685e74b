// The weapon inventory menu: the player walks the listed weapons category by category and sends
// the server what to do with the weapon under the cursor.
#pragma once

#include <functional>
#include <string>

namespace weaponmenu {

// The yes/no question asked before a weapon is removed: 1 for yes. The program puts the game
// menus' question in place when it starts (the weapon menu knows no menus); unset, the answer
// is no and nothing is removed.
using question = std::function<int(const std::string& text)>;
question set_question(question ask);

// Translates text into the player's language and speaks it.
void speak(const std::string& text);

// Entry y of category x of v::sorts; "" where the list holds no such entry (it may shrink
// while the menu is open).
std::string position(int x, int y);

// Whether the holster takes the weapon of that category under the player's holster skill.
bool fits_holster(const std::string& category, const std::string& weapon);

// Runs the menu until Escape, a store, give or confirmed delete, or a lost connection.
void weapon_menu();

}  // namespace weaponmenu
