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
#include "bench_support.h"
#include "sound_pool/sound_pool.h"

namespace fs = std::filesystem;

namespace {


}  // namespace

int main() {
    std::mt19937 rng(7);
    const bench::sound_folder folder("pool_bench_", rng());

    folder.write("sounds/loop.bin", audio::writer::tone(440, 1.0));
    folder.write("sounds/tick.bin", audio::writer::tone(2000, 0.005));

    {
        sound_pool::sound_pool pool{std::vector<std::string>{}};
        pool.pan_step = 8.5;
        pool.volume_step = 0.85;
        std::uniform_real_distribution<double> pos(-60, 60);
        for (int i = 0; i < 200; ++i)
            pool.play_3d("sounds\\loop.ogg", 0, 0, 0, pos(rng), pos(rng), 0, true, false, true);
        audio::render(1024);
        bench::time_updates(pool, 50);  // warm-up
        std::printf("listener_update_us_200: %.1f us\n", bench::time_updates(pool, 2000));

        // 4,800 one-shot sounds that have played out and stay in the pool.
        for (int batch = 0; batch < 12; ++batch) {
            for (int i = 0; i < 400; ++i)
                pool.play_3d("sounds\\tick.ogg", 0, 0, 0, pos(rng), pos(rng), 0, true);
            audio::render(1024);
        }
        audio::render(4096);
        bench::time_updates(pool, 50);  // warm-up: the first update finds them ended
        std::printf("listener_update_us_5000_ended: %.1f us\n", bench::time_updates(pool, 2000));
        std::printf("pool_items: %zu items\n", pool.items.size());
        pool.destroy_all();
    }
    audio::stop_all();
    folder.leave();
    return 0;
}
