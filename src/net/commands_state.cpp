// The server keeps the client's picture of the match in step: message buffers, teams, the
// players that exist, and the local player's own state (skills, stun, filter, C4, holster).
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "combat/player.h"
#include "net/commands.h"
#include "net/commands_util.h"
#include "net/literal.h"
#include "net/net.h"
#include "sound_pool/sound_pool.h"
#include "state/fault_log.h"
#include "state/utils.h"
#include "state/v.h"

namespace net::commands {

namespace {

// A record that leaves the client takes its looping sounds with it; one-shots end by themselves.
void stop_looping_sounds(player::player& record) { record.end_looping_sounds(); }

}  // namespace

namespace state_conditions {
// Looks at death alone, so it still holds while the player is dying; not_dying_or_dead is the
// stricter test.
bool not_dead() { return !v::death; }
bool not_in_lobby() { return !v::lobby; }
bool not_dying_or_dead() { return !v::dieing && !v::death; }
bool ping_outstanding() { return v::pinging; }
}  // namespace state_conditions

void start_rapid_fire(const command&) {
    v::rapid_fire = true;
    v::rapid_firetimer.restart();
}

// The timer and stage are reset before the flag goes up, so a sprint starts at stage 0 even if one
// was already running.
void start_sprint(const command&) {
    v::sprinttimer.restart();
    v::sprint_stage = 0;
    v::sprinting = true;
}

void disable_infrared_scanner(const command& c) {
    v::infraredscanner = false;
    v::infrared_scanner_timer.restart();
    v::infrared_scanner_time = c.whole(1);
}

void set_skill_data(const command& c) {
    // Parsed into a local first: text that fails to parse or is not a dictionary leaves the
    // current skills in place.
    value::Value data = read_literal(c.rest(1));
    auto* dict = data.get_if<value::Dict>();
    if (!dict) throw CommandError("the skills are not a dictionary");
    v::skill_data = std::move(*dict);
}

void buffer_sound(const command& c) {
    const std::string name = c.word(1);
    const std::string sound = "sounds\\\\" + c.word(2);
    if (!v::msp) return;
    for (size_t i = 0; i < v::buffers.size(); ++i) {
        // The loop does not stop at the first match: the sound plays once for each unmuted buffer
        // of that name, and a muted or unknown buffer stays silent.
        if (v::buffers[i].name != name || v::buffers[i].muted) continue;
        v::msp->play_stationary(sound);
    }
}

void add_buffer_item(const command& c) {
    const std::string& name = c.word(1);
    const bool known = std::any_of(v::buffers.begin(), v::buffers.end(), [&](const auto& b) { return b.name == name; });
    // The limit applies to new names only. With 64 buffers held, a message for one of them is
    // still added, while one that would open a 65th is reported and dropped.
    if (!known && v::buffers.size() >= max_buffers) {
        fault_log::report("a message for a new buffer was ignored: the client holds " +
                          std::to_string(max_buffers) + " buffers already");
        return;
    }
    v::add_buffer_item(name, c.rest(2));
}

// Removes the players the server no longer lists; names it lists that are unknown here are not
// added. An empty text still gives one entry, the empty name, so every player with a name is
// dropped. The set holds views into the strings of names, which must stay alive and unchanged
// while it is used.
void players_check(const command& c) {
    const auto names = lines_of(c.rest(1));
    // Looked up by name: a list of thousands of names against as many players stays linear.
    const std::unordered_set<std::string_view> listed(names.begin(), names.end());
    // Shared pointers keep the removed records alive until their looping sounds are stopped, which
    // happens only after keep_if has finished with the player list.
    std::vector<std::shared_ptr<player::player>> dropped;
    v::players.keep_if([&](const auto& entry) {
        if (listed.count(entry.second->name)) return true;
        dropped.push_back(entry.second);
        return false;
    });
    for (auto& record : dropped) stop_looping_sounds(*record);
}

void set_team(const command& c) {
    if (auto record = player::find(c.view(1))) record->team = c.word(2);
}

void spawn_player(const command& c) {
    const double x = finite(c, 1), y = finite(c, 2), z = finite(c, 3);
    const std::string& name = c.word(4);
    // Taken before the spawn, while the name still leads to the old record. Holding it lets the
    // loops of that record be stopped once the new player is in place; a first spawn has no
    // previous one.
    auto previous = player::find(name);
    player::spawn_player(x, y, z, name);
    if (previous) stop_looping_sounds(*previous);
}

void set_filter(const command& c) { v::standart_filter = small_whole(c, 1); }

void remove_player(const command& c) {
    // The shared pointer keeps the record alive past its removal from the list, so its looping
    // sounds can still be ended. An unknown name changes nothing.
    auto record = player::find(c.view(1));
    if (!record) return;
    player::remove_player(c.word(1));
    stop_looping_sounds(*record);
}

void stun_reset(const command&) { v::stunned = false; }

void activate_c4(const command&) { v::c4_use = true; }

// A stun that arrives during another replaces its duration and starts the timer again; the times
// are not added up.
void stun(const command& c) {
    v::stunned = true;
    v::stuntime = c.whole(1);
    v::stuntimer.restart();
}

namespace {
// Replaces the whole list or leaves it alone. 10000 entries are accepted; one more and the old
// list stays, with a report that uses the given description of its entries.
void set_name_list(std::vector<std::string>& list, const command& c, const char* what) {
    auto names = lines_of(c.rest(1));
    if (names.size() > max_server_list) {
        fault_log::report(std::string("a list of ") + what + " longer than " + std::to_string(max_server_list) +
                           " entries was ignored");
        return;
    }
    list = std::move(names);
}
}  // namespace

void set_objlist(const command& c) { set_name_list(v::objlist, c, "object names"); }

void set_itemlist(const command& c) { set_name_list(v::itemlist, c, "item names"); }

// The timer restarts after the name and the time are stored, so the holster time counts from this
// command.
void holster_take(const command& c) {
    v::holster = c.word(1);
    v::holstertime = c.whole(2);
    v::holstertimer.restart();
}

}  // namespace net::commands
