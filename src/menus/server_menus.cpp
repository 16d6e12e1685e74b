// The server's list menus, forms, table menu and code keypad, and the server-menu history that
// lets Escape walk back through the menus the player came through.
#include <optional>

#include "menus/internal.h"
#include "menus/menus.h"
#include "net/words.h"
#include "state/v.h"
#include "widgets/mega_menu.h"
#include "widgets/square_menu.h"
#include "widgets/ui.h"

namespace menus {

namespace {

using widgets::replace_all;

// The last server list menu as the player left it, for "last_server_menu".
std::optional<detail::menu_state> last_server;

// new_sm works once: it is cleared here, so the menus that follow add to the same history until it
// is set to 1 again.
void start_history_if_new() {
    if (v::new_sm != 1) return;
    v::new_sm = 0;
    v::last_sm_name.clear();
    v::last_sm_options.clear();
    v::first_sm_check = 0;
}

// The front of both lists is the newest step, and entry i of one belongs to entry i of the other,
// so they must shrink and grow together. Neither may be empty here; callers ask history_empty
// first.
void drop_newest_step() {
    v::last_sm_name.erase(v::last_sm_name.begin());
    v::last_sm_options.erase(v::last_sm_options.begin());
}

// One empty list is enough to count as empty, since a step needs both its name and its option.
bool history_empty() { return v::last_sm_name.empty() || v::last_sm_options.empty(); }

void resend_newest() {
    detail::send_checked("server_menu_answer " + v::last_sm_name.front() + " " + v::last_sm_options.front());
}

// Escape in a list menu.
void history_back_list() {
    // The newest step is the answer that opened the menu now being left. If A was answered with a
    // and B with b, Escape in the third menu drops "B b" and sends "A a" again, which asks for B.
    if (!history_empty()) drop_newest_step();
    v::closing = 0;
    if (!history_empty()) {
        resend_newest();
        return;
    }
    // The counter is above zero only after an answer, and clearing it means that further Escapes
    // do not send first_sm again. first_sm itself is kept, unlike in history_back_form.
    if (v::first_sm_check >= 1) {
        v::first_sm_check = 0;
        if (!v::first_sm.empty()) widgets::send(v::first_sm);
    }
}

// A choice is put at the front of the history before it is sent, so that a later Escape can send
// it again; an empty result walks back instead.
void answer_list(const std::string& name, const std::optional<std::string>& result) {
    if (!result) return;  // the connection is gone
    if (result->empty()) {
        history_back_list();
        return;
    }
    v::last_sm_name.insert(v::last_sm_name.begin(), name);
    v::last_sm_options.insert(v::last_sm_options.begin(), *result);
    v::closing = 1;
    ++v::first_sm_check;
    detail::send_checked("server_menu_answer " + name + " " + *result);
}

}  // namespace

// Differs from the list's way back in two points: closing becomes 1, and first_sm is sent without
// looking at the counter and then cleared, so it goes out once.
void history_back_form() {
    if (!history_empty()) drop_newest_step();
    v::closing = 1;
    if (!history_empty()) {
        resend_newest();
        return;
    }
    if (!v::first_sm.empty()) widgets::send(v::first_sm);
    v::first_sm.clear();
}

void server_menu(const std::string& name, const std::string& itemlist, bool backup) {
    v::server_menu_responce = false;
    start_history_if_new();
    const std::string title = replace_all(name, "_", " ");
    // Taken before m is changed in any of the branches below, so the menu underneath comes back on
    // return.
    detail::shared_menu_use use(m);
    if (!backup) {
        m.reset();
        detail::standard_sounds(m);
        for (const auto& line : detail::split_lines(itemlist, false, max_server_entries)) m.add_item(line);
    } else if (last_server) {
        // Brings back entries, focus and sounds as they were left; itemlist is not read in backup
        // mode.
        detail::restore(m, *last_server);
    } else {
        m.reset();
        detail::standard_sounds(m);
    }
    const auto result = m.loop(title, true);
    // Has to happen before this function returns, when the guard puts the outer menu's state back
    // into m. It is done for every result, so an escaped menu can be reopened too.
    last_server = detail::save(m);
    answer_list(name, result);
}

void online_menu(const std::string& name, const std::string& itemlist, bool backup, const online_sounds& kwargbs) {
    start_history_if_new();
    const std::string title = replace_all(name, "_", " ");
    detail::shared_menu_use use(om);
    if (!backup) {
        om.reset();
        om.edge_sound = kwargbs.edge_sound;
        om.click_sound = kwargbs.click_sound;
        om.enter_sound = kwargbs.enter_sound;
        om.close_sound = kwargbs.close_sound;
        om.open_sound = kwargbs.open_sound;
        // The player hears the short name while the full line is the answer: "weapon_x" is shown
        // as "x" and sent as "weapon_x".
        for (const auto& line : detail::split_lines(itemlist, false, max_server_entries))
            om.add_item(replace_all(line, "weapon_", ""), line);
    }
    const auto result = om.loop(title, true);
    answer_list(name, result);
}

// The step is dropped before the menu opens because a new choice there records it again. name is a
// copy, since dropping the step destroys the string it came from.
bool reopen_last_server_menu() {
    if (history_empty()) return false;
    const std::string name = v::last_sm_name.front();
    drop_newest_step();
    server_menu(name, "", true);
    return true;
}

void forget_last_server_menu() { last_server.reset(); }

void server_mega_menu(const std::string& name, const std::string& data) {
    struct line {
        std::string kind, text;
        int64_t state = 0;
    };
    // Every line is read before the form opens: a bad check box fails the whole form.
    std::vector<line> lines;
    // Empty lines are kept here and become items with an empty kind and text.
    for (const auto& raw : detail::split_lines(data, true, max_server_entries)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t colon = raw.find(':', start);
            fields.push_back(raw.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        // The kind is the first field and the text the last: "check_box:1:Show names" gives the
        // text "Show names" and, from the middle field, the state 1. A line without a colon is
        // both kind and text.
        line l{fields.front(), fields.back()};
        if (l.kind == "check_box") {
            if (fields.size() < 2) throw net::CommandError("a check box of the form has no state");
            if (!detail::read_whole(fields[1], l.state))
                throw net::CommandError("the state of a check box of the form is not a whole number");
        }
        lines.push_back(std::move(l));
    }
    mega_menu::mega_menu form;
    form.reset();
    for (const auto& l : lines) {
        form.add_item(l.kind, l.text);
        if (l.kind == "check_box") {
            // The state was read as 64 bits; a value outside the range of int is set to the
            // nearest limit instead of being cut to its low bits.
            const int state = l.state > INT32_MAX ? INT32_MAX : l.state < INT32_MIN ? INT32_MIN : static_cast<int>(l.state);
            form.change_check_box(l.text, state);
        }
    }
    // No result means the connection is gone and nothing is sent; an empty one is a cancel and
    // walks the history back.
    const auto result = form.loop(replace_all(name, "_", " "), true);
    if (!result) return;
    if (result->empty()) {
        history_back_form();
        return;
    }
    // Only check boxes report a value, one per line. Spaces turn into underscores because spaces
    // separate the parts of the answer: "Show names" switched on becomes "Show_names:1".
    std::string boxes;
    for (const auto& item : form.items) {
        if (const auto* box = std::get_if<mega_menu::check_box>(&item)) {
            boxes += replace_all(box->text, " ", "_") + ":" + std::to_string(box->onoff) + "\n";
        }
    }
    detail::send_checked("server_mega_menu_answer " + name + " " + replace_all(*result, " ", "_") + " " + boxes);
    v::closing = 1;
}

void table_menu(const std::string& itemlist) {
    constexpr int64_t time_limit_ms = 30000;
    square_menu::online_square_menu grid;
    grid.reset();
    grid.enter_sound = "sounds\\weaponpick.ogg";
    // Empty lines are kept so that every option stays in the cell its position in the list gives
    // it.
    const auto options = detail::split_lines(itemlist, true, max_server_entries);
    const int n = static_cast<int>(options.size());
    // Two rows, with the columns rounded up: five options make three columns, option 3 lands in
    // column 1, row 1, and the last cell of the second row gets no option.
    grid.set_cords((n + 1) / 2, 2);
    for (int k = 0; k < n; ++k) grid.add_item(k / 2, k % 2, options[static_cast<size_t>(k)]);
    grid.stopping = true;
    grid.stoptime = time_limit_ms;
    // An empty result before the time is up opens the grid again, so Escape does not leave it; a
    // choice, a lost connection or the time limit does.
    for (;;) {
        const auto result = grid.loop("select a weapon", true);
        if (!result) return;
        if (!result->empty()) {
            detail::send_checked("server_menu_answer table_menu " + *result);
            return;
        }
        // An empty first cell given back by the time limit: nothing useful can be sent.
        if (grid.stoptimer.elapsed() > time_limit_ms) return;
    }
}

// Collects four digits, one key at a time. The fourth ends the loop without a confirmation, so
// delete can only take back the first three.
std::string code_menu(const std::string& question) {
    square_menu::online_square_menu pad;
    pad.reset();
    pad.enter_sound = "sounds\\%name.ogg";
    pad.set_cords(3, 4);
    static const char* const digits[3][3] = {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) pad.add_item(col, row, digits[row][col]);
    // The second text is what the loop gives back, so the key is heard as "read code" but answers
    // "readcode".
    pad.add_item(0, 3, "read code", "readcode");
    pad.add_item(1, 3, "0");
    pad.add_item(2, 3, "delete");
    // Spoken once here, and the pad's title is left empty, so the question is not repeated after
    // every key.
    speak(question);
    std::string code;
    while (code.size() < 4) {
        const auto result = pad.loop("", true);
        // A lost connection and Escape both give "", but only Escape is announced.
        if (!result) return "";
        if (*result == "readcode") {
            speak(code.empty() ? "no input" : code);
        } else if (*result == "delete") {
            if (!code.empty()) code.pop_back();
        } else if (result->empty()) {
            speak("canceled");
            // Any other answer is ignored and the pad opens again, so the code returned consists
            // of digits only.
            return "";
        } else if (result->size() == 1 && (*result)[0] >= '0' && (*result)[0] <= '9') {
            code += *result;
        }
    }
    return code;
}

}  // namespace menus
