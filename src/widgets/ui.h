// What every spoken widget shares: the held-key codes it reads, its interface sounds, its menu
// music, the pause of a loop that nothing else paces, and the check on outside text that a
// widget splices into a command for the server.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace music {
class music;
}

namespace widgets {

// SDL key codes of the keys that widgets read as held (the keyboard state is read by key code;
// key presses are compared by scancode through key_constants).
namespace keycode {
constexpr int scancode_mask = 1 << 30;
constexpr int BACKSPACE = 8;
constexpr int RETURN = 13;
constexpr int ESCAPE = 27;
constexpr int PAGEUP = scancode_mask | 75;
constexpr int PAGEDOWN = scancode_mask | 78;
constexpr int RIGHT = scancode_mask | 79;
constexpr int LEFT = scancode_mask | 80;
constexpr int DOWN = scancode_mask | 81;
constexpr int UP = scancode_mask | 82;
constexpr int KP_ENTER = scancode_mask | 88;
constexpr int LCTRL = scancode_mask | 224;
constexpr int LSHIFT = scancode_mask | 225;
constexpr int LALT = scancode_mask | 226;
constexpr int RCTRL = scancode_mask | 228;
constexpr int RSHIFT = scancode_mask | 229;
constexpr int RALT = scancode_mask | 230;
// Bits of an event's modifier state (SDL_Keymod): either Shift key, either Alt key.
constexpr uint16_t MOD_SHIFT = 0x0003;
constexpr uint16_t MOD_ALT = 0x0300;
}  // namespace keycode

// The per-frame tick and the send of the network client, as widgets call them: tick() gives
// 1 when the widget is to close (not connected, or the player dying), 0 or none otherwise.
std::optional<int> tick();
void send(const std::string& command);
// Tests put fakes of the two in place.
struct NetHooks {
    std::function<std::optional<int>()> mainloop;
    std::function<void(const std::string&)> send;
};
NetHooks set_net_hooks(NetHooks hooks);
// A send that tells whether the packet was written (net::send's answer; false for an empty
// command). With the send hook of NetHooks in place and no report hook, a send counts as written.
bool send_reported(const std::string& command);
using SendReportHook = std::function<bool(const std::string&)>;
SendReportHook set_send_report_hook(SendReportHook hook);

// The keyboard as one pass reads it: the modifier keys and the keys that act while held, all
// read at one moment. The keyboard state changes only when events are taken from the window,
// so keys read with no poll between them agree with each other.
struct keyboard_reading {
    bool shift = false, alt = false, ctrl = false;  // either key of each pair
    bool up = false, down = false, left = false, right = false;
    bool page_up = false, page_down = false;
    bool lctrl = false, rctrl = false;
    bool e = false, q = false;
};
// Reads the keyboard now.
keyboard_reading read_keyboard();

// Reads the keyboard once into v::shift, v::alt and v::ctrl (left or right), as the tick and the
// menus do on every pass, and keeps that reading for the held keys of the same pass.
void refresh_modifier_flags();
// The reading of the last refresh_modifier_flags(), handed out once; none when there was no
// refresh since the last call (the tick does not run while not connected).
std::optional<keyboard_reading> take_pass_reading();

// Text input (the characters the player's keyboard layout types, Shift and AltGr included) is on
// while at least one scope lives, so that a prompt opened inside a menu does not switch it off
// under the menu.
class text_input_scope {
public:
    text_input_scope();
    ~text_input_scope();
    text_input_scope(const text_input_scope&) = delete;
    text_input_scope& operator=(const text_input_scope&) = delete;
};
bool ctrl_held();

// Plays an interface sound once, without placement, on the shared pool (v.msp). An empty name
// is handed on too: the pool plays nothing for it. persistent as the pool's play_stationary.
void play_ui_sound(const std::string& name, bool persistent = true);
// Ends every sound of the shared pool (the list menu's sound preview does so first).
void stop_all_ui_sounds();
// Sets the shared pool's reverb to -1 and mix to -100, so that what it places next gets none.
void switch_pool_reverb_off();

// Tests record the interface sounds instead of playing them.
struct SoundHooks {
    std::function<void(const std::string& name, bool persistent)> play;
    std::function<void()> stop_all;
    std::function<void()> reverb_off;
};
SoundHooks set_sound_hooks(SoundHooks hooks);

// A menu's music track: the current sound's volume in dB (0 loudest, -100 silent).
class MusicTrack {
public:
    virtual ~MusicTrack() = default;
    virtual double volume() = 0;
    virtual void set_volume(double db) = 0;
    virtual void stop() = 0;
};
// A music track of the game as a menu's track.
class menu_music : public MusicTrack {
public:
    menu_music(const std::string& name, double volume);
    ~menu_music() override;
    std::unique_ptr<music::music> track;
    double volume() override;
    void set_volume(double db) override;
    void stop() override;
};

// Pauses every music track that plays, then starts the track `name` at `volume` dB.
std::shared_ptr<MusicTrack> start_menu_music(const std::string& name, int volume);
using MusicStarter = std::function<std::shared_ptr<MusicTrack>(const std::string& name, int volume)>;
MusicStarter set_music_starter(MusicStarter starter);

// One step of the menu music volume, shared by the list and grid menus: Page Up raises the
// track and v::musicvolume by 1 dB up to 0, Page Down lowers both down to -100, at most once
// per 10 ms of `musictimer`. Does nothing without a track.
template <class Timer>
void music_volume_step(MusicTrack* track, Timer& musictimer);
bool page_up_held();
bool page_down_held();
void add_to_music_volume(int delta);

// Drops the events that wait in the queue: the rest of a batch after the key that decided it.
void drop_pending_events();

// Ends a pass of a loop that nothing else paces: a pass that left nothing to do before its next
// due time waits for that time or for input (timer::rest_after_pass), also data to read on the
// descriptor `also`; any other pass is followed by a millisecond's pause instead of spinning a
// core.
void idle_pass(int also = -1);

// Text from outside (server cell texts, item texts, the clipboard) may go into a command that
// is sent only when it cannot end or split the packet.
bool safe_to_send(const std::string& text);
// A word taken from another player's text that may go into a command as one word: not empty,
// without white space, control characters or packet separators.
bool safe_word(const std::string& word);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

template <class Timer>
void music_volume_step(MusicTrack* track, Timer& musictimer) {
    if (!track) return;
    // A track that fails (its sound already freed) leaves the volume as it is for this pass.
    try {
        if (page_up_held() && musictimer.elapsed() >= 10 && track->volume() < 0) {
            musictimer.restart();
            track->set_volume(track->volume() + 1);
            add_to_music_volume(1);
        }
        if (page_down_held() && musictimer.elapsed() >= 10 && track->volume() > -100) {
            musictimer.restart();
            track->set_volume(track->volume() - 1);
            add_to_music_volume(-1);
        }
    } catch (const std::exception&) {
    }
}

}  // namespace widgets
