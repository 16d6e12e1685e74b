// The death screen and the reconnection, which the lobby and the match loop run from inside
// their own loops.
#pragma once

#include "screens/screens.h"

namespace screens {

// Follows the player's death: the state back to its plain values, the map silenced, the death
// sound, and after four seconds the question whether to respawn. true: the respawn has been
// asked for and the caller goes on; false: the player goes back to the lobby, and the caller
// hands over to next::lobby at once.
bool death();

// Follows a lost connection: keeps the buffers, waits twelve seconds and logs in again. The
// screen to go to: the lobby (buffers as they were) or, when the login fails, the main menu
// with the settings read again. The caller hands over to it at once.
next reconnect();

}  // namespace screens
