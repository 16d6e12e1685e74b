#include "net/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "net/commands.h"
#include "net/net.h"
#include "net/words.h"
#include "platform/memory.h"
#include "sound_pool/file_look.h"
#include "sound_pool/sound_pool.h"
#include "state/fault_log.h"
#include "state/timer.h"
#include "state/v.h"

namespace net {

void command::reset(std::string part) {
    text = std::move(part);
    split();
}

void command::reset_copy(std::string_view part) {
    text.assign(part);
    split();
}

void command::split() {
    // The room of a command of very many words is not kept for the short ones that follow.
    if (spans_.capacity() > kept_spans) std::vector<text::word_span>().swap(spans_);
    spans_.clear();
    all_split_ = false;
    split_upto_ = 0;
    made_.clear();
}

void command::split_to(size_t k) const {
    if (all_split_ || spans_.size() > k) return;
    // Splits a prefix of the text, twice as long each time, until it holds word k and the start
    // of the word after it (word k is then whole), or it is the whole text. The prefix ends
    // before an ASCII byte, so no character is cut in two.
    const std::string_view all(text);
    size_t n = std::max<size_t>(256, 2 * split_upto_);
    for (;;) {
        while (n < all.size() && static_cast<unsigned char>(all[n]) >= 0x80) ++n;
        if (n >= all.size()) {
            text::word_spans(all, spans_);
            all_split_ = true;
            split_upto_ = all.size();
            return;
        }
        text::word_spans(all.substr(0, n), spans_);
        split_upto_ = n;
        if (spans_.size() > k + 1) {
            spans_.pop_back();  // the last word may go on past the prefix
            return;
        }
        n *= 2;
    }
}

size_t command::word_count() const {
    split_to(std::string::npos);
    return spans_.size();
}

bool command::more_words_than(size_t n) const {
    split_to(n);
    return spans_.size() > n;
}

std::string_view command::view(size_t i) const {
    split_to(i);
    if (i >= spans_.size()) throw CommandError("the command has no word " + std::to_string(i));
    return std::string_view(text).substr(spans_[i].at, spans_[i].size);
}

const std::string& command::word(size_t i) const {
    const std::string_view w = view(i);
    if (made_.size() <= i) made_.resize(i + 1);
    if (made_[i].empty()) made_[i].assign(w);
    return made_[i];
}

std::vector<std::string> command::words() const {
    const size_t n = word_count();
    std::vector<std::string> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.emplace_back(view(i));
    return out;
}

int64_t command::whole(size_t i) const { return to_int(view(i)); }
double command::number(size_t i) const { return to_real(view(i)); }

std::string command::rest(size_t k) const {
    if (k > 0) split_to(k - 1);
    std::string lead;
    for (size_t i = 0; i < k && i < spans_.size(); ++i) {
        lead += view(i);
        lead += ' ';
    }
    return rest_after(text, lead);
}

namespace {
namespace sc = commands::state_conditions;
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
        {"start_rapid_fire", none, nullptr, commands::start_rapid_fire},
        {"start_sprint", none, nullptr, commands::start_sprint},
        {"start_match", none, nullptr, commands::start_match},
        {"open_chest", 2, nullptr, commands::open_chest},
        {"disable_infrared_scanner", 1, nullptr, commands::disable_infrared_scanner},
        {"play_sound_dlg", 2, nullptr, commands::play_sound_dlg},
        {"set_skill_data", 1, nullptr, commands::set_skill_data},
        {"locker_simon", 1, nullptr, commands::locker_simon},
        {"calculation", 1, nullptr, commands::calculation},
        {"input", 1, nullptr, commands::input},
        {"death", none, not_dieing, commands::death},
        {"buffer_sound", 2, sc::not_dead, commands::buffer_sound},
        {"add_buffer_item", 1, nullptr, commands::add_buffer_item},
        {"players_check", 1, nullptr, commands::players_check},
        {"set_team", 2, nullptr, commands::set_team},
        {"spawn_player", 4, sc::not_in_lobby, commands::spawn_player},
        {"set_filter", 1, nullptr, commands::set_filter},
        {"remove_player", 1, nullptr, commands::remove_player},
        {"stun_reset", none, nullptr, commands::stun_reset},
        {"activate_c4", none, nullptr, commands::activate_c4},
        {"stun", 1, nullptr, commands::stun},
        {"set_objlist", 1, nullptr, commands::set_objlist},
        {"set_itemlist", 1, nullptr, commands::set_itemlist},
        {"stop_exiting", none, nullptr, commands::stop_exiting},
        {"holster_take", 2, nullptr, commands::holster_take},
        {"get_weapons", none, nullptr, commands::get_weapons},
        {"code_menu", 1, nullptr, commands::code_menu},
        {"table_menu", 1, nullptr, commands::table_menu},
        {"delete_server_menu", none, nullptr, commands::delete_server_menu},
        {"last_server_menu", none, nullptr, commands::last_server_menu},
        {"server_menu_ferify", none, nullptr, commands::server_menu_ferify},
        {"admin_player_menu", 1, nullptr, commands::admin_player_menu},
        {"server_menu", 2, nullptr, commands::server_menu},
        {"phone_menu", 1, nullptr, commands::phone_menu},
        {"tool_box_menu", 1, nullptr, commands::tool_box_menu},
        {"locker_menu", 1, nullptr, commands::locker_menu},
        {"server_mega_menu", 2, nullptr, commands::server_mega_menu},
        {"builder_menu", none, nullptr, commands::builder_menu},
        {"server_menu_responce", none, nullptr, commands::server_menu_responce},
        {"start_scoping", 1, nullptr, commands::start_scoping},
        {"set_weapon", 1, nullptr, commands::set_weapon},
        {"set_facing", 2, nullptr, commands::set_facing},
        {"go", 3, nullptr, commands::go},
        {"move_player", 4, nullptr, commands::move_player},
        {"set_shooting", 2, nullptr, commands::set_shooting},
        {"set_player_weapon", 2, nullptr, commands::set_player_weapon},
        {"stop_player_sound", 2, nullptr, commands::stop_player_sound},
        {"set_players_silencer", 2, nullptr, commands::set_players_silencer},
        {"player_sound", 3, sc::not_dying_or_dead, commands::player_sound},
        {"play_sound", 5, sc::not_dying_or_dead, commands::play_sound},
        {"copie", 1, nullptr, commands::copie},
        {"speak", none, nullptr, commands::speak},
        {"block_fire", none, nullptr, commands::block_fire},
        {"pong", none, sc::ping_outstanding, commands::pong},
        {"audio_player", 1, nullptr, commands::audio_player},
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

namespace {

// The command names in an open-addressing table: a hash of a name's first and last eight bytes,
// kept in its slot, so a lookup nearly always compares one name, every packet holding several
// commands.
class command_index {
  public:
    command_index() {
        if (command_table().size() * 4 > size) throw std::logic_error("the command index is too small for the table");
        for (const auto& row : command_table()) {
            const uint64_t h = hash(row.name);
            size_t at = home(h);
            while (slots_[at].row) at = (at + 1) & mask;
            slots_[at] = {h, &row};
        }
    }

