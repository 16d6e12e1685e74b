// The server moves the client between its screens through flags that the screen loops poll.
#include "combat/weapons.h"
#include "net/commands.h"
#include "net/literal.h"
#include "net/net.h"
#include "net/words.h"
#include "sound_pool/sound_pool.h"
#include "state/v.h"
#include "widgets/dlg.h"

namespace net::commands {

// Removed from the server: the message first, closed by the player, then the connection.
void speedhacked(const command&) {
    // The dialog comes before the disconnect, and mainmenu is raised last, once the connection is
    // gone. Unlike kick and ban, this leaves which_menu as it was.
    dlg::dlg("speedhacking is not allowed");
    net::disconnect();
    v::mainmenu = true;
}

void start_game(const command&) { v::start_game = true; }

// The buffers are preserved before anything is torn down, and both sound pools are optional. The
// reconnecting flag is set after net::disconnect, the same order in which a failed login in
// connect.cpp puts it back.
void restart(const command&) {
    v::preserve_buffers_for_reconnect();
    if (v::sp) v::sp->destroy_all();
    if (v::msp) v::msp->destroy_all();
    net::disconnect();
    v::reconnecting = true;
}

// Only raises the flag; the connection itself is not closed in this handler.
void disconnect(const command&) { v::mainmenu = true; }

void go_lobby(const command&) {
    v::which_menu = "lobby";
    v::mainmenu = true;
}

void kick(const command&) {
    dlg::dlg("you've been kicked from the server");
    net::disconnect();
    v::which_menu = "mainmenu";
    v::mainmenu = true;
}

void ban(const command&) {
    dlg::dlg("you've been banned from the server");
    net::disconnect();
    v::which_menu = "mainmenu";
    v::mainmenu = true;
}

void start_match(const command&) { v::start_match = true; }

void open_chest(const command& c) {
    v::chest = c.word(1);
    value::Value data = read_literal(c.rest(2));
    // Contents that parse to something other than a dictionary fail the command, and chest_data
    // keeps its previous value.
    auto* dict = data.get_if<value::Dict>();
    if (!dict) throw CommandError("the chest contents are not a dictionary");
    v::chest_data = std::move(*dict);
}

// Both flags are needed: not_dead tests death alone, while not_dying_or_dead and set_shooting test
// the two.
void death(const command&) {
    v::dieing = true;
    v::death = true;
}

void stop_exiting(const command&) { v::exiting = false; }

void get_weapons(const command& c) { weapons::set_weapon_list(c.text); }

}  // namespace net::commands
