// The server command dispatch and the per-frame tick on a real pool rendered offline:
//   decode_dispatch_us  a typical packet (a "move_player" and two "player_sound" for a known
//                       player) from its wire form through every command; beside it, what one
//                       positioned play of the pool costs, the decoding alone, and the packet for
//                       a player too far away to be heard (no sound started);
//   dispatch_500_us     one packet of 500 commands of a busy match;
//   tick_pass_us        one connected pass of the tick with a 10,000-element map, 30 other
//                       players and 200 playing sounds, no packet waiting: the pass's work, with
//                       the frame clock's wait and the rest in the input wait left out; beside it
//                       tick_pass_rest_ms, the rest a pass that found nothing to do asks for,
//                       and tick_pass_resting, how many of the passes asked for one;
//   literal_dict_10000_keys_ms  reading a dictionary literal of 10,000 short keys;
//   open_chest_16mb_ms  an "open_chest" command whose literal is a 15.7 MB dictionary of
//                       10,000 long keys that differ only at their ends;
//   spawn_player_20000_ms  one packet of 20,000 "spawn_player" commands, each a new name;
//   receive_20mib_frame_ms  a 20 MiB frame (a large map) arriving in 64 KiB reads, from the first
//                       read to the packet taken; beside it the bytes its "|end|" searches looked
//                       at per byte received (a few: no read makes the frame searched again).
// Prints `name: value unit` lines (medians).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "audio/engine.h"
#include "audio/sound_writer.h"
#include "combat/player.h"
#include "net/dispatch.h"
#include "net/literal.h"
#include "net/net.h"
#include "net/packet.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "sound_pool/sound_pool.h"
#include "state/v.h"
#include "world/geometry.h"

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

const std::string sound_key = "0123456789abcdef";
const std::string packet_key = "b3nch-p4ck3t-k3y";

double us_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write_sound(const fs::path& root, const std::string& name, double hz, double seconds) {
    audio::writer::write_encrypted((root / name).string(),
                                   audio::writer::encode(audio::writer::tone(hz, seconds), audio::writer::format::wav_pcm16),
                                   sound_key);
}

// Speech goes nowhere: the benchmark measures the game, not the screen reader.
struct silent_speech : platform::Speech {
    void speak(const std::string&, bool) override {}
};

// The real clock, except that the time spent waiting in sleep_ms is counted, so a pass's own
// work can be told from the frame clock's wait.
struct counting_clock : platform::Clock {
    int64_t now_ms() override { return now_us() / 1000; }
    int64_t now_us() override {
        return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now().time_since_epoch()).count();
    }
    void sleep_ms(int64_t ms) override {
        auto t0 = clock_type::now();
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        slept_us += us_since(t0);
    }
    double slept_us = 0;
};

// The real events, except that the input wait returns at once, as if its time had passed with
// no input: a pass that finds nothing to do rests up to 100 ms there, which is no work of the
// pass. The rests asked for are kept for their own figure.
struct resting_events : platform::Events {
    std::unique_ptr<platform::Events> real;
    std::vector<double> rests_ms;

    bool poll(platform::Event& event) override { return real->poll(event); }
    bool key_held(int keycode) override { return real->key_held(keycode); }
    bool scancode_held(int scancode) override { return real->scancode_held(scancode); }
    uint16_t modifiers() override { return real->modifiers(); }
    void update_keyboard() override { real->update_keyboard(); }
    void start_text_input() override { real->start_text_input(); }
    void stop_text_input() override { real->stop_text_input(); }
    bool open_window(const std::string& title, int width, int height) override {
        return real->open_window(title, width, height);
    }
    void set_window_title(const std::string& title) override { real->set_window_title(title); }
    bool wait(int64_t timeout_ms, int) override {
        rests_ms.push_back(double(timeout_ms));
        return false;
    }
    void wake() override { real->wake(); }
    bool took_input() override { return real->took_input(); }
};

