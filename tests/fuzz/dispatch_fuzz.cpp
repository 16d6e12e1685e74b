// Server commands of any text, through the command table: a command is carried out, ignored or
// refused, and the client's state stays whole. Rows that open widgets, dialogs or speak wait for
// a player, so only the rows that never wait are run here.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "combat/player.h"
#include "net/dispatch.h"
#include "net/net.h"
#include "net/packet.h"
#include "net/words.h"
#include "state/v.h"

namespace {

const std::set<std::string_view>& runnable() {
    static const std::set<std::string_view> names = {
        "start_game", "disconnect", "go_lobby", "start_match", "open_chest", "death", "stop_exiting",
        "start_rapid_fire", "start_sprint", "disable_infrared_scanner", "set_skill_data", "players_check",
        "set_team", "spawn_player", "set_filter", "remove_player", "stun_reset", "activate_c4", "stun",
        "set_objlist", "set_itemlist", "holster_take", "get_weapons", "start_scoping", "set_weapon",
        "set_facing", "go", "move_player", "set_shooting", "set_player_weapon", "stop_player_sound",
        "set_players_silencer", "player_sound", "play_sound"};
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        v::get();
        net::trace_path = "/dev/null";
        return true;
    }();
    (void)ready;
    v::players.clear();
    player::shooting_players.clear();
    v::lobby = v::dieing = v::death = false;

    std::vector<std::string> parts;
    for (auto& part : net::split_commands(std::string_view(reinterpret_cast<const char*>(data), size))) {
        auto words = net::split_words(part);
        if (!words.empty() && !runnable().count(words[0])) continue;
        parts.push_back(std::move(part));
    }
    try {
        net::run_commands(parts);
    } catch (const std::exception&) {
        // A refused command ends its packet; nothing else.
    }
    // What the commands left must hold together.
    for (const auto& [name, record] : v::players)
        if (!record || record->name != name) __builtin_trap();
    if (v::sorts.size() != 9) __builtin_trap();
    return 0;
}
