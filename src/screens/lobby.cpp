// The lobby: where a logged-in player waits between matches, chats and reads the message
// buffers. The server moves the player on through the screen flags polled once a pass.
#include <functional>
#include <memory>
#include <vector>

#include "menus/buffer_keys.h"
#include "menus/menus.h"
#include "net/net.h"
#include "platform/platform.h"
#include "screens/death.h"
#include "screens/match_finding.h"
#include "screens/replies.h"
#include "screens/screens.h"
#include "screens/services.h"
#include "state/key_constants.h"
#include "state/timer.h"
#include "state/utils.h"
#include "state/v.h"
#include "widgets/ui.h"

namespace screens {

namespace {

namespace k = key_constants;

// The lobby music of one run: it goes silent however the run ends, so one lobby music plays at
// a time whatever the next screen is.
class lobby_music {
public:
    lobby_music() : track_(start_lobby_music("lobbymusic", v::musicvolume)) {}
    ~lobby_music() { stop(); }
    lobby_music(const lobby_music&) = delete;
    lobby_music& operator=(const lobby_music&) = delete;
    void stop() {
        if (!track_) return;
        try {
            track_->stop();
        } catch (...) {
        }
        track_.reset();
    }
    widgets::MusicTrack* track() { return track_.get(); }

private:
    std::shared_ptr<widgets::MusicTrack> track_;
};

void request(const char* first_sm, const std::string& command) {
    v::new_sm = 1;
    v::first_sm = first_sm;
    widgets::send(command);
}

void ping() {
    play("sounds\\ping.ogg");
    v::pingtimer.restart();
    v::pinging = true;
    widgets::send("ping");
}

void master_volume(int mode) {
    v::change_master_volume(mode);
    play("sounds\\\\mastervolume.ogg");
}

// One row of the key table: the key, when it counts, and what it does. Rows are tried in
// order and the first that matches acts.
struct key_row {
    int scancode;
    std::function<bool()> when;
    std::function<void()> act;
};

bool always() { return true; }

// The lobby's own rows; the buffer and chat keys follow them (buffer_keys).
const std::vector<key_row>& key_table() {
    static const std::vector<key_row> rows = {
        {k::K_i, [] { return !v::alt; }, [] { request("", "player_info " + v::name); }},
        {k::K_RETURN, always, [] { request("lobby_menu", "lobby_menu"); }},
        {k::K_END, always, [] { master_volume(0); }},
        {k::K_HOME, always, [] { master_volume(1); }},
        {k::K_F1, [] { return !v::pinging; }, ping},
    };
    return rows;
}

// The first row of the lobby's own, then of the buffer and chat keys, that holds acts.
void key_press(int scancode) {
    for (const auto& row : key_table()) {
        if (row.scancode == scancode && row.when()) {
            row.act();
            return;
        }
    }
    buffer_keys::handle(scancode, screen_voice());
}

bool exit_key(const platform::Event& e) {
    return e.scancode == k::K_ESCAPE && (v::shiftexit == 0 || v::shift);
}

}  // namespace

next lobby() {
    timer::timer musictimer;
    v::players.clear();
    stop_map_musics();
    lobby_music mus;
    widgets::send("lobby");
    v::lobby = true;
    speak("welcome " + v::name + " to the lobby. Press enter to open the lobby menu.");

    for (bool flag = true; flag;) {
        pass_tick();
        if (v::dieing) {
            widgets::send("stop_shooting");
            if (!death()) return next::lobby;
        }
        if (v::mainmenu) {
            v::mainmenu = false;
            flag = false;
        }
        if (v::start_match) {
            v::start_match = false;
            match_findingloop();
        }
        if (!v::chest.empty()) open_chest();
        if (v::reconnecting) {
            mus.stop();
            return reconnect();
        }
        if (v::start_game) {
            v::start_game = false;
            mus.stop();
            return next::game;
        }
        // Nothing will bring the connection back: the lobby has nothing left to offer.
        if (flag && !net::connected) {
            speak("the connection to the server was lost.");
            return next::main_menu;
        }

        widgets::music_volume_step(mus.track(), musictimer);

        // The batch is taken whole first: keys pressed while a prompt of this batch is open are
        // the prompt's, and the batch's later keys are still the lobby's afterwards.
        std::vector<platform::Event> batch;
        for (platform::Event e; platform::events().poll(e);) batch.push_back(e);
        platform::BatchCuts cuts;
        for (const platform::Event& e : batch) {
            if (e.type != platform::Event::Type::key_down) continue;
            cuts.before(e);
            if (e.keycode == widgets::keycode::BACKSPACE) {
                if (v::shift)
                    reply_to_focused_buffer_message();
                else
                    buffer_keys::sender_information(screen_voice());
                continue;
            }
            if (exit_key(e)) {
                if (v::askexit == 1 &&
                    menus::yesno("Do you really want to leave the lobby and return to the main menu?") != 1)
                    continue;
                widgets::send("disconnect");
                net::disconnect();
                mus.stop();
                return next::main_menu;
            }
            key_press(e.scancode);
        }
    }
    mus.stop();
    return v::which_menu == "lobby" ? next::lobby : next::main_menu;
}

}  // namespace screens
