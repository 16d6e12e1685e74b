#include "world/sound_port.h"

namespace map {

namespace {

// Until a pool is connected, nothing can be played: every play fails as the pool does for a
// file that cannot be loaded.
class no_pool final : public sound_port {
public:
    void set_behind_pitch_decrease(double) override {}
    void set_filter(double) override {}
    void set_reverb(double, double) override {}
    std::shared_ptr<pool_sound> play_3d(const std::string&, double, double, double, double,
                                        double, double, const play_options&) override {
        return nullptr;
    }
    void update_sound_range_3d(pool_sound&, double, double, double, double, double,
                               double) override {}
    void update_sound_3d(pool_sound&, double, double, double, double) override {}
    void destroy_sound(pool_sound&) override {}
    void destroy_all() override {}
    void update_listener_3d(double, double, double, double) override {}
};

std::unique_ptr<sound_port>& current() {
    static std::unique_ptr<sound_port> port = std::make_unique<no_pool>();
    return port;
}

}  // namespace

sound_port& sounds() { return *current(); }

std::unique_ptr<sound_port> set_sounds(std::unique_ptr<sound_port> port) {
    if (!port) port = std::make_unique<no_pool>();
    current().swap(port);
    return port;
}

}  // namespace map
