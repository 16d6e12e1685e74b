// The server opens its menus, forms, table menu, code keypad, the admin menu and the map builder,
// and walks the player back through the server-menu history.
#include "menus/menus.h"
#include "net/commands.h"
#include "net/words.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace net::commands {

// Word 1 and the text from word 2 on go to the menu as they came. The nesting guard is a local, so
// it lives until the menu call returns; when entered() is false the command is dropped without an
// error.
void server_menu(const command& c) {
    widget_nesting nest;
    if (!nest.entered()) return;
    menus::server_menu(c.word(1), c.rest(2));
}

namespace {
// Shared body of the phone, tool box and locker menus, which differ only in their sounds. It
// passes word 0, the command's own word, where server_menu passes word 1, so the menu text already
// starts at word 1.
void online_list(const command& c, const menus::online_sounds& sounds) {
    widget_nesting nest;
    if (!nest.entered()) return;
    menus::online_menu(c.word(0), c.rest(1), false, sounds);
}
}  // namespace

void phone_menu(const command& c) {
    menus::online_sounds s;
    s.click_sound = "sounds\\phonemenuclick.ogg";
    online_list(c, s);
}

// Closing and entering share one sound here. click_sound is not set and keeps whatever
// online_sounds starts with.
void tool_box_menu(const command& c) {
    menus::online_sounds s;
    s.open_sound = "sounds\\\\toolboxopen.ogg";
    s.close_sound = "sounds\\\\toolboxclose.ogg";
    s.enter_sound = "sounds\\\\toolboxclose.ogg";
    online_list(c, s);
}

void locker_menu(const command& c) {
    menus::online_sounds s;
    s.click_sound = "sounds\\lockermove1.ogg";
    s.open_sound = "sounds\\lockermove2.ogg";
    s.close_sound = "sounds\\lockermove3.ogg";
    online_list(c, s);
}

void server_mega_menu(const command& c) {
    widget_nesting nest;
    if (!nest.entered()) return;
    menus::server_mega_menu(c.word(1), c.rest(2));
}

void table_menu(const command& c) {
    widget_nesting nest;
    if (!nest.entered()) return;
    menus::table_menu(c.rest(1));
}

void code_menu(const command& c) {
    widget_nesting nest;
    if (!nest.entered()) return;
    // The answer goes back as blank-separated words, so the blanks of the question become
    // underscores: "enter the code" answered with 1234 is sent as "server_menu_answer
    // enter_the_code 1234".
    const std::string question = c.rest(1);
    const std::string code = menus::code_menu(question);
    const std::string answer = "server_menu_answer " + widgets::replace_all(question, " ", "_") + " " + code;
    // The question is the server's own text: it must not split the packet it goes back in.
    if (widgets::safe_to_send(answer)) widgets::send(answer);
}

void admin_player_menu(const command& c) {
    widget_nesting nest;
    if (!nest.entered()) return;
    menus::admin_menu(c.word(1));
}

void builder_menu(const command&) {
    widget_nesting nest;
    if (!nest.entered()) return;
    menus::buildermenu();
}

void last_server_menu(const command&) {
    // Counted down before the nesting check, so the counter drops even when no menu can be opened
    // now.
    --v::first_sm_check;
    widget_nesting nest;
    if (!nest.entered()) return;
    if (!menus::reopen_last_server_menu()) throw CommandError("there is no server menu to go back to");
}

// Drops the newest entry of the history without showing or sending anything. Names and options are
// parallel lists with the newest at the front, so both lose their first element together. Both are
// checked beforehand because erasing from an empty vector is undefined.
void delete_server_menu(const command&) {
    if (v::last_sm_name.empty() || v::last_sm_options.empty())
        throw CommandError("there is no server menu to remove");
    v::last_sm_name.erase(v::last_sm_name.begin());
    v::last_sm_options.erase(v::last_sm_options.begin());
}

void server_menu_ferify(const command&) {}

void server_menu_responce(const command&) { v::server_menu_responce = false; }

}  // namespace net::commands
