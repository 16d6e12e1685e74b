// The game's own sound output for the voice that speaks when speech-dispatcher cannot be reached.
#pragma once

namespace screens {

// Fills the speech's sound output in with a stream of the audio engine.
void use_game_sound_for_speech();

}  // namespace screens
