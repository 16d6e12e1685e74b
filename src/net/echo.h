// What the network client does to the rest of the game around a send: the local echo of the
// player's own commands, and the game state touched when the connection is lost.
#pragma once

#include <string>

namespace net::echo {

// Carries out the message's "player_sound" and "move_player" commands locally. Raises when a
// command cannot be read (a blank piece, a flag or coordinate that is no number).
void local_echo(const std::string& message);

// A snapshot of the message buffers for the reconnection screen (kept if one is held).
void preserve_buffers_for_reconnect();
// Asks the screens for the reconnection (v.reconnecting).
void request_reconnect();
// An outstanding ping is forgotten (v.pinging).
void forget_ping();
// The text in the player's language.
std::string translate(const std::string& text);

}  // namespace net::echo
