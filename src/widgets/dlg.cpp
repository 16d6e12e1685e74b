#include "widgets/dlg.h"

#include "platform/platform.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace dlg {

namespace k = widgets::keycode;

void speak(const std::string& text) {
    platform::speech().speak(v::vertaal_tekst(text, v::language), false);
}

void dlg(const std::string& message, bool playsounds) {
    speak(message);
    // Not persistent: the pool's clean-up removes the sounds once they have played.
    if (playsounds) widgets::play_ui_sound("sounds\\popup_open.ogg", false);
    bool open = true;
    while (open) {
        platform::Event ev;
        // The whole batch is handled, also after a closing key.
        while (platform::events().poll(ev)) {
            if (ev.type != platform::Event::Type::key_down) continue;
            const int key = ev.keycode;
            if (key == k::UP || key == k::DOWN || key == k::LEFT || key == k::RIGHT) {
                speak(message);
            } else if (key == k::RETURN || key == k::KP_ENTER || key == k::ESCAPE) {
                open = false;
                if (playsounds) widgets::play_ui_sound("sounds\\popup_close.ogg", false);
            }
        }
        platform::clock().sleep_ms(10);
    }
}

}  // namespace dlg
