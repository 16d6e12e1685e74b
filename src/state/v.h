// The game's one process-wide state: plain variables that every module reads and writes
// directly on the main thread. v::get() gives them their starting values once, at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/frame_clock.h"
#include "platform/socket.h"
#include "state/buffer.h"
#include "state/named_list.h"
#include "state/timer.h"
#include "state/translator.h"
#include "state/utils.h"
#include "state/value.h"

namespace player {
class player;
}

namespace sound_pool {
class sound_pool;
}

namespace v {

// ---- Account and connection ----
inline std::string name;
inline std::string password;
inline std::optional<std::string> comp_id;  // machine identifier; none when it cannot be read
inline std::string version = "1.57.3";
// The game socket (the network client's disconnect replaces it) and the packet key, a
// 16-character installation setting shared with the game server.
inline std::shared_ptr<platform::TcpSocket> s;
inline std::string packet_key;
inline bool reconnecting = false;

// ---- Screen steering ----
inline bool lobby = false;
inline bool mainmenu = false;
inline std::string which_menu;  // "mainmenu" or "lobby"
inline bool start_game = false;
inline bool start_match = false;
inline bool exiting = false;
inline bool dieing = false;
inline bool death = false;
inline bool c4_use = false;
inline std::string chest;
inline value::Dict chest_data;

// ---- Position, movement and tracking ----
// Positions start as the whole number 0 and hold reals once the player moves.
inline value::Number x, y, z;
inline int facing = 0;  // whole degrees, 0 = north, 90 = east
inline int updown = 0;  // vertical aim, -2 .. 2
inline std::string current_zone;
// Milliseconds between two steps; the tick may set a real (swimming skill).
inline value::Number walktime = 180;
inline bool step = false;
inline int64_t steptime = 0;
inline bool falling = false;
inline bool jumping = false;
inline int falldist = 0;
inline int jumpdist = 0;
inline std::string track_thing;  // "location" or "corpse"
inline int64_t tracked = -1;     // -1 = nothing tracked

// ---- Listener ----
inline value::Number lx, ly, lz;
inline value::Number listener_x, listener_y, listener_z;
inline int listener_facing = 0;  // -1 forces the next listener update

// ---- Weapon, scope and firing ----
inline std::string current_weapon;
// Nine categories, each a list whose first element is the category's name.
inline std::vector<std::vector<std::string>> sorts;
inline bool heavy_weapon = false;
inline bool firing = false;
inline bool can_fire = true;
inline std::string holster;
inline int64_t holstertime = 0;
inline bool scoping = false;
inline bool scope_viewing = false;
inline int scopedistance = 0;
inline int max_scopedistance = 0;
inline bool stunned = false;
inline int64_t stuntime = 0;

// ---- Skills and the infrared scanner ----
inline value::Dict skill_data;  // skill name -> {"active": bool, "level": int}
inline bool sprinting = false;
inline int sprint_stage = 0;
inline bool rapid_fire = false;
inline bool infraredscanner = true;
inline int64_t infrared_scanner_time = 0;
inline bool infrascanning = false;
inline std::vector<std::string> infrascanninglist;

// ---- Keys held (refreshed by the per-frame tick) ----
inline bool shift = false;
inline bool ctrl = false;
inline bool alt = false;

// ---- Chat and ping ----
inline int messages = 3;  // chat tokens left
inline bool pinging = false;

// ---- Timers ----
inline timer::timer messagetimer;
inline timer::timer rapid_firetimer;
inline timer::timer sprinttimer;
inline timer::timer sprint_stagetimer;
inline timer::timer infrascannertimer;
inline timer::timer infrascannerusetimer;
inline timer::timer infrared_scanner_timer;
inline timer::timer steptimer;
inline timer::timer stuntimer;
inline timer::timer firetimer;
inline timer::timer holstertimer;
inline timer::timer pingtimer;
inline timer::timer jumptimer;
inline timer::timer falltimer;

// ---- Server-menu history ----
inline int new_sm = 0;
inline std::string first_sm;
inline int first_sm_check = 0;
inline std::vector<std::string> last_sm_name;     // newest first
inline std::vector<std::string> last_sm_options;  // parallel to last_sm_name
inline int closing = 0;
inline bool server_menu_responce = false;

// ---- Settings (saved in the settings file) ----
inline std::string language;  // "English" = no translation; empty = not chosen yet
inline int musicvolume = -15;
inline int radartime = 190;
inline int speak_cap = 1;
inline int speak_chars = 1;
inline int typing_sounds = 1;
inline int allow_log_buffers = 1;
inline int shiftexit = 0;
inline int askexit = 1;
inline bool precize_turning = true;
inline int right_ctrl = 1;
// Kept in the settings file as it was stored, whatever its kind; nothing else uses it.
inline value::Value allow_wait = 0;
inline int rules = 0;

// ---- Translation ----
inline translator::translator t;

// ---- Message buffers ----
inline std::vector<buffer::buffer> buffers;
inline int bufferpos = 0;
// {"bufferpos": int, "buffers": [{"name", "items", "pos", "muted"}, ...]} while a reconnection
// holds the buffers; none otherwise.
inline std::optional<value::Dict> reconnect_buffer_snapshot;

// ---- Players ----
// Other players' emitters by name, in the order they were added (the own emitter under `name`
// once the server spawns it). Reached through player::find / spawn_player / remove_player.
inline state::named_list<std::shared_ptr<player::player>> players;

// ---- Sound ----
// The one pool of the sound package under its two names: sp for world sounds, msp for menu and
// interface sounds. Bound by v::get() (none before).
inline sound_pool::sound_pool* sp = nullptr;
inline sound_pool::sound_pool* msp = nullptr;
inline int standart_filter = 15000;
// The frame clock of the per-frame tick (at most 600 passes a second).
inline net::frame_clock clock;

// ---- Map data and fixed lists ----
inline std::string mapdata;
inline std::vector<std::string> itemlist;
inline std::vector<std::string> objlist;
inline std::vector<std::string> srclist;
inline std::vector<std::string> rules_data;

// The fixed lists, as v::get() gives them.
std::vector<std::vector<std::string>> default_sorts();
const std::vector<std::string>& default_srclist();
const std::vector<std::string>& default_rules_data();

// The path of a language's file: "languages/<name>.txt" in the program folder.
std::string language_file(const std::string& language);

// Gives every variable its starting value. Called once at start-up.
void get();

// Speaks a text in the player's language (not interrupting speech under way).
void speak(const std::string& text);

}  // namespace v
