// What several benchmarks share: a folder of encrypted test sounds to run in, the median cost of
// a listener update on a real pool, and a stand-in pool for the world's sounds that costs what
// the real one costs where the world's benchmarks need it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/sound_writer.h"
#include "sound_pool/sound_pool.h"
#include "world/sound_port.h"

namespace bench {

inline const std::string sound_key = "0123456789abcdef";

// A fresh folder under the temporary directory with a "sounds" folder, made the working folder,
// with its own sound cache and the pool's key set; leave() goes back and deletes it.
struct sound_folder {
    std::filesystem::path root;
    std::filesystem::path old_cwd;

    sound_folder(const std::string& prefix, unsigned long tag)
        : root(std::filesystem::temp_directory_path() / (prefix + std::to_string(tag))),
          old_cwd(std::filesystem::current_path()) {
        std::filesystem::create_directories(root / "sounds");
        std::filesystem::current_path(root);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        sound_pool::key = sound_key;
    }
    void write(const std::string& name, const audio::writer::wave& w) const {
        audio::writer::write_encrypted((root / name).string(),
                                       audio::writer::encode(w, audio::writer::format::wav_pcm16), sound_key);
    }
    void leave() const {
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(root);
    }
};

// Median microseconds of one update over many updates, the listener walking and turning.
inline double time_updates(sound_pool::sound_pool& pool, int rounds) {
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

// A pool for the world's sounds that costs what the real one costs where it matters to the
// world: a listener refresh places every item again.
struct world_pool : map::sound_port {
    struct item : map::pool_sound {
        double x = 0, y = 0, z = 0, volume = 0, pan = 0, gain = 0;
        std::string filename;
        void change_volume(double v) override { volume = v; }
        void stop() override {}
        const std::string& name() const override { return filename; }
    };
    std::vector<std::shared_ptr<item>> items;
    void set_behind_pitch_decrease(double) override {}
    void set_filter(double) override {}
    void set_reverb(double, double) override {}
    std::shared_ptr<map::pool_sound> play_3d(const std::string& f, double, double, double,
                                             double sx, double sy, double sz,
                                             const map::play_options&) override {
        auto i = std::make_shared<item>();
        i->x = sx, i->y = sy, i->z = sz;
        i->filename = f;
        items.push_back(i);
        return i;
    }
    void update_sound_range_3d(map::pool_sound&, double, double, double, double, double,
                               double) override {}
    void update_sound_3d(map::pool_sound& s, double x, double y, double z, double) override {
        auto& i = static_cast<item&>(s);
        i.x = x, i.y = y, i.z = z;
    }
    void destroy_sound(map::pool_sound& s) override { static_cast<item&>(s).volume = -100; }
    void destroy_all() override { items.clear(); }
    void update_listener_3d(double x, double y, double, double facing) override {
        const double a = facing * 3.141592653589793 / 180.0;
        for (auto& i : items) {
            const double dx = i->x - x, dy = i->y - y;
            i->pan = dx * std::cos(a) - dy * std::sin(a);
            i->gain = i->volume - std::sqrt(dx * dx + dy * dy) * 0.85;
        }
    }
};

}  // namespace bench
