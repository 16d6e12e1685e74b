#include "widgets/simon.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "state/key_constants.h"
#include "state/timer.h"
#include "widgets/ui.h"

namespace simon {

namespace kc = key_constants;

namespace {
int tone_of_key(int scancode) {
    if (scancode == kc::K_DOWN) return 1;
    if (scancode == kc::K_LEFT) return 2;
    if (scancode == kc::K_UP) return 3;
    if (scancode == kc::K_RIGHT) return 4;
    return 0;
}
void play_tone(int tone) { widgets::play_ui_sound("sounds\\simon" + std::to_string(tone) + ".ogg"); }
}  // namespace

bool simon(int amount) {
    std::vector<int> comands;
    int64_t progress = 0;
    bool new_ = true;
    timer::timer new_timer;
    new_timer.set(800);  // the first tone comes at once
    timer::timer endtimer;
    for (;;) {
        auto r = widgets::tick();
        if (endtimer.elapsed() > 2000) return false;
        if (new_ && new_timer.elapsed() > 800) {
            new_ = false;
            int tone = static_cast<int>(platform::random().uniform_int(1, 4));
            play_tone(tone);
            comands.push_back(tone);
        }
        if (progress >= amount) return true;
        if (progress >= static_cast<int64_t>(comands.size()) && !new_) {
            new_timer.restart();
            new_ = true;
            progress = 0;
        }
        platform::Event ev;
        while (platform::events().poll(ev)) {
            if (ev.type != platform::Event::Type::key_down) continue;
            if (ev.scancode == kc::K_ESCAPE) {
                widgets::drop_pending_events();
                return false;
            }
            const int tone = tone_of_key(ev.scancode);
            if (tone == 0 || new_) continue;
            // A key after the one that completed the sequence has no tone to match; the next
            // pass ends the game or starts the next round, so it is let go.
            if (progress >= static_cast<int64_t>(comands.size())) continue;
            endtimer.restart();
            if (comands[progress] == tone) {
                play_tone(tone);
                ++progress;
            } else {
                widgets::drop_pending_events();
                return false;
            }
        }
        // Without a connection the tick returns at once and paces nothing.
        if (r && *r == 1) widgets::idle_pass();
    }
}

}  // namespace simon
