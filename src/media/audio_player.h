// The audio player: one recorded sound from the sounds folder with its audio-description track
// ("AD_" in front of the name), steered by keys until Escape. While it is open the game's music
// is paused; while online it runs the per-frame tick on each pass and offers the game's chat,
// buffer and menu keys.
#pragma once

#include <string>

#include "audio/engine.h"

namespace audio_player {

// Speaks text untranslated.
void speak(const std::string& text);

// Opens the player on sound_name ("sounds\\name.ogg") and returns when it closes. A file that
// cannot be opened leaves it at once with the failure, the music resumed.
void audio_player(const std::string& sound_name, bool online = true, bool audio_description = true);

// The description path: every "sounds\\" turned into "sounds\\AD_".
std::string description_path(const std::string& sound_name);

// Puts desc at main's position in seconds (the two files may differ in rate or channels).
void follow(const audio::stream& main, const audio::stream& desc);

// Players open now (a player opened from inside another one's tick nests).
int open_players();

}  // namespace audio_player
