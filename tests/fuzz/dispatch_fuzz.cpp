// Server commands of any text through the whole command table, with a player, a map object and
// a map present, and every widget a command opens answered by keys from the input: a command is
// carried out, ignored or refused, no widget keeps the player for ever, and the client's state
// stays whole.
//
// An input is the text of a packet (commands joined by "|n|"), then, after "|keys|", the keys
// the player presses while the commands run. More packets may follow the first, each after
// "|tick|": while a widget is open, its tick carries out the next one (as the game's tick does
// with a packet that comes in meanwhile), so menus open inside menus; those left when the first
// packet is done are carried out after it in turn. Lower-case letters, digits, blanks and punctuation
// are typed (the key and its character); capitals are other keys: R Return, E Escape, U Up,
// D Down, L Left, G Right, T Tab, B Backspace, H Home, N End, P Page Up, Q Page Down, F F1,
// and S, C and A hold Shift, Ctrl or Alt down until the same letter comes again (a letter typed
// with Ctrl held types no text). One key comes each time a widget looks at the keyboard and
// finds nothing waiting; only the first 512 keys are pressed. When they run out, the
// player presses Escape and Return in turn, and after a while the connection is lost, which
// closes every widget that waits on the server.
//
// With DISPATCH_FUZZ_TRACE set, what the game speaks and sends is written on standard error, a
// line each, so that what an input does can be read (and two runs of it compared).
//
// Every input starts from the same world: the clock, the random numbers, the clipboard, every
// variable of the game's state, the shared menus, the map, the players and the sound pool are
// put back as they stood before the first input, so an input does what it does and costs what it
// costs whatever ran before it, and a crash found in a long run comes back from its input alone.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "combat/player.h"
#include "combat/radar.h"
#include "media/url_music.h"
#include "menus/menus.h"
#include "net/dispatch.h"
#include "net/net.h"
#include "net/tick.h"
#include "net/words.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "sound_pool/sound_pool.h"
#include "state/fault_log.h"
#include "state/timer.h"
#include "state/v.h"
#include "widgets/mega_menu.h"
#include "widgets/menu.h"
#include "widgets/ui.h"
#include "world/loading.h"
#include "world/map.h"
#include "world/objects.h"

namespace {

// The clock moves only when something waits on it, or when the widgets' tick runs.
class fuzz_clock : public platform::Clock {
public:
    static constexpr int64_t start_us = 1'000'000'000;
    void reset() {
        now_us_ = start_us;
        timer::clock().refresh();
    }
    int64_t now_ms() override { return now_us_.load() / 1000; }
    int64_t now_us() override { return now_us_.load(); }
    void sleep_ms(int64_t ms) override {
        if (ms > 0) advance_ms(ms);
    }
    void advance_ms(int64_t ms) {
        now_us_ += ms * 1000;
        timer::clock().refresh();
    }

private:
    std::atomic<int64_t> now_us_{start_us};
};

class fuzz_random : public platform::Random {
public:
    void reseed() { engine_.seed(12345); }
    int64_t uniform_int(int64_t low, int64_t high) override {
        if (high < low) std::swap(low, high);
        return std::uniform_int_distribution<int64_t>(low, high)(engine_);
    }
    double uniform_real(double low, double high) override {
        if (!(high > low)) return low;
        const double x = std::uniform_real_distribution<double>(low, high)(engine_);
        return x < high ? x : low;
    }

private:
    std::mt19937 engine_;
};

const bool tracing = std::getenv("DISPATCH_FUZZ_TRACE") != nullptr;

void trace(const char* what, const std::string& text) {
    if (tracing) std::fprintf(stderr, "%s: %s\n", what, text.c_str());
}

class quiet_speech : public platform::Speech {
public:
    void speak(const std::string& text, bool) override { trace("speak", text); }
};

// Holds two lines of map text at the start of every input, for the map builder's paste; what an
// input copies is gone when the next one starts. It keeps at most 1 KiB: a text field costs work
// in its length on every key, so copying a field and pasting it back again and again would
// otherwise make one input of a few thousand keys run for many minutes, the time going to texts
// of megabytes rather than to anything new.
class fuzz_clipboard : public platform::Clipboard {
public:
    static constexpr const char* initial = "platform 0 10 0 10 0 0 grass\r\nwall 0 10 3 3 0 5 brick";
    static constexpr size_t most = 1024;
    std::string get_text() override { return text; }
    void set_text(const std::string& t) override { text = t.substr(0, most); }
    void reset() { text = initial; }
    std::string text = initial;
};

class quiet_message_box : public platform::MessageBox {
public:
    void show_error(const std::string&, const std::string&) override {}
};

// No program is started and no page opened from a fuzzed command.
class no_processes : public platform::Processes {
public:
    platform::ProcessResult run(const std::vector<std::string>&, bool) override { return {}; }
};
class no_browser : public platform::Browser {
public:
    bool open_url(const std::string&) override { return false; }
};

namespace kc = widgets::keycode;

// The player at the keyboard, playing the keys of the input.
class scripted_keys : public platform::Events {
public:
    // The keys of one input past this many are not pressed: with the clipboard's 1 KiB, no input
    // can grow a text field past half a megabyte, so none costs more than about a minute.
    static constexpr size_t max_keys = 512;

