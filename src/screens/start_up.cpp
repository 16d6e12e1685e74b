#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <utility>

#include "menus/menus.h"
#include "net/net.h"
#include "platform/platform.h"
#include "platform/session_end.h"
#include "screens/program.h"
#include "screens/screens.h"
#include "screens/settings_file.h"
#include "screens/update_check.h"
#include "state/state_loading.h"
#include "state/v.h"
#include "widgets/dlg.h"

namespace screens {

menu::Menu m;

namespace {

// What the player hears of an error that no screen handled.
std::string report(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return net::error_report(e);
    } catch (...) {
        return "an unknown error";
    }
}

}  // namespace

void speak(const std::string& text) { v::speak(text); }

namespace {

// The program from the update check to the last screen. settings_read tells the caller whether
// the player's settings were read, so that the end of a session never saves defaults over them.
int run_program(bool& settings_read) {
    speak(" checking for updates...");
    try {
        // An update being installed: its helper waits for this program to end.
        if (check_for_updates()) return 0;
    } catch (const platform::session_end&) {
        throw;
    } catch (...) {
        dlg::dlg("error: " + report(std::current_exception()));
    }
    try {
        read_data();
        settings_read = true;
        if (v::language.empty()) menus::language_menu();
        if (v::rules == 0) menus::rules_menu();
        save_data();
        return run(next::main_menu);
    } catch (const platform::session_end&) {
        throw;
    } catch (...) {
        const std::string what = report(std::current_exception());
        std::fprintf(stderr, "harrowmere: error: %s\n", what.c_str());
        dlg::dlg("error: " + what);
        return 1;
    }
}

// The desktop is ending the session: leave as the main menu's exit does, without its pause,
// since the desktop waits for the program. The request stays, so a dialog that one of these
// steps opens (a failed save says so) ends at once instead of holding the program.
void leave_at_session_end(bool settings_read) {
    if (settings_read) {
        const auto step = [](void (*fn)()) {
            try {
                fn();
            } catch (const platform::session_end&) {
            } catch (const std::exception& e) {
                std::fprintf(stderr, "harrowmere: while leaving: %s\n", e.what());
            }
        };
        step([] {
            if (m.mus) m.mus->stop();
        });
        step([] { v::log_buffers(); });
        step([] { save_data(); });
    }
    net::disconnect();
}

// Hands the leaving at the session's end to the platform for as long as the program runs: the
// display's loss cannot unwind to the catch below, so the leaving runs where it is reported.
class LeaveWhenTheDisplayGoes {
public:
    explicit LeaveWhenTheDisplayGoes(const bool& settings_read)
        : previous_(platform::on_display_lost([&settings_read] { leave_at_session_end(settings_read); })) {}
    ~LeaveWhenTheDisplayGoes() { platform::on_display_lost(std::move(previous_)); }
    LeaveWhenTheDisplayGoes(const LeaveWhenTheDisplayGoes&) = delete;
    LeaveWhenTheDisplayGoes& operator=(const LeaveWhenTheDisplayGoes&) = delete;

private:
    std::function<void()> previous_;
};

}  // namespace

int main() {
    bool settings_read = false;
    const LeaveWhenTheDisplayGoes display_loss(settings_read);
    try {
        return run_program(settings_read);
    } catch (const platform::session_end& end) {
        std::fprintf(stderr, "harrowmere: the session is ending (signal %d): leaving\n", end.signal);
        leave_at_session_end(settings_read);
        return 0;
    }
}

int start_up() {
    connect_layers();
    // Every resource path (sounds/, languages/, harrowmere.conf) is relative to the program's
    // own folder, wherever the program was started from.
    const std::string folder = platform::folders::program();
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    if (ec) {
        std::fprintf(stderr, "harrowmere: cannot enter the program folder %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return 1;
    }
    // The state module with the sound package (which ends the program when the sound list is
    // missing), then every state variable's starting value.
    v::start();
    speak("Loading game. Please wait");
    if (!platform::events().open_window("loading Harrowmere, (Sallowmark.", 600, 400)) {
        speak("Harrowmere could not open its window, which takes the keyboard. Start it in a desktop session.");
        return 1;
    }
    platform::events().set_window_title("Harrowmere, (Sallowmark. Version " + v::version);
    m = menu::Menu();
    scopetimer = timer::timer();
    zoomtimer = timer::timer();
    walktimer = timer::timer();
    jumps = 3;
    can_jumptimer = timer::timer();
    try {
        make_settings_folder();
    } catch (const std::exception& e) {
        // The first save reports it to the player.
        std::fprintf(stderr, "harrowmere: cannot make the settings folder: %s\n", e.what());
    }
    // The settings key is read where the settings file needs it: a missing one is reported there.
    locationtimer = timer::timer();
    radartimer = timer::timer();
    radardir = 0;
    turntimer = timer::timer();
    turn_soundtimer = timer::timer();
    return main();
}

}  // namespace screens
