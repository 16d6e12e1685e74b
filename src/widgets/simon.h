// A memory game of four tones on the four arrow keys: each round adds one random tone, and the
// player repeats the whole sequence from its first tone. It speaks nothing itself.
#pragma once

namespace simon {

// True once the player has repeated a sequence of `amount` tones; false on a wrong key, on
// Escape, or after more than 2000 ms without an accepted arrow key.
bool simon(int amount);

}  // namespace simon
