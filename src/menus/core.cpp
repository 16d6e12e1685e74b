#include "menus/menus.h"

#include "state/v.h"

namespace menus {

menu::Menu m;
menu::online_menu om;

void speak(const std::string& text) { v::speak(text); }

int yesno(const std::string& message, bool online) {
    m.reset();
    m.edge_sound = "sounds\\confirmedge.ogg";
    m.click_sound = "sounds\\confirmclick.ogg";
    m.enter_sound = "sounds\\confirmenter.ogg";
    m.close_sound = "sounds\\confirmclose.ogg";
    m.open_sound = "sounds\\confirm.ogg";
    m.add_item("yes");
    m.add_item("no");
    const auto result = m.loop(message, online);
    return result && *result == "yes" ? 1 : 0;
}

}  // namespace menus
