/*
 * Runs a spoken number picker as one blocking loop: run speaks the prompt, then handles key
 * presses until Return, Escape or the online tick ends it. The running number lives inside run, so
 * a second call starts afresh from cursorpos or min. Each arrow press answers twice, with the
 * number in speech and a click through play_sound, which alone decides whether a sound is played
 * here or sent to the server.
 */
#include "widgets/slider.h"

#include <utility>

#include "platform/platform.h"
#include "state/key_constants.h"
#include "state/text.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace slider {

namespace kc = key_constants;

void speak(const std::string& text) {
    platform::speech().speak(v::vertaal_tekst(text, v::language), false);
}

slider::slider(int min_, int max_, std::string text_) : min(min_), max(max_), text(std::move(text_)) {}

void slider::play_sound(const std::string& word) {
    const std::string file = name + word + ".ogg";
    if (!player_sound) {
        widgets::play_ui_sound("sounds\\" + file);
        return;
    }
    if (!widgets::safe_to_send(file)) return;
    widgets::send("player_sound " + v::name + " sounds\\" + file + " 0");
}

std::optional<int> slider::run(bool online, int cursorpos, int jumps, const std::string& value) {
    // 64-bit while stepping, so that a large jump cannot overflow before it is clamped.
    int64_t number = cursorpos > -1 ? cursorpos : min;
    speak(text);
    play_sound("open");
    for (;;) {
        if (online) {
            auto r = widgets::tick();
            if (r && *r == 1) return std::nullopt;
        }
        platform::Event ev;
        while (platform::events().poll(ev)) {
            if (ev.type != platform::Event::Type::key_down) continue;
            const int key = ev.scancode;
            // With jumps at 10 a press moves 1, with Shift 10, with Shift and Ctrl 100; Ctrl alone
            // still moves 1.
            const int64_t step = (v::shift && v::ctrl) ? int64_t{jumps} * 10 : v::shift ? 10 : 1;
            if (key == kc::K_ESCAPE) {
                widgets::drop_pending_events();
                return -1;
            } else if (key == kc::K_F1) {
                const std::string big = text::number(int64_t{jumps} * 10);
                speak("Use the arrow keys to adjust the " + value + " by 1. Shift + arrow keys to adjust the " +
                      value + " by 10. Control + shift + arrow keys to adjust the " + value + " by " + big + ".");
            } else if (key == kc::K_RETURN) {
                play_sound("enter");
                // Keys queued behind Return would otherwise reach whichever widget polls next.
                widgets::drop_pending_events();
                return static_cast<int>(number);
            } else if (key == kc::K_UP) {
                number += step;
                // Clamped before it is spoken: 95 plus 10 with max 100 says 100, and a further
                // press says 100 again.
                if (number > max) number = max;
                speak(text::number(number));
                play_sound("click");
            } else if (key == kc::K_DOWN) {
                number -= step;
                if (number < min) number = min;
                speak(text::number(number));
                play_sound("click");
            }
        }
        if (!online) widgets::idle_pass();
    }
}

}  // namespace slider
