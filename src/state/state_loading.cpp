#include "state/state_loading.h"

#include <memory>
#include <string>

#include "audio/engine.h"
#include "platform/platform.h"
#include "sound_pool/package.h"
#include "sound_pool/sound_pool.h"
#include "state/timer.h"
#include "state/v.h"
#include "world/sound_port.h"

namespace v {

namespace {

// An item of the one pool as the world holds it.
class pool_item_sound final : public map::pool_sound {
public:
    explicit pool_item_sound(sound_pool::item_ptr item) : item_(std::move(item)) {}
    void change_volume(double volume) override { item_->change_volume(volume); }
    void stop() override { item_->handle->stop(); }
    const std::string& name() const override { return item_->handle->name; }
    const sound_pool::item_ptr& item() const { return item_; }

private:
    sound_pool::item_ptr item_;
};

// The world's sounds through the package's pool, found at every call: nothing is held that
// the package's unloading could leave dangling.
class world_sounds final : public map::sound_port {
public:
    void set_behind_pitch_decrease(double decrease) override {
        if (auto* p = pool()) p->behind_pitch_decrease = decrease;
    }
    void set_filter(double hz) override {
        if (auto* p = pool()) p->filter = hz;
    }
    void set_reverb(double reverb, double mix) override {
        if (auto* p = pool()) {
            p->reverb = reverb;
            p->mix = mix;
        }
    }
    std::shared_ptr<map::pool_sound> play_3d(const std::string& filename, double listener_x,
                                             double listener_y, double listener_z,
                                             double sound_x, double sound_y, double sound_z,
                                             const map::play_options& o) override {
        auto* p = pool();
        if (!p) return nullptr;
        sound_pool::play_result r =
            p->play_3d(filename, listener_x, listener_y, listener_z, sound_x, sound_y, sound_z,
                       o.persistent, o.keep_pitch, o.looping, o.pitch);
        if (!r.is_item()) return nullptr;
        return std::make_shared<pool_item_sound>(r.item());
    }
    void update_sound_range_3d(map::pool_sound& s, double left, double right, double backward,
                               double forward, double lower, double upper) override {
        auto* p = pool();
        auto* item = dynamic_cast<pool_item_sound*>(&s);
        if (p && item)
            p->update_sound_range_3d(item->item(), left, right, backward, forward, lower, upper);
    }
    void update_sound_3d(map::pool_sound& s, double x, double y, double z,
                         double rotation) override {
        auto* p = pool();
        auto* item = dynamic_cast<pool_item_sound*>(&s);
        if (p && item) p->update_sound_3d(item->item(), x, y, z, rotation);
    }
    void destroy_sound(map::pool_sound& s) override {
        auto* p = pool();
        auto* item = dynamic_cast<pool_item_sound*>(&s);
        if (p && item) p->destroy_sound(item->item());
    }
    void destroy_all() override {
        if (auto* p = pool()) p->destroy_all();
    }
    void update_listener_3d(double x, double y, double z, double facing) override {
        if (auto* p = pool()) p->update_listener_3d(x, y, z, facing);
    }

private:
    static sound_pool::sound_pool* pool() {
        return sound_pool::package::loaded() ? &sound_pool::package::pool() : nullptr;
    }
};

}  // namespace

void connect_world_sounds() { map::set_sounds(std::make_unique<world_sounds>()); }

void load() {
    // Each step does its work once; a second call finds it done.
    platform::events();   // SDL, with its input
    platform::speech();   // the speech output v::speak uses
    sound_pool::package::load();
    static const bool world_connected = (connect_world_sounds(), true);
    (void)world_connected;
    // The master volume of the state's utilities is the audio output's stream volume.
    master_volume_hook() = {[] { return audio::master_volume(); },
                            [](int level) { audio::set_master_volume(level); }};
    timer::clock();       // the shared clock and its thread
}

void start() {
    load();
    get();
}

}  // namespace v
