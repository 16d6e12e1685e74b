// A stand-in for the shared pool that records everything the world asks of it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "world/sound_port.h"

namespace world_test {

// Each play_3d that succeeds makes an Item holding its arguments and a copy of the pool's current
// settings. The pool shares ownership of it through items, so a test can still read a sound after
// it is destroyed. Volume changes from different sounds go to one log, and plays, failed plays and
// destroys to events, which keeps their order across sounds. ScopedRecordingPool hands such a pool
// to map::set_sounds and puts the earlier one back when its scope ends.
struct RecordingPool : map::sound_port {
    struct Item : map::pool_sound {
        // change_volume writes through this pointer without a check, so play_3d sets it at once
        // and the pool must still exist when a volume changes.
        RecordingPool* pool = nullptr;
        std::string filename;
        double lx = 0, ly = 0, lz = 0, sx = 0, sy = 0, sz = 0;
        double behind_pitch_decrease = 0;
        double filter = 0, reverb = 0, mix = 0;  // the pool's settings when it started
        map::play_options options;
        std::vector<double> ranges;
        std::vector<double> volumes;  // every change_volume, in order
        std::vector<std::vector<double>> moves;  // every update_sound_3d: x, y, z, rotation
        bool stopped = false;
        bool destroyed = false;
        void change_volume(double volume) override {
            volumes.push_back(volume);
            // The cast drops the fraction toward zero, so -2.5 is logged as -2; the exact value
            // stays in volumes.
            pool->log.push_back(filename + " " + std::to_string(static_cast<int>(volume)));
        }
        void stop() override { stopped = true; }
        const std::string& name() const override { return filename; }
    };

    void set_behind_pitch_decrease(double d) override {
        behind_pitch_decrease = d;
        decreases.push_back(d);
    }
    void set_filter(double hz) override {
        filter = hz;
        filters.push_back(hz);
    }
    void set_reverb(double r, double m) override {
        reverb = r;
        mix = m;
    }
    std::shared_ptr<map::pool_sound> play_3d(const std::string& filename, double lx, double ly,
                                             double lz, double sx, double sy, double sz,
                                             const map::play_options& o) override {
        // Tested before fail_next, so with both set this play throws and the next one returns
        // null. The throw leaves neither an item nor an event.
        if (throw_next) {
            throw_next = false;
            throw std::runtime_error("the pool failed");
        }
        // fail_next covers one play, while fail_name goes on failing its file until it is changed.
        // The check for an empty name keeps a play with an empty file name from matching when none
        // is set.
        if (fail_next || (!fail_name.empty() && filename == fail_name)) {
            fail_next = false;
            events.push_back("failed " + filename);
            return nullptr;
        }
        auto item = std::make_shared<Item>();
        item->pool = this;
        item->filename = filename;
        item->lx = lx, item->ly = ly, item->lz = lz, item->sx = sx, item->sy = sy, item->sz = sz;
        item->behind_pitch_decrease = behind_pitch_decrease;
        item->filter = filter, item->reverb = reverb, item->mix = mix;
        item->options = o;
        items.push_back(item);
        events.push_back("play " + filename);
        return item;
    }
    void update_sound_range_3d(map::pool_sound& s, double left, double right, double backward,
                               double forward, double lower, double upper) override {
        // Replaces the earlier ranges, so just the last call can be read, unlike moves, which
        // gains a row per call. The cast needs a sound that play_3d made.
        static_cast<Item&>(s).ranges = {left, right, backward, forward, lower, upper};
    }
    void update_sound_3d(map::pool_sound& s, double x, double y, double z,
                         double rotation) override {
        static_cast<Item&>(s).moves.push_back({x, y, z, rotation});
    }
    void destroy_sound(map::pool_sound& s) override {
        auto& item = static_cast<Item&>(s);
        item.destroyed = true;
        events.push_back("destroy " + item.filename);
    }
    void destroy_all() override {
        // Items destroyed earlier are marked again, and a single event covers them together.
        for (auto& i : items) i->destroyed = true;
        ++destroy_alls;
        events.push_back("destroy all");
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
    // Takes the plays, failed plays and destroys recorded so far, in order.
    std::vector<std::string> take_events() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // The items started with a file name.
    std::vector<std::shared_ptr<Item>> named(const std::string& filename) const {
        std::vector<std::shared_ptr<Item>> out;
        for (auto& i : items)
            if (i->filename == filename) out.push_back(i);
        return out;
    }

    // Starts away from 0, so a spawn that sets 0 for its play and then restores the old value
    // shows in decreases as 0, 4.
    double behind_pitch_decrease = 4;
    double filter = 0, reverb = 0, mix = 0;
    std::vector<double> decreases;
    std::vector<double> filters;
    std::vector<std::shared_ptr<Item>> items;
    std::vector<std::vector<double>> listener_updates;
    std::vector<std::string> log;     // volume changes
    std::vector<std::string> events;  // plays, failed plays, destroys
    int destroy_alls = 0;
    bool fail_next = false;
    bool throw_next = false;
    std::string fail_name;  // every play of this file fails
};

// Puts a recording pool in place for one scope.
class ScopedRecordingPool {
public:
    ScopedRecordingPool() {
        auto p = std::make_unique<RecordingPool>();
        // The raw pointer is taken before the move empties p. Ownership goes to set_sounds, and
        // what it returns is kept for the destructor.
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
