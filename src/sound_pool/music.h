// Music tracks with an intro: the intro plays once, then the loop repeats until the track stops.
//
// The loop follows the intro in the mixer itself, on the frame after the intro's last one and
// at the intro's volume at that moment, so volume changes made during the intro carry over and
// there is no gap. `handle` is the track's current sound (the intro, then the loop); it moves to
// the loop the next time the track is touched (current(), check_intro() and every operation of
// this module); until then a volume given to the intro's sound still reaches the loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound_pool/sound.h"

namespace music {

class music {
public:
    std::string name;
    std::shared_ptr<sound_pool::sound> handle;   // the current sound
    std::shared_ptr<sound_pool::sound> nhandle;  // the loop

    // Plays "sounds\<name>intro.ogg" once at start_volume dB, then "sounds\<name>.ogg" looped.
    // Failures do not reach the caller: they are shown as "error: " and the report, and the
    // track stays silent (an intro that already plays goes on to its end).
    music(const std::string& name, double start_volume);
    ~music();
    music(const music&) = delete;
    music& operator=(const music&) = delete;

    // Stops the track for good: nothing of it plays afterwards. Safe in the intro, and when
    // repeated.
    void stop();
    // Makes the loop the current sound once the intro has handed over to it.
    void check_intro();
    // The current sound, brought up to date first (none once stopped).
    std::shared_ptr<sound_pool::sound> current();

private:
    friend void pause_all_musics();
    friend void resume_all_musics();
    std::vector<std::shared_ptr<sound_pool::sound>> paused_;  // what pause_all_musics paused
};

// The tracks that were made and not stopped, oldest first. Never destroyed: tracks held by
// objects with static storage (the shared menus, the map's tracks) take themselves off it as
// they are destroyed at exit, in whatever order that comes.
inline std::vector<music*>& musics = *new std::vector<music*>;

// Pauses every track that plays (intro or loop); a paused intro does not hand over.
void pause_all_musics();
// Resumes what pause_all_musics paused. The first failure reaches the caller.
void resume_all_musics();

// Shows a track's failure ("error: " and the report). Unset: shown_in_dialog. Tests record it.
inline std::function<void(const std::string&)> show_error;
// The failure on standard error and in the message dialog, with its sounds, which returns when
// the player closes it.
void shown_in_dialog(const std::string& text);

}  // namespace music
