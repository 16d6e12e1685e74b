#include "screens/death.h"

#include <optional>
#include <string>

#include "net/connect.h"
#include "net/net.h"
#include "platform/platform.h"
#include "screens/services.h"
#include "screens/settings_file.h"
#include "sound_pool/sound_pool.h"
#include "state/timer.h"
#include "state/utils.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "world/map.h"

namespace screens {

namespace {

void take_up_the_death() {
    stop_map_musics();
    jumps = 3;
    v::standart_filter = 15000;
    v::heavy_weapon = false;
    v::scopedistance = 0;
    v::c4_use = false;
    v::scoping = false;
    v::walktime = 180;
    v::scope_viewing = false;
    v::death = true;
    map::pause_all_sources();
    map::pause_all_bounded_sources();
    map::pause_all_ambiences();
    v::dieing = false;
}

void respawn() {
    widgets::send("start_game|n|respawn");
    v::sorts = v::default_sorts();
    v::facing = 0;
    v::updown = 0;
    map::resume_all_sources();
    // The bounded sources and ambiences were lowered too: the muffling pass gives each its
    // level for where the player stands again.
    map::forget_last_pass();
    map::demper_zoneloop(v::x, v::y, v::z);
    v::death = false;
}

}  // namespace

bool death() {
    for (;;) {
        take_up_the_death();
        timer::timer respawntimer;
        timer::timer questiontimer;
        bool respawning = false;
        play("sounds\\death.ogg");
        bool died_again = false;
        while (!died_again) {
            pass_tick();
            widgets::drop_pending_events();
            if (respawning && respawntimer.elapsed() > 3100) {
                respawn();
                return true;
            }
            if (respawning || questiontimer.elapsed() <= 4000) continue;

            m.reset();
            m.add_item("yes");
            m.add_item("no");
            const std::optional<std::string> answer = m.loop("would you like to respawn?", true);
            if (answer && *answer == "yes") {
                respawntimer.restart();
                respawning = true;
                play("sounds\\spawning.ogg");
            } else if (!answer && v::dieing && net::connected) {
                // The server reported a new death while the question was open: that death
                // closed the question, and its sequence starts over.
                died_again = true;
            } else {
                if (v::sp) v::sp->destroy_all();
                if (v::msp) v::msp->destroy_all();
                widgets::send("lobby|n|respawn");
                v::death = false;
                return false;
            }
        }
    }
}

next reconnect() {
    v::preserve_buffers_for_reconnect();
    speak("reconnecting in " + std::to_string(12) + " seconds...");
    platform::clock().sleep_ms(12000);
    net::disconnect();
    const bool logged_in = net::connect() == std::optional<bool>(true);
    // Whatever happened to the old connection is over: no death from it is pending.
    v::dieing = false;
    v::death = false;
    if (logged_in) {
        v::restore_buffers_after_reconnect();
        v::reconnecting = false;
        return next::lobby;
    }
    // The snapshot must not come back over messages of a later connection.
    v::discard_buffers_snapshot();
    read_data();
    v::reconnecting = false;
    return next::main_menu;
}

}  // namespace screens
