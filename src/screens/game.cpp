#include "screens/screens.h"

#include "state/v.h"

namespace screens {

// The match loop is not built yet: say so and go back to the lobby.
next game() {
    v::speak("the match is not available in this version yet.");
    v::start_game = false;
    return next::lobby;
}

}  // namespace screens
