#include "net/dispatch.h"

#include <unordered_map>

#include "net/commands.h"
#include "net/net.h"
#include "net/words.h"
#include "sound_pool/sound_pool.h"
#include "state/v.h"

namespace net {

command::command(std::string part) : text(std::move(part)), words(split_words(text)) {}

const std::string& command::word(size_t i) const {
    if (i >= words.size()) throw CommandError("the command has no word " + std::to_string(i));
    return words[i];
}

int64_t command::whole(size_t i) const { return to_int(word(i)); }
double command::number(size_t i) const { return to_real(word(i)); }
std::string command::rest(size_t k) const { return rest_after(text, words, k); }

namespace {
constexpr int none = -1;
bool not_dieing() { return !v::dieing; }
bool object_sounds_allowed() { return !v::death; }
bool object_text_allowed() { return !v::lobby; }
bool object_one_shots_allowed() { return !v::dieing && !v::death && !v::lobby; }
}  // namespace

const std::vector<command_row>& command_table() {
    // name, guard (more than N words), state condition, handler, ends the packet.
    static const std::vector<command_row> rows = {
        {"speedhacked", none, nullptr, commands::speedhacked},
        {"start_game", none, nullptr, commands::start_game},
        {"restart", none, nullptr, commands::restart},
        {"disconnect", none, nullptr, commands::disconnect},
        {"go_lobby", none, nullptr, commands::go_lobby},
        {"kick", none, nullptr, commands::kick, true},
        {"ban", none, nullptr, commands::ban},
        {"start_match", none, nullptr, commands::start_match},
        {"open_chest", 2, nullptr, commands::open_chest},
        {"death", none, not_dieing, commands::death},
        {"stop_exiting", none, nullptr, commands::stop_exiting},
        {"get_weapons", none, nullptr, commands::get_weapons},
        {"remove_object", 1, nullptr, commands::remove_object},
        {"change_objects_z", 2, nullptr, commands::change_objects_z},
        {"add_object_sound", 3, object_sounds_allowed, commands::add_object_sound},
        {"remove_object_sound", 2, nullptr, commands::remove_object_sound},
        {"set_object_mapdata", 1, object_text_allowed, commands::set_object_mapdata},
        {"object_sound", 2, object_one_shots_allowed, commands::object_sound},
        {"move_object", 2, nullptr, commands::move_object},
        {"spawn_object", 9, nullptr, commands::spawn_object},
        {"mapdata", none, nullptr, commands::mapdata},
    };
    return rows;
}

const command_row* find_command(std::string_view name) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const command_row*> m;
        for (const auto& row : command_table()) m.emplace(row.name, &row);
        return m;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

void run_commands(const std::vector<std::string>& parts) {
    for (const auto& part : parts) {
        if (part.empty()) continue;
        command c(part);
        if (c.words.empty()) throw CommandError("a command of the packet has no words");
        const command_row* row = find_command(c.words[0]);
        if (!row) continue;
        if (row->more_than >= 0 && c.words.size() <= static_cast<size_t>(row->more_than)) continue;
        if (row->condition && !row->condition()) continue;
        row->handler(c);
        if (row->ends_packet) return;
    }
}

void netloop() {
    // Sounds placed by this packet's commands get no reverb unless they set their own.
    if (v::msp) {
        v::msp->reverb = -1;
        v::msp->mix = 0;
    }
    socket()->set_blocking(false);
    std::string packet = get_pakket();
    if (packet.empty()) return;
    run_commands(decode_packet(packet));
}

namespace {
int open_widgets = 0;
}

widget_nesting::widget_nesting() : entered_(open_widgets < max_widget_depth) {
    if (entered_) {
        ++open_widgets;
    } else {
        write_client_trace("a server widget nested deeper than " + std::to_string(max_widget_depth) +
                           " was ignored");
    }
}

widget_nesting::~widget_nesting() {
    if (entered_) --open_widgets;
}

int widget_nesting::depth() { return open_widgets; }

}  // namespace net
