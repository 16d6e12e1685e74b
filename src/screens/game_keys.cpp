/*
 * Runs a scancode through one if-chain where the first matching branch acts. Buffer branches call
 * current() first, which brings the shared position back into range; menu branches set two
 * globals, then send their request. A matched key returns true even when it had nothing to do,
 * such as a bracket with no buffers.
 */
#include "screens/game_keys.h"

#include <algorithm>

#include "menus/menus.h"
#include "net/net.h"
#include "screens/buffer_keys.h"
#include "state/key_constants.h"
#include "state/v.h"
#include "widgets/virtual_input.h"

namespace game_keys {

namespace k = key_constants;

namespace {

buffer::buffer* current() {
    // Must come before the clamp, whose upper bound would be -1, below its lower bound 0.
    if (v::buffers.empty()) return nullptr;
    // The corrected position is stored globally: with 3 buffers, 7 becomes 2 and -1 becomes 0.
    if (v::bufferpos < 0 || size_t(v::bufferpos) >= v::buffers.size())
        v::bufferpos = std::clamp(v::bufferpos, 0, int(v::buffers.size()) - 1);
    return &v::buffers[size_t(v::bufferpos)];
}

void ask_menu(const std::string& request) {
    v::new_sm = 1;
    v::first_sm = request;
    net::send(request);
}

}  // namespace

bool handle(int sc, const std::function<void(const std::string&)>& speak) {
    // Tested before plain slash, whose branch has no shift condition and would take this key too.
    if (sc == k::K_SLASH && v::shift) {
        v::new_sm = 1;
        v::first_sm = "";
        net::send("staff_chat");
    } else if (sc == k::K_SLASH) {
        const std::string message = virtual_input::input("type your message here. Press enter when you're done.");
        // An empty message uses up none of v::messages.
        if (message.empty()) return true;
        if (v::messages > 0) {
            v::messages -= 1;
            net::send("chat " + message);
        } else {
            speak("you can't send a chat at the moment. Please wait a bit.");
        }
    } else if (sc == k::K_LEFTBRACKET || sc == k::K_RIGHTBRACKET) {
        if (current()) screens::step_buffer(sc == k::K_RIGHTBRACKET, v::shift, speak);
    } else if (sc == k::K_COMMA) {
        if (buffer::buffer* b = current()) v::shift ? b->edge(0) : b->move(0);
    } else if (sc == k::K_PERIOD) {
        if (buffer::buffer* b = current()) v::shift ? b->edge(1) : b->move(1);
    } else if (sc == k::K_F2) {
        ask_menu("player_menu");
    } else if (sc == k::K_F4) {
        ask_menu("server_menu");
    } else if (sc == k::K_F5) {
        if (current()) screens::toggle_mute(speak);
    } else if (sc == k::K_F3) {
        menus::settings_menu(true);
    } else if (sc == k::K_BACKSLASH) {
        const std::string message = virtual_input::input("type your reply to your last private message");
        if (!message.empty()) net::send("reply " + message);
    } else {
        return false;
    }
    return true;
}

}  // namespace game_keys
