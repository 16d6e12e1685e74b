// The search for a match and the opening of a reward chest: two short screens that the lobby
// runs when the server asks for them, and that return to the lobby's pass.
#pragma once

namespace screens {

// Plays the search sound until the server starts the match (v::start_game), the player gives
// up with Return, or a minute has passed.
void match_findingloop();

// Opens the chest of kind v::chest with the rewards v::chest_data: the opening sounds, then each
// reward counted out with ticks and shown in a two-line list.
void open_chest();

}  // namespace screens