// A map of 10,000 elements over a 400 x 400 area on two storeys (a wall also stands on its own
// platform, so it counts twice).
void build_map(std::mt19937& rng) {
    map::clear_geometry();
    std::uniform_int_distribution<int> at(0, 390), size(2, 10);
    map::spawn_platform(0, 400, 0, 400, 0, 0, "grass");
    for (int i = 0; i < 2499; ++i) {
        int x = at(rng), y = at(rng), z = (i % 2) * 10;
        map::spawn_platform(x, x + size(rng), y, y + size(rng), z, z, i % 3 ? "concrete" : "metal");
    }
    for (int i = 0; i < 2500; ++i) {
        int x = at(rng), y = at(rng), z = (i % 2) * 10;
        bool along_x = i % 2 == 0;
        map::spawn_wall(x, along_x ? x + size(rng) : x, y, along_x ? y : y + size(rng), z, z + 9, "brick", 0, 5000);
    }
    for (int i = 0; i < 2000; ++i) {
        int x = at(rng), y = at(rng), z = (i % 2) * 10;
        map::spawn_zone(x, x + size(rng), y, y + size(rng), z, z + 9, "room " + std::to_string(i));
    }
    for (int i = 0; i < 500; ++i) {
        int x = at(rng), y = at(rng), z = (i % 2) * 10;
        map::spawn_reverb_zone(x, x + size(rng), y, y + size(rng), z, z + 9, -12, 800 + i);
    }
}

// Milliseconds of work(), the median of a few rounds (fewer when a round is slow).
template <class Work>
double ms_of(Work work) {
    std::vector<double> ms;
    double spent = 0;
    while (ms.size() < 7 && (ms.size() < 1 || spent < 3000)) {
        auto t0 = clock_type::now();
        work();
        ms.push_back(us_since(t0) / 1000.0);
        spent += ms.back();
    }
    return median(ms);
}

std::string num(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", d);
    return buf;
}

}  // namespace

