// The sound package's start-up: opens the audio output and makes the one pool, whose
// constructor checks the list of shipped sounds.
#pragma once

#include <string>

namespace sound_pool {

class sound_pool;

namespace package {

// Loads the package once: opens the default audio output and makes the one pool. A missing or
// unreadable sound list ends the program here, with its message box. Later calls do nothing.
void load();

// Whether load() opens the audio output; tests turn it off and hear the engine offline.
inline bool open_audio_output = true;

// The one pool (load() must have run). Every user holds this same object.
sound_pool& pool();
bool loaded();
// Drops the pool and the state's names for it, so that a test can start from nothing. The game
// never calls it: its pool lives until the program ends.
void unload();

// Binds the global state's names for the pool (v::sp, v::msp) with its steps at 8.5 and 0.85,
// as the state's initialisation does: the steps every match leaves behind, so that a map loaded
// before the first match (in the lobby) places its sounds as one loaded after a match does.
void bind_state();

// The texts of the start-up message boxes.
inline constexpr const char* cannot_verify_text =
    "Can't verify the sound package. Redownload the game to solve";

// The list's path under the working folder.
std::string sound_list_path();

}  // namespace package
}  // namespace sound_pool
