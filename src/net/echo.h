// The local echo of a send: the player's own "player_sound" and "move_player" commands are
// carried out here at once, before the packet goes out.
#pragma once

#include <string>

namespace net::echo {

// Carries out the message's "player_sound" and "move_player" commands locally. Raises when a
// command cannot be read (a blank piece, a flag or coordinate that is no number).
void local_echo(const std::string& message);

}  // namespace net::echo
