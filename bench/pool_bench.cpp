// Cost of one listener update of the shared pool: 200 playing positioned items, then the same
// with 4,800 ended persistent items beside them, as a long match leaves them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/sound_writer.h"
#include "sound_pool/sound_pool.h"

namespace fs = std::filesystem;

namespace {

const std::string key = "0123456789abcdef";

void write_sound(const fs::path& root, const std::string& name, const audio::writer::wave& w) {
    audio::writer::write_encrypted((root / name).string(),
                                   audio::writer::encode(w, audio::writer::format::wav_pcm16), key);
}

// Median microseconds of one update over many updates, the listener walking and turning.
double time_updates(sound_pool::sound_pool& pool, int rounds) {
    std::vector<double> us;
    us.reserve(size_t(rounds));
    double x = 0, y = 0;
    for (int i = 0; i < rounds; ++i) {
        x += 0.37;
        y += 0.11;
        const double facing = double((i * 5) % 360);
        const auto t0 = std::chrono::steady_clock::now();
        pool.update_listener_3d(x, y, 0, facing);
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        audio::render(256);  // the mixer takes the changes, as the device thread would
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

}  // namespace

int main() {
    std::mt19937 rng(7);
    const fs::path root = fs::temp_directory_path() / ("pool_bench_" + std::to_string(rng()));
    fs::create_directories(root / "sounds");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(root);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    sound_pool::key = key;

    write_sound(root, "sounds/loop.bin", audio::writer::tone(440, 1.0));
    write_sound(root, "sounds/tick.bin", audio::writer::tone(2000, 0.005));

    {
        sound_pool::sound_pool pool{std::vector<std::string>{}};
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
        std::uniform_real_distribution<double> pos(-60, 60);
        for (int i = 0; i < 200; ++i)
            pool.play_3d("sounds\\loop.ogg", 0, 0, 0, pos(rng), pos(rng), 0, true, false, true);
        audio::render(1024);
        time_updates(pool, 50);  // warm-up
        std::printf("listener_update_us_200: %.1f us\n", time_updates(pool, 2000));

        // 4,800 one-shot sounds that have played out and stay in the pool.
        for (int batch = 0; batch < 12; ++batch) {
            for (int i = 0; i < 400; ++i)
                pool.play_3d("sounds\\tick.ogg", 0, 0, 0, pos(rng), pos(rng), 0, true);
            audio::render(1024);
        }
        audio::render(4096);
        time_updates(pool, 50);  // warm-up: the first update finds them ended
        std::printf("listener_update_us_5000_ended: %.1f us\n", time_updates(pool, 2000));
        std::printf("pool_items: %zu items\n", pool.items.size());
        pool.destroy_all();
    }
    audio::stop_all();
    fs::current_path(old_cwd);
    fs::remove_all(root);
    return 0;
}
