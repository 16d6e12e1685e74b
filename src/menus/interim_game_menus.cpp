// Placeholders until the game menus are built: each says so and returns without an answer.
#include "menus/menus.h"

namespace menus {
namespace {
void not_built() { speak("this menu is not available in this version yet."); }
}  // namespace

void locationsmenu() { not_built(); }
void corpses_menu(const std::vector<int64_t>&) { not_built(); }

}  // namespace menus
