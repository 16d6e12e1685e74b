// Prompts and mini-games that the server opens: a text prompt, a timed calculation, the
// memory game and a sound the client waits on. Each holds its handler open while its widget
// runs the tick, so the answers of commands carried out meanwhile go out first.
#include <algorithm>

#include "net/commands.h"
#include "net/commands_util.h"
#include "net/net.h"
#include "net/tick.h"
#include "state/fault_log.h"
#include "state/v.h"
#include "widgets/simon.h"
#include "widgets/virtual_input.h"

namespace net::commands {

namespace {

std::string blanks_restored(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// A question word that goes back in the answer; a server word that could end or split the
// packet, or carries a control character, opens nothing.
bool answerable(const std::string& word, const char* command) {
    if (splicable(word)) return true;
    fault_log::report(std::string("a \"") + command + "\" whose question cannot be answered was ignored");
    return false;
}

// Steps back one level of the server-menu history after a cancelled prompt, so the server shows
// the menu above; with nothing left to show, re-sends the request that opened the first menu.
void step_back_in_history() {
    bool stepped = false;
    if (!v::last_sm_name.empty()) {
        v::last_sm_name.erase(v::last_sm_name.begin());
        if (!v::last_sm_options.empty()) {
            v::last_sm_options.erase(v::last_sm_options.begin());
            v::closing = 1;
            if (!v::last_sm_name.empty() && !v::last_sm_options.empty()) {
                net::send("server_menu_answer " + v::last_sm_name.front() + " " + v::last_sm_options.front());
                stepped = true;
            }
        }
    }
    if (stepped) return;
    if (!v::first_sm.empty()) net::send(v::first_sm);
    v::first_sm.clear();
}

}  // namespace

void play_sound_dlg(const command& c) {
    const std::string sound = c.word(1);
    const int64_t wait = std::clamp<int64_t>(c.whole(2), 0, max_sound_wait_ms);
    widget_nesting nesting;
    if (!nesting.entered()) return;
    net::play_sound_dlg(sound, wait, true);
}

void locker_simon(const command& c) {
    widget_nesting nesting;
    if (!nesting.entered()) return;
    // A count the game cannot play fails the command before anything is announced.
    const int amount = count(c, 1);
    net::speak("lets do a simon of " + c.word(1) + " sounds.");
    if (simon::simon(amount)) {
        net::send("locker_simon_good");
        return;
    }
    net::speak("fail");
    net::send("player_sound " + v::name + " sounds\\simonfail.ogg 0|n|locker_simon_fail");
}

void calculation(const command& c) {
    const std::string question = c.word(1);
    if (!answerable(question, "calculation")) return;
    widget_nesting nesting;
    if (!nesting.entered()) return;
    std::string answer = virtual_input::calculation(blanks_restored(question));
    net::send("calculation_answer " + question + " " + (answer.empty() ? std::string("-1") : answer));
}

void input(const command& c) {
    const std::string prompt = c.word(1);
    if (!answerable(prompt, "input")) return;
    widget_nesting nesting;
    if (!nesting.entered()) return;
    std::string text = virtual_input::input(blanks_restored(prompt), true, c.rest(2));
    if (!text.empty()) {
        net::send("input_answer " + prompt + " " + text);
        v::closing = 1;
        return;
    }
    step_back_in_history();
}

}  // namespace net::commands