    void start(std::string_view keys) {
        keys_ = keys.substr(0, max_keys);
        at_ = 0;
        fallback_ = 0;
        polls = 0;
        queue_.clear();
        held_.clear();
        held_scancodes_.clear();
    }

    bool poll(platform::Event& event) override {
        if (++polls > max_polls) {
            // A widget that nothing the player or the server does can end.
            std::fprintf(stderr, "dispatch_fuzz: the keyboard was read %llu times for one input\n",
                         static_cast<unsigned long long>(polls));
            __builtin_trap();
        }
        if (queue_.empty()) {
            // This look finds nothing; the next key waits for the next one.
            next_key();
            return false;
        }
        event = queue_.front();
        queue_.pop_front();
        return true;
    }
    bool key_held(int keycode) override { return held_.count(keycode) != 0; }
    bool scancode_held(int scancode) override { return held_scancodes_.count(scancode) != 0; }
    uint16_t modifiers() override { return 0; }
    void start_text_input() override {}
    void stop_text_input() override {}

    uint64_t polls = 0;
    static constexpr uint64_t max_polls = 20'000'000;

private:
    void press(int scancode, int keycode, const std::string& text = "") {
        platform::Event e;
        e.type = platform::Event::Type::key_down;
        e.scancode = scancode;
        e.keycode = keycode;
        queue_.push_back(e);
        // A letter with Ctrl held types nothing: the desktop gives the key alone.
        if (!text.empty() && !held_.count(kc::LCTRL)) {
            platform::Event t;
            t.type = platform::Event::Type::text_input;
            t.text = text;
            queue_.push_back(t);
        }
        e.type = platform::Event::Type::key_up;
        queue_.push_back(e);
    }
    void toggle(int scancode, int keycode) {
        if (held_.erase(keycode)) {
            held_scancodes_.erase(scancode);
        } else {
            held_.insert(keycode);
            held_scancodes_.insert(scancode);
        }
    }
    void next_key() {
        if (at_ >= keys_.size()) {
            if (fallback_++ % 2 == 0) press(41, kc::ESCAPE);
            else press(40, kc::RETURN);
            return;
        }
        const char c = keys_[at_++];
        const int m = kc::scancode_mask;
        switch (c) {
            case 'R': return press(40, kc::RETURN);
            case 'E': return press(41, kc::ESCAPE);
            case 'U': return press(82, kc::UP);
            case 'D': return press(81, kc::DOWN);
            case 'L': return press(80, kc::LEFT);
            case 'G': return press(79, kc::RIGHT);
            case 'T': return press(43, 9);
            case 'B': return press(42, kc::BACKSPACE);
            case 'H': return press(74, m | 74);
            case 'N': return press(77, m | 77);
            case 'P': return press(75, kc::PAGEUP);
            case 'Q': return press(78, kc::PAGEDOWN);
            case 'F': return press(58, m | 58);
            case 'S': return toggle(225, kc::LSHIFT);
            case 'C': return toggle(224, kc::LCTRL);
            case 'A': return toggle(226, kc::LALT);
            default: break;
        }
        const std::string text(1, c);
        if (c >= 'a' && c <= 'z') return press(4 + (c - 'a'), c, text);
        if (c >= '1' && c <= '9') return press(30 + (c - '1'), c, text);
        if (c == '0') return press(39, '0', text);
        if (c == ' ') return press(44, ' ', text);
        static const std::string punctuation = "-=[]\\;'`,./";
        static const int scancodes[] = {45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56};
        if (const size_t p = punctuation.find(c); p != std::string::npos) return press(scancodes[p], c, text);
        if (static_cast<unsigned char>(c) >= 0x20) {
            // Any other character: typed only, as a keyboard layout of another language gives it.
            platform::Event t;
            t.type = platform::Event::Type::text_input;
            t.text = text;
            queue_.push_back(t);
        }
    }

