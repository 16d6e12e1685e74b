// The weapon inventory menu: the player walks the listed weapons category by category and sends
// the server what to do with the weapon under the cursor.
#pragma once

#include <string>

namespace weaponmenu {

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
