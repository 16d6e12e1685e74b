// What the lobby, the death screen, chest opening, match finding and the reconnection share
// beyond the program's own (screens/program.h): the pass of a loop, interface sounds, the text
// prompt, and the sounds and music that a screen owns outside the pool.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "menus/buffer_keys.h"
#include "screens/program.h"
#include "widgets/ui.h"

namespace screens {

// One pass of a screen's loop: the per-frame tick (which paces the loop while connected). A
// disconnected client is not paced by the tick, so the pass then waits 1 ms instead of
// spinning a core.
void pass_tick();

// Plays a sound once, unplaced, on the shared pool.
void play(const std::string& file);

// Asks for a line of text, online. A connection lost while the field is open closes it
// without an answer and is left to the reconnection: it never counts as the player dying.
std::string ask_text(const std::string& prompt);

// How the lobby and the match offer the shared buffer and chat keys: texts in the player's
// language, and ask_text for the prompts.
const buffer_keys::voice& screen_voice();

// A sound a screen holds outside the pool; it goes silent when released.
class held_sound {
public:
    virtual ~held_sound() = default;
};
// Loads the encrypted sound file and plays it looped until released. A sound that cannot be
// loaded stays silent: the screen goes on without it.
std::unique_ptr<held_sound> play_looped_sound(const std::string& file);
using LoopedSoundStarter = std::function<std::unique_ptr<held_sound>(const std::string& file)>;
LoopedSoundStarter set_looped_sound_starter(LoopedSoundStarter starter);

// The lobby's music: the track `name` at `volume` dB, playing alongside whatever else plays.
std::shared_ptr<widgets::MusicTrack> start_lobby_music(const std::string& name, int volume);
widgets::MusicStarter set_lobby_music_starter(widgets::MusicStarter starter);

// Stops the music tracks that the current map started.
void stop_map_musics();

}  // namespace screens
