// What both halves of the match loop share: the own player's sound commands and the check on
// map names spliced into them.
#pragma once

#include <string>

namespace screens::match {

// A map name (tile, weapon) that may stand as one word of a command: no white space, no
// control character, no packet separator. The empty name is allowed (it names no file part).
bool safe_name(const std::string& name);

// "player_sound <own name> <file> 0": the own player's sound, heard here and by the others.
std::string own_sound(const std::string& file);
void send_own_sound(const std::string& file);

// The player may move, turn or use something: neither stunned nor dying.
bool may_act();

}  // namespace screens::match
