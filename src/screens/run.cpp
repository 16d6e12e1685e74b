#include "screens/screens.h"

namespace screens {

int run(next first) {
    next screen = first;
    for (;;) {
        switch (screen) {
            case next::main_menu: screen = main_menu(); break;
            case next::lobby: screen = lobby(); break;
            case next::game: screen = game(); break;
            case next::quit: return 0;
            case next::quit_failure: return 1;
        }
    }
}

}  // namespace screens
