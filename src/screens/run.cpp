/*
 * Enters one screen at a time and uses its return value to pick the next, until a quit value ends
 * the loop with status 0 or 1.
 */
#include "screens/screens.h"

namespace screens {

int run(next first) { return run(first, {main_menu, lobby, game}); }

int run(next first, const screen_table& table) {
    next screen = first;
    for (;;) {
        switch (screen) {
            case next::main_menu: screen = table.main_menu(); break;
            case next::lobby: screen = table.lobby(); break;
            case next::game: screen = table.game(); break;
            case next::quit: return 0;
            case next::quit_failure: return 1;
        }
    }
}

}  // namespace screens
