// A stand-in for the shared pool that records everything the world asks of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "world/sound_port.h"

namespace world_test {

struct RecordingPool : map::sound_port {
    struct Item : map::pool_sound {
        RecordingPool* pool = nullptr;
        std::string filename;
        double lx = 0, ly = 0, lz = 0, sx = 0, sy = 0, sz = 0;
        double behind_pitch_decrease = 0;
        std::vector<double> ranges;
        std::vector<double> volumes;  // every change_volume, in order
        bool stopped = false;
        void change_volume(double volume) override {
            volumes.push_back(volume);
            pool->log.push_back(filename + " " + std::to_string(static_cast<int>(volume)));
        }
        void stop() override { stopped = true; }
    };

    void set_behind_pitch_decrease(double d) override {
        behind_pitch_decrease = d;
        decreases.push_back(d);
    }
    std::shared_ptr<map::pool_sound> play_3d_looping(const std::string& filename, double lx,
                                                     double ly, double lz, double sx, double sy,
                                                     double sz) override {
        if (fail_next) {
            fail_next = false;
            return nullptr;
        }
        auto item = std::make_shared<Item>();
        item->pool = this;
        item->filename = filename;
        item->lx = lx, item->ly = ly, item->lz = lz, item->sx = sx, item->sy = sy, item->sz = sz;
        item->behind_pitch_decrease = behind_pitch_decrease;
        items.push_back(item);
        return item;
    }
    void update_sound_range_3d(map::pool_sound& s, double left, double right, double backward,
                               double forward, double lower, double upper) override {
        static_cast<Item&>(s).ranges = {left, right, backward, forward, lower, upper};
    }
    void update_listener_3d(double x, double y, double z, double facing) override {
        listener_updates.push_back({x, y, z, facing});
    }

    // Takes the volume changes recorded so far.
    std::vector<std::string> take_log() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    double behind_pitch_decrease = 4;
    std::vector<double> decreases;
    std::vector<std::shared_ptr<Item>> items;
    std::vector<std::vector<double>> listener_updates;
    std::vector<std::string> log;
    bool fail_next = false;
};

// Puts a recording pool in place for one scope.
class ScopedRecordingPool {
public:
    ScopedRecordingPool() {
        auto p = std::make_unique<RecordingPool>();
        pool_ = p.get();
        previous_ = map::set_sounds(std::move(p));
    }
    ~ScopedRecordingPool() { map::set_sounds(std::move(previous_)); }
    RecordingPool* operator->() { return pool_; }
    RecordingPool& get() { return *pool_; }

private:
    RecordingPool* pool_;
    std::unique_ptr<map::sound_port> previous_;
};

}  // namespace world_test
