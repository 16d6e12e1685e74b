#include "screens/screens.h"

#include "state/v.h"

namespace screens {

// The lobby is not built yet: say so and go back to the main menu.
next lobby() {
    v::speak("the lobby is not available in this version yet.");
    return next::main_menu;
}

}  // namespace screens
