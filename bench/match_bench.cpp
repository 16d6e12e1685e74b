// Cost of one pass of the match loop in a busy match: a 20,000-element map, 30 players moving,
// 200 sounds playing on the real pool (mixed offline between passes, as the device thread
// would), Up held and an automatic weapon firing. Passes come at the tick's frame rate on a
// stepped clock, so steps and shots fall on their real share of passes. The same match is then
// played with 2,000 sounds around the player, who also turns (e held: a degree every 5 ms), so
// that every few passes the listener moves and every sound is heard from a new place.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/sound_writer.h"
#include "combat/player.h"
#include "net/net.h"
#include "platform/platform.h"
#include "screens/program.h"
#include "screens/screens.h"
#include "bench_support.h"
#include "sound_pool/sound_pool.h"
#include "state/timer.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "world/geometry.h"

namespace fs = std::filesystem;

namespace {

// 600 passes a second: the stepped part of a frame, plus the 1 ms that a pass without a
// connection waits in its tick.
constexpr int64_t frame_us = 667;
constexpr int passes = 20000;

struct stepped_clock : platform::Clock {
    std::atomic<int64_t> us{1'000'000};
    int64_t now_ms() override { return us / 1000; }
    int64_t now_us() override { return us; }
    void sleep_ms(int64_t ms) override { us += ms * 1000; }
};

// Up and the left Ctrl key held (and e, turning right, when turning), no key presses.
struct held_events : platform::Events {
    bool turning = false;
    bool poll(platform::Event&) override { return false; }
    bool key_held(int keycode) override {
        return keycode == widgets::keycode::UP || keycode == widgets::keycode::LCTRL || (turning && keycode == 'e');
    }
    bool scancode_held(int) override { return false; }
    uint16_t modifiers() override { return 0; }
    void start_text_input() override {}
    void stop_text_input() override {}
};

struct quiet_speech : platform::Speech {
    void speak(const std::string&, bool) override {}
};

struct match_figures {
    double median = 0, p99 = 0;
    int steps = 0, shots = 0, turns = 0;
    size_t items = 0;
};

// One match of `passes` passes with `sounds` looping sounds placed around the walk.
match_figures play_match(stepped_clock& clock, std::mt19937& rng, int sounds) {
    match_figures out;
    sound_pool::sound_pool pool{std::vector<std::string>{}};
    v::sp = v::msp = &pool;

    // 20,000 map elements: a 100 by 100 floor of grass and as many walls beside the walk.
    map::clear_geometry();
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 100; ++y) map::spawn_platform(x - 50, x - 50, y, y, 0, 0, "grass");
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 100; ++y) map::spawn_wall(x + 60, x + 60, y, y, 0, 3, "brickwall");

    std::uniform_real_distribution<double> pos(-60, 60);
    for (int i = 0; i < sounds; ++i)
        pool.play_3d("sounds\\loop.ogg", 0, 0, 0, pos(rng), pos(rng), 0, true, false, true);
    audio::render(1024);

    v::name = "bencher";
    v::x = v::y = v::z = value::Number(0);
    v::facing = 0;
    v::current_weapon = "MP7";  // automatic, 55 ms
    v::right_ctrl = 1;
    v::ctrl = true;
    net::connected = false;  // sends are carried out locally only
    // The program's stopwatches count on the stepped clock from here.
    screens::walktimer.restart();
    screens::turntimer.restart();
    v::firetimer.restart();
    v::steptimer.restart();

    std::vector<double> us;
    us.reserve(passes);
    auto mark = std::chrono::steady_clock::now();
    int pass = 0;
    int last_facing = v::facing;
    widgets::set_net_hooks({
        [&]() -> std::optional<int> {
            const auto now = std::chrono::steady_clock::now();
            if (pass > 0) us.push_back(std::chrono::duration<double, std::micro>(now - mark).count());
            if (pass == 0)
                for (int i = 0; i < 30; ++i)
                    player::spawn_player(pos(rng), pos(rng), 0, "p" + std::to_string(i));
            audio::render(64);  // the device thread's share, left out of the figures
            clock.us += frame_us;
            timer::clock().refresh();
            if (++pass > passes) v::mainmenu = true;
            if (v::facing != last_facing) ++out.turns;
            last_facing = v::facing;
            mark = std::chrono::steady_clock::now();
            // The tick's share of the pass: the others' moves and the listener.
            for (auto& [name, p] : v::players)
                if (p && name != v::name) p->move(p->x + 0.01, p->y, 0);
            v::ctrl = true;
            pool.update_listener_3d(v::x, v::y, v::z, v::facing);
            return 0;
        },
        [&](const std::string& command) {
            out.shots += command.find("|n|shoot") != std::string::npos;
            out.steps += command.rfind("move_player", 0) == 0;
            net::send(command);
        },
    });
    screens::game();
    widgets::set_net_hooks({});
    out.items = pool.items.size();
    std::sort(us.begin(), us.end());
    out.median = us[us.size() / 2];
    out.p99 = us[us.size() * 99 / 100];
    pool.destroy_all();
    v::sp = v::msp = nullptr;
    audio::render(1024);
    return out;
}

}  // namespace

int main() {
    std::mt19937 rng(11);
    const bench::sound_folder folder("match_bench_", rng());
    folder.write("sounds/loop.bin", audio::writer::tone(440, 1.0));
    for (int i = 1; i <= 5; ++i) folder.write("sounds/grassstep" + std::to_string(i) + ".bin",
                                          audio::writer::tone(300 + 20 * i, 0.05));
    for (int i = 1; i <= 8; ++i) folder.write("sounds/substep" + std::to_string(i) + ".bin",
                                          audio::writer::tone(600 + 20 * i, 0.05));

    auto* clock = new stepped_clock;
    platform::set_clock(std::unique_ptr<platform::Clock>(clock));
    timer::clock().refresh();
    auto* keys = new held_events;
    platform::set_events(std::unique_ptr<platform::Events>(keys));
    platform::set_speech(std::make_unique<quiet_speech>());

    const match_figures busy = play_match(*clock, rng, 200);
    std::printf("match_pass_us_median: %.1f us\n", busy.median);
    std::printf("match_pass_us_p99: %.1f us\n", busy.p99);
    std::printf("match_steps_sent: %d steps\n", busy.steps);
    std::printf("match_shots_sent: %d shots\n", busy.shots);
    std::printf("match_pool_items: %zu items\n", busy.items);

    keys->turning = true;
    v::precize_turning = false;  // the player's setting under which e turns without Shift
    const match_figures dense = play_match(*clock, rng, 2000);
    std::printf("match_pass_2000_sounds_us_median: %.1f us\n", dense.median);
    std::printf("match_pass_2000_sounds_us_p99: %.1f us\n", dense.p99);
    std::printf("match_2000_sounds_steps_sent: %d steps\n", dense.steps);
    std::printf("match_2000_sounds_turns: %d turns\n", dense.turns);
    std::printf("match_2000_sounds_pool_items: %zu items\n", dense.items);
    folder.leave();
    return 0;
}