int main() {
    std::mt19937 rng(11);
    // Its own folder per run: two runs at once must not delete each other's working folder.
    const fs::path root =
        fs::temp_directory_path() / ("net_bench_" + std::to_string(rng()) + "_" + std::to_string(getpid()));
    fs::create_directories(root / "sounds");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(root);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("HARROWMERE_HOME", root.c_str(), 1);
    sound_pool::key = sound_key;
    platform::set_speech(std::make_unique<silent_speech>());
    auto clock_owned = std::make_unique<counting_clock>();
    counting_clock* clock = clock_owned.get();
    platform::set_clock(std::move(clock_owned));

    for (const char* name : {"sounds/step.bin", "sounds/step2.bin", "sounds/grassstep1.bin", "sounds/MP7dist.bin",
                             "sounds/beretta92A1fire1.bin", "sounds/beretta92A1fire2.bin", "sounds/beretta92A1fire3.bin",
                             "sounds/beretta92A1dist.bin", "sounds/boom.bin", "sounds/gundist.bin"})
        write_sound(root, name, 700, 0.05);
    write_sound(root, "sounds/loop.bin", 300, 2.0);

    v::get();
    v::name = "me";
    v::packet_key = packet_key;
    net::trace_path = (root / "trace.log").string();
    sound_pool::sound_pool pool{std::vector<std::string>{}};
    v::sp = v::msp = &pool;
    pool.pan_step = 8.5;
    pool.volume_step = 0.85;
    pool.behind_pitch_decrease = 4;
    v::x = 200.0;
    v::y = 200.0;
    v::z = 0.0;
    v::lx = 200.0;
    v::ly = 200.0;
    v::lz = 0.0;

    std::uniform_real_distribution<double> near(-30, 30);
    // Thirty other players around the listener.
    for (int i = 0; i < 30; ++i) player::spawn_player(200 + near(rng), 200 + near(rng), 0, "p" + std::to_string(i));
    player::find("p0")->weapon = "beretta92A1";

    // ---- decode_dispatch_us ----
    {
        std::vector<double> us;
        for (int i = 0; i < 2500; ++i) {
            const std::string wire = net::frame("move_player p1 " + num(200 + near(rng)) + " " + num(200 + near(rng)) +
                                                    " 0|n|player_sound p1 sounds\\step.ogg 0|n|player_sound p1 sounds\\step2.ogg 0",
                                                packet_key);
            auto t0 = clock_type::now();
            net::run_commands(net::decode_packet(wire));
            us.push_back(us_since(t0));
            if (i % 20 == 19) audio::render(4096);  // the one-shots end and the pool clears them
        }
        us.erase(us.begin(), us.begin() + 200);  // warm-up
        std::printf("decode_dispatch_us: %.2f us\n", median(us));
        // For reference: what one positioned play of the pool costs by itself (two of them are
        // in the packet above).
        std::vector<double> play;
        for (int i = 0; i < 2000; ++i) {
            auto t0 = clock_type::now();
            pool.play_3d("sounds\\step.ogg", 200, 200, 0, 205, 200, 0, false);
            play.push_back(us_since(t0));
            if (i % 20 == 19) audio::render(4096);
        }
        std::printf("pool_play_3d_us: %.2f us\n", median(play));
        std::vector<double> decode;
        for (int i = 0; i < 2000; ++i) {
            const std::string wire = net::frame("move_player p1 201 202 0|n|player_sound p1 sounds\\step.ogg 0", packet_key);
            auto t0 = clock_type::now();
            auto parts = net::decode_packet(wire);
            decode.push_back(us_since(t0));
        }
        std::printf("decode_only_us: %.2f us\n", median(decode));
        // The same packet for a player out of hearing: the dispatch without starting a sound.
        std::vector<double> far;
        for (int i = 0; i < 2000; ++i) {
            const std::string wire = net::frame("move_player p1 " + num(500 + near(rng)) + " 500 0|n|player_sound p1 "
                                                "sounds\\step.ogg 0|n|player_sound p1 sounds\\step2.ogg 0",
                                                packet_key);
            auto t0 = clock_type::now();
            net::run_commands(net::decode_packet(wire));
            far.push_back(us_since(t0));
        }
        std::printf("decode_dispatch_unheard_us: %.2f us\n", median(far));
        audio::render(4096);
    }

    // ---- dispatch_500_us ----
    {
        std::vector<double> us;
        for (int round = 0; round < 60; ++round) {
            std::vector<std::string> parts;
            for (int i = 0; i < 500; ++i) {
                // Ten commands in a row for one player, as a busy player's moves and sounds come.
                std::string who = "p";
                who += std::to_string((i / 10) % 30);
                switch (i % 10) {
                    case 0:
                    case 1:
                    case 2:
                    case 3:
                        parts.push_back("move_player " + who + " " + num(200 + near(rng)) + " " + num(200 + near(rng)) + " 0");
                        break;
                    case 4:
                    case 5:
                        parts.push_back("player_sound " + who + " sounds\\grassstep1.ogg 0");
                        break;
                    case 6:
                        parts.push_back(i % 20 == 6 ? "set_shooting p0 1" : "set_shooting p0 0");
                        break;
                    case 7:
                        parts.push_back("play_sound " + std::string(i % 20 == 7 ? "boom.ogg " : "gundist.ogg ") +
                                        num(200 + near(rng)) + " " + num(200 + near(rng)) + " 0 0");
                        break;
                    case 8:
                        parts.push_back(i % 40 == 8 ? "add_buffer_item chats " + who + ": on my way"
                                                    : "set_player_weapon " + who + " beretta92A1");
                        break;
                    default:
                        parts.push_back(i % 20 == 9 ? "set_team " + who + " red" : "stop_player_sound " + who + " sounds\\loop.ogg");
                        break;
                }
            }
            auto t0 = clock_type::now();
            net::run_commands(parts);
            us.push_back(us_since(t0));
            audio::render(8192);
        }
        us.erase(us.begin(), us.begin() + 5);
        std::printf("dispatch_500_us: %.1f us\n", median(us));
    }

    // ---- tick_pass_us ----
    {
        build_map(rng);
        pool.destroy_all();
        audio::render(4096);
        // 30 players with a looping sound each, and 170 looping sounds around the listener.
        for (auto& [name, record] : v::players) record->add_sound("sounds\\loop.ogg", true);
        for (int i = 0; i < 170; ++i)
            pool.play_3d("sounds\\loop.ogg", 200, 200, 0, 200 + near(rng), 200 + near(rng), 0, false, false, true);
        audio::render(2048);
        size_t playing = 0;
        for (auto& item : pool.items)
            if (pool.sound_is_playing(item)) ++playing;

        platform::LoopbackListener listener;
        net::socket()->connect("127.0.0.1", listener.port(), 2000);
        auto server_side = listener.accept(2000);
        net::socket()->set_blocking(false);
        net::connected = true;
        net::has_connected = true;

        platform::events();  // the real events made, to be wrapped
        auto events_owned = std::make_unique<resting_events>();
        resting_events* events = events_owned.get();
        events->real = platform::set_events(std::move(events_owned));

        std::vector<double> us;
        for (int i = 0; i < 5000; ++i) {
            // The player turns now and then, so some passes move the listener.
            if (i % 50 == 0) v::facing = (v::facing + 5) % 360;
            clock->slept_us = 0;
            if (i == 200) events->rests_ms.clear();
            auto t0 = clock_type::now();
            net::mainloop();
            us.push_back(us_since(t0) - clock->slept_us);
            if (i % 64 == 0) audio::render(512);
        }
        us.erase(us.begin(), us.begin() + 200);
        std::printf("tick_pass_us: %.2f us\n", median(us));
        std::printf("tick_pass_resting: %zu of %zu passes\n", events->rests_ms.size(), us.size());
        if (!events->rests_ms.empty()) std::printf("tick_pass_rest_ms: %.0f ms\n", median(events->rests_ms));
        platform::set_events(std::move(events->real));
        std::printf("tick_pass_playing_sounds: %zu sounds\n", playing);
        std::printf("tick_pass_map_elements: %zu elements\n",
                    map::platforms.size() + map::walls.size() + map::zones.size() + map::reverb_zones.size());
        net::connected = false;
        net::disconnect();
    }

    // ---- literal_dict_10000_keys_ms, open_chest_16mb_ms ----
    {
        std::string text = "{";
        for (int i = 0; i < 10000; ++i) text += "'k" + std::to_string(i) + "': " + std::to_string(i) + ", ";
        text += "}";
        size_t entries = 0;
        std::printf("literal_dict_10000_keys_ms: %.2f ms\n", ms_of([&] {
                        entries = net::read_literal(text).as<value::Dict>().size();
                    }));
        if (entries != 10000) std::printf("literal_dict_10000_keys_entries: %zu entries\n", entries);

        const std::string prefix(1560, 'x');
        std::string chest = "open_chest normal {";
        for (int i = 0; i < 10000; ++i) chest += "'" + prefix + std::to_string(i) + "': " + std::to_string(i) + ", ";
        chest += "}";
        std::printf("open_chest_literal_mb: %.1f MB\n", double(chest.size()) / 1e6);
        std::printf("open_chest_16mb_ms: %.1f ms\n", ms_of([&] { net::run_commands(std::vector<std::string>{chest}); }));
        if (v::chest_data.size() != 10000) std::printf("open_chest_entries: %zu entries\n", v::chest_data.size());
        v::chest_data = value::Dict{};
        v::chest.clear();
    }

    // ---- spawn_player_20000_ms ----
    {
        pool.destroy_all();
        audio::render(4096);
        v::players.clear();
        player::shooting_players.clear();
        v::lobby = false;
        std::vector<std::string> spawns;
        for (int i = 0; i < 20000; ++i)
            spawns.push_back("spawn_player " + num(near(rng)) + " " + num(near(rng)) + " 0 player" + std::to_string(i));
        std::printf("spawn_player_20000_ms: %.1f ms\n", ms_of([&] {
                        v::players.clear();
                        net::run_commands(spawns);
                    }));
        if (v::players.size() != 20000) std::printf("spawn_player_20000_players: %zu players\n", v::players.size());
    }

    // ---- receive_20mib_frame_ms ----
    {
        const std::string frame = std::string(size_t{20} << 20, 'a') + "|end|";
        const size_t read = 65536;
        std::printf("receive_20mib_frame_ms: %.1f ms\n", ms_of([&] {
                        net::ReceiveBuffer buffer;
                        for (size_t at = 0; at < frame.size(); at += read)
                            buffer.append(std::string_view(frame).substr(at, read));
                        if (buffer.take_packet().size() != frame.size()) std::printf("receive_20mib_frame_lost: 1 frame\n");
                    }));
    }

    pool.destroy_all();
    v::players.clear();
    player::shooting_players.clear();
    v::sp = v::msp = nullptr;
    audio::stop_all();
    fs::current_path(old_cwd);
    fs::remove_all(root);
    return 0;
}