    const command_row* find(std::string_view name) const {
        const uint64_t h = hash(name);
        for (size_t at = home(h); slots_[at].row; at = (at + 1) & mask)
            if (slots_[at].hash == h && slots_[at].row->name == name) return slots_[at].row;
        return nullptr;
    }

  private:
    static constexpr int bits = 9;
    static constexpr size_t size = size_t(1) << bits;  // far more slots than rows: probes stay short
    static constexpr size_t mask = size - 1;

    static uint64_t hash(std::string_view s) {
        uint64_t head = 0, tail = 0;
        const size_t n = s.size();
        if (n >= 8) {
            std::memcpy(&head, s.data(), 8);
            std::memcpy(&tail, s.data() + n - 8, 8);
        } else {
            std::memcpy(&head, s.data(), n);
        }
        return (head * 0x9E3779B97F4A7C15ull) ^ ((tail + n) * 0xC2B2AE3D27D4EB4Full);
    }
    static size_t home(uint64_t h) { return static_cast<size_t>(h >> (64 - bits)); }

    struct slot {
        uint64_t hash = 0;
        const command_row* row = nullptr;
    };
    slot slots_[size] = {};
};

}  // namespace

const command_row* find_command(std::string_view name) {
    static const command_index index;
    return index.find(name);
}

namespace {

// One command object for each level of nested dispatch (a widget's own tick may carry out the
// next packet while a handler of this one runs), reused for every command of a packet so its
// text, word places and words keep their room.
class spare_commands {
public:
    spare_commands() {
        if (depth_ == pool_.size()) pool_.push_back(std::make_unique<command>());
        c_ = pool_[depth_++].get();
    }
    ~spare_commands() { --depth_; }
    spare_commands(const spare_commands&) = delete;
    spare_commands& operator=(const spare_commands&) = delete;
    command& get() { return *c_; }

private:
    static inline std::vector<std::unique_ptr<command>> pool_;
    static inline size_t depth_ = 0;
    command* c_;
};

constexpr size_t kept_text = size_t(1) << 20;

template <class Parts>
void run_parts(Parts&& parts) {
    // A sound file is looked at once per packet, however many of its commands play it.
    sound_pool::look_batch one_look;
    spare_commands spare;
    command& c = spare.get();
    // The text of a very long command (a map's) is not kept for the packets that follow.
    struct let_go_of_long {
        command& c;
        ~let_go_of_long() {
            if (c.text.capacity() <= kept_text) return;
            std::string().swap(c.text);  // a string moved into it would keep its room
            c.reset(std::string());
            ::platform::return_free_memory();
        }
    } let_go{c};
    for (auto& part : parts) {
        if (part.empty()) continue;
        if constexpr (std::is_const_v<std::remove_reference_t<decltype(part)>>) {
            c.reset_copy(part);
        } else {
            // The packet is ours: its texts are given to the commands instead of copied.
            c.reset(std::move(part));
        }
        if (!c.more_words_than(0)) throw CommandError("a command of the packet has no words");
        const command_row* row = find_command(c.view(0));
        if (!row) continue;
        if (row->more_than >= 0 && !c.more_words_than(static_cast<size_t>(row->more_than))) continue;
        if (row->condition && !row->condition()) continue;
        row->handler(c);
        if (row->ends_packet) return;
    }
}

}  // namespace

void run_commands(const std::vector<std::string>& parts) { run_parts(parts); }

void run_commands(std::vector<std::string>&& parts) { run_parts(parts); }

void netloop() {
    // Sounds placed by this packet's commands get no reverb unless they set their own.
    if (v::msp) {
        v::msp->reverb = -1;
        v::msp->mix = 0;
    }
    socket()->set_blocking(false);
    std::string packet = get_pakket();
    if (packet.empty()) return;
    timer::note_change();
    std::vector<std::string> parts = decode_packet(packet);
    // A map's packet is large, and its text lives on in the parts: the packet goes first.
    std::string().swap(packet);
    run_commands(std::move(parts));
}

namespace {
int open_widgets = 0;
}

widget_nesting::widget_nesting() : entered_(open_widgets < max_widget_depth) {
    if (entered_) {
        ++open_widgets;
    } else {
        fault_log::report("a server widget nested deeper than " + std::to_string(max_widget_depth) +
                          " was ignored");
    }
}

widget_nesting::~widget_nesting() {
    if (entered_) --open_widgets;
}

int widget_nesting::depth() { return open_widgets; }

}  // namespace net
