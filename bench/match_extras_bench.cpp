// Cost of one listener update of the shared pool in a fresh match (200 looping map sources),
// then after an hour of match passes with the radar probing forward and a location tracked:
// a beacon about once a second and a probe every radar interval, each sounding once. The
// probe stands in for the map's radar with one one-shot echo a probe, as the radar plays.
// Also the cost of one pass of the radar and tracking duties.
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
#include "platform/platform.h"
#include "screens/match_extras.h"
#include "screens/program.h"
#include "bench_support.h"
#include "sound_pool/sound_pool.h"
#include "state/timer.h"
#include "state/v.h"
#include "world/geometry.h"

namespace fs = std::filesystem;

namespace {


// Time that moves only when the bench moves it.
class manual_clock : public platform::Clock {
public:
    std::atomic<int64_t> us{1'000'000};
    int64_t now_ms() override { return us / 1000; }
    int64_t now_us() override { return us; }
    void sleep_ms(int64_t ms) override { us += ms * 1000; }
};

}  // namespace

int main() {
    std::mt19937 rng(7);
    const bench::sound_folder folder("match_extras_bench_", rng());
    auto* clock = new manual_clock;  // handed to the platform for the whole run
    platform::set_clock(std::unique_ptr<platform::Clock>(clock));
    timer::clock().refresh();

    folder.write("sounds/loop.bin", audio::writer::tone(440, 1.0));
    folder.write("sounds/location.bin", audio::writer::tone(880, 0.01));
    folder.write("sounds/echo.bin", audio::writer::tone(2000, 0.005));

    {
        sound_pool::sound_pool pool{std::vector<std::string>{}};
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
        v::sp = v::msp = &pool;
        std::uniform_real_distribution<double> pos(-60, 60);
        for (int i = 0; i < 200; ++i)
            pool.play_3d("sounds\\loop.ogg", 0, 0, 0, pos(rng), pos(rng), 0, true, false, true);
        audio::render(1024);
        bench::time_updates(pool, 50);  // warm-up
        const double fresh = bench::time_updates(pool, 2000);
        std::printf("listener_update_us_fresh: %.1f us\n", fresh);
        const size_t fresh_items = pool.items.size();

        int sounds = 0;
        screens::set_radar_probe([&](double x, double y, double z, double, int) {
            pool.play_3d("sounds\\echo.ogg", x, y, z, x + 5, y, z, false, false, false, 200);
            ++sounds;
        });
        map::spawn_location(400, 400, 0, "far away");
        v::tracked = map::locations[0]->id;
        v::track_thing = "location";
        v::x = v::y = v::z = value::Number(int64_t{0});
        v::radartime = 190;
        screens::radardir = 1;
        screens::radartimer = timer::timer();
        screens::locationtimer = timer::timer();

        // An hour of passes, one a millisecond.
        const int64_t hour_ms = 3'600'000;
        double pass_us_total = 0;
        for (int64_t ms = 0; ms < hour_ms; ++ms) {
            clock->us += 1000;
            timer::clock().refresh();
            const auto t0 = std::chrono::steady_clock::now();
            screens::match_extras_pass();
            pass_us_total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            if (ms % 100 == 0) audio::render(512);  // the device plays the one-shots out
        }
        audio::render(4096);
        std::printf("match_extras_pass_us: %.3f us\n", pass_us_total / double(hour_ms));
        bench::time_updates(pool, 50);
        const double after = bench::time_updates(pool, 2000);
        std::printf("listener_update_us_after_1h: %.1f us\n", after);
        std::printf("listener_update_ratio_after_1h: %.2f x\n", after / fresh);
        std::printf("pool_items_fresh: %zu items\n", fresh_items);
        std::printf("pool_items_after_1h: %zu items\n", pool.items.size());
        std::printf("radar_probes: %d probes\n", sounds);
        screens::set_radar_probe(nullptr);
        pool.destroy_all();
        v::sp = v::msp = nullptr;
    }
    audio::stop_all();
    folder.leave();
    return 0;
}
