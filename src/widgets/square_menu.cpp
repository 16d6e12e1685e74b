/*
 * Drives a spoken grid of texts in which one string per cell serves as speech, as part of sound
 * names and as the answer. loop blocks and moves x_pos and y_pos on arrow presses until Return on
 * a filled cell, Escape, the time-out or the online tick ends it. set_cords has to size the grid
 * before add_item fills it, because it discards the old cells. The online variant replaces
 * play_sound, which loop calls virtually, so navigation is the same for both.
 */
#include "widgets/square_menu.h"

#include <stdexcept>

#include "platform/platform.h"
#include "state/key_constants.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace square_menu {

namespace kc = key_constants;

void speak(const std::string& text) {
    if (text.empty()) return;
    platform::speech().speak(v::vertaal_tekst(text, v::language), false);
}

square_menu::square_menu() { set_own_defaults(); }

// Leaves an empty 5 by 5 grid, the focus at (0, 0), no time-out and a fresh timer. Cells added
// before a reset are gone, so fill the grid and set stoptime and stopping after it.
void square_menu::set_own_defaults() {
    stoptimer = timer::timer();
    stoptime = 0;
    stopping = false;
    cowndown = false;
    set_cords(5, 5);
    x_pos = 0;
    y_pos = 0;
}

void square_menu::reset() {
    set_defaults();
    set_own_defaults();
}

void square_menu::set_cords(int maxx, int maxy) {
    // A negative size becomes 0 here; as an unsigned count it would turn into a huge one.
    items.assign(maxx > 0 ? maxx : 0, std::vector<std::string>(maxy > 0 ? maxy : 0));
}

void square_menu::add_item(int x, int y, const std::string& what, const std::string& sub) {
    // The order matters: items[x] is reached only once x is known to be a valid column.
    if (x < 0 || y < 0 || x >= static_cast<int>(items.size()) || y >= static_cast<int>(items[x].size()))
        throw std::out_of_range("grid cell (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the grid");
    items[x][y] = sub.empty() ? what : sub;
}

// The focus can lie outside the grid, since set_cords may shrink it without moving x_pos and
// y_pos; that reads as an empty cell.
std::string square_menu::focused_text() const {
    if (x_pos < 0 || x_pos >= static_cast<int>(items.size())) return "";
    const auto& column = items[x_pos];
    if (y_pos < 0 || y_pos >= static_cast<int>(column.size())) return "";
    return column[y_pos];
}

std::string square_menu::get_item() { return focused_text(); }

// With the focus on a cell "red", "%name.ogg" becomes "red.ogg".
std::string square_menu::with_focused(const std::string& name) const {
    return widgets::replace_all(name, "%name", focused_text());
}

void square_menu::play_sound(const std::string& name) { widgets::play_ui_sound(with_focused(name)); }

void online_square_menu::play_sound(const std::string& name) {
    const std::string file = with_focused(name);
    // No sound is named: nothing to tell the server.
    if (file.empty()) return;
    // A cell text from the server that could end or split the packet is not sent.
    if (!widgets::safe_to_send(file)) return;
    widgets::send("player_sound " + v::name + " " + file + " 0");
}

std::optional<std::string> square_menu::loop(const std::string& message, bool online) {
    v::firing = false;
    widgets::send("stop_shooting");
    if (pos == -1) {
        speak(message);
        play_sound(open_sound);
    }
    if (!music.empty())
        mus = widgets::start_menu_music(music, v::musicvolume);
    else
        mus = nullptr;
    for (;;) {
        if (stopping) {
            // With a stoptime of 30000 the countdown starts once 25000 ms have passed and the menu
            // answers after 30000; cowndown keeps later passes from starting the sound again.
            if (stoptimer.elapsed() > stoptime - 5000 && !cowndown) {
                cowndown = true;
                // Not an interface sound of the menu: it always plays here, also online.
                widgets::play_ui_sound("sounds\\countdown.ogg");
            }
            if (stoptimer.elapsed() > stoptime) {
                // The time-out ignores the focus, and a grid without cells answers "" instead of
                // reading past its end.
                if (!items.empty() && !items[0].empty()) return items[0][0];
                return std::string();
            }
        }
        // Also brings the keyboard state up to date for the Page Up and Page Down checks in
        // music_volume_step below.
        widgets::refresh_modifier_flags();
        widgets::switch_pool_reverb_off();
        if (online) {
            auto r = widgets::tick();
            if (r && *r == 1) return std::nullopt;
        }
        widgets::music_volume_step(mus.get(), musictimer);
        const int columns = static_cast<int>(items.size());
        platform::Event ev;
        while (platform::events().poll(ev)) {
            if (ev.type != platform::Event::Type::key_down) continue;
            const int key = ev.scancode;
            // Measured for each press, because an earlier event of the same batch may have moved
            // the focus to another column.
            const int rows = (x_pos >= 0 && x_pos < columns) ? static_cast<int>(items[x_pos].size()) : 0;
            auto moved = [&] {
                speak(focused_text());
                play_sound(click_sound);
            };
            if (key == kc::K_LEFT) {
                if (x_pos >= 1) {
                    --x_pos;
                    moved();
                } else {
                    play_sound(edge_sound);
                }
            } else if (key == kc::K_RIGHT) {
                // With 5 columns the last step goes from 3 to 4. A grid without columns gives -2
                // here, so the press ends in the edge sound.
                if (x_pos <= columns - 2) {
                    ++x_pos;
                    moved();
                } else {
                    play_sound(edge_sound);
                }
            } else if (key == kc::K_UP) {
                if (y_pos >= 1) {
                    --y_pos;
                    moved();
                } else {
                    play_sound(edge_sound);
                }
            } else if (key == kc::K_DOWN) {
                if (y_pos <= rows - 2) {
                    ++y_pos;
                    moved();
                } else {
                    play_sound(edge_sound);
                }
            } else if (key == kc::K_RETURN) {
                std::string cell = focused_text();
                // Return on an empty cell is ignored: its "" would look like Escape to the caller.
                if (!cell.empty()) {
                    play_sound(enter_sound);
                    widgets::drop_pending_events();
                    return cell;
                }
            } else if (key == kc::K_ESCAPE) {
                play_sound(close_sound);
                widgets::drop_pending_events();
                return std::string();
            }
        }
        if (!online) widgets::idle_pass();
    }
}

}  // namespace square_menu
