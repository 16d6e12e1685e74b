// The main menu: log in, the account actions, settings, translations, sound learning, rules
// and leaving the program. Every action but logging in and leaving comes back to the menu.
#include <optional>

#include "menus/menus.h"
#include "net/connect.h"
#include "net/net.h"
#include "platform/platform.h"
#include "screens/program.h"
#include "screens/screens.h"
#include "screens/settings_file.h"
#include "state/v.h"
#include "widgets/dlg.h"
#include "widgets/virtual_input.h"

namespace screens {

namespace {

constexpr const char* kMessage =
    "main menu. Select an option with the arrow keys and press enter to select. You could also press escape to "
    "exit the game.";

void stop_music() {
    if (m.mus) m.mus->stop();
}

next download_translations() {
    const auto url = platform::install_settings::get("translations_url");
    if (!url) speak("the translations page is not set up in this installation.");
    else if (!platform::browser().open_url(*url)) speak("the translations page could not be opened.");
    return next::main_menu;
}

next learn_sounds() {
    menus::learn_sounds_menu();
    return next::main_menu;
}

next view_rules() {
    // The menu music that plays already goes on.
    m.reset();
    for (const auto& line : v::rules_data) m.add_item(line);
    m.loop("view the rules here", false);
    return next::main_menu;
}

next settings() {
    menus::settings_menu(false);
    save_data();
    return next::main_menu;
}

next create_account() {
    read_data();
    const std::string name = virtual_input::input("type your name here.", false);
    if (name.empty()) return next::main_menu;
    const std::string password = virtual_input::input("type your password here.", false, "", true);
    if (password.empty()) return next::main_menu;
    // Escape here gives no second password: not the same as the first.
    const std::string again = virtual_input::input("type your password again.", false, "", true);
    if (again != password) {
        dlg::dlg("error: the second password is not the same as the first password");
        return next::main_menu;
    }
    const auto name_word = net::account_word(name), password_word = net::account_word(password);
    if (name == " " || password == " " || !name_word || !password_word) {
        dlg::dlg("error: the name or password input isn't legal");
        return next::main_menu;
    }
    dlg::dlg("press enter to connect");
    stop_music();
    // The working account is replaced only once the server has made the new one, so a refused
    // or failed creation never loses it.
    const std::string old_name = v::name, old_password = v::password;
    v::name = *name_word;
    v::password = *password_word;
    if (net::connect("create") == std::optional<bool>(true)) {
        net::disconnect();
        save_data();
        dlg::dlg("Your account has been created successfully. You can now press log in in the main menu to start "
                 "playing.");
    } else {
        v::name = old_name;
        v::password = old_password;
    }
    read_data();
    return next::main_menu;
}

next password_reset(const std::string& thing) {
    if (net::connect(thing) == std::optional<bool>(false)) read_data();
    return next::main_menu;
}

next enter_reset_key() { return password_reset("password reset"); }
next send_reset_key() { return password_reset("password reset key"); }

next log_in() {
    if (net::connect() == std::optional<bool>(true)) return next::lobby;
    read_data();
    return next::main_menu;
}

next leave() {
    platform::clock().sleep_ms(1000);
    stop_music();
    v::log_buffers();
    save_data();
    return next::quit;
}

struct action {
    const char* shown;
    const char* value;
    bool stops_music;  // the menu music stops before the action runs
    next (*run)();
};

// In menu order; "log in" is offered only with an account.
const action actions[] = {
    {"log in", "log in", true, log_in},
    {"create an account", "create an account", false, create_account},  // stops it before connecting
    {"send a password reset key.", "send a password reset key.", true, send_reset_key},
    {"enter your password reset key.", "enter your password reset key.", true, enter_reset_key},
    {"settings", "settings", true, settings},
    {"download translations (opens in your web browser)", "download translations", false, download_translations},
    {"learn sounds", "learn sounds", false, learn_sounds},
    {"view rules", "view rules", false, view_rules},
    {"exit", "exit", false, leave},  // stops the music itself, after its pause
};

}  // namespace

next main_menu() {
    m.reset();
    for (const action& a : actions)
        if (std::string(a.value) != "log in" || !v::name.empty()) m.add_item(a.shown, a.value);
    m.music = "menumusic";
    m.edge_sound = "sounds\\menuedge.ogg";
    m.click_sound = "sounds\\menuclick.ogg";
    m.enter_sound = "sounds\\menuenter.ogg";
    m.close_sound = "sounds\\menuclose.ogg";
    m.open_sound = "sounds\\menuopen.ogg";
    const std::string choice = m.loop(kMessage, false).value_or("");
    for (const action& a : actions) {
        if (choice != a.value) continue;
        if (a.stops_music) stop_music();
        return a.run();
    }
    // Escape leaves the program, as "exit" does.
    return leave();
}

}  // namespace screens
