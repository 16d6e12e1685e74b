// The game menus with many entries: the tracking menu over 100,000 locations and a server menu of
// 10,000 options, each built and run for its first pass (the player then leaves with Escape).
// Prints `name: value unit` lines.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>
#include <memory>
#include <string>

#include "menus/menus.h"
#include "platform/platform.h"
#include "state/v.h"
#include "widgets/ui.h"
#include "world/geometry.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct quiet_speech : platform::Speech {
    void speak(const std::string&, bool) override {}
};

// Gives Escape at the second look at the queue: the menu has opened and made one pass.
struct escape_after_first_pass : platform::Events {
    int polls = 0;
    bool poll(platform::Event& e) override {
        if (++polls != 2) return false;
        e = platform::Event{};
        e.type = platform::Event::Type::key_down;
        e.scancode = 41;  // Escape
        e.keycode = 27;
        return true;
    }
    bool key_held(int) override { return false; }
    bool scancode_held(int) override { return false; }
    uint16_t modifiers() override { return 0; }
    void start_text_input() override {}
    void stop_text_input() override {}
};

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double cpu_ms() { return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

// The best wall time of the runs, and the processor time of that run (the machine may be busy).
template <class F>
std::pair<double, double> best_of(int runs, F&& run) {
    double best = 1e300, cpu = 0;
    for (int i = 0; i < runs; ++i) {
        platform::set_events(std::make_unique<escape_after_first_pass>());
        const double c0 = cpu_ms();
        const auto t0 = clock_type::now();
        run();
        const double wall = ms_since(t0);
        if (wall < best) {
            best = wall;
            cpu = cpu_ms() - c0;
        }
    }
    return {best, cpu};
}

}  // namespace

int main() {
    platform::set_speech(std::make_unique<quiet_speech>());
    widgets::set_net_hooks({[] { return std::optional<int>(0); }, [](const std::string&) {}});
    widgets::set_sound_hooks({[](const std::string&, bool) {}, [] {}, [] {}});
    v::language = "English";

    for (int64_t i = 0; i < 100000; ++i)
        map::spawn_location((i * 7919) % 2000 - 1000, (i * 104729) % 2000 - 1000, i % 20, "place" + std::to_string(i));
    v::x = 3;
    v::y = -7;
    v::z = 1;
    const auto tracking = best_of(9, [] { menus::locationsmenu(); });
    std::printf("tracking_menu_100000_ms: %.2f ms\n", tracking.first);
    std::printf("tracking_menu_100000_cpu_ms: %.2f ms\n", tracking.second);

    std::string options;
    for (int i = 0; i < 10000; ++i) options += "option number " + std::to_string(i) + "\n";
    const auto server = best_of(9, [&] { menus::server_menu("bench_menu", options); });
    std::printf("server_menu_10000_ms: %.2f ms\n", server.first);
    std::printf("server_menu_10000_cpu_ms: %.2f ms\n", server.second);
    return 0;
}
