/*
 * Stands between the widgets and the network client, the sound pool, the music and the keyboard.
 * Network, sound and music calls look for a hook each time they run and go to the real module when
 * none is set. The setters hand back the hooks they replace, so a caller can restore them
 * afterwards. The other helpers read held keys, count the users of text input, pace idle loops and
 * check or rewrite text before it goes into a command.
 */
#include "widgets/ui.h"

#include <stdexcept>
#include <utility>

#include "net/net.h"
#include "platform/platform.h"
#include "sound_pool/music.h"
#include "sound_pool/sound_pool.h"
#include "state/text.h"
#include "state/timer.h"
#include "state/v.h"

namespace widgets {

namespace {
// A static inside a function is built at first use, so a hook can be set during another file's
// static initialisation; the other hook holders work the same way.
SoundHooks& hooks() {
    static SoundHooks h;
    return h;
}
MusicStarter& starter() {
    static MusicStarter s;
    return s;
}
NetHooks& net_hooks() {
    static NetHooks h;
    return h;
}
bool held(int keycode) { return platform::events().key_held(keycode); }
}  // namespace

std::optional<int> tick() {
    // Each member is tested by itself, so a fake may replace the tick and leave the real send in
    // place, or the reverse.
    if (net_hooks().mainloop) return net_hooks().mainloop();
    return net::mainloop();
}

void send(const std::string& command) {
    if (net_hooks().send) {
        net_hooks().send(command);
        return;
    }
    net::send(command);
}

NetHooks set_net_hooks(NetHooks h) { return std::exchange(net_hooks(), std::move(h)); }

namespace {
SendReportHook& report_hook() {
    static SendReportHook h;
    return h;
}
}  // namespace

bool send_reported(const std::string& command) {
    // The report hook goes before the plain send hook. With neither set, an answer of none from
    // net::send counts as not written.
    if (report_hook()) return report_hook()(command);
    if (net_hooks().send) {
        net_hooks().send(command);
        return !command.empty();
    }
    return net::send(command).value_or(false);
}

SendReportHook set_send_report_hook(SendReportHook h) { return std::exchange(report_hook(), std::move(h)); }

keyboard_reading read_keyboard() {
    // Keys that went down since the last poll count already: a Shift pressed just before an
    // arrow is held in the reading of the pass that handles the arrow's press.
    platform::events().update_keyboard();
    keyboard_reading k;
    k.shift = held(keycode::LSHIFT) || held(keycode::RSHIFT);
    k.alt = held(keycode::LALT) || held(keycode::RALT);
    k.lctrl = held(keycode::LCTRL);
    k.rctrl = held(keycode::RCTRL);
    k.ctrl = k.lctrl || k.rctrl;
    k.up = held(keycode::UP);
    k.down = held(keycode::DOWN);
    k.left = held(keycode::LEFT);
    k.right = held(keycode::RIGHT);
    k.page_up = held(keycode::PAGEUP);
    k.page_down = held(keycode::PAGEDOWN);
    k.e = held('e');
    k.q = held('q');
    return k;
}

namespace {
std::optional<keyboard_reading> pass_reading;
}  // namespace

void refresh_modifier_flags() {
    const keyboard_reading k = read_keyboard();
    v::shift = k.shift;
    v::alt = k.alt;
    v::ctrl = k.ctrl;
    // A second refresh before the reading is taken overwrites it, so the newest one is handed out.
    pass_reading = k;
}

std::optional<keyboard_reading> take_pass_reading() { return std::exchange(pass_reading, std::nullopt); }

namespace {
// The count of living scopes. A prompt inside a menu takes it through 1, 2, 1, 0, and text input
// is switched only on the steps from 0 to 1 and from 1 to 0. It is a plain int, so scopes belong
// on one thread.
int text_input_users = 0;
}  // namespace

text_input_scope::text_input_scope() {
    if (text_input_users++ == 0) platform::events().start_text_input();
}

text_input_scope::~text_input_scope() {
    if (--text_input_users == 0) platform::events().stop_text_input();
}

bool ctrl_held() { return held(keycode::LCTRL) || held(keycode::RCTRL); }
bool page_up_held() { return held(keycode::PAGEUP); }
bool page_down_held() { return held(keycode::PAGEDOWN); }
// Keeps no bounds itself; music_volume_step calls it after testing the track's volume against 0 or
// -100.
void add_to_music_volume(int delta) { v::musicvolume += delta; }

void play_ui_sound(const std::string& name, bool persistent) {
    if (hooks().play) {
        hooks().play(name, persistent);
        return;
    }
    // Before the sound package has made the pool there is nothing to play on.
    if (v::msp) v::msp->play_stationary(name, persistent, false);
}

void stop_all_ui_sounds() {
    if (hooks().stop_all) {
        hooks().stop_all();
        return;
    }
    if (v::msp) v::msp->destroy_all();
}

void switch_pool_reverb_off() {
    if (hooks().reverb_off) {
        hooks().reverb_off();
        return;
    }
    if (v::msp) {
        v::msp->reverb = -1;
        v::msp->mix = -100;
    }
}

SoundHooks set_sound_hooks(SoundHooks h) { return std::exchange(hooks(), std::move(h)); }

menu_music::menu_music(const std::string& name, double volume) : track(std::make_unique<music::music>(name, volume)) {}

// Defined here because the unique_ptr needs the complete music::music to delete it, and the header
// only declares that type.
menu_music::~menu_music() = default;

double menu_music::volume() {
    auto sound = track->current();
    // music_volume_step catches this and so changes neither the track nor v::musicvolume in that
    // pass.
    if (!sound) throw std::runtime_error("the menu music has stopped");
    return sound->volume();
}

void menu_music::set_volume(double db) {
    if (auto sound = track->current()) sound->volume(db);
}

void menu_music::stop() { track->stop(); }

std::shared_ptr<MusicTrack> start_menu_music(const std::string& name, int volume) {
    // A starter that is set replaces the pausing of other tracks as well as the start.
    if (starter()) return starter()(name, volume);
    music::pause_all_musics();
    return std::make_shared<menu_music>(name, volume);
}

MusicStarter set_music_starter(MusicStarter s) { return std::exchange(starter(), std::move(s)); }

void drop_pending_events() {
    platform::Event ev;
    while (platform::events().poll(ev)) {
    }
}

void idle_pass(int also) {
    if (!timer::rest_after_pass(also)) platform::clock().sleep_ms(1);
}

bool safe_to_send(const std::string& text) {
    // Only the two full separators are refused; a single "|" passes.
    return text.find("|n|") == std::string::npos && text.find("|end|") == std::string::npos;
}

bool safe_word(const std::string& word) {
    if (word.empty() || !safe_to_send(word)) return false;
    for (size_t i = 0; i < word.size();) {
        const char32_t cp = text::next_code_point(word, i);
        // The test is on code points, not bytes: in UTF-8 the bytes 0x80 to 0x9F also occur inside
        // ordinary letters, which a byte test would refuse as control characters.
        if (text::is_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    }
    return true;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // An empty string is found at every position, so the loop below would never end.
    if (from.empty()) return text;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Steps over the inserted text, so a replacement that contains `from` is not replaced
        // again: "+" with "++" for `to` gives "++" and stops.
        at += to.size();
    }
    return text;
}

}  // namespace widgets
