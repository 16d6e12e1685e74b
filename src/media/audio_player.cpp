/*
 * Plays a sound and its description track side by side and steers them from the keyboard in a loop
 * of its own until Escape or a failure. Each pass runs the network tick or an idle pass, looks for
 * the end of the track, empties the event queue for single key presses and then reads the held
 * keys for volume and position. The main track leads: the description is linked to it and put at
 * the same time by follow. The depth counter is shared by nested players and decides who pauses
 * and resumes the game's music.
 */
#include "media/audio_player.h"

#include <cmath>
#include <vector>

#include "menus/buffer_keys.h"
#include "net/net.h"
#include "platform/platform.h"
#include "sound_pool/music.h"
#include "sound_pool/sound.h"
#include "sound_pool/sound_pool.h"
#include "state/key_constants.h"
#include "state/timer.h"
#include "state/utils.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "widgets/virtual_input.h"

namespace audio_player {

namespace k = key_constants;
namespace kc = widgets::keycode;

namespace {

// Counts the live music_pause objects, one for each running audio_player call; open_players
// reports it.
int depth = 0;

// The game's music stays paused while any player is open: a player opened inside another one
// resumes nothing when it closes. Every way out (a failure included) resumes it.
class music_pause {
public:
    music_pause() {
        // With two nested players depth goes 0, 1, 2 and back: only the step from 0 to 1 pauses
        // and only the step from 1 to 0 resumes.
        if (depth++ == 0) music::pause_all_musics();
    }
    ~music_pause() {
        if (--depth == 0) {
            // An exception that left a destructor would end the program, so a failed resume is
            // swallowed.
            try {
                music::resume_all_musics();
            } catch (...) {
            }
        }
    }
    music_pause(const music_pause&) = delete;
    music_pause& operator=(const music_pause&) = delete;
};

const std::vector<std::string> help_always = {
    "press space to pause or unpause the audio",
    "press the left and right arrow keys to move through the audio file",
    "press the up and down arrow keys to adjust the volume of the audio",
    "press T to see the current position",
    "press V to see the volume",
};
const std::vector<std::string> help_description = {
    "Press shift + up and down arrow keys to change the volume of the audio description",
    "Press tab to enable or disable audio description",
};

// Whole seconds, an exact half to the even number, as milliseconds.
int64_t rounded_ms(double seconds) { return int64_t(std::nearbyint(seconds)) * 1000; }

// A whole volume is spoken without decimals: -3.0 gives "-3", while -2.5 rounds to -2, differs,
// and gives "-2.500000".
std::string volume_text(double db) {
    const double whole = std::nearbyint(db);
    if (whole == db) return std::to_string(int64_t(whole));
    return std::to_string(db);
}

}  // namespace

void speak(const std::string& text) { platform::speech().speak(text, false); }

std::string description_path(const std::string& sound_name) {
    const std::string from = "sounds\\", to = "sounds\\AD_";
    std::string out;
    size_t at = 0;
    for (;;) {
        // The search goes on behind the hit in the original name, so the inserted text is not
        // matched again. A name without the folder comes back unchanged.
        const size_t hit = sound_name.find(from, at);
        if (hit == std::string::npos) break;
        out += sound_name.substr(at, hit - at) + to;
        at = hit + from.size();
    }
    return out + sound_name.substr(at);
}

int open_players() { return depth; }

namespace {

// The buffer and chat keys speak the player's way (untranslated) and ask with the text input.
const buffer_keys::voice& player_voice() {
    static const buffer_keys::voice say{speak, [](const std::string& prompt) { return virtual_input::input(prompt); }};
    return say;
}

}  // namespace

void follow(const audio::stream& main, const audio::stream& desc) {
    // Byte positions of two streams cannot be compared, so the way goes through seconds: 2 s are
    // 352800 bytes in 16-bit stereo at 44100 Hz but 88200 in 16-bit mono at 22050 Hz. A position
    // the description cannot take comes out as audio::error, which callers have to expect.
    desc.set_position(desc.seconds_to_bytes(main.bytes_to_seconds(main.get_position())));
}

void audio_player(const std::string& sound_name, bool online, bool audio_description) {
    // Declared first so that it is destroyed last: the music resumes after both sounds are gone,
    // also when a load below throws.
    music_pause paused_music;
    // Keeps what the caller asked for, while audio_description itself is flipped by Tab. Help, Tab
    // and the shift volume keys go by this one, so they still work while the description is
    // switched off.
    const bool set_audio_description = audio_description;
    speak("audio player. Press F1 for help");
    timer::timer volumetimer;
    timer::timer positiontimer;
    bool paused = false;
    sound_pool::sound s;
    s.load(sound_name, true);
    sound_pool::sound ads;
    ads.load(description_path(sound_name), true);
    const audio::stream& main = s.handle;
    const audio::stream& desc = ads.handle;
    main.set_link(desc);
    s.play();

    // The description follows the main track by time, so files of different rates stay in step.
    auto follow = [&] { audio_player::follow(main, desc); };

    bool flag = true;
    while (flag) {
        // Read before the tick, which may change the connection. With online set but no
        // connection, both the tick and idle_pass run.
        const bool paced = online && net::connected.load();
        if (online) net::mainloop();
        if (!paced) widgets::idle_pass();
        // The track's end is no timer's: while it plays, every pass looks for it.
        if (!paused) timer::note_change();

        // End of the main track: it stands paused at its start.
        if (main.get_length() == main.get_position()) {
            paused = true;
            main.set_position(main.seconds_to_bytes(0));
            if (audio_description) {
                try {
                    follow();
                } catch (const audio::error&) {
                }
            }
        }

        platform::Event ev;
        while (platform::events().poll(ev)) {
            if (ev.type != platform::Event::Type::key_down) continue;
            const int sc = ev.scancode;
            if (sc == k::K_END) {
                v::change_master_volume(0);
                if (v::msp) v::msp->play_stationary("sounds\\mastervolume.ogg");
            }
            if (sc == k::K_HOME) {
                v::change_master_volume(1);
                if (v::msp) v::msp->play_stationary("sounds\\mastervolume.ogg");
            }
            // The master volume keys are done here and reach neither the buffer keys nor the
            // player's own branches.
            if (sc == k::K_END || sc == k::K_HOME) continue;
            // A key that the buffer and chat handler takes is not seen by the branches below;
            // offline the handler is not asked.
            if (online && buffer_keys::handle(sc, player_voice(), {.team_chat = false})) continue;
            if (sc == k::K_F1) {
                std::vector<std::string> comands = help_always;
                if (set_audio_description)
                    comands.insert(comands.end(), help_description.begin(), help_description.end());
                speak(v::get_list_in_text(comands));
            } else if (sc == k::K_ESCAPE) {
                flag = false;
            } else if (sc == k::K_TAB) {
                if (!set_audio_description) continue;
                if (audio_description) {
                    audio_description = false;
                    main.remove_link(desc);
                    // Not playing (paused, or ended): it is silent already.
                    try {
                        desc.pause();
                    } catch (const audio::error&) {
                    }
                    speak("audio description off");
                } else {
                    audio_description = true;
                    main.set_link(desc);
                    try {
                        follow();
                    } catch (const audio::error&) {
                        // Beyond the end of a shorter description: it stays where it is.
                    }
                    // A description switched on in mid-play has to be started by hand. While
                    // paused it stays silent: the space key plays main alone, and the link set
                    // above brings the description along.
                    if (!paused) desc.play(false);
                    speak("audio description on");
                }
            } else if (sc == k::K_SPACE) {
                if (!paused) {
                    // A track that ended within this pass is not playing: it is held all the same.
                    try {
                        main.pause();
                    } catch (const audio::error&) {
                    }
                    // Set outside the try, so the state turns to paused even when the pause call
                    // failed.
                    paused = true;
                    speak("paused");
                } else {
                    try {
                        main.play(false);
                    } catch (const audio::error&) {
                        // Tried only when going on from the current position failed. An error from
                        // this call is not caught here and closes the player.
                        main.play(true);
                    }
                    paused = false;
                    speak("playing");
                }
            } else if (sc == k::K_t) {
                const double pos = main.bytes_to_seconds(main.get_position());
                const double len = main.bytes_to_seconds(main.get_length());
                // Both times are rounded to whole seconds with halves to even: 61.5 s becomes
                // 62000 ms and 62.5 s becomes 62000 ms too.
                speak(v::get_time_in_mm(rounded_ms(pos)) + " of " + v::get_time_in_mm(rounded_ms(len)));
            } else if (sc == k::K_v) {
                speak("volume: " + volume_text(s.volume()));
            }
        }

        platform::Events& keys = platform::events();
        try {
            const bool up = keys.key_held(kc::UP), down = keys.key_held(kc::DOWN);
            if (!v::shift) {
                // Up and down share volumetimer. With both keys held, up acts first and restarts
                // it, so down finds too little time passed; at volume 0 up no longer acts and down
                // gets its turn.
                if (up && volumetimer.elapsed() >= 10 && s.volume() < 0) {
                    volumetimer.restart();
                    s.volume(s.volume() + 1);
                }
                if (down && volumetimer.elapsed() >= 10 && s.volume() > -100) {
                    volumetimer.restart();
                    s.volume(s.volume() - 1);
                }
            } else if (set_audio_description) {
                if (up && volumetimer.elapsed() >= 10 && ads.volume() < 0) {
                    volumetimer.restart();
                    ads.volume(ads.volume() + 1);
                }
                if (down && volumetimer.elapsed() >= 10 && ads.volume() > -100) {
                    volumetimer.restart();
                    ads.volume(ads.volume() - 1);
                }
            }
            // Right comes before left and both share positiontimer, so with both held right wins.
            // A step is one second.
            for (int dir : {1, -1}) {
                if (!keys.key_held(dir > 0 ? kc::RIGHT : kc::LEFT) || positiontimer.elapsed() < 50) continue;
                positiontimer.restart();
                try {
                    const double at = main.bytes_to_seconds(main.get_position()) + dir;
                    // Thrown to reach the handler below, which puts a step before the start at 0:
                    // left at 0.4 s asks for -0.6 s. A step to the right that the stream refuses
                    // goes to the track's full length instead.
                    if (at < 0) throw audio::error(audio::err::position);
                    main.set_position(main.seconds_to_bytes(at));
                } catch (const audio::error&) {
                    main.set_position(dir > 0 ? main.seconds_to_bytes(main.bytes_to_seconds(main.get_length()))
                                              : main.seconds_to_bytes(0));
                }
                // Main has moved by now; if the description cannot follow, the error goes to the
                // outer handler.
                if (audio_description) follow();
            }
        } catch (const std::exception&) {
            // A held key's failure skips the rest of this pass's held keys.
        }
    }
    speak("audio player closed");
}

}  // namespace audio_player
