/*
 * Gives the screens their shared loop pass, prompt and sounds. Looped sounds and lobby music each
 * go through a replaceable starter: while none is set, the built-in player is used, and the
 * setters return the previous starter so it can be put back. The caller holds what it gets, and
 * releasing the built-in loop stops it.
 */
#include "screens/services.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "net/net.h"
#include "sound_pool/sound.h"
#include "state/v.h"
#include "widgets/virtual_input.h"

namespace screens {

namespace {

LoopedSoundStarter& looped_starter() {
    static LoopedSoundStarter s;
    return s;
}
widgets::MusicStarter& music_starter() {
    static widgets::MusicStarter s;
    return s;
}

class pool_free_loop : public held_sound {
public:
    explicit pool_free_loop(const std::string& file) {
        // A failed load is reported and swallowed, so the caller still gets an object to hold,
        // only a silent one.
        try {
            sound_.load(file, true);
            sound_.play_looped();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "harrowmere: cannot play %s: %s\n", file.c_str(), e.what());
        }
    }
    ~pool_free_loop() override {
        // An exception leaving a destructor would end the program.
        try {
            sound_.stop();
            sound_.close();
        } catch (...) {
        }
    }

private:
    sound_pool::sound sound_;
};

}  // namespace

void pass_tick() {
    widgets::tick();
    if (!net::connected) widgets::idle_pass();
}

void play(const std::string& file) { widgets::play_ui_sound(file); }

std::string ask_text(const std::string& prompt) {
    // Taken before the prompt: only a v::dieing set during it is cleared after a lost connection,
    // while one that was already set stays.
    const bool was_dieing = v::dieing;
    std::string answer = virtual_input::input(prompt, true);
    if (!net::connected && !was_dieing) v::dieing = false;
    return answer;
}

const buffer_keys::voice& screen_voice() {
    static const buffer_keys::voice say{speak, ask_text};
    return say;
}

std::unique_ptr<held_sound> play_looped_sound(const std::string& file) {
    if (looped_starter()) return looped_starter()(file);
    return std::make_unique<pool_free_loop>(file);
}

LoopedSoundStarter set_looped_sound_starter(LoopedSoundStarter starter) {
    return std::exchange(looped_starter(), std::move(starter));
}

std::shared_ptr<widgets::MusicTrack> start_lobby_music(const std::string& name, int volume) {
    if (music_starter()) return music_starter()(name, volume);
    return std::make_shared<widgets::menu_music>(name, volume);
}

widgets::MusicStarter set_lobby_music_starter(widgets::MusicStarter starter) {
    return std::exchange(music_starter(), std::move(starter));
}

}  // namespace screens