    std::string_view keys_;
    size_t at_ = 0;
    uint64_t fallback_ = 0;
    std::deque<platform::Event> queue_;
    std::set<int> held_, held_scancodes_;
};

// Every variable of the game's state (state/v.h), copied before the first input and put back
// before each one.
#define DISPATCH_FUZZ_V_STATE(X)                                                                   \
    X(name) X(password) X(comp_id) X(version) X(s) X(packet_key) X(reconnecting) X(lobby)          \
    X(mainmenu) X(which_menu) X(start_game) X(start_match) X(exiting) X(dieing) X(death) X(c4_use) \
    X(chest) X(chest_data) X(x) X(y) X(z) X(facing) X(updown) X(current_zone) X(walktime) X(step)  \
    X(steptime) X(falling) X(jumping) X(falldist) X(jumpdist) X(track_thing) X(tracked) X(lx)      \
    X(ly) X(lz) X(listener_x) X(listener_y) X(listener_z) X(listener_facing) X(current_weapon)     \
    X(sorts) X(heavy_weapon) X(firing) X(can_fire) X(holster) X(holstertime) X(scoping)            \
    X(scope_viewing) X(scopedistance) X(max_scopedistance) X(stunned) X(stuntime) X(skill_data)    \
    X(sprinting) X(sprint_stage) X(rapid_fire) X(infraredscanner) X(infrared_scanner_time)         \
    X(infrascanning) X(infrascanninglist) X(shift) X(ctrl) X(alt) X(messages) X(pinging)           \
    X(messagetimer) X(rapid_firetimer) X(sprinttimer) X(sprint_stagetimer) X(infrascannertimer)    \
    X(infrascannerusetimer) X(infrared_scanner_timer) X(steptimer) X(stuntimer) X(firetimer)       \
    X(holstertimer) X(pingtimer) X(jumptimer) X(falltimer) X(new_sm) X(first_sm) X(first_sm_check) \
    X(last_sm_name) X(last_sm_options) X(closing) X(server_menu_responce) X(language)               \
    X(musicvolume) X(radartime) X(speak_cap) X(speak_chars) X(typing_sounds) X(allow_log_buffers)  \
    X(shiftexit) X(askexit) X(precize_turning) X(right_ctrl) X(allow_wait) X(rules) X(t)           \
    X(buffers) X(bufferpos) X(reconnect_buffer_snapshot) X(players) X(sp) X(msp)                   \
    X(standart_filter) X(clock) X(mapdata) X(itemlist) X(objlist) X(srclist) X(rules_data)

struct v_state {
#define DISPATCH_FUZZ_FIELD(n) std::remove_cvref_t<decltype(v::n)> n;
    DISPATCH_FUZZ_V_STATE(DISPATCH_FUZZ_FIELD)
#undef DISPATCH_FUZZ_FIELD

