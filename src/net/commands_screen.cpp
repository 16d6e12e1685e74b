// The server moves the client between its screens through flags that the screen loops poll.
#include "combat/weapons.h"
#include "net/commands.h"
#include "net/literal.h"
#include "net/net.h"
#include "net/words.h"
#include "state/v.h"

namespace net::commands {

void start_game(const command&) { v::start_game = true; }

void disconnect(const command&) { v::mainmenu = true; }

void go_lobby(const command&) {
    v::which_menu = "lobby";
    v::mainmenu = true;
}

void start_match(const command&) { v::start_match = true; }

void open_chest(const command& c) {
    v::chest = c.word(1);
    value::Value data = read_literal(c.rest(2));
    auto* dict = data.get_if<value::Dict>();
    if (!dict) throw CommandError("the chest contents are not a dictionary");
    v::chest_data = std::move(*dict);
}

void death(const command&) {
    v::dieing = true;
    v::death = true;
}

void stop_exiting(const command&) { v::exiting = false; }

void get_weapons(const command& c) { weapons::set_weapon_list(c.text); }

}  // namespace net::commands
