// Placeholders until the rules, language and sound-learning menus are built.
#include "menus/menus.h"
#include "state/v.h"

namespace menus {

void rules_menu() { v::rules = 1; }
void language_menu(bool) {
    if (v::language.empty()) v::language = "English";
}
void learn_sounds_menu() { speak("this menu is not available in this version yet."); }

}  // namespace menus