    void take() {
#define DISPATCH_FUZZ_TAKE(n) n = v::n;
        DISPATCH_FUZZ_V_STATE(DISPATCH_FUZZ_TAKE)
#undef DISPATCH_FUZZ_TAKE
    }
    void put_back() const {
#define DISPATCH_FUZZ_PUT(n) v::n = n;
        DISPATCH_FUZZ_V_STATE(DISPATCH_FUZZ_PUT)
#undef DISPATCH_FUZZ_PUT
    }
};

// The rest of what the game keeps between two commands outside state/v.h, the map, the players
// and the pool: timers of the tick, the connection flags and received text, the shared menus,
// the forms' Shift keys and the web-link music.
struct other_state {
    timer::timer speedhacktimer, fallchecktimer;
    menu::Menu m;
    menu::online_menu om;
    int music_volume = 0;

    void take() {
        speedhacktimer = net::speedhacktimer;
        fallchecktimer = net::fallchecktimer;
        m = menus::m;
        om = menus::om;
        music_volume = url_music::volume;
    }
    void put_back() const {
        net::speedhacktimer = speedhacktimer;
        net::fallchecktimer = fallchecktimer;
        net::connected = false;
        net::has_connected = false;
        net::_network_failure_announced = false;
        net::total_data.clear();
        menus::m = m;
        menus::om = om;
        menus::forget_last_server_menu();
        mega_menu::lshift = mega_menu::rshift = mega_menu::shift = false;
        url_music::current_stream = {};
        url_music::current_file.clear();
        url_music::volume = music_volume;
    }
};

fuzz_clock* the_clock;
fuzz_random* the_random;
fuzz_clipboard* the_clipboard;
scripted_keys* the_keys;
sound_pool::sound_pool* the_pool = nullptr;
v_state* first_v;
other_state* first_other;
int ticks_left = 0;
// The packets of the input after its first, and the next one to carry out.
std::vector<std::string_view> later_packets;
size_t next_packet = 0;

void run_packet(std::string_view packet) { net::run_commands(net::split_commands(packet)); }

// The world every input starts in: a small map with a location, a player and a map object.
const std::string kMap =
    "platform -20 20 -20 20 0 0 grass\n"
    "wall -20 20 10 10 0 5 brick\n"
    "zone -5 5 -5 5 0 3 the yard\n"
    "location 0 2 0 the well\n"
    "rv -20 20 -20 20 0 5 -20 800\n"
    "src 5 6 5 6 0 1 birds1.ogg -5\n";

// The settings the harness gives the game once, before the first input is copied.
void first_settings() {
    v::lobby = v::dieing = v::death = false;
    v::mainmenu = v::start_game = v::start_match = v::exiting = v::reconnecting = false;
    v::pinging = true;
    v::shift = v::alt = v::ctrl = false;
    v::x = v::y = v::z = 0;
    v::lx = v::ly = v::lz = 0;
    v::facing = 0;
    v::name = "amy";
    v::new_sm = 1;
    v::first_sm = "lobby_menu";
    v::last_sm_name.clear();
    v::last_sm_options.clear();
    v::first_sm_check = 0;
    v::objlist = {"table", "chair"};
    v::itemlist = {"medkit", "ammo"};
    v::sorts = v::default_sorts();
    v::mapdata.clear();
    v::players.clear();
}

// Forgets what the loops' passes saw, the same way before every input (two passes end: the
// first drops the pass under way, the second the one before it).
void forget_passes() {
    (void)timer::end_pass();
    (void)timer::end_pass();
    (void)widgets::take_pass_reading();
}

void fresh_world() {
    // The clock first: the timers put back below read against it.
    the_clock->reset();
    the_random->reseed();
    the_clipboard->reset();
    fault_log::reset();
    forget_passes();
    // A new pool, so no sound, setting or count of the last input's stays; whatever may hold a
    // sound of the old pool goes before it.
    if (the_pool) the_pool->destroy_all();
    v::players.clear();
    player::shooting_players.clear();
    radar::radars.clear();
    map::objects.clear();
    delete the_pool;
    the_pool = new sound_pool::sound_pool(std::vector<std::string>{});
    first_v->put_back();
    v::sp = v::msp = the_pool;
    // A socket of its own: "kick" and "ban" close the one they find.
    v::s = std::make_shared<platform::TcpSocket>(net::socket_buffer_bytes);
    first_other->put_back();
    map::load_map(kMap);
    map::spawn_object(-1, 1, 3, 4, 0, 1, "corpse_of_bob", 1, 1);
    player::spawn_player(3, 4, 0, "bob");
    ticks_left = 4000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // The clock before the state: the state's timers start on it.
        auto clock = std::make_unique<fuzz_clock>();
        the_clock = clock.get();
        platform::set_clock(std::move(clock));
        timer::clock().refresh();
        v::get();
        net::trace_path = "/dev/null";
        auto random = std::make_unique<fuzz_random>();
        the_random = random.get();
        platform::set_random(std::move(random));
        auto keys = std::make_unique<scripted_keys>();
        the_keys = keys.get();
        platform::set_events(std::move(keys));
        platform::set_speech(std::make_unique<quiet_speech>());
        auto clipboard = std::make_unique<fuzz_clipboard>();
        the_clipboard = clipboard.get();
        platform::set_clipboard(std::move(clipboard));
        platform::set_message_box(std::make_unique<quiet_message_box>());
        platform::set_processes(std::make_unique<no_processes>());
        platform::set_browser(std::make_unique<no_browser>());
        // Web-link music of a map text is never fetched.
        map::url_music_calls() = {[](const std::string&, int) {}, [] {}};
        // The widgets' tick: a connected game for a while (one frame a millisecond), which
        // carries out the input's next packet, then a lost connection, which closes whatever
        // still waits on the server. A refused command ends the tick's pass, as in the game.
        widgets::set_net_hooks({[]() -> std::optional<int> {
                                    the_clock->advance_ms(1);
                                    if (ticks_left-- <= 0) return 1;
                                    if (next_packet < later_packets.size()) {
                                        try {
                                            run_packet(later_packets[next_packet++]);
                                        } catch (const std::exception&) {
                                            return std::nullopt;
                                        }
                                    }
                                    return 0;
                                },
                                [](const std::string& command) { trace("send", command); }});
        // The state every input starts from, taken with the clock at its start; the timers made
        // before the clock was set start again on it.
        the_clock->reset();
        first_settings();
        net::speedhacktimer = timer::timer();
        net::fallchecktimer = timer::timer();
        menus::m = menu::Menu();
        menus::om = menu::online_menu();
        first_v = new v_state;
        first_v->take();
        first_other = new other_state;
        first_other->take();
        return true;
    }();
    (void)ready;

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("|keys|");
    std::string_view packets = input.substr(0, split);
    the_keys->start(split == std::string_view::npos ? std::string_view() : input.substr(split + 6));
    std::vector<std::string_view> parts;
    for (size_t cut; (cut = packets.find("|tick|")) != std::string_view::npos;) {
        parts.push_back(packets.substr(0, cut));
        packets.remove_prefix(cut + 6);
    }
    parts.push_back(packets);
    later_packets.assign(parts.begin() + 1, parts.end());
    next_packet = 0;
    fresh_world();

    for (std::string_view packet = parts.front();;) {
        try {
            run_packet(packet);
        } catch (const std::exception&) {
            // A refused command ends its packet; nothing else.
        }
        if (next_packet >= later_packets.size()) break;
        packet = later_packets[next_packet++];
    }
    // What the commands left must hold together.
    for (const auto& [name, record] : v::players)
        if (!record || record->name != name) __builtin_trap();
    if (v::sorts.size() != 9) __builtin_trap();
    if (v::last_sm_name.size() != v::last_sm_options.size()) __builtin_trap();
    if (net::widget_nesting::depth() != 0) __builtin_trap();
    return 0;
}
